#include "StartGuard.h"

#include <sys/sysmacros.h>

#include <cerrno>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "FileSystem.h"
#include "SpecialFolders.h"

namespace {

// The note is written by whoever holds the file: shown as one short line of text.
QString noteText(const QByteArray& bytes) {
  QString text = QString::fromUtf8(bytes).section(QLatin1Char('\n'), 0, 0).trimmed().left(200);
  for (QChar& c : text) {
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = QLatin1Char(' ');
  }
  return text;
}

// The process that holds an flock on the file Device/Inode, from the kernel's list of
// locks; 0 when it is not found.
qint64 flockHolder(quint64 device, quint64 inode) {
  QFile locks(QStringLiteral("/proc/locks"));
  if (!locks.open(QIODevice::ReadOnly)) return 0;
  const QByteArray id = QByteArray::number(::major(device), 16).rightJustified(2, '0') + ':' +
                        QByteArray::number(::minor(device), 16).rightJustified(2, '0') + ':' +
                        QByteArray::number(inode);
  for (const QByteArray& line : locks.readAll().split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    // "1: FLOCK ADVISORY WRITE <pid> <maj:min:inode> 0 EOF"; a waiter's line has "->".
    if (f.size() >= 6 && f[1] == "FLOCK" && f[5] == id) return f[4].toLongLong();
  }
  return 0;
}

}  // namespace

TStartGuard::TStartGuard(const QString& fileName, TKind kind) : fileName_(fileName), kind_(kind) {}

TStartGuard::TStartGuard(const TSettingsFile& settings)
    : fileName_(LockFileFor(settings.FileName)), kind_(TKind::LockFile), settings_(settings.FileName) {}

TStartGuard::~TStartGuard() = default;

QString TStartGuard::LockFileFor(const QString& guarded) {
  const QFileInfo info(guarded);
  const QString real = info.canonicalFilePath();
  return (real.isEmpty() ? info.absoluteFilePath() : real) + QStringLiteral(".lock");
}

QString TStartGuard::UserLockFile(const QString& name) {
  QString safe = name;
  for (QChar& c : safe) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0)) c = QLatin1Char('_');
  }
  const QString dir = SpecialFolders::lockDir();
  return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + safe + QStringLiteral(".lock");
}

TStartGuard::TState TStartGuard::TryAcquire() {
  if (lock_) return TState::Acquired;
  holder_.clear();
  holderNamed_ = false;
  holderPid_ = 0;
  error_.clear();
  if (fileName_.isEmpty()) {
    QString why;
    if (kind_ != TKind::TheFile) (void)SpecialFolders::lockDir(&why);  // asked again for its reason only
    error_ = why.isEmpty() ? QStringLiteral("Není k dispozici složka pro zámky.")
                           : QStringLiteral("Není k dispozici složka pro zámky: %1").arg(why);
    return TState::Failed;
  }
  TFileLock::TOptions options;
  if (kind_ == TKind::TheFile || kind_ == TKind::OwnFile) {
    options.ReadOnly = true;
    options.RegularOnly = options.OwnOnly = kind_ == TKind::OwnFile;
  } else {
    options.FileMode = 0640;
    options.ReadOnlyFallback = true;
    options.RegularOnly = true;
  }
  auto lock = std::make_unique<TFileLock>(fileName_, TFileLock::TMode::Try, options);
  if (lock->HeldElsewhere()) {
    readHolder();
    return TState::HeldElsewhere;
  }
  if (!lock->Held()) {
    error_ = lock->ErrorText();
    return TState::Failed;
  }
  if (kind_ != TKind::LockFile) {
    // The holder of a moment ago has renamed, archived or deleted the file: the
    // name now names another file, or none.
    if (!lock->StillNamed()) {
      holder_ = QStringLiteral("jiný program");
      return TState::HeldElsewhere;
    }
    lock_ = std::move(lock);
    return TState::Acquired;
  }
  if (!settings_.isEmpty()) {
    TState state = TState::Acquired;
    if (!lockSettingsFile(state)) return state;  // and the lock file is let go
  }
  const unsigned me = FileSystem::CurrentUser();
  // Readable by its group, whatever the umask: a start under another account of the
  // service group reads who holds it; no other account reads who runs what.
  if (const FileSystem::TStatus st = FileSystem::Status(fileName_, false); st.Regular && st.Owner == me && st.Mode != 0640)
    (void)FileSystem::SetMode(fileName_, 0640);  // the mode is a courtesy to the group; the lock holds without it
  const QString who = QStringLiteral("%1 (PID %2, uživatel %3, od %4)\n")
                          .arg(SpecialFolders::programName())
                          .arg(QCoreApplication::applicationPid())
                          .arg(FileSystem::UserName(me),
                               QDateTime::currentDateTime().toString(QStringLiteral("d.M.yyyy H:mm:ss")));
  // The note is a courtesy: a lock file this account may only read still locks.
  (void)lock->WriteNote(who.toUtf8());
  lock_ = std::move(lock);
  return TState::Acquired;
}

bool TStartGuard::lockSettingsFile(TState& state) {
  // Its real name: the lock follows a link by name to the file it names.
  const QString real = QFileInfo(settings_).canonicalFilePath();
  const FileSystem::TStatus st = FileSystem::Status(real);
  // A file not yet made has no other name; a pipe or device is never opened.
  if (real.isEmpty() || !st.Exists || !st.Regular) return true;
  TFileLock::TOptions options;
  options.ReadOnly = true;
  options.RegularOnly = true;
  auto lock = std::make_unique<TFileLock>(real, TFileLock::TMode::Try, options);
  if (lock->HeldElsewhere()) {
    // The holder came through another name (a hard link): its own lock file is
    // elsewhere, so the kernel's list of locks names it.
    holderPid_ = flockHolder(st.Device, st.Inode);
    holder_ = holderPid_ > 0 ? QStringLiteral("proces %1 (tentýž soubor pod jiným jménem)").arg(holderPid_)
                             : QStringLiteral("jiný program (tentýž soubor pod jiným jménem)");
    holderNamed_ = holderPid_ > 0;
    state = TState::HeldElsewhere;
    return false;
  }
  if (!lock->Held()) {
    if (lock->Error() == ENOENT) return true;  // removed this moment: no other name of it
    error_ = lock->ErrorText();
    state = TState::Failed;
    return false;
  }
  fileLock_ = std::move(lock);
  return true;
}


bool TStartGuard::Names(const QString& path) const { return lock_ && lock_->Names(path); }

void TStartGuard::readHolder() {
  if (kind_ == TKind::LockFile) holder_ = noteText(TFileLock::ReadNote(fileName_));
  holderNamed_ = !holder_.isEmpty();
  if (holder_.isEmpty()) holder_ = QStringLiteral("jiný program");
  static const QRegularExpression pid(QStringLiteral("\\(PID (\\d+)"));
  if (const QRegularExpressionMatch m = pid.match(holder_); m.hasMatch()) holderPid_ = m.captured(1).toLongLong();
}

void TStartGuard::Release() noexcept {
  lock_.reset();
  fileLock_.reset();
}

bool TStartGuard::IsHeld(const QString& fileName) {
  if (fileName.isEmpty()) return false;
  // Never made by asking: a missing lock file is held by nobody.
  TFileLock::TOptions options;
  options.Create = false;
  options.ReadOnlyFallback = true;
  return TFileLock(fileName, TFileLock::TMode::Try, options).HeldElsewhere();
}
