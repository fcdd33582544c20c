/*
 * Guards one settings file with a lock file beside it, tried once without waiting. On success the
 * lock object is kept and a note naming this program, process, user and time is written into it.
 * On HeldElsewhere the holder's note is read back, and on Failed the lock's error text is given;
 * Release drops the lock.
 */
#include "KestrelHomeLock.h"

#include "FileSystem.h"
#include "PellDateTime.h"
#include "SpecialFolders.h"

#include <QCoreApplication>

QString TKestrelHomeLock::LockFileName(const QString& iniFileName) { return iniFileName + QStringLiteral(".lock"); }

TKestrelHomeLock::TKestrelHomeLock(const QString& iniFileName) : fileName_(LockFileName(iniFileName)) {}

TKestrelHomeLock::~TKestrelHomeLock() = default;

TKestrelHomeLock::TState TKestrelHomeLock::TryAcquire(QString* holder) {
  // A second call while held takes nothing new and reports success.
  if (lock_) return TState::Acquired;
  // Readable by all: another account's monitor must be able to lock it and read who holds it.
  TFileLock::TOptions options;
  options.FileMode = 0644;
  options.ReadOnlyFallback = true;
  options.RegularOnly = true;
  auto lock = std::make_unique<TFileLock>(fileName_, TFileLock::TMode::Try, options);
  if (lock->HeldElsewhere()) {
    if (holder) {
      const QByteArray note = TFileLock::ReadNote(fileName_).trimmed();
      *holder = note.isEmpty() ? QStringLiteral("jiný program") : QString::fromUtf8(note);
    }
    return TState::HeldElsewhere;
  }
  if (!lock->Held()) {
    if (holder) *holder = lock->ErrorText();
    return TState::Failed;
  }
  const unsigned me = FileSystem::CurrentUser();
  // Only a regular file owned by this user gets its mode set back to 0644, so other accounts can
  // read the note.
  if (const FileSystem::TStatus st = FileSystem::Status(fileName_, false); st.Regular && st.Owner == me && st.Mode != 0644)
    FileSystem::SetMode(fileName_, 0644);
  const QByteArray who = QStringLiteral("%1 (PID %2, uživatel %3, od %4)\n")
                             .arg(SpecialFolders::programName())
                             .arg(QCoreApplication::applicationPid())
                             .arg(FileSystem::UserName(me), PellDateTime::formatLogStamp(PellDateTime::now()))
                             .toUtf8();
  // Who holds it is a courtesy: a read-only lock file still locks.
  lock->WriteNote(who);
  // Kept only here, so both failure paths leave Held false.
  lock_ = std::move(lock);
  return TState::Acquired;
}

void TKestrelHomeLock::Release() { lock_.reset(); }
