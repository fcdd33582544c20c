/*
 * Gives each lock name a file in the lock folder and holds the lock as an exclusive flock on a
 * descriptor that is opened on first use and kept until destruction. TryAcquire and Acquire both
 * go through open, which sets the error text when there is no lock folder or the file cannot be
 * opened. held_ records whether this object took the lock, so a repeated acquire returns at once
 * and Release unlocks only what was taken. IsHeld asks through a temporary object, whose
 * destructor gives the lock back at once.
 */
#include "NamedLock.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "SpecialFolders.h"

namespace {

// Slash, backslash and NUL become '_', so a name stays one file in the lock folder: "a/b" gives
// "a_b.lock". Without a lock folder the name is empty, and open reports that.
QString lockFileName(const QString& name) {
  QString safe = name;
  for (QChar& c : safe) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0)) c = QLatin1Char('_');
  }
  const QString dir = SpecialFolders::lockDir();
  return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + safe + QStringLiteral(".lock");
}

}  // namespace

TNamedLock::TNamedLock(const QString& name) : fileName_(lockFileName(name)) {}

TNamedLock::~TNamedLock() {
  Release();
  if (fd_ >= 0) ::close(fd_);
}

bool TNamedLock::open() {
  if (fd_ >= 0) return true;
  if (fileName_.isEmpty()) {
    error_ = QStringLiteral("Není k dispozici složka pro zámky.");
    return false;
  }
  fd_ = ::open(QFile::encodeName(fileName_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    error_ = QStringLiteral("Nelze otevřít zámek %1: %2").arg(fileName_, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  return true;
}

TNamedLock::State TNamedLock::TryAcquire() {
  if (held_) return State::Acquired;
  if (!open()) return State::Failed;
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    held_ = true;
    return State::Acquired;
  }
  // flock conflicts between separate opens even within one process, so a lock held here through
  // another TNamedLock also reads as held elsewhere.
  if (errno == EWOULDBLOCK) return State::HeldElsewhere;
  error_ = QStringLiteral("Nelze zamknout %1: %2").arg(fileName_, QString::fromLocal8Bit(std::strerror(errno)));
  return State::Failed;
}

bool TNamedLock::Acquire() {
  if (held_) return true;
  if (!open()) return false;
  int rc;
  // A signal that interrupts the wait only restarts it.
  do {
    rc = ::flock(fd_, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error_ = QStringLiteral("Nelze zamknout %1: %2").arg(fileName_, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  held_ = true;
  return true;
}

void TNamedLock::Release() {
  if (fd_ >= 0 && held_) ::flock(fd_, LOCK_UN);
  held_ = false;
}

bool TNamedLock::IsHeld(const QString& name) {
  TNamedLock probe(name);
  return probe.TryAcquire() == State::HeldElsewhere;
}
