// A real FTP server on 127.0.0.1 for the tests: Debian's pyftpdlib serving one
// account with a password on a private folder (data/ftp_server.py of this kit). Each
// object belongs to one test; the server takes a free port itself.
#pragma once

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "TestPorts.h"

class TFtpTestServer {
 public:
  TFtpTestServer(const QString& user = QStringLiteral("synchro"), const QString& password = QStringLiteral("Heslo 1;x"))
      : user_(user), password_(password) {
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(PELL_SYNC_TEST_DATA "/ftp_server.py"), folder_.path(), user_, password_});
    // Listening once it names its port.
    if (process_->waitForStarted(60000)) port_ = ReadAnnouncedPort(*process_);
    running_ = port_ != 0;
  }
  ~TFtpTestServer() {
    if (process_ && process_->state() != QProcess::NotRunning) {
      process_->terminate();
      if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished(2000);
      }
    }
  }
  bool running() const { return running_; }
  quint16 port() const { return port_; }
  QString user() const { return user_; }
  QString password() const { return password_; }
  // The account's folder on disk.
  QString folder() const { return folder_.path(); }
  QString path(const QString& name) const { return QDir(folder_.path()).filePath(name); }

 private:
  QTemporaryDir folder_;
  QString user_, password_;
  std::unique_ptr<QProcess> process_;
  quint16 port_ = 0;
  bool running_ = false;
};
