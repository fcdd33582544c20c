// The lock that serialises programs writing one shared file.
//
// A settings file or log that several programs write (Planner.ini by the planner
// window and its service, Planner.csv, Kestrel.ini and its log) is read, changed and
// written back while this lock is held, and written to a new file that is renamed
// over the old one. The lock is an exclusive flock on the folder that holds the file:
// the file itself is replaced by each write, so it cannot carry the lock, and the
// folder leaves no lock file behind. The kernel drops the lock when its holder ends.
// Blocking. Within one process the thread that holds a folder's lock may take it
// again (nested changes of two files of one folder); other threads wait for it.
#pragma once

#include <QByteArray>
#include <QString>

class TFileLock {
 public:
  // Waits until the lock of FileName's folder is held (or cannot be taken at all).
  explicit TFileLock(const QString& fileName);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  // False when the folder could not be opened or locked (a missing folder).
  bool Held() const { return held_; }

 private:
  QByteArray folder_;
  bool held_ = false;
};
