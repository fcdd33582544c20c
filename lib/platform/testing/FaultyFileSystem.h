// A file system for tests that fails the Nth write or lock, and otherwise works.
//
// It stands in for a full disk or a file system without locks at one chosen step,
// which a real fault cannot pick so precisely. It puts itself in place of the real
// file system (TFileSystem::Current) for its own life, for every thread of the
// process: one at a time, owned by the test.
#pragma once

#include <cerrno>
#include <atomic>

#include "FileSystem.h"

class TFaultyFileSystem : public TFileSystem {
 public:
  TFaultyFileSystem() = default;

  // The Nth write from now (1: the next one) fails with Error; 0 fails none.
  void FailWrite(int nth, int error = ENOSPC) {
    writes_ = 0;
    writeError_ = error;
    failWriteAt_ = nth;
  }
  // The Nth lock from now fails with Error (EWOULDBLOCK: as if another holder had it).
  void FailLock(int nth, int error = ENOLCK) {
    locks_ = 0;
    lockError_ = error;
    failLockAt_ = nth;
  }
  int Writes() const { return writes_; }
  int Locks() const { return locks_; }

  int Write(int fd, const char* data, qint64 size) override {
    if (++writes_ == failWriteAt_) return writeError_;
    return TFileSystem::Write(fd, data, size);
  }
  int Lock(int fd, bool wait) override {
    if (++locks_ == failLockAt_) return lockError_;
    return TFileSystem::Lock(fd, wait);
  }

 private:
  std::atomic<int> writes_{0}, locks_{0};
  std::atomic<int> failWriteAt_{0}, failLockAt_{0};
  int writeError_ = ENOSPC, lockError_ = ENOLCK;
  TUse use_{*this};  // last: in place only while the rest is alive
};
