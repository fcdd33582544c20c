// TStartGuard: one holder at a time for what must not be worked on twice (a settings
// file that a service works from, a package being imported, a program of one user),
// and who that holder is.
//
// A guard is a TFileLock tried once, without waiting, and answers Acquired,
// HeldElsewhere (Holder names the holder) or Failed (ErrorText says why, naming the
// file). A caller that cannot take its guard does not start unguarded: it refuses
// and says why. Two kinds:
//   TKind::LockFile  a lock file that names its holder: "<real path>.lock" beside the
//                    guarded file (LockFileFor), or a per-user lock (UserLockFile). It
//                    is made readable by all; one that this account may not write
//                    (made by another account) is locked read-only, so holders under
//                    several accounts exclude each other. Only a regular file is used.
//                    The guard of a settings file (TSettingsFile) also locks the file
//                    itself, read-only, so that every name of it leads to one holder:
//                    a hard link has a lock file of its own, but not a file of its own.
//                    A save renames a new file over the settings (a new inode); the
//                    holder keeps the lock on the one it started with, and the lock
//                    file keeps excluding every start through the name it was saved
//                    under.
//   TKind::TheFile   the guarded file itself (a package): opened read-only, never
//                    made, no note; once held it must still carry its name, else a
//                    holder of a moment ago has renamed or removed it (HeldElsewhere).
//   TKind::OwnFile   the same, taken only when it is this account's own regular file,
//                    opened without following a link (a file that another account may
//                    have put where this one looks): anything else is Failed.
// The lock goes with the object, or with the process however it ends. One thread.
#pragma once

#include <QString>
#include <memory>

class TFileLock;

class TStartGuard {
 public:
  enum class [[nodiscard]] TState { Acquired, HeldElsewhere, Failed };
  enum class TKind { LockFile, TheFile, OwnFile };

  explicit TStartGuard(const QString& fileName, TKind kind = TKind::LockFile);
  // The guard of the settings file FileName: the lock file LockFileFor(FileName) and,
  // when the file is there, a lock on the file itself.
  struct TSettingsFile {
    QString FileName;
  };
  explicit TStartGuard(const TSettingsFile& settings);
  ~TStartGuard();
  TStartGuard(const TStartGuard&) = delete;
  TStartGuard& operator=(const TStartGuard&) = delete;

  // The lock file that guards the file Guarded: its real path (links resolved) with
  // ".lock", so that every name of one settings file leads to one guard.
  [[nodiscard]] static QString LockFileFor(const QString& guarded);
  // The lock file named Name of this user (in SpecialFolders::lockDir); empty when
  // the user has no lock folder.
  [[nodiscard]] static QString UserLockFile(const QString& name);

  // Tries once, without waiting; Acquired again while held. The holder's note (the
  // program, its process, user and since when) is written when the file takes it.
  [[nodiscard]] TState TryAcquire();
  void Release() noexcept;
  [[nodiscard]] bool Held() const { return lock_ != nullptr; }
  // Whether Path names the held file: a holder of TKind::TheFile that moved it to a
  // name of its own checks that name.
  [[nodiscard]] bool Names(const QString& path) const;
  [[nodiscard]] const QString& FileName() const { return fileName_; }
  // After HeldElsewhere: who holds it, as its note says ("jiný program" without one;
  // a holder of the settings file under another name is named by its process).
  [[nodiscard]] const QString& Holder() const { return holder_; }
  // After HeldElsewhere: whether the holder's note was there (a holder writes it a
  // moment after it took the file).
  [[nodiscard]] bool HolderNamed() const { return holderNamed_; }
  // After HeldElsewhere: the holder's process id from its note; 0 when unknown.
  [[nodiscard]] qint64 HolderPid() const { return holderPid_; }
  // After Failed: why (Czech, naming the lock file).
  [[nodiscard]] const QString& ErrorText() const { return error_; }

  // Whether anyone holds the lock file FileName now (asks without keeping it).
  [[nodiscard]] static bool IsHeld(const QString& fileName);

 private:
  void readHolder();
  // Locks the settings file itself; false when another holds it or it cannot be used.
  [[nodiscard]] bool lockSettingsFile(TState& state);

  QString fileName_;
  TKind kind_;
  QString settings_;  // the settings file whose inode is locked too; empty for others
  std::unique_ptr<TFileLock> lock_;
  std::unique_ptr<TFileLock> fileLock_;
  QString holder_;
  bool holderNamed_ = false;
  qint64 holderPid_ = 0;
  QString error_;
};
