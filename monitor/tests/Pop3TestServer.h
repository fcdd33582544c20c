// A private dovecot POP3 server on 127.0.0.1 for the monitor's tests.
//
// One plain port; the user's mailbox is made before the server starts. Count tells
// how many messages the mailbox holds now. With TLS the server offers STLS with a
// self-signed certificate for "localhost" (CertFile) and refuses a login without it.
#pragma once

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
