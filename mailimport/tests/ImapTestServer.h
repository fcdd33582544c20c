// A private dovecot IMAP server on 127.0.0.1 for the e-mail import tests.
//
// Each object runs Debian's dovecot in the foreground from its own configuration
// in a private folder, on free ports: one plain port (STARTTLS offered when TLS is
// on) and one TLS port, with a self-signed certificate for "localhost" made at
// start (CertFile; the name only, so 127.0.0.1 does not match it). Mail is seeded by writing files into the user's Maildir (new/
// unread, cur/ with ":2,S" seen), owned by nobody as the server expects.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <memory>

#include "PellIMAP.h"

// Owns one dovecot process and its temporary folder. The constructor never throws: when the
// folder, the certificate or the server fails, it returns with running_ false, so a test must
// check running() before using the server.
class TImapTestServer {
 public:
  // The pair is written to the passwd file and filled into every client() made here.
  static constexpr const char* kUser = "jan";
  static constexpr const char* kPassword = "heslo";

  // QTemporaryDir replaces the XXXXXX with a unique name and removes the folder, with all mail and
  // configuration, when the object goes.
  explicit TImapTestServer(bool tls = true) : dir_(QStringLiteral("/tmp/pellimap-XXXXXX")) {
    if (!dir_.isValid()) return;
    // Opens the folder to group and others (0755); the mail processes run as nobody, as set in the
    // userdb, and must get through it into home/.
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // run is dovecot's base_dir, state its state_dir, and home holds each user's home.
    for (const char* sub : {"run", "state", "home"}) QDir(dir_.path()).mkpath(sub);
    if (tls && !makeCertificate()) return;
    // One passwd-file line of the form user:{PLAIN}password, matching the passdb's scheme=PLAIN.
    QFile passwd(path("passwd"));
    passwd.open(QIODevice::WriteOnly);
    passwd.write(QByteArray(kUser) + ":{PLAIN}" + kPassword + "\n");
    passwd.close();
    // Up to five tries, since freePort only finds a port that is free at that moment and another
    // process can take it before dovecot binds. Each try picks new ports, rewrites the
    // configuration and stops a server that came up wrong; assigning process_ drops the previous
    // one.
    for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
      plainPort_ = freePort();
      tlsPort_ = tls ? freePort() : 0;
      writeConfig(tls);
      process_ = std::make_unique<QProcess>();
      process_->setProcessChannelMode(QProcess::MergedChannels);
      // -F keeps dovecot in the foreground, so this QProcess is the server and stop() can end it;
      // -c makes it read only the private configuration.
      process_->start(QStringLiteral("/usr/sbin/dovecot"), {QStringLiteral("-F"), QStringLiteral("-c"), path("dovecot.conf")});
      if (!process_->waitForStarted(10000)) continue;
      // The plain port must send an IMAP greeting; on the TLS port a greeting would only come
      // after a handshake, so a connect is enough there.
      running_ = waitForGreeting(plainPort_) && (!tls || waitForPort(tlsPort_));
      if (!running_) stop();
    }
  }
  // Copies are deleted because two objects would stop the same server and share one folder.
  ~TImapTestServer() { stop(); }
  TImapTestServer(const TImapTestServer&) = delete;
  TImapTestServer& operator=(const TImapTestServer&) = delete;

  bool running() const { return running_; }
  quint16 plainPort() const { return plainPort_; }
  quint16 tlsPort() const { return tlsPort_; }
  QString CertFile() const { return path("cert.pem"); }
  QString path(const QString& name) const { return dir_.filePath(name); }
  // Dovecot's own log (log_path); empty until the server has written it.
  QString log() const {
    QFile f(path("log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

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
    const QString box = maildir(folder);
    const QString name = QStringLiteral("%1.M%2P1.pellane").arg(1700000000 + counter_).arg(counter_);
    ++counter_;
    const QString file = seen ? box + QStringLiteral("/cur/") + name + QStringLiteral(":2,S") : box + QStringLiteral("/new/") + name;
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(message) != message.size()) return false;
    f.close();
    return own(file);
  }

 private:
  // Port 0 makes the system choose a free port; the probe closes on return, so the port is free
  // but not reserved.
  static quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
  }
  // Retries for 15 seconds, each connect waiting up to 500 ms with 50 ms between tries.
  static bool waitForPort(quint16 port) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
      QTcpSocket socket;
      socket.connectToHost(QHostAddress::LocalHost, port);
      if (socket.waitForConnected(500)) return true;
      QThread::msleep(50);
    }
    return false;
  }
  // Like waitForPort, but the server must also send, within 5 seconds, data that starts with the
  // IMAP "* OK" greeting.
  static bool waitForGreeting(quint16 port) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
      QTcpSocket socket;
      socket.connectToHost(QHostAddress::LocalHost, port);
      if (socket.waitForConnected(500) && socket.waitForReadyRead(5000) && socket.readAll().startsWith("* OK")) return true;
      QThread::msleep(50);
    }
    return false;
  }
  // An EC P-256 key and a self-signed certificate valid for two days, naming only localhost (CN
  // and subjectAltName); -nodes leaves the key unencrypted so dovecot can read it without a
  // passphrase.
  bool makeCertificate() {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", path("key.pem"), "-out", path("cert.pem"),
                   "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
    return openssl.waitForFinished(60000) && openssl.exitCode() == 0;
  }
  void writeConfig(bool tls) {
    QString conf;
    conf += "protocols = imap\nlisten = 127.0.0.1\n";
    // Everything dovecot writes stays inside the private folder.
    conf += "base_dir = " + path("run") + "\nstate_dir = " + path("state") + "\nlog_path = " + path("log") + "\n";
    // The "<" before a path makes dovecot read the file's contents.
    conf += tls ? "ssl = yes\nssl_cert = <" + path("cert.pem") + "\nssl_key = <" + path("key.pem") + "\n" : "ssl = no\n";
    // disable_plaintext_auth = no lets clients log in on the plain port without STARTTLS.
    conf += "disable_plaintext_auth = no\nfirst_valid_uid = 1\nauth_mechanisms = plain login\n";
    conf += "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + path("passwd") + "\n}\n";
    // Every user gets uid nobody, gid nogroup and the home home/<user> (%u is the login name);
    // this is why deliver() and maildir() hand files to nobody.
    conf += "userdb {\n  driver = static\n  args = uid=nobody gid=nogroup home=" + path("home") + "/%u\n}\n";
    conf += "mail_location = maildir:~/Maildir\n";
    conf += QStringLiteral("service imap-login {\n  chroot =\n  inet_listener imap {\n    port = %1\n  }\n"
                           "  inet_listener imaps {\n    port = %2\n  }\n}\n")
                .arg(plainPort_)
                .arg(tlsPort_);
    conf += "service anvil {\n  chroot =\n}\n";
    QFile f(path("dovecot.conf"));
    f.open(QIODevice::WriteOnly);
    f.write(conf.toUtf8());
  }
  // INBOX is the Maildir itself; another folder is a Maildir++ subfolder, "." followed by its
  // modified UTF-7 name, e.g. "Dva" gives Maildir/.Dva.
  QString maildir(const QString& folder) {
    QString box = path("home/") + QLatin1String(kUser) + QStringLiteral("/Maildir");
    if (!folder.isEmpty() && folder.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) != 0)
      box += QStringLiteral("/.") + QString::fromLatin1(PellIMAP::ToModifiedUtf7(folder));
    for (const char* sub : {"cur", "new", "tmp"}) QDir(box).mkpath(QLatin1String(sub));
    // Walks up from the box and gives each folder to nobody, stopping below home/: for a subfolder
    // that is .Dva, Maildir and the user's home; home/ itself is left as it is.
    for (QString p = box; p.startsWith(path("home/")); p = QFileInfo(p).path()) own(p);
    for (const char* sub : {"cur", "new", "tmp"}) own(box + QLatin1Char('/') + QLatin1String(sub));
    return box;
  }
  // False when nobody or nogroup is unknown on this machine or chown fails.
  static bool own(const QString& file) {
    const passwd* pw = getpwnam("nobody");
    const group* gr = getgrnam("nogroup");
    return pw && gr && ::chown(QFile::encodeName(file).constData(), pw->pw_uid, gr->gr_gid) == 0;
  }
  // SIGTERM first, SIGKILL if it has not ended within 10 seconds; with no process only the reset
  // happens.
  void stop() {
    if (process_ && process_->state() != QProcess::NotRunning) {
      process_->terminate();
      if (!process_->waitForFinished(10000)) process_->kill(), process_->waitForFinished(2000);
    }
    process_.reset();
  }

  QTemporaryDir dir_;
  std::unique_ptr<QProcess> process_;
  quint16 plainPort_ = 0;
  quint16 tlsPort_ = 0;
  bool running_ = false;
  int counter_ = 1;
};

// Builds test messages.
namespace TestMail {

// Header lines end in CRLF; the Message-ID header appears only when one is given, and 8bit lets
// the UTF-8 body go unencoded. The fixed default date keeps messages alike between runs.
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
  // The boundaries MIX and ALT are fixed, so no body or attachment name may contain a line
  // starting with "--MIX" or "--ALT".
  m += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"MIX\"\r\n\r\n"
       "--MIX\r\nContent-Type: multipart/alternative; boundary=\"ALT\"\r\n\r\n"
       "--ALT\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nTělo zprávy\r\n"
       "--ALT\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Tělo zprávy</p>\r\n--ALT--\r\n";
  // Each attachment is base64 on one unwrapped line; content "A" becomes "QQ==".
  for (const auto& a : attachments)
    m += "--MIX\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
         a.first.toUtf8() + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + a.second.toBase64() + "\r\n";
  return m + "--MIX--\r\n";
}

}  // namespace TestMail
