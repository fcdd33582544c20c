#include "LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QScopeGuard>
#include <cerrno>

#include "ErrorTexts.h"
#include "FileSystem.h"

namespace LogFile {

FileSystem::TFileResult AppendLine(const QString& fileName, const QByteArray& line, const QByteArray& head) {
  const auto failed = [&](int code, const QString& reason) {
    return FileSystem::TFileResult(code, QStringLiteral("Nelze zapsat do souboru %1: %2").arg(fileName, reason), fileName);
  };
  // The lock before the open: a purge that replaced the log meanwhile is waited for,
  // and the line goes into the file that is the log now, not into the one it replaced.
  const TFileLock lock(TFileLock::TSharedFile{fileName});
  TFileSystem& fs = TFileSystem::Current();
  int fd = -1;
  // Read too, to see how the file ends; non-blocking: a pipe put in the log's place is
  // refused, not waited on.
  const int flags = O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int code = fs.Open(QFile::encodeName(fileName), O_RDWR | flags, 0600, &fd);
  const bool readable = code != EACCES;
  // A log this account may write but not read is still appended to.
  if (!readable) code = fs.Open(QFile::encodeName(fileName), O_WRONLY | flags, 0600, &fd);
  if (code == ELOOP) return failed(code, QStringLiteral("je to symbolický odkaz, do protokolu se jím nezapisuje"));
  if (code != 0) return failed(code, SystemErrorText(code));
  const auto closing = qScopeGuard([fd] { ::close(fd); });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(errno, SystemErrorText(errno));
  if (!S_ISREG(st.st_mode)) return failed(EINVAL, QStringLiteral("není to obyčejný soubor"));
  QByteArray bytes;
  if (st.st_size == 0) {
    bytes = head;
  } else if (readable) {
    char last = 0;
    const ssize_t n = ::pread(fd, &last, 1, off_t(st.st_size - 1));
    // A torn last line (or one that cannot be told) is ended before the new one.
    if (n != 1 || last != '\n') bytes = QByteArrayLiteral("\r\n");
  }
  bytes += line;
  code = fs.Write(fd, bytes.constData(), bytes.size());
  if (code != 0) {
    // Nothing half: the part of the line that a full disk took is cut off again
    // (no other writer appended meanwhile: they wait for the lock).
    (void)::ftruncate(fd, st.st_size);
    return failed(code, SystemErrorText(code));
  }
  return {};
}

}  // namespace LogFile
