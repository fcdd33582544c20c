// TKestrelHomeLock: one monitor at a time on one settings file.
//
// The window Kestrel and the service KestrelSrvc (or two services under different
// accounts or HOMEs) may be set up on the same program home: one Kestrel.ini, one
// work folder. Both working would hand the same package to the import twice. The
// monitor that works holds an flock on "<settings file>.lock" beside the settings
// file and writes into it who it is; another one reads that to say who holds it.
// The kernel drops the lock when its holder ends, however it ends.
//
// Owned by whoever monitors (the manager, or the service's main for its whole run).
// One thread.
#pragma once

#include <QString>
#include <memory>

class TFileLock;

class TKestrelHomeLock {
 public:
  enum class TState { Acquired, HeldElsewhere, Failed };

  explicit TKestrelHomeLock(const QString& iniFileName);
  ~TKestrelHomeLock();
  TKestrelHomeLock(const TKestrelHomeLock&) = delete;
  TKestrelHomeLock& operator=(const TKestrelHomeLock&) = delete;

  // Tries once, without waiting (Acquired again when already held). HeldElsewhere:
  // Holder says who holds it. Failed: the lock file cannot be used at all (Holder
  // says why); monitoring may go on, as without the lock.
  TState TryAcquire(QString* holder = nullptr);
  void Release();
  bool Held() const { return lock_ != nullptr; }
  const QString& FileName() const { return fileName_; }
  // "<settings file>.lock".
  static QString LockFileName(const QString& iniFileName);

 private:
  QString fileName_;
  std::unique_ptr<TFileLock> lock_;
};
