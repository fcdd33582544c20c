// A private dovecot IMAP server on 127.0.0.1 for the e-mail import tests.
//
// Two ports: one plain (STARTTLS offered when TLS is on; also on AlsoAddress, an
// address of this machine that is not a loopback one, when given) and one TLS port,
// with a self-signed certificate for "localhost" made at start (CertFile; the name only, so
// 127.0.0.1 does not match it). Mail is seeded into folders of the user's Maildir.
#pragma once

#include <memory>

#include "DovecotTestServer.h"
#include "TestCertificate.h"
#include "PellIMAP.h"

class TImapTestServer : public TDovecotTestServer {
 public:
  static constexpr const char* kUser = "jan";
  static constexpr const char* kPassword = "heslo";

  explicit TImapTestServer(bool tls = true, const QString& alsoAddress = {})
      : TDovecotTestServer(QStringLiteral("/tmp/pellimap-XXXXXX"), kUser, kPassword) {
    if (tls && !MakeTestCertificate(path("key.pem"), CertFile())) return;
    start(
        [this, tls, alsoAddress] {
          plainPort_ = freePort();
          tlsPort_ = tls ? freePort() : 0;
          QString conf = "protocols = imap\n";
          conf += tls ? "ssl = yes\nssl_cert = <" + path("cert.pem") + "\nssl_key = <" + path("key.pem") + "\n" : "ssl = no\n";
          const QString plainAddress = alsoAddress.isEmpty() ? QString() : "    address = 127.0.0.1, " + alsoAddress + "\n";
          conf += QStringLiteral("service imap-login {\n  chroot =\n  inet_listener imap {\n    port = %1\n%3  }\n"
                                 "  inet_listener imaps {\n    port = %2\n  }\n}\n")
                      .arg(plainPort_)
                      .arg(tlsPort_)
                      .arg(plainAddress);
          return conf;
        },
        [this, tls] { return waitForPort(plainPort_, "* OK") && (!tls || waitForPort(tlsPort_)); });
  }

  quint16 plainPort() const { return plainPort_; }
  quint16 tlsPort() const { return tlsPort_; }
  QString CertFile() const { return path("cert.pem"); }

  // A client of the test user on the plain port (TLS: the TLS port), trusting the certificate.
  std::unique_ptr<TPellImapClient> client(bool fullSSL = false, bool autoTLS = false) const {
    auto c = std::make_unique<TPellImapClient>();
    c->UserName = QString::fromLatin1(kUser);
    c->Password = QString::fromLatin1(kPassword);
    c->TargetHost = QStringLiteral("localhost");
    c->TargetPort = QString::number(fullSSL ? tlsPort_ : plainPort_);
    c->FullSSL = fullSSL;
    c->AutoTLS = autoTLS;
    c->TrustFile = CertFile();
    c->Timeout = 30;
    return c;
  }

  // Puts a message into Folder (empty: INBOX); the file name orders the messages.
  bool deliver(const QByteArray& message, bool seen = false, const QString& folder = {}) {
    const bool inbox = folder.isEmpty() || folder.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0;
    return deliverTo(maildir(inbox ? QString() : QString::fromLatin1(PellIMAP::ToModifiedUtf7(folder))), message, seen);
  }

 private:
  quint16 plainPort_ = 0;
  quint16 tlsPort_ = 0;
};

// Builds test messages.
namespace TestMail {

inline QByteArray Plain(const QString& from, const QString& to, const QString& subject, const QString& body,
                        const QString& messageId = {}, const QString& date = QStringLiteral("Thu, 05 Mar 2015 09:07:30 +0100")) {
  QByteArray m = "From: " + from.toUtf8() + "\r\nTo: " + to.toUtf8() + "\r\nSubject: " + subject.toUtf8() +
                 "\r\nDate: " + date.toUtf8() + "\r\n";
  if (!messageId.isEmpty()) m += "Message-ID: " + messageId.toUtf8() + "\r\n";
  m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
  return m + body.toUtf8() + "\r\n";
}

// multipart/mixed: an alternative (plain and HTML), then the attachments (name, content).
inline QByteArray Mixed(const QString& from, const QString& to, const QString& subject,
                        const QList<QPair<QString, QByteArray>>& attachments, const QString& messageId = {},
                        const QString& date = QStringLiteral("Thu, 05 Mar 2015 09:07:30 +0100")) {
  QByteArray m = "From: " + from.toUtf8() + "\r\nTo: " + to.toUtf8() + "\r\nSubject: " + subject.toUtf8() +
                 "\r\nDate: " + date.toUtf8() + "\r\n";
  if (!messageId.isEmpty()) m += "Message-ID: " + messageId.toUtf8() + "\r\n";
  m += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"MIX\"\r\n\r\n"
       "--MIX\r\nContent-Type: multipart/alternative; boundary=\"ALT\"\r\n\r\n"
       "--ALT\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nTělo zprávy\r\n"
       "--ALT\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Tělo zprávy</p>\r\n--ALT--\r\n";
  for (const auto& a : attachments)
    m += "--MIX\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
         a.first.toUtf8() + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + a.second.toBase64() + "\r\n";
  return m + "--MIX--\r\n";
}

}  // namespace TestMail
