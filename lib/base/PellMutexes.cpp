#include "PellMutexes.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <cstdio>
#include <memory>

#include "PellDialogs.h"
#include "SpecialFolders.h"
#include "StartGuard.h"

namespace {

// The lock and the socket live as long as the process, as the Windows mutex does.
std::unique_ptr<TStartGuard> gInstanceLock;
std::unique_ptr<QLocalServer> gFrontServer;

const QByteArray kFrontRequest = "0x557\n";

// Beside the lock, so that every start that sees the lock also finds the socket.
// Empty without a lock dir of the user's own: no socket anywhere else.
QString socketName(const QString& windowClass) {
  const QString dir = SpecialFolders::lockDir();
  return dir.isEmpty() ? QString() : dir + QStringLiteral("/%1.sock").arg(windowClass);
}

}  // namespace

bool CheckInstance(const QString& mutexName, const QString& windowClass, QString* holder) {
  auto lock = std::make_unique<TStartGuard>(TStartGuard::UserLockFile(mutexName));
  switch (lock->TryAcquire()) {
    case TStartGuard::TState::Acquired:
      gInstanceLock = std::move(lock);
      return true;
    case TStartGuard::TState::Failed: {
      const QString text = QStringLiteral("Nelze ověřit, zda program již běží: %1").arg(lock->ErrorText());
      std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
      // Without a desktop no one could close the box.
      if (ExistsTray()) ShowMessageError(text);
      return true;
    }
    case TStartGuard::TState::HeldElsewhere:
      if (holder) *holder = lock->Holder();
      break;
  }
  if (!windowClass.isEmpty() && !socketName(windowClass).isEmpty()) {
    QLocalSocket socket;
    socket.connectToServer(socketName(windowClass));
    if (socket.waitForConnected(1000)) {
      socket.write(kFrontRequest);
      socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
    }
  }
  return false;
}

bool InstanceWindowCreated(const QString& windowClass, std::function<void()> onForeground) {
  if (windowClass.isEmpty() || !QCoreApplication::instance()) return false;
  const QString name = socketName(windowClass);
  if (name.isEmpty()) return false;
  // Only the lock holder gets here, so a socket file left by a crashed instance is stale.
  QLocalServer::removeServer(name);
  gFrontServer = std::make_unique<QLocalServer>();
  gFrontServer->setSocketOptions(QLocalServer::UserAccessOption);
  if (!gFrontServer->listen(name)) {
    gFrontServer.reset();
    return false;
  }
  QObject::connect(gFrontServer.get(), &QLocalServer::newConnection, [onForeground] {
    while (QLocalSocket* client = gFrontServer->nextPendingConnection()) {
      QObject::connect(client, &QLocalSocket::readyRead, client, [client, onForeground] {
        if (client->readAll().startsWith(kFrontRequest.trimmed()) && onForeground) onForeground();
        client->disconnectFromServer();
      });
      QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    }
  });
  return true;
}

bool InstanceRunning(const QString& mutexName) { return TStartGuard::IsHeld(TStartGuard::UserLockFile(mutexName)); }

bool ExistsTray() {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return false;
  return PellDialogs().ExistsTray();
}
