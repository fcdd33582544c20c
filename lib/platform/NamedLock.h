// Named locks between processes of one user.
//
// Stands in for a Windows named mutex: the lock is flock() on
// <lock dir>/<name>.lock (SpecialFolders::lockDir). The kernel drops it when the holder ends, however it
// ends, so a crashed holder never blocks the next one.
#pragma once

#include <QString>

class TNamedLock {
 public:
  enum class State { Acquired, HeldElsewhere, Failed };

  explicit TNamedLock(const QString& name);
  ~TNamedLock();  // releases the lock
  TNamedLock(const TNamedLock&) = delete;
  TNamedLock& operator=(const TNamedLock&) = delete;

  // Tries once, without waiting. Failed means the lock file could not be used at
  // all (ErrorText says why); that is not the same as another holder.
  State TryAcquire();
  // Waits until the lock is held; false (with ErrorText) when it cannot be used.
  bool Acquire();
  void Release();
  bool Held() const { return fd_ >= 0 && held_; }
  QString ErrorText() const { return error_; }
  QString FileName() const { return fileName_; }

  // Whether some process holds the lock now (asks without keeping it).
  static bool IsHeld(const QString& name);

 private:
  bool open();

  QString fileName_;
  QString error_;
  int fd_ = -1;
  bool held_ = false;
};
