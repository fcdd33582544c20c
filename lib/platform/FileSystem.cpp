/*
 * Wraps the POSIX file calls the program uses: a replaceable TFileSystem seam for open, write,
 * lock, sync and rename, plus process-wide file locks, folder and file creation, whole-file reads,
 * copies, atomic replacement and moves. Calls made through TFileSystem::Current() use whatever
 * TFileSystem::TUse last installed; the other calls go to the system directly. TFileLock keeps one
 * descriptor per cleaned path in the shared gHeld map under gMutex, so threads of one process
 * share a flock instead of taking it twice. TNewFile writes a hidden file beside its target and
 * renames it over the target on Commit; WriteNew and MoveNoReplace build on that pattern.
 */
#include "FileSystem.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ErrorTexts.h"

namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

TFileSystem& realFileSystem() {
  // Used whenever no TUse has installed a replacement.
  static TFileSystem real;
  return real;
}

// flock excludes open descriptions, not threads: one descriptor per path serves the
// whole process, its holder thread may take it again, other threads wait here.
struct THeld {
  // Stays -1 while the thread that entered is still opening or waiting for the lock; other threads
  // wait on gReleased in the meantime.
  int fd = -1;
  // The number of TFileLock objects in the owner thread that share fd; the last Release closes it.
  int count = 0;
  std::thread::id owner;
};
// Never destroyed: a lock that lives as long as the process (a program's single
// instance) is released by a static destructor, after this file's statics.
std::mutex& gMutex = *new std::mutex;
std::condition_variable& gReleased = *new std::condition_variable;
std::map<QByteArray, THeld>& gHeld = *new std::map<QByteArray, THeld>;

// Flushes the folder that holds Path, so that a rename in it survives a power loss.
void syncFolderOf(const QByteArray& path) {
  const QByteArray folder = encoded(QFileInfo(QFile::decodeName(path)).absolutePath());
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)TFileSystem::Current().Sync(fd);  // a folder some file systems cannot flush is no failure of the write
  ::close(fd);
}

// A fresh hidden name beside Target, opened O_EXCL (which never follows a link).
int openNewBeside(const QString& target, unsigned mode, QByteArray* temp) {
  const QFileInfo info(target);
  int fd = -1;
  int error = EEXIST;
  // A new name is tried only while the last one collided (EEXIST), at most 100 times; any other
  // error stops at once. A name is a dot, at most 100 characters of the target's name, a dot, 16
  // hex digits of a random number and ".new".
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    *temp = encoded(info.dir().filePath(
        QStringLiteral(".%1.%2.new").arg(info.fileName().left(100)).arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))));
    error = TFileSystem::Current().Open(*temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode, &fd);
  }
  if (error != 0) {
    // errno carries the reason, as after a failed system call, since the return value is only -1.
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

// --- TFileSystem ------------------------------------------------------------------

std::atomic<TFileSystem*> TFileSystem::current_{nullptr};

int TFileSystem::Open(const QByteArray& path, int flags, unsigned mode, int* fd) {
  *fd = ::open(path.constData(), flags, mode_t(mode));
  // The error is returned rather than left in errno, so later calls cannot overwrite it before the
  // caller reads it.
  return *fd < 0 ? errno : 0;
}

int TFileSystem::Write(int fd, const char* data, qint64 size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size_t(size));
    if (n < 0 && errno == EINTR) continue;
    // A short write continues where it stopped, and a write of 0 bytes becomes EIO so the loop
    // cannot spin.
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    size -= n;
  }
  return 0;
}

int TFileSystem::Lock(int fd, bool wait) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR && wait);
  return rc == 0 ? 0 : errno;
}

int TFileSystem::Sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int TFileSystem::Rename(const QByteArray& from, const QByteArray& to, bool replace) {
  // Without Replace, an existing target makes the rename fail (EEXIST) instead of being
  // overwritten.
  const int rc = replace ? ::rename(from.constData(), to.constData())
                         : ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
  return rc == 0 ? 0 : errno;
}

TFileSystem& TFileSystem::Current() {
  TFileSystem* fs = current_.load();
  // TUse swaps current_ and its destructor restores what it swapped out, so nested replacements
  // unwind in reverse order.
  return fs ? *fs : realFileSystem();
}

TFileSystem::TUse::TUse(TFileSystem& replacement) : previous_(current_.exchange(&replacement)) {}

TFileSystem::TUse::~TUse() { current_.store(previous_); }

// --- TFileLock --------------------------------------------------------------------

TFileLock::TFileLock(const QString& path, TMode mode) : TFileLock(path, mode, TOptions{}) {}

TFileLock::TFileLock(const QString& path, TMode mode, const TOptions& options) : path_(path) {
  // The key is the cleaned absolute path, so "a/../b/x" and "b/x" from one folder share one entry
  // and one descriptor.
  key_ = encoded(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  take(mode, options);
}

TFileLock::~TFileLock() { Release(); }

// Locks the shared file's folder, waiting for it and never creating anything.
TFileLock::TFileLock(const TSharedFile& file)
    : TFileLock(QFileInfo(file.FileName).absolutePath(), TMode::Wait, TOptions{.Folder = true, .Create = false}) {}

void TFileLock::take(TMode mode, const TOptions& options) {
  // False when Try found the path held, or when this thread already holds it; in both cases
  // nothing is opened.
  if (!enter(mode)) return;
  // Opening and waiting for another program happen outside the process's own mutex.
  int fd = -1;
  int error = openLockFile(options, &fd);
  if (error == 0) {
    error = TFileSystem::Current().Lock(fd, mode == TMode::Wait);
    // EWOULDBLOCK comes only with Try: another open description holds the lock.
    if (error == EWOULDBLOCK) heldElsewhere_ = true;
  }
  // The map is updated under the mutex only after opening and locking, so a slow lock held by
  // another program holds up no other path.
  std::lock_guard<std::mutex> guard(gMutex);
  if (error != 0) {
    if (fd >= 0) ::close(fd);
    // The placeholder from enter is removed and waiting threads wake to try again; a lock held
    // elsewhere gets no error text.
    gHeld.erase(key_);
    gReleased.notify_all();
    if (!heldElsewhere_) describeFailure(error);
    return;
  }
  // Storing the descriptor lets the same thread share it from now on.
  gHeld[key_].fd = fd;
  fd_ = fd;
}

bool TFileLock::enter(TMode mode) {
  std::unique_lock<std::mutex> guard(gMutex);
  // The entry is looked up again after each wake, since it may have gone or been replaced. A Try
  // never waits, even when its own thread holds the path. The owner thread shares a descriptor
  // only once its fd is set.
  for (auto it = gHeld.find(key_); it != gHeld.end(); it = gHeld.find(key_)) {
    if (mode == TMode::Try) {
      heldElsewhere_ = true;
      return false;
    }
    if (it->second.owner == std::this_thread::get_id() && it->second.fd >= 0) {
      ++it->second.count;
      fd_ = it->second.fd;
      shared_ = true;
      return false;
    }
    gReleased.wait(guard);
  }
  // The placeholder (fd -1, count 1) marks this thread as the one opening the lock.
  gHeld[key_] = THeld{-1, 1, std::this_thread::get_id()};
  return true;
}

int TFileLock::openLockFile(const TOptions& options, int* fd) const {
  TFileSystem& fs = TFileSystem::Current();
  // Folder opens the folder itself, read-only. ReadOnly opens the file read-only, and RegularOnly
  // adds O_NOFOLLOW and O_NONBLOCK so a link is refused and a FIFO does not block the open.
  // Otherwise the file is opened read-write, never through a link, and created with FileMode when
  // Create asks.
  int error = options.Folder     ? fs.Open(key_, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, fd)
              : options.ReadOnly ? fs.Open(key_, O_RDONLY | O_CLOEXEC | (options.RegularOnly ? O_NOFOLLOW | O_NONBLOCK : 0), 0, fd)
                                 : fs.Open(key_, O_RDWR | O_CLOEXEC | O_NOFOLLOW | (options.Create ? O_CREAT : 0),
                                           options.FileMode, fd);
  // Refused for writing: a lock file this account may not write, or a folder that
  // takes no new file (read-only, or not this account's).
  const bool refused = error == EACCES || error == EROFS || error == EPERM;
  const int refusal = refused ? error : 0;
  // The fallback opens read-only, because flock takes an exclusive lock through a read-only
  // descriptor too.
  if (error != 0 && options.ReadOnlyFallback && refused) error = fs.Open(key_, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0, fd);
  // No lock file to lock read-only: the cause is the folder that could not take one.
  if (refusal != 0 && (error == ENOENT || error == refusal) && options.Create && !options.Folder && !options.ReadOnly &&
      !FileSystem::Exists(path_))
    return -refusal;
  if (error == 0 && options.RegularOnly) {
    // Any non-zero return leaves *Fd open; take closes it.
    struct stat st {};
    if (::fstat(*fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    // OwnOnly also requires the file to belong to the effective user.
    if (options.OwnOnly && st.st_uid != ::geteuid()) return EPERM;
  }
  return error;
}

void TFileLock::describeFailure(int error) {
  if (error < 0) {
    // The sign was set by openLockFile, so the message names the folder rather than the lock file.
    errno_ = -error;
    error_ = QStringLiteral("Zámek %1 nelze vytvořit: do složky %2 nelze zapsat nový soubor (%3).")
                 .arg(path_, QFileInfo(path_).absolutePath(),
                      errno_ == EROFS ? QStringLiteral("systém souborů je jen pro čtení") : QStringLiteral("přístup odepřen"));
    return;
  }
  errno_ = error;
  error_ = error == EINVAL ? QStringLiteral("Zámek %1 není obyčejný soubor.").arg(path_)
                           : QStringLiteral("Zámek %1 nelze použít: %2").arg(path_, SystemErrorText(error));
}

void TFileLock::Release() noexcept {
  if (fd_ < 0) return;
  std::lock_guard<std::mutex> guard(gMutex);
  const auto it = gHeld.find(key_);
  // Each sharer lowers the count; the last one closes the descriptor and wakes the waiting
  // threads.
  if (it != gHeld.end() && --it->second.count <= 0) {
    ::close(it->second.fd);  // closing drops the lock
    gHeld.erase(it);
    gReleased.notify_all();
  }
  fd_ = -1;
  shared_ = false;
}

bool TFileLock::WriteNote(const QByteArray& text) {
  // The note replaces the whole file: it is truncated first, then written at offset 0, and a short
  // write counts as a failure.
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
  return ::pwrite(fd_, text.constData(), size_t(text.size()), 0) == text.size();
}

QByteArray TFileLock::ReadNote(const QString& path, int maxBytes) {
  // Links are refused, O_NONBLOCK keeps a FIFO from blocking, and any failure gives an empty note.
  const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  QByteArray text(maxBytes, '\0');
  const ssize_t n = ::pread(fd, text.data(), size_t(maxBytes), 0);
  ::close(fd);
  // At most MaxBytes are read in one pread; the buffer shrinks to what came back, or to empty on
  // error.
  text.resize(n > 0 ? qsizetype(n) : 0);
  return text;
}

bool TFileLock::StillNamed() const { return namesKey(key_); }

bool TFileLock::Names(const QString& path) const { return namesKey(encoded(path)); }

bool TFileLock::namesKey(const QByteArray& name) const {
  struct stat opened {}, named {};
  // Compares device and inode of the held descriptor with whatever the name opens now. False when
  // the file was removed or replaced, or when nothing is held.
  return fd_ >= 0 && ::fstat(fd_, &opened) == 0 && ::stat(name.constData(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// --- FileSystem -------------------------------------------------------------------

namespace FileSystem {

TFileResult::TFileResult(int error, const QString& reason, const QString& path)
    : error_(error), reason_(error == 0 ? QString() : reason.isEmpty() ? SystemErrorText(error) : reason), path_(path) {}

TStatus Status(const QString& path, bool followLinks) {
  struct stat st {};
  TStatus status;
  const QByteArray name = encoded(path);
  // lstat is used when not following, so a link reports itself (Link) and not its target.
  if ((followLinks ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0) {
    status.Error = errno;
    return status;
  }
  status.Exists = true;
  status.Regular = S_ISREG(st.st_mode);
  status.Folder = S_ISDIR(st.st_mode);
  status.Link = S_ISLNK(st.st_mode);
  status.Owner = st.st_uid;
  // Keeps the permission bits together with setuid, setgid and sticky; the file type is dropped.
  status.Mode = st.st_mode & 07777;
  status.Device = st.st_dev;
  status.Inode = st.st_ino;
  status.Size = st.st_size;
  // Nanoseconds since the epoch, combined from the timestamp's seconds and nanoseconds.
  status.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  status.ChangedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return status;
}

bool Exists(const QString& path) { return Status(path, false).Exists; }

unsigned CurrentUser() { return ::geteuid(); }

QString UserName(unsigned user) {
  const passwd* pw = ::getpwuid(uid_t(user));
  // A user id without an account is shown as its number.
  return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(user);
}

bool UserIds(const QString& name, unsigned* user, unsigned* group) {
  const passwd* pw = ::getpwnam(name.toLocal8Bit().constData());
  if (!pw) return false;
  *user = pw->pw_uid;
  *group = pw->pw_gid;
  return true;
}

bool GroupId(const QString& name, unsigned* group) {
  const struct group* gr = ::getgrnam(name.toLocal8Bit().constData());
  if (!gr) return false;
  *group = gr->gr_gid;
  return true;
}

namespace {
// The result of a system call that set errno when it returned non-zero.
TFileResult ofCall(int rc) { return TFileResult(rc == 0 ? 0 : errno); }
}  // namespace

TFileResult SetOwner(const QString& path, unsigned user, unsigned group) {
  return ofCall(::lchown(encoded(path).constData(), uid_t(user), gid_t(group)));
}

TFileResult Writable(const QString& path) { return ofCall(::access(encoded(path).constData(), W_OK)); }

TFileResult SetMode(const QString& path, unsigned mode) { return ofCall(::chmod(encoded(path).constData(), mode_t(mode))); }

// The inner umask sets 077 and returns the old mask; the outer one then sets the old mask with 077
// added. 022 becomes 077, so new files never give group or others any right.
void KeepNewFilesPrivate() { ::umask(::umask(077) | 077); }

TFileResult MakeFolder(const QString& path, unsigned mode) { return ofCall(::mkdir(encoded(path).constData(), mode_t(mode))); }

TFileResult MakeFolders(const QString& folder, unsigned mode) {
  const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  QStringList missing;
  // Walks upward until a path exists, collecting the missing levels top first; the root, whose
  // parent is itself, ends the walk. For /a/b/c with only /a present, the list is /a/b, then
  // /a/b/c.
  for (QString at = path; !QFileInfo::exists(at); at = QFileInfo(at).path()) {
    missing.prepend(at);
    if (at == QFileInfo(at).path()) break;
  }
  for (const QString& level : std::as_const(missing)) {
    // EEXIST is not a failure: another process may make a level between the check and mkdir.
    if (const TFileResult made = MakeFolder(level, mode); !made && made.Error() != EEXIST)
      return TFileResult(made.Error(), made.Reason(), level);
  }
  // A path that already existed as a file passes the walk and is caught here.
  if (!QFileInfo(path).isDir()) return TFileResult(ENOTDIR, QString(), path);
  return {};
}


namespace {

// Root follows a link only where it is root's own choice: root's link in a folder
// that only root may change. Any other could send it into another account's tree.
bool rootsOwnLink(int dir, const char* name) {
  struct stat here {}, link {};
  // True only for a folder owned by root with no group or other write bit, holding a link that is
  // also owned by root.
  return ::fstat(dir, &here) == 0 && here.st_uid == 0 && (here.st_mode & 022) == 0 &&
         ::fstatat(dir, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && link.st_uid == 0;
}

// A link refused by that rule (ELOOP), or the system's reason.
QString refusalText(int error) {
  if (error != ELOOP) return SystemErrorText(error);
  return QStringLiteral("je to odkaz ve složce, kterou smí měnit jiný účet než root; root jím neprochází");
}

struct TMakeFor {
  uid_t User;
  gid_t Group;
  mode_t Mode;
};

// Opens the folder Name in the open folder Dir, making it when missing; a link is
// followed only when only root can have made it (see MakeFoldersFor). The folder's
// descriptor in *Out; 0 or the errno value (ELOOP: a link not followed).
int walkFolders(int dir, const QByteArrayList& parts, const TMakeFor& make, int depth, int* out, qsizetype* failedPart);

int openLevel(int dir, const QByteArray& name, const TMakeFor& make, int depth, int* out) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // O_NOFOLLOW makes the open fail on a link; ELOOP and ENOTDIR are examined below.
  int fd = ::openat(dir, name.constData(), flags);
  if (fd < 0 && errno == ENOENT) {
    // The folder is made 0700 first, then given Make's owner and mode through the open descriptor,
    // but only when this process owns it. A failing fchown or fchmod ends the walk.
    if (::mkdirat(dir, name.constData(), 0700) == 0) {
      fd = ::openat(dir, name.constData(), flags);
      struct stat st {};
      if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
          (::fchown(fd, make.User, make.Group) != 0 || ::fchmod(fd, make.Mode) != 0)) {
        const int error = errno;
        ::close(fd);
        return error;
      }
    } else if (errno == EEXIST) {
      // Another process made the folder between the open and mkdir, so it is opened again.
      fd = ::openat(dir, name.constData(), flags);
    } else {
      return errno;
    }
  }
  if (fd >= 0) {
    *out = fd;
    return 0;
  }
  const int error = errno;
  // Only a link-like failure is examined; a plain file gives ENOTDIR again below.
  if (error != ELOOP && error != ENOTDIR) return error;
  struct stat link {};
  if (::fstatat(dir, name.constData(), &link, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISLNK(link.st_mode)) return ENOTDIR;
  // A chain more than 40 links deep is refused like an untrusted link.
  if (!rootsOwnLink(dir, name.constData()) || depth > 40) return ELOOP;
  char target[4096];
  const ssize_t n = ::readlinkat(dir, name.constData(), target, sizeof target);
  // A target that fills the whole buffer may be cut off, so it is refused.
  if (n <= 0 || n >= ssize_t(sizeof target)) return ELOOP;
  const QByteArray path(target, n);
  // An absolute target starts at "/", a relative one at Dir; Dir is duplicated because walkFolders
  // closes the descriptor it is given.
  const int start = path.startsWith('/') ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : ::dup(dir);
  if (start < 0) return errno;
  qsizetype ignored = 0;
  // The index within the link target is not used; the caller reports the level that holds the
  // link.
  return walkFolders(start, path.split('/'), make, depth + 1, out, &ignored);
}

int walkFolders(int dir, const QByteArrayList& parts, const TMakeFor& make, int depth, int* out, qsizetype* failedPart) {
  // The walk owns Dir: each step closes the previous descriptor, an error closes the current one,
  // and *Out gets the last one.
  for (qsizetype i = 0; i < parts.size(); ++i) {
    // Empty parts (from the leading slash or "//") and "." are skipped.
    if (parts[i].isEmpty() || parts[i] == ".") continue;
    int next = -1;
    if (const int error = openLevel(dir, parts[i], make, depth, &next); error != 0) {
      ::close(dir);
      *failedPart = i;
      return error;
    }
    ::close(dir);
    dir = next;
  }
  *out = dir;
  return 0;
}

}  // namespace

TFileResult ReadWhole(const QString& path, qint64 maxBytes, QByteArray* bytes) {
  bytes->clear();
  const auto fail = [&](int error) {
    bytes->clear();
    return TFileResult(error, error == EINVAL  ? QStringLiteral("není to obyčejný soubor")
                              : error == EFBIG ? QStringLiteral("je větší než %1 bajtů, takový soubor nastavení není").arg(maxBytes)
                                               : refusalText(error));
  };
  const QFileInfo info(path);
  const QByteArray name = encoded(info.fileName());
  const int dir = ::open(encoded(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(errno);
  // O_NONBLOCK keeps the open from blocking on a FIFO, which is then refused as not regular.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // Root opens the last level without following a link unless rootsOwnLink allows it; other
  // accounts follow links.
  if (::geteuid() == 0 && !rootsOwnLink(dir, name.constData())) flags |= O_NOFOLLOW;
  const int fd = ::openat(dir, name.constData(), flags);
  // errno is saved before closing the folder can change it.
  const int openError = errno;
  ::close(dir);
  if (fd < 0) return fail(openError);
  const auto closeFd = qScopeGuard([fd] { ::close(fd); });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  // The file is refused by its size before any reading, so a caller never gets part of an
  // oversized file.
  if (st.st_size > maxBytes) return fail(EFBIG);
  bytes->resize(qsizetype(st.st_size));
  qsizetype done = 0;
  for (;;) {
    if (done == bytes->size()) {
      if (done >= maxBytes) break;
      // For a file that grows while being read, the buffer grows by up to 64 KiB but only to
      // MaxBytes + 1, so growth past the limit shows. With MaxBytes 100 and a file of 10 that
      // grows to 150: after 10 bytes the buffer becomes 101, fills up, and 101 > 100 gives EFBIG.
      bytes->resize(qMin<qint64>(maxBytes + 1, done + 65536));  // a file that grows while read
    }
    const ssize_t n = ::read(fd, bytes->data() + done, size_t(bytes->size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    done += n;
  }
  if (done > maxBytes) return fail(EFBIG);
  // Shrinks to what was actually read, for a file that got shorter after fstat.
  bytes->resize(done);
  return {};
}

TFileResult MakeFoldersFor(const QString& folder, unsigned user, unsigned group, unsigned mode) {
  const QByteArray path = encoded(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
  const QByteArrayList parts = path.split('/');
  const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int fd = -1;
  qsizetype failed = 0;
  // The path is absolute, so its first part is empty and skipped, and the walk starts at "/".
  const int rc = root < 0 ? errno : walkFolders(root, parts, TMakeFor{uid_t(user), gid_t(group), mode_t(mode)}, 0, &fd, &failed);
  if (rc == 0) {
    ::close(fd);
    return {};
  }
  // The failing level is the path up to and including part Failed. For "/srv/data/x" failing at
  // "data" (index 2) it is "/srv/data"; index 0 gives an empty text, shown as "/".
  const QString level = QFile::decodeName(parts.mid(0, failed + 1).join('/'));
  return TFileResult(rc, QStringLiteral("%1: %2").arg(level.isEmpty() ? QStringLiteral("/") : level, refusalText(rc)));
}

TFileResult MakeFile(const QString& path, unsigned mode) {
  int fd = -1;
  const int error =
      TFileSystem::Current().Open(encoded(path), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode, &fd);
  if (error == 0) ::close(fd);
  return TFileResult(error);
}

TFileResult Remove(const QString& path) { return ofCall(::unlink(encoded(path).constData())); }

TFileResult FlushToDisk(const QString& fileName) {
  int fd = -1;
  // A read-only descriptor is enough for fsync.
  if (const int error = TFileSystem::Current().Open(encoded(fileName), O_RDONLY | O_CLOEXEC, 0, &fd)) return TFileResult(error);
  const int error = TFileSystem::Current().Sync(fd);
  ::close(fd);
  return TFileResult(error);
}

TFileResult CopyWhole(const QString& from, const QString& to, unsigned mode) {
  int in = -1, out = -1;
  if (const int error = TFileSystem::Current().Open(encoded(from), O_RDONLY | O_CLOEXEC, 0, &in)) return TFileResult(error);
  const auto closeIn = qScopeGuard([in] { ::close(in); });
  ::unlink(encoded(to).constData());
  if (const int error = TFileSystem::Current().Open(encoded(to), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode, &out))
    return TFileResult(error);
  int error = 0;
  // In the kernel (no copy through this process; a shared extent where the file
  // system can); plain reads and writes where it cannot copy between the two files.
  bool kernel = true;
  for (;;) {
    // Copies up to 1 GiB per call; a return of 0 means the end of the input.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    const int cause = errno;
    if (cause == EINTR) continue;
    // Plain copying takes over only when the kernel cannot copy between these files and nothing
    // was copied yet (input offset still 0). A failure after some bytes is reported as an error.
    if ((cause == EXDEV || cause == ENOSYS || cause == EINVAL || cause == EOPNOTSUPP) && ::lseek(in, 0, SEEK_CUR) == 0)
      kernel = false;
    else
      error = cause;
    break;
  }
  if (!kernel) {
    std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // A read of 0 is the end; a failed read ends the copy with its errno.
        error = got < 0 ? errno : 0;
        break;
      }
      if ((error = TFileSystem::Current().Write(out, buffer.data(), got)) != 0) break;
    }
  }
  // A failing close can report a write error the writes did not; it counts only when nothing
  // failed before.
  if (::close(out) != 0 && error == 0) error = errno;
  // Any failure removes the partial target.
  if (error != 0) ::unlink(encoded(to).constData());
  return TFileResult(error);
}

TFileResult WriteNew(const QString& fileName, const QByteArray& bytes, const TWriteOptions& options) {
  int mode = options.Mode;
  struct stat old {};
  const bool replaces = ::stat(encoded(fileName).constData(), &old) == 0;
  // A negative Mode keeps the permission bits of the file being replaced (stat follows a link);
  // otherwise NewMode is used for a new file.
  if (mode < 0) mode = replaces ? int(old.st_mode & 0777) : options.NewMode;
  TNewFile file(fileName, mode);
  const auto failed = [&](const QString& what) {
    return TFileResult(file.Error(), QStringLiteral("Nelze zapsat soubor %1: %2%3").arg(fileName, what, SystemErrorText(file.Error())));
  };
  if (!file.IsOpen()) return failed(QString());
  // KeepOwner applies only when a file is replaced; the temporary file gets that owner and group
  // before the rename.
  if (options.KeepOwner && replaces && !file.SetOwner(old.st_uid, old.st_gid))
    return failed(QStringLiteral("jeho vlastníka a skupinu nelze zachovat: "));
  if (!file.Write(bytes.constData(), bytes.size()) || !file.Commit()) return failed(QString());
  return {};
}

// --- TFileReader ------------------------------------------------------------------

TFileReader::TFileReader(const QString& path) {
  int fd = -1;
  // O_NOFOLLOW refuses a link and O_NONBLOCK keeps a FIFO from blocking. Anything not regular is
  // closed, leaving fd_ at -1.
  if (TFileSystem::Current().Open(encoded(path), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0, &fd) != 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  size_ = st.st_size;
}

TFileReader::~TFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool TFileReader::ReadAt(qint64 offset, void* data, qint64 size) const {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd_, p, size_t(size), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    // Reaching end of file before Size bytes is a failure, as is any error other than a signal.
    if (n <= 0) return false;
    p += n;
    offset += n;
    size -= n;
  }
  return true;
}

// --- TNewFile ---------------------------------------------------------------------

TNewFile::TNewFile(const QString& target, int mode) : target_(target) {
  // A negative Mode creates the file with 0666 less the umask; any other mode is set exactly by
  // fchmod below.
  fd_ = openNewBeside(target, mode < 0 ? 0666 : unsigned(mode), &temp_);
  if (fd_ < 0) {
    errno_ = errno;
    return;
  }
  // The mode asked for, whatever the umask took from it; else the umask's.
  if (mode >= 0) ::fchmod(fd_, mode_t(mode));
}

TNewFile::~TNewFile() { drop(); }

void TNewFile::drop() noexcept {
  // After Commit or a failed open, fd_ is -1, so only an uncommitted temporary file is closed and
  // removed here.
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_.constData());
  fd_ = -1;
}

bool TNewFile::Write(const char* data, qint64 size) {
  if (fd_ < 0) return false;
  errno_ = TFileSystem::Current().Write(fd_, data, size);
  return errno_ == 0;
}

bool TNewFile::SetOwner(unsigned user, unsigned group) {
  if (fd_ < 0) return false;
  struct stat st {};
  // When owner and group are already right, fchown is skipped, since an account other than root
  // could not make that call.
  if (::fstat(fd_, &st) == 0 && st.st_uid == user && st.st_gid == group) return true;
  if (::fchown(fd_, uid_t(user), gid_t(group)) == 0) return true;
  errno_ = errno;
  return false;
}

bool TNewFile::Rewind() {
  if (fd_ < 0) return false;
  // Truncating and seeking back to offset 0 makes the next Write start the content over.
  if (::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0) return true;
  errno_ = errno;
  return false;
}

bool TNewFile::Commit(bool durable) {
  if (fd_ < 0) return false;
  TFileSystem& fs = TFileSystem::Current();
  // With Durable, the content reaches the disk before the rename makes the name point at it.
  errno_ = durable ? fs.Sync(fd_) : 0;
  if (errno_ == 0 && ::close(fd_) != 0) errno_ = errno;
  else if (errno_ != 0) ::close(fd_);
  fd_ = -1;
  // A rename within one folder replaces the target in one step, so readers see either the old file
  // or the new one.
  if (errno_ == 0) errno_ = fs.Rename(temp_, encoded(target_), true);
  if (errno_ != 0) {
    ::unlink(temp_.constData());
    return false;
  }
  // The temporary file lives in the target's folder, so syncing that folder makes the rename
  // durable.
  if (durable) syncFolderOf(temp_);
  return true;
}

// --- MoveNoReplace ----------------------------------------------------------------

TFileResult MoveNoReplace(const QString& source, const QString& target) {
  const auto fail = [](int error, const QString& what = QString()) {
    return TFileResult(error, what.isEmpty() ? QString() : what + QStringLiteral(": ") + SystemErrorText(error));
  };
  TFileSystem& fs = TFileSystem::Current();
  const QByteArray from = encoded(source), to = encoded(target);
  // Only a regular file moves: a link put in its place would bring in the file it
  // points to (the rename below moves the link itself, the copy would read its target).
  const TStatus link = Status(source, false);
  if (!link.Exists) return fail(ENOENT);
  if (!link.Regular) return fail(link.Link ? ELOOP : EINVAL, QStringLiteral("není obyčejný soubor"));
  // The rename does not replace: a target already present fails with EEXIST and is left as it is.
  const int renamed = fs.Rename(from, to, false);
  if (renamed == 0) {
    // Flushes the target's folder so the rename survives a power loss.
    syncFolderOf(to);
    return {};
  }
  if (renamed != EXDEV) return fail(renamed);
  // Another file system: a hidden copy beside the target, written through, renamed
  // to the target without replacing anything, then the source goes. Whoever lists
  // the target folder sees the whole file or nothing of it.
  int in = -1;
  if (const int error = fs.Open(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0, &in); error != 0)
    return fail(error);
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    // fstat can succeed on a file that is not regular with errno still 0; EINVAL is reported then.
    const int error = errno ? errno : EINVAL;
    ::close(in);
    return fail(error, QStringLiteral("není obyčejný soubor"));
  }
  // The copy is this process's own (0600), whatever the mode of the source.
  QByteArray part;
  const int out = openNewBeside(target, 0600, &part);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return fail(error);
  }
  char buffer[1 << 16];
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if ((error = fs.Write(out, buffer, n)) != 0) break;
  }
  // Synced before the rename, so the name never points at content that is not yet on disk.
  if (!error) error = fs.Sync(out);
  ::close(in);
  if (::close(out) != 0 && !error) error = errno;
  // The rename does not replace, so a target made meanwhile fails the move and the copy is
  // removed.
  if (!error) error = fs.Rename(part, to, false);
  if (error) {
    ::unlink(part.constData());
    return fail(error);
  }
  syncFolderOf(to);
  // The source is removed only after the copy is in place and its folder flushed.
  if (::unlink(from.constData()) != 0) {
    // A move that leaves its source is no move: the copy goes, so that the file is
    // in one place only and the next attempt does not bring it a second time.
    const int unlinkError = errno;
    ::unlink(to.constData());
    return fail(unlinkError, QStringLiteral("zdroj nelze odstranit"));
  }
  return {};
}

}  // namespace FileSystem
