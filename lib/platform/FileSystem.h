// Files, locks and the calls under them: the one place where the system meets the
// operating system's file calls.
//
// Everything above lib/platform that writes a shared file, takes a lock between
// programs or moves a file between folders goes through here:
//   TFileLock   an exclusive flock held on a named file or folder: the lock between
//               programs on files. Locks that guard a start and name their holder
//               are TStartGuard (StartGuard.h), built on it; the one other lock
//               between programs is the byte lock of a block of shared memory
//               (OFD record locks on its lock object, SharedMemory.h);
//   WriteNew    a whole file written to a new name beside the target, flushed, renamed
//               over it and the folder flushed: readers see the old file or the new;
//   TNewFile    the same, written piece by piece (an entry extracted from an archive);
//   MoveNoReplace  a move that never replaces a file already at the target;
//   Status, Exists  what is at a path without following more than asked.
// The few calls that may fail under a fault (open, write, lock, flush, rename) go
// through TFileSystem, which a test replaces to fail the Nth of them. The routines
// are safe from any thread; a TFileLock or TNewFile object belongs to one thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>

// The calls that can fail under a fault. Each returns 0 or the errno value.
// REQUIRES for Use: the replacement outlives its TUse and nothing else replaces it meanwhile.
class TFileSystem {
 public:
  virtual ~TFileSystem() = default;
  [[nodiscard]] virtual int Open(const QByteArray& path, int flags, unsigned mode, int* fd);
  [[nodiscard]] virtual int Write(int fd, const char* data, qint64 size);  // the whole of Data, or an error
  [[nodiscard]] virtual int Lock(int fd, bool wait);                       // exclusive flock
  [[nodiscard]] virtual int Sync(int fd);
  [[nodiscard]] virtual int Rename(const QByteArray& from, const QByteArray& to, bool replace);

  // The file system in use: the real one unless a test put another in its place.
  [[nodiscard]] static TFileSystem& Current();

  // Puts Replacement in place of the current file system for the life of the object.
  class TUse {
   public:
    explicit TUse(TFileSystem& replacement);
    ~TUse();
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;

   private:
    TFileSystem* previous_;
  };

 private:
  static std::atomic<TFileSystem*> current_;
};

// An exclusive flock on a file or folder, the lock between programs on files
// (a block of shared memory has its own byte locks, SharedMemory.h).
//
// The protocol: the holder keeps an open descriptor of Path with flock(LOCK_EX) on
// it; the kernel drops the lock when the descriptor closes or the holder ends, so a
// crashed holder never blocks the next one. Within a process the lock is shared by
// path: the thread that holds it may take it again while waiting (nested writes of
// two files of one folder), other threads wait for it, and a try fails while any
// thread holds it, exactly as for another process. What Path names is the caller's
// convention: the folder of a file replaced by renames, "<file>.lock" beside it,
// or the file itself when it is not replaced while locked.
class TFileLock {
 public:
  enum class TMode { Wait, Try };
  struct TOptions {
    bool Folder = false;         // Path is a folder (never made)
    bool Create = true;          // a missing file is made (never a folder)
    unsigned FileMode = 0600;    // the mode of a made file
    bool ReadOnly = false;          // opened for reading only (a file of another user); never made
    bool ReadOnlyFallback = false;  // a file that may not be opened for writing is locked read-only
    bool RegularOnly = false;    // anything but a regular file (a link, a folder) is refused; a link is never followed
    bool OwnOnly = false;        // a file of another account is refused (EPERM)
  };

  // The lock of a file that several programs replace by renames (an INI file, a
  // log): its folder, which outlives every version of the file and leaves no lock
  // file. Waits; not held when the folder is missing.
  struct TSharedFile {
    QString FileName;
  };
  explicit TFileLock(const TSharedFile& file);
  TFileLock(const QString& path, TMode mode);
  TFileLock(const QString& path, TMode mode, const TOptions& options);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  [[nodiscard]] bool Held() const { return fd_ >= 0; }
  // A try found the lock held by another holder (this process or another).
  [[nodiscard]] bool HeldElsewhere() const { return heldElsewhere_; }
  // Why the lock is not held when it could not be used at all (Czech, naming the file).
  [[nodiscard]] QString ErrorText() const { return error_; }
  // The errno value of that failure (EINVAL for a refused kind of file).
  [[nodiscard]] int Error() const { return errno_; }
  [[nodiscard]] QString Path() const { return path_; }

  // REQUIRES: Held(). Replaces the file's text with Text (who holds it); false when
  // the file is read-only or the write fails, which leaves the lock held.
  [[nodiscard]] bool WriteNote(const QByteArray& text);
  // The file's first bytes (the holder's note), held or not; empty when unreadable.
  [[nodiscard]] static QByteArray ReadNote(const QString& path, int maxBytes = 512);
  // REQUIRES: Held(). Whether Path still names the locked file: false after the
  // holder of a moment ago renamed, archived or deleted it.
  [[nodiscard]] bool StillNamed() const;
  // REQUIRES: Held(). Whether Path names the locked file (a holder that moved the
  // file checks its new name; the lock stays known in this process by the old one).
  [[nodiscard]] bool Names(const QString& path) const;
  // Ends the hold (also done by the destructor).
  void Release() noexcept;

 private:
  void take(TMode mode, const TOptions& options);
  // Waits for this process's other holders; false when the lock is settled already:
  // a try found it held (HeldElsewhere) or this thread holds it and re-entered.
  bool enter(TMode mode);
  // Opens the lock file as Options say: 0, the errno value, or minus the errno value
  // when the folder takes no new lock file.
  int openLockFile(const TOptions& options, int* fd) const;
  void describeFailure(int error);
  [[nodiscard]] bool namesKey(const QByteArray& name) const;

  QString path_;
  QByteArray key_;
  int fd_ = -1;
  bool heldElsewhere_ = false;
  bool shared_ = false;  // re-entered: the descriptor belongs to the outer hold
  QString error_;
  int errno_ = 0;
};

namespace FileSystem {

// What a call of the file layer did: done, or the errno value of its failure with
// the reason in Czech (the system's, or the layer's own where it refused; a reason
// that concerns another level than the one asked for names it).
class [[nodiscard]] TFileResult {
 public:
  TFileResult() = default;
  // Error 0 is success; an empty Reason is the system's text of Error. Path: the
  // file or folder the failure concerns, where the call does not name it itself.
  explicit TFileResult(int error, const QString& reason = QString(), const QString& path = QString());
  bool Ok() const { return error_ == 0; }
  explicit operator bool() const { return Ok(); }
  int Error() const { return error_; }
  // Empty on success.
  const QString& Reason() const { return reason_; }
  const QString& Path() const { return path_; }

 private:
  int error_ = 0;
  QString reason_;
  QString path_;
};

// What is at a path. Exists is false for a missing path (a dangling link with
// FollowLinks false exists).
struct TStatus {
  bool Exists = false;
  bool Regular = false;
  bool Folder = false;
  bool Link = false;
  unsigned Owner = 0;
  unsigned Mode = 0;  // permission bits (07777)
  quint64 Device = 0;
  quint64 Inode = 0;
  qint64 Size = 0;
  qint64 ModifiedNs = 0;
  qint64 ChangedNs = 0;  // the inode's change time
  int Error = 0;         // the errno value when nothing could be read at the path
};
[[nodiscard]] TStatus Status(const QString& path, bool followLinks = true);
// Whether anything is at Path, a link counted as itself.
[[nodiscard]] bool Exists(const QString& path);
// The effective user of this process.
[[nodiscard]] unsigned CurrentUser();
// The login name of User, or its number when it has none.
[[nodiscard]] QString UserName(unsigned user);
// The numbers of the user named Name and of its primary group; false when there is
// no such user.
[[nodiscard]] bool UserIds(const QString& name, unsigned* user, unsigned* group);
// The number of the group named Name; false when there is no such group.
[[nodiscard]] bool GroupId(const QString& name, unsigned* group);
// Gives Path (not a link it names) to User and Group.
// For tests: gives a test's files to a second account.
TFileResult SetOwner(const QString& path, unsigned user, unsigned group);
// Whether this process may write Path.
TFileResult Writable(const QString& path);
// Sets the permission bits.
TFileResult SetMode(const QString& path, unsigned mode);
// From now on every file and folder this process makes is its account's alone,
// whatever umask it was started with: the group's and others' bits are kept out.
// What others must read gets its mode explicitly (the start locks 0640, the units
// 0644, a rewritten file keeps the mode it had).
void KeepNewFilesPrivate();
// Makes one folder (EEXIST when anything is at Path).
TFileResult MakeFolder(const QString& path, unsigned mode);
// Makes Folder and its missing parents with the permission bits Mode (less the umask's),
// as the account that runs: links on the way are followed. Fails when a level cannot be
// made or Folder is there and no folder (ENOTDIR), with that level as the result's Path.
TFileResult MakeFolders(const QString& folder, unsigned mode);
// Makes Folder and its missing parents for User and Group, as root does it in a tree
// that another account owns: every level is opened without following a link, and a
// link is followed only where root alone can have made it (root's link in a folder of
// root's that no other account may write), its target walked the same way. Each folder
// made gets Mode and then User and Group through its own descriptor, so a link put in
// its place meanwhile is never changed. Fails, naming the level, when a level cannot
// be made, is not a folder, or is a link that is not followed (ELOOP).
TFileResult MakeFoldersFor(const QString& folder, unsigned user, unsigned group, unsigned mode);
// Makes an empty file with the permission bits Mode (less the umask's) where nothing
// is, never through a link (EEXIST when anything is at Path).
TFileResult MakeFile(const QString& path, unsigned mode);
// Removes a file or link, never a folder (ENOENT when nothing was there).
TFileResult Remove(const QString& path);
// Flushes a written file (or a folder) to the disk.
TFileResult FlushToDisk(const QString& fileName);
// Copies the whole file From to a new file To (replacing one there) with the
// permission bits Mode, inside the kernel where the file system allows it; not
// flushed. A failed copy leaves no file To.
TFileResult CopyWhole(const QString& from, const QString& to, unsigned mode);

// How WriteNew gives the new file its permission bits.
struct TWriteOptions {
  // The mode of the new file; -1 keeps the mode of the file it replaces (the umask's
  // for a new one).
  int Mode = -1;
  // With Mode -1, the mode of a file that replaces none; -1 for the umask's.
  int NewMode = -1;
  // The new file takes the owner and group of the file it replaces (a settings file
  // that root rewrites stays readable to the group it was given); the write fails
  // when they cannot be kept. REQUIRES: a folder that only the accounts trusted with
  // the file may write (as /etc/pellane is root's): whoever owns the old file owns
  // what is written.
  bool KeepOwner = false;
};
// Writes Bytes to a new file beside FileName, flushes it, renames it over FileName
// and flushes the folder. On failure FileName is as it was and no new file is left;
// the reason names the file.
TFileResult WriteNew(const QString& fileName, const QByteArray& bytes, const TWriteOptions& options = {});

// Reads the whole regular file Path of at most MaxBytes, never waiting on a pipe or
// device put in its place. Root follows a link to it only where root alone can have
// made it (root's link in a folder of root's that no other account may write): what
// another account keeps is read from its own file, never through a link it made.
// Fails with ENOENT missing, EINVAL not a regular file, EFBIG larger than MaxBytes,
// ELOOP a link that is not followed, each with its reason.
TFileResult ReadWhole(const QString& path, qint64 maxBytes, QByteArray* bytes);

// A regular file opened for reading by offset, never through a link and never
// waiting on a pipe or device put in its place; closed with the object.
class TFileReader {
 public:
  explicit TFileReader(const QString& path);
  ~TFileReader();
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;

  // Open, and a regular file.
  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  [[nodiscard]] qint64 Size() const { return size_; }
  // True iff all Size bytes from Offset were read.
  [[nodiscard]] bool ReadAt(qint64 offset, void* data, qint64 size) const;

 private:
  int fd_ = -1;
  qint64 size_ = 0;
};

// A new file written piece by piece under a hidden name beside its target, which
// becomes the target (replacing a file or link there, never following one) only on
// Commit. Dropped uncommitted, it leaves nothing behind.
class TNewFile {
 public:
  // Mode: the new file's permission bits; -1 for those the umask leaves.
  explicit TNewFile(const QString& target, int mode = 0600);
  ~TNewFile();
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  [[nodiscard]] bool Write(const char* data, qint64 size);
  // Gives the new file to User and Group.
  [[nodiscard]] bool SetOwner(unsigned user, unsigned group);
  // Empties the file to write it again from the start.
  [[nodiscard]] bool Rewind();
  // Renames the file to the target; Durable first flushes the file and then the
  // folder (a work file that a crash may lose need not wait for the disk).
  [[nodiscard]] bool Commit(bool durable = true);
  // The errno value of the last failure.
  [[nodiscard]] int Error() const { return errno_; }

 private:
  void drop() noexcept;

  QString target_;
  QByteArray temp_;
  int fd_ = -1;
  int errno_ = 0;
};

// Moves the regular file Source to Target, which must not exist: a rename on one file
// system, else a flushed copy beside the target renamed into place, then the source
// removed. A link or anything else is refused. On failure the file is in one place only.
TFileResult MoveNoReplace(const QString& source, const QString& target);

}  // namespace FileSystem
