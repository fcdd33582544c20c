// A private dovecot POP3 server on 127.0.0.1 for the monitor's tests.
//
// Debian's dovecot runs in the foreground from its own configuration in a private
// folder, on a free port, with one user and a password. Mail is seeded by writing
// files into the user's Maildir, owned by nobody as the server expects; Count tells
// how many messages the mailbox holds now.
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
#include <memory>

class TPop3TestServer {
 public:
  static constexpr const char* kUser = "synchro";
  static constexpr const char* kPassword = "Tajne heslo 1";

  TPop3TestServer() : dir_(QStringLiteral("/tmp/pellpop3-XXXXXX")) {
    if (!dir_.isValid()) return;
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    for (const char* sub : {"run", "state", "home"}) QDir(dir_.path()).mkpath(QLatin1String(sub));
    QFile passwd(path("passwd"));
    passwd.open(QIODevice::WriteOnly);
    passwd.write(QByteArray(kUser) + ":{PLAIN}" + kPassword + "\n");
    passwd.close();
    maildir();
    for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
      QTcpServer probe;
      probe.listen(QHostAddress::LocalHost, 0);
      port_ = probe.serverPort();
      probe.close();
      writeConfig();
      process_ = std::make_unique<QProcess>();
      process_->setProcessChannelMode(QProcess::MergedChannels);
      process_->start(QStringLiteral("/usr/sbin/dovecot"), {QStringLiteral("-F"), QStringLiteral("-c"), path("dovecot.conf")});
      if (!process_->waitForStarted(10000)) continue;
      running_ = waitForGreeting();
      if (!running_) stop();
    }
  }
  ~TPop3TestServer() { stop(); }
  TPop3TestServer(const TPop3TestServer&) = delete;
  TPop3TestServer& operator=(const TPop3TestServer&) = delete;

  bool running() const { return running_; }
  quint16 port() const { return port_; }
  QString path(const QString& name) const { return dir_.filePath(name); }
  QString log() const {
    QFile f(path("log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  // Puts a message into the mailbox; later messages get higher numbers.
  bool deliver(const QByteArray& message) {
    const QString name = QStringLiteral("%1.M%2P1.pellane").arg(1700000000 + counter_).arg(counter_);
    ++counter_;
    const QString file = maildir() + QStringLiteral("/new/") + name;
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(message) != message.size()) return false;
    f.close();
    return own(file);
  }
  // The messages in the mailbox (new and cur).
  int count() {
    const QString box = maildir();
    return int(QDir(box + QStringLiteral("/new")).entryList(QDir::Files).size() +
               QDir(box + QStringLiteral("/cur")).entryList(QDir::Files).size());
  }

 private:
  bool waitForGreeting() const {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000 && process_->state() == QProcess::Running) {
      QTcpSocket socket;
      socket.connectToHost(QHostAddress::LocalHost, port_);
      if (socket.waitForConnected(500) && socket.waitForReadyRead(5000) && socket.readAll().startsWith("+OK")) return true;
      QThread::msleep(50);
    }
    return false;
  }
  void writeConfig() {
    QString conf;
    conf += "protocols = pop3\nlisten = 127.0.0.1\n";
    conf += "base_dir = " + path("run") + "\nstate_dir = " + path("state") + "\nlog_path = " + path("log") + "\n";
    conf += "ssl = no\ndisable_plaintext_auth = no\nfirst_valid_uid = 1\nauth_mechanisms = plain login\n";
    conf += "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + path("passwd") + "\n}\n";
    conf += "userdb {\n  driver = static\n  args = uid=nobody gid=nogroup home=" + path("home") + "/%u\n}\n";
    conf += "mail_location = maildir:~/Maildir\npop3_uidl_format = %g\n";
    conf += QStringLiteral("service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    port = %1\n  }\n"
                           "  inet_listener pop3s {\n    port = 0\n  }\n}\n")
                .arg(port_);
    conf += "service anvil {\n  chroot =\n}\n";
    QFile f(path("dovecot.conf"));
    f.open(QIODevice::WriteOnly);
    f.write(conf.toUtf8());
  }
  QString maildir() {
    const QString box = path("home/") + QLatin1String(kUser) + QStringLiteral("/Maildir");
    for (const char* sub : {"cur", "new", "tmp"}) QDir(box).mkpath(QLatin1String(sub));
    for (QString p = box; p.startsWith(path("home/")); p = QFileInfo(p).path()) own(p);
    for (const char* sub : {"cur", "new", "tmp"}) own(box + QLatin1Char('/') + QLatin1String(sub));
    return box;
  }
  static bool own(const QString& file) {
    const passwd* pw = getpwnam("nobody");
    const group* gr = getgrnam("nogroup");
    return pw && gr && ::chown(QFile::encodeName(file).constData(), pw->pw_uid, gr->gr_gid) == 0;
  }
  void stop() {
    if (process_ && process_->state() != QProcess::NotRunning) {
      process_->terminate();
      if (!process_->waitForFinished(10000)) process_->kill(), process_->waitForFinished(2000);
    }
    process_.reset();
  }

  QTemporaryDir dir_;
  std::unique_ptr<QProcess> process_;
  quint16 port_ = 0;
  bool running_ = false;
  int counter_ = 1;
};
