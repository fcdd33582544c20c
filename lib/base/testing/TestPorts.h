// Ports on 127.0.0.1 for the tests, taken so that no other program can take them
// first. Tests of several suites run at once on one machine: a port picked by opening
// and closing a probe can be handed to another program before the server binds it,
// and a test could then talk to someone else's server or find its closed port open.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>

// The port a test server that binds a free port itself prints as its first line on
// standard output; 0 when it ends or says nothing within TimeoutMs.
inline quint16 ReadAnnouncedPort(QProcess& server, int timeoutMs = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!server.canReadLine()) {
    if (server.state() != QProcess::Running || timer.elapsed() > timeoutMs) return 0;
    server.waitForReadyRead(100);
  }
  bool ok = false;
  const quint16 port = server.readLine().trimmed().toUShort(&ok);
  return ok ? port : 0;
}

// A listening socket of a test server on a free port of 127.0.0.1 (the port in
// Port); -1 when it cannot be made. The caller closes it.
inline int ListenOnLoopback(int backlog, quint16* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// A port nobody listens on, for as long as the object lives: bound but not listening,
// so a connection to it is refused and no other program can bind it meanwhile.
// Address: the IPv4 address it is bound on (default 127.0.0.1).
class TClosedPort {
 public:
  explicit TClosedPort(quint32 address = INADDR_LOOPBACK) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
  }
  ~TClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  TClosedPort(const TClosedPort&) = delete;
  TClosedPort& operator=(const TClosedPort&) = delete;

  quint16 port() const { return port_; }

 private:
  int fd_ = -1;
  quint16 port_ = 0;
};

// An IPv4 address of this machine that is not a loopback one (a host that counts as
// another machine to the programs); null when the machine has none.
inline QHostAddress NonLoopbackAddress() {
  for (const QHostAddress& a : QNetworkInterface::allAddresses())
    if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a;
  return {};
}
