#include "KestrelHomeLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "PellDateTime.h"
#include "SpecialFolders.h"

QString TKestrelHomeLock::LockFileName(const QString& iniFileName) { return iniFileName + QStringLiteral(".lock"); }

TKestrelHomeLock::TKestrelHomeLock(const QString& iniFileName) : fileName_(LockFileName(iniFileName)) {}

TKestrelHomeLock::~TKestrelHomeLock() {
  if (fd_ >= 0) ::close(fd_);
}

TKestrelHomeLock::TState TKestrelHomeLock::TryAcquire(QString* holder) {
  if (held_) return TState::Acquired;
  const QByteArray name = QFile::encodeName(fileName_);
  if (fd_ < 0) {
    // Readable by all: another account's monitor must be able to lock it and read who holds it.
    fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0 && errno == EACCES) fd_ = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd_);
      fd_ = -1;
      errno = EINVAL;
    }
    if (fd_ < 0) {
      if (holder) *holder = QStringLiteral("Soubor %1 nelze otevřít: %2").arg(fileName_, QString::fromLocal8Bit(std::strerror(errno)));
      return TState::Failed;
    }
    if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0644) ::fchmod(fd_, 0644);
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK) {
      if (holder) *holder = QStringLiteral("Soubor %1 nelze zamknout: %2").arg(fileName_, QString::fromLocal8Bit(std::strerror(error)));
      return TState::Failed;
    }
    if (holder) {
      char text[512];
      const ssize_t n = ::pread(fd_, text, sizeof text, 0);
      *holder = n > 0 ? QString::fromUtf8(text, int(n)).trimmed() : QStringLiteral("jiný program");
    }
    return TState::HeldElsewhere;
  }
  held_ = true;
  const passwd* pw = ::getpwuid(::geteuid());
  const QByteArray who = QStringLiteral("%1 (PID %2, uživatel %3, od %4)\n")
                             .arg(SpecialFolders::programName())
                             .arg(::getpid())
                             .arg(pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid()),
                                  PellDateTime::formatLogStamp(PellDateTime::now()))
                             .toUtf8();
  // Who holds it is a courtesy: a read-only lock file still locks.
  if (::ftruncate(fd_, 0) == 0) (void)!::pwrite(fd_, who.constData(), size_t(who.size()), 0);
  return TState::Acquired;
}

void TKestrelHomeLock::Release() {
  if (!held_) return;
  ::flock(fd_, LOCK_UN);
  held_ = false;
}
