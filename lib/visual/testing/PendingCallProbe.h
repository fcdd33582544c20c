// Test kit for work that a window runs off its thread (BackgroundCall.h).
//
// TSilentServer listens on a free port of 127.0.0.1 and never answers: connections
// are taken by the kernel and then left waiting, as with a server that hangs.
// TPendingCallProbe watches the window's event loop while such a call is pending:
// its timer counts its ticks while the call's box is shown and chooses "Storno"
// once Ticks of them have passed.
//
// Test code only; the GUI thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

class TSilentServer {
 public:
  TSilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~TSilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  TSilentServer(const TSilentServer&) = delete;
  TSilentServer& operator=(const TSilentServer&) = delete;

  quint16 port() const { return port_; }  // 0 when it could not listen

 private:
  int fd_ = -1;
  quint16 port_ = 0;
};

class TPendingCallProbe {
 public:
  explicit TPendingCallProbe(int ticks = 5) : wanted_(ticks) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
      if (!box || box->objectName() != QLatin1String("ID_BackgroundCall") || cancelled) return;
      ++ticksWhileShown;
      if (const auto* label = box->findChild<QLabel*>()) text = label->text();
      if (ticksWhileShown < wanted_) return;
      cancelled = true;
      // As the user does: cancel() alone resets the box without saying "canceled".
      if (auto* storno = box->findChild<QPushButton*>()) storno->click();
    });
    timer_.start();
  }

  int ticksWhileShown = 0;  // the window's timer fired this often while the call was pending
  bool cancelled = false;   // "Storno" was chosen
  QString text;             // what the box said

 private:
  int wanted_;
  QTimer timer_;
};
