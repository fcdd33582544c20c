#include "SharedMemory.h"

#include "SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr off_t kGuardByte = 0;
constexpr off_t kUsersByte = 1;

// Sets (type F_RDLCK / F_WRLCK / F_UNLCK) the OFD lock on one byte; Wait blocks.
bool lockByte(int fd, off_t byte, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// 0 when the object Fd is a file of ours alone and holds Size bytes, else the errno
// value to refuse it with.
int refusal(int fd, std::uint32_t size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return EACCES;
  if (st.st_size < static_cast<off_t>(size)) return EINVAL;
  return 0;
}

QString safeName(const QString& name) {
  QString n = name;
  for (QChar& c : n) {
    if (c == QLatin1Char('/') || c == QChar(0)) c = QLatin1Char('_');
  }
  return n;
}

int openNoLink(const QByteArray& path, int flags, mode_t mode = 0) {
  return ::open(path.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Why the account has no private folder for its blocks: the level of
// ~/.local/state/pellane that cannot be made or used, and the errno value.
int missingFolder(QString* level) {
  const passwd* pw = getpwuid(geteuid());
  QString home = pw && pw->pw_dir ? QFile::decodeName(pw->pw_dir) : qEnvironmentVariable("HOME");
  if (home.isEmpty()) {
    *level = QStringLiteral("~");
    return ENOENT;
  }
  const QString folder = QDir::cleanPath(home + QStringLiteral("/.local/state/pellane"));
  // The deepest level that is there decides: the level below it cannot be made,
  // or it is the folder itself and no folder of ours.
  QString at = folder;
  struct stat st {};
  while (lstat(QFile::encodeName(at).constData(), &st) != 0 && at != QLatin1String("/")) at = QFileInfo(at).path();
  *level = at;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (at == folder) return EACCES;
  const qsizetype slash = folder.indexOf(QLatin1Char('/'), at.size() + 1);
  *level = slash < 0 ? folder : folder.left(slash);
  const QByteArray next = QFile::encodeName(*level);
  if (mkdir(next.constData(), 0700) != 0) return errno;
  rmdir(next.constData());
  return EAGAIN;  // it can be made now; a moment ago it could not
}

}  // namespace

QString TSharedMemoryBlock::objectName(const QString& name) {
  const QString folder = SpecialFolders::runtimeDir();
  return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + safeName(name) + QStringLiteral(".shm");
}

QString TSharedMemoryBlock::lockName(const QString& name) {
  const QString object = objectName(name);
  return object.isEmpty() ? QString() : object + QStringLiteral(".lock");
}

void TSharedMemoryBlock::remove(const QString& name) {
  for (const QString& file : {objectName(name), lockName(name)}) {
    if (!file.isEmpty()) ::unlink(QFile::encodeName(file).constData());
  }
}

TSharedMemoryBlock::~TSharedMemoryBlock() { close(); }

bool TSharedMemoryBlock::open(const QString& name, std::uint32_t size, TAccess access,
                              const std::function<void(void*)>& onCreated, TFailure* failure) {
  QByteArray failedAt;
  auto fail = [&](TStep step, int code) {
    if (failure) *failure = {step, code, QFile::decodeName(failedAt)};
    if (lockFd_ >= 0) ::close(lockFd_);  // drops the guard and any share
    lockFd_ = -1;
    return false;
  };
  if (view_ || size == 0) return fail(TStep::Open, EINVAL);

  // The block and its lock live in the user's own folder (0700, checked to be ours),
  // where no other account can make or take a name: every program of this user meets
  // in the one block of the name, whatever others put anywhere else.
  const QByteArray object = QFile::encodeName(objectName(name));
  if (object.isEmpty()) {
    QString level;
    const int code = missingFolder(&level);
    failedAt = QFile::encodeName(level);
    return fail(TStep::Open, code);
  }
  failedAt = object + ".lock";
  lockFd_ = openNoLink(failedAt, O_RDWR | O_CREAT, 0600);
  if (lockFd_ < 0) return fail(TStep::Open, errno);
  // Not a file of ours alone: someone changed it, nothing to trust.
  if (const int refused = refusal(lockFd_, 0)) return fail(TStep::Open, refused);
  if (!lockByte(lockFd_, kGuardByte, F_WRLCK, true)) return fail(TStep::Open, errno);
  const bool alone = lockByte(lockFd_, kUsersByte, F_WRLCK, false);
  if (!alone && !lockByte(lockFd_, kUsersByte, F_RDLCK, true)) return fail(TStep::Open, errno);
  failedAt = object;

  const bool writable = access == TAccess::ReadWrite;
  int fd = -1;
  bool created = false;
  if (!alone) {
    fd = openNoLink(object, writable ? O_RDWR : O_RDONLY);
    if (fd < 0 && errno != ENOENT) return fail(TStep::Open, errno);
    if (fd >= 0) {
      // Someone else's object under our name, or one too small to map, is refused.
      if (const int bad = refusal(fd, size)) {
        ::close(fd);
        return fail(TStep::Open, bad);
      }
    }
  } else if (keep_) {
    // Left behind by users that ended without leaving: taken as it is when its
    // contents ask to be kept.
    fd = openNoLink(object, writable ? O_RDWR : O_RDONLY);
    if (fd >= 0) {
      bool kept = false;
      if (refusal(fd, size) == 0) {
        void* peek = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (peek != MAP_FAILED) {
          kept = keep_(peek);
          munmap(peek, size);
        }
      }
      if (!kept) {
        ::close(fd);
        fd = -1;
      }
    }
  }
  if (fd < 0) {
    // Alone (any block left behind is stale) or the block is gone: start a fresh one.
    ::unlink(object.constData());
    fd = openNoLink(object, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return fail(TStep::Create, errno);
    fchmod(fd, 0600);
    // Every page is allocated now: a block that is only sized (sparse) maps fine and
    // then kills its writer with SIGBUS once the disk is full.
    if (const int e = posix_fallocate(fd, 0, off_t(size)); e != 0) {
      ::close(fd);
      ::unlink(object.constData());
      return fail(TStep::Create, e);
    }
    created = true;
  }
  if (alone && !lockByte(lockFd_, kUsersByte, F_RDLCK, false)) {
    const int e = errno;
    ::close(fd);
    if (created) ::unlink(object.constData());
    return fail(TStep::Open, e);
  }

  const int prot = access == TAccess::ReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
  const int flags = access == TAccess::CopyOnWrite ? MAP_PRIVATE : MAP_SHARED;
  void* view = mmap(nullptr, size, prot, flags, fd, 0);
  const int mapError = errno;
  ::close(fd);
  if (view == MAP_FAILED) {
    if (created) ::unlink(object.constData());
    return fail(TStep::Map, mapError);
  }
  view_ = view;
  size_ = size;
  objectName_ = QFile::decodeName(object);
  // Others may open the block once it is set up, or when setting it up failed.
  const auto release = qScopeGuard([this] { lockByte(lockFd_, kGuardByte, F_UNLCK, false); });
  if (created && onCreated) onCreated(view_);
  return true;
}

void TSharedMemoryBlock::close() {
  if (!view_) return;
  lockByte(lockFd_, kGuardByte, F_WRLCK, true);
  // Turning our share into the exclusive lock succeeds only for the last user.
  if (lockByte(lockFd_, kUsersByte, F_WRLCK, false) && !(keep_ && keep_(view_)))
    ::unlink(QFile::encodeName(objectName_).constData());
  munmap(view_, size_);
  view_ = nullptr;
  size_ = 0;
  ::close(lockFd_);
  lockFd_ = -1;
}
