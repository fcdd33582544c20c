// A private dovecot server on 127.0.0.1 for the tests of the mail readers (IMAP, POP3).
//
// Debian's dovecot runs in the foreground from its own configuration in a private
// folder, on free ports, with one user and a password. Mail is seeded by writing
// files into the user's Maildir, owned by nobody as the server expects. The protocol
// servers of the tests derive from it and give their protocol, listeners and readiness.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

class TDovecotTestServer {
 public:
  TDovecotTestServer(const QString& folderTemplate, const char* user, const char* password)
      : dir_(folderTemplate), user_(QString::fromLatin1(user)) {
    if (!dir_.isValid()) return;
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    for (const char* sub : {"run", "state", "home"}) QDir(dir_.path()).mkpath(QLatin1String(sub));
    QFile passwd(path("passwd"));
    passwd.open(QIODevice::WriteOnly);
    passwd.write(QByteArray(user) + ":{PLAIN}" + password + "\n");
  }
  ~TDovecotTestServer() { stop(); }
  TDovecotTestServer(const TDovecotTestServer&) = delete;
  TDovecotTestServer& operator=(const TDovecotTestServer&) = delete;

  bool running() const { return running_; }
  QString path(const QString& name) const { return dir_.filePath(name); }
  QString log() const {
    QFile f(path("log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

 protected:
  // Starts dovecot, up to five times (a free port may be taken meanwhile): Settings
  // picks the ports and gives the protocol's own lines; Ready waits for its listeners.
  void start(const std::function<QString()>& settings, const std::function<bool()>& ready) {
    for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
      writeConfig(settings());
      process_ = std::make_unique<QProcess>();
      process_->setProcessChannelMode(QProcess::MergedChannels);
      process_->start(QStringLiteral("/usr/sbin/dovecot"), {QStringLiteral("-F"), QStringLiteral("-c"), path("dovecot.conf")});
      if (!process_->waitForStarted(60000)) continue;
      running_ = ready();
      if (!running_) stop();
    }
  }

  static quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
  }
  // Waits until the port accepts a connection and, when Greeting is given, sends a line
  // starting with it that ends with this server's own greeting: a free port may have
  // gone to another server (another test's dovecot) before this one could bind it.
  bool waitForPort(quint16 port, const QByteArray& greeting = {}) const {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000 && process_->state() == QProcess::Running) {
      QTcpSocket socket;
      socket.connectToHost(QHostAddress::LocalHost, port);
      if (socket.waitForConnected(500) &&
          (greeting.isEmpty() || (socket.waitForReadyRead(5000) && isOwnGreeting(socket.readAll(), greeting))))
        return true;
      QThread::msleep(50);
    }
    return false;
  }

  // The user's Maildir, or one of its folders (Sub: the folder's Maildir++ name, empty: INBOX).
  QString maildir(const QString& sub = {}) const {
    QString box = path("home/") + user_ + QStringLiteral("/Maildir");
    if (!sub.isEmpty()) box += QStringLiteral("/.") + sub;
    for (const char* part : {"cur", "new", "tmp"}) QDir(box).mkpath(QLatin1String(part));
    for (QString p = box; p.startsWith(path("home/")); p = QFileInfo(p).path()) own(p);
    for (const char* part : {"cur", "new", "tmp"}) own(box + QLatin1Char('/') + QLatin1String(part));
    return box;
  }
  // Puts a message into a Maildir: new/ unread, cur/ with ":2,S" seen; the file name orders the messages.
  bool deliverTo(const QString& box, const QByteArray& message, bool seen) {
    const QString name = QStringLiteral("%1.M%2P1.pellane").arg(1700000000 + counter_).arg(counter_);
    ++counter_;
    const QString file = seen ? box + QStringLiteral("/cur/") + name + QStringLiteral(":2,S") : box + QStringLiteral("/new/") + name;
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(message) != message.size()) return false;
    f.close();
    return own(file);
  }

 private:
  static bool own(const QString& file) {
    const passwd* pw = getpwnam("nobody");
    const group* gr = getgrnam("nogroup");
    return pw && gr && ::chown(QFile::encodeName(file).constData(), pw->pw_uid, gr->gr_gid) == 0;
  }
  // The greeting text of this server alone: its private folder's name.
  QByteArray ownGreeting() const { return "Pellane test " + QFileInfo(dir_.path()).fileName().toLatin1(); }
  bool isOwnGreeting(const QByteArray& reply, const QByteArray& prefix) const {
    return reply.startsWith(prefix) && reply.trimmed().endsWith(ownGreeting());
  }
  void writeConfig(const QString& protocolSettings) {
    QString conf;
    conf += "listen = 127.0.0.1\n";
    conf += "login_greeting = " + ownGreeting() + "\n";
    conf += "base_dir = " + path("run") + "\nstate_dir = " + path("state") + "\nlog_path = " + path("log") + "\n";
    conf += "disable_plaintext_auth = no\nfirst_valid_uid = 1\nauth_mechanisms = plain login\n";
    conf += "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + path("passwd") + "\n}\n";
    conf += "userdb {\n  driver = static\n  args = uid=nobody gid=nogroup home=" + path("home") + "/%u\n}\n";
    conf += "mail_location = maildir:~/Maildir\n";
    conf += "service anvil {\n  chroot =\n}\n";
    conf += protocolSettings;
    QFile f(path("dovecot.conf"));
    f.open(QIODevice::WriteOnly);
    f.write(conf.toUtf8());
  }
 protected:
  qint64 pid() const { return process_ ? process_->processId() : 0; }
  void stop() {
    if (process_ && process_->state() != QProcess::NotRunning) {
      process_->terminate();
      if (!process_->waitForFinished(10000)) process_->kill(), process_->waitForFinished(2000);
    }
    process_.reset();
  }

 private:
  QTemporaryDir dir_;
  QString user_;
  std::unique_ptr<QProcess> process_;
  bool running_ = false;
  int counter_ = 1;
};
