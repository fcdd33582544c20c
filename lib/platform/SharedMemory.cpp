#include "SharedMemory.h"

#include <QScopeGuard>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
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

// How many names a block tries before it gives up on squatters.
constexpr int kNameAttempts = 64;

// An object another user made under one of our names.
bool foreign(const struct stat& st) { return st.st_uid != geteuid(); }

// 0 when the object Fd is ours alone and holds Size bytes, else the errno value to
// refuse it with.
int refusal(int fd, std::uint32_t size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) return EACCES;
  if (st.st_size < static_cast<off_t>(size)) return EINVAL;
  return 0;
}

QString safeName(const QString& name) {
  QString n = name;
  n.replace(QLatin1Char('/'), QLatin1Char('_'));
  return n;
}

}  // namespace

QString TSharedMemoryBlock::objectName(const QString& name) {
  return QLatin1Char('/') + safeName(name) + QLatin1Char('-') + QString::number(geteuid());
}

QString TSharedMemoryBlock::lockName(const QString& name) { return objectName(name) + QStringLiteral(".lock"); }

TSharedMemoryBlock::~TSharedMemoryBlock() { close(); }

bool TSharedMemoryBlock::open(const QString& name, std::uint32_t size, TAccess access,
                              const std::function<void(void*)>& onCreated, TStep* failedStep,
                              int* errorCode) {
  auto fail = [&](TStep step, int code) {
    if (failedStep) *failedStep = step;
    if (errorCode) *errorCode = code;
    if (lockFd_ >= 0) ::close(lockFd_);  // drops the guard and any share
    lockFd_ = -1;
    return false;
  };
  if (view_ || size == 0) return fail(TStep::Open, EINVAL);

  // The lock lives beside the block, so every program of this user meets in it
  // whatever its environment. The names are predictable and /dev/shm is open to all:
  // a name another user took first (the lock or the block) is stepped around to the
  // next one, and every program of this user walks the same names to the same free
  // one, so a squatter never keeps the service from running.
  QByteArray object;
  bool alone = false;
  int squatted = 0;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kNameAttempts) return fail(TStep::Open, squatted ? squatted : EACCES);
    const QString candidate = attempt == 0 ? name : name + QStringLiteral("~") + QString::number(attempt);
    lockFd_ = shm_open(lockName(candidate).toUtf8().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
      if (errno != EACCES && errno != EPERM) return fail(TStep::Open, errno);
      squatted = errno;  // another user's object that we may not open
      continue;
    }
    struct stat st {};
    if (fstat(lockFd_, &st) != 0) return fail(TStep::Open, errno);
    if (foreign(st)) {
      squatted = EACCES;
      ::close(lockFd_);
      lockFd_ = -1;
      continue;
    }
    // Ours but open to others: someone changed it, nothing to trust nor to step around.
    if ((st.st_mode & 077) != 0) return fail(TStep::Open, EACCES);
    if (!lockByte(lockFd_, kGuardByte, F_WRLCK, true)) return fail(TStep::Open, errno);
    object = objectName(candidate).toUtf8();
    // The block of a name whose lock is ours may still be another user's.
    if (lstat((QByteArrayLiteral("/dev/shm") + object).constData(), &st) == 0 && foreign(st)) {
      squatted = EACCES;
      ::close(lockFd_);  // drops the guard
      lockFd_ = -1;
      continue;
    }
    alone = lockByte(lockFd_, kUsersByte, F_WRLCK, false);
    if (!alone && !lockByte(lockFd_, kUsersByte, F_RDLCK, true)) return fail(TStep::Open, errno);
    break;
  }

  const bool writable = access == TAccess::ReadWrite;
  int fd = -1;
  bool created = false;
  if (!alone) {
    fd = shm_open(object.constData(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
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
    fd = shm_open(object.constData(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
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
    shm_unlink(object.constData());
    fd = shm_open(object.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(TStep::Create, errno);
    fchmod(fd, 0600);
    if (ftruncate(fd, size) != 0) {
      const int e = errno;
      ::close(fd);
      shm_unlink(object.constData());
      return fail(TStep::Create, e);
    }
    created = true;
  }
  if (alone && !lockByte(lockFd_, kUsersByte, F_RDLCK, false)) {
    const int e = errno;
    ::close(fd);
    if (created) shm_unlink(object.constData());
    return fail(TStep::Open, e);
  }

  const int prot = access == TAccess::ReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
  const int flags = access == TAccess::CopyOnWrite ? MAP_PRIVATE : MAP_SHARED;
  void* view = mmap(nullptr, size, prot, flags, fd, 0);
  const int mapError = errno;
  ::close(fd);
  if (view == MAP_FAILED) {
    if (created) shm_unlink(object.constData());
    return fail(TStep::Map, mapError);
  }
  view_ = view;
  size_ = size;
  objectName_ = QString::fromUtf8(object);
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
    shm_unlink(objectName_.toUtf8().constData());
  munmap(view_, size_);
  view_ = nullptr;
  size_ = 0;
  ::close(lockFd_);
  lockFd_ = -1;
}
