// A private dovecot POP3 server on 127.0.0.1 for the monitor's tests.
//
// One plain port; the user's mailbox is made before the server starts. Count tells
// how many messages the mailbox holds now. With TLS the server offers STLS with a
// self-signed certificate for "localhost" (CertFile) and refuses a login without it.
#pragma once

#include <signal.h>

#include "DovecotTestServer.h"
#include "TestCertificate.h"

class TPop3TestServer : public TDovecotTestServer {
 public:
  static constexpr const char* kUser = "synchro";
  static constexpr const char* kPassword = "Tajne heslo 1";

  explicit TPop3TestServer(bool tls = false) : TDovecotTestServer(QStringLiteral("/tmp/pellpop3-XXXXXX"), kUser, kPassword) {
    maildir();
    if (tls && !MakeTestCertificate(path("key.pem"), CertFile())) return;
    start(
        [this, tls] {
          port_ = freePort();
          const QString ssl = tls ? "ssl = required\nssl_cert = <" + CertFile() + "\nssl_key = <" + path("key.pem") + "\n"
                                  : QStringLiteral("ssl = no\n");
          return QStringLiteral("protocols = pop3\n%2pop3_uidl_format = %g\n"
                                "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    port = %1\n  }\n"
                                "  inet_listener pop3s {\n    port = 0\n  }\n}\n")
              .arg(port_)
              .arg(ssl);
        },
        [this] { return waitForPort(port_, "+OK"); });
  }

  quint16 port() const { return port_; }
  // Ends the server as a crash would: its open sessions killed at once, no new ones.
  void Crash() {
    const QString master = QString::number(pid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
      if (!stat.open(QIODevice::ReadOnly)) continue;
      // "pid (name) state ppid ...": the children of this server named pop3.
      const QString text = QString::fromLatin1(stat.readAll());
      const QStringList after = text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
      if (after.value(1) == master && text.contains(QStringLiteral("(pop3)"))) ::kill(pid_t(entry.toInt()), SIGKILL);
    }
    stop();
  }
  QString CertFile() const { return path("cert.pem"); }

  // Puts a message into the mailbox; later messages get higher numbers.
  bool deliver(const QByteArray& message) { return deliverTo(maildir(), message, false); }
  // The messages in the mailbox (new and cur).
  int count() const {
    const QString box = maildir();
    return int(QDir(box + QStringLiteral("/new")).entryList(QDir::Files).size() +
               QDir(box + QStringLiteral("/cur")).entryList(QDir::Files).size());
  }

 private:
  quint16 port_ = 0;
};
