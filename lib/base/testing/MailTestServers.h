// SMTP servers on 127.0.0.1 for the mail tests.
//
// TStoringSmtpServer runs Debian's aiosmtpd through the script smtp_store.py of
// this kit (in PELL_BASE_TEST_DATA), which stores every message it receives in a folder.
// TScriptedSmtpServer is a small server in a thread of the test that answers by a
// script, for refusals and broken steps a real server will not produce on demand.
// Each object belongs to one test; each server takes a free port itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestPorts.h"

class TStoringSmtpServer {
 public:
  // ScriptDir: the folder that holds smtp_store.py. Settings: further environment
  // of the server (PELL_SMTP_CERT, PELL_SMTP_KEY, PELL_SMTP_AUTH; see the script).
  explicit TStoringSmtpServer(const QString& scriptDir, const QList<QPair<QString, QString>>& settings = {}) {
    process_.reset(new QProcess);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    for (const auto& setting : settings) env.insert(setting.first, setting.second);
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QStringLiteral("/usr/bin/python3"), {QDir::cleanPath(scriptDir + QStringLiteral("/smtp_store.py")), folder_.path()});
    // Listening once it names its port.
    if (process_->waitForStarted(60000)) port_ = ReadAnnouncedPort(*process_);
    running_ = port_ != 0;
  }
  ~TStoringSmtpServer() {
    if (process_ && process_->state() != QProcess::NotRunning) {
      process_->terminate();
      if (!process_->waitForFinished(5000)) process_->kill(), process_->waitForFinished(2000);
    }
  }
  bool running() const { return running_; }
  quint16 port() const { return port_; }
  QString folder() const { return folder_.path(); }

  // The summaries of the stored messages once Count of them have arrived (or after
  // TimeoutMs, with fewer), in arrival order.
  QList<QJsonObject> messages(int count, int timeoutMs = 60000) const {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
      const QStringList names = QDir(folder_.path()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
      if (names.size() >= count || timer.elapsed() > timeoutMs) {
        QList<QJsonObject> out;
        for (const QString& name : names) {
          QFile f(folder_.filePath(name));
          f.open(QIODevice::ReadOnly);
          out << QJsonDocument::fromJson(f.readAll()).object();
        }
        return out;
      }
      QThread::msleep(20);
    }
  }

  // The raw bytes of the N-th message (1-based).
  QByteArray raw(int n) const {
    QFile f(folder_.filePath(QStringLiteral("%1.eml").arg(n, 3, 10, QLatin1Char('0'))));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // The decoded value of a header of a message summary; Count tells how often it occurs.
  static QString header(const QJsonObject& message, const QString& name, int* count = nullptr) {
    QString value;
    int n = 0;
    for (const QJsonValue& h : message.value(QStringLiteral("headers")).toArray()) {
      if (h.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0) {
        value = h.toArray().at(1).toString();
        ++n;
      }
    }
    if (count) *count = n;
    return value;
  }

 private:
  QTemporaryDir folder_;
  std::unique_ptr<QProcess> process_;
  quint16 port_ = 0;
  bool running_ = false;
};

class TScriptedSmtpServer {
 public:
  // Rules: a command prefix (compared without case) and the reply to send, lines
  // joined by CR LF; "<close>" drops the connection instead. The DATA content's end
  // is the command ".". Unmatched commands get the usual positive replies.
  // AuthPlain: the base64 PLAIN response that AUTH must carry to be accepted.
  explicit TScriptedSmtpServer(std::vector<std::pair<std::string, std::string>> rules = {},
                               std::string greeting = "220 scripted ESMTP", std::string authPlain = "")
      : rules_(std::move(rules)), greeting_(std::move(greeting)), authPlain_(std::move(authPlain)) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 4);
    socklen_t len = sizeof addr;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TScriptedSmtpServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  quint16 port() const { return port_; }
  // Every command line received, in order (DATA content lines are not included).
  std::vector<std::string> commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  bool received(const std::string& prefix) const {
    for (const std::string& c : commands()) {
      if (c.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // The content of every finished DATA, as received (dot-stuffing undone).
  std::vector<std::string> data() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd fd{listen_, POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) continue;
      const int client = accept(listen_, nullptr, nullptr);
      if (client >= 0) {
        serve(client);
        ::close(client);
      }
    }
  }

  bool sendLine(int client, const std::string& text) {
    const std::string out = text + "\r\n";
    return ::send(client, out.data(), out.size(), MSG_NOSIGNAL) == ssize_t(out.size());
  }

  bool readLine(int client, std::string* line) {
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        *line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
      }
      pollfd fd{client, POLLIN, 0};
      if (stop_) return false;
      if (poll(&fd, 1, 50) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, size_t(n));
    }
  }

  static bool startsWithNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (toupper(static_cast<unsigned char>(s[i])) != toupper(static_cast<unsigned char>(prefix[i]))) return false;
    }
    return true;
  }

  std::string reply(const std::string& command, const std::string& usual) const {
    for (const auto& rule : rules_) {
      if (startsWithNoCase(command, rule.first)) return rule.second;
    }
    return usual;
  }

  void serve(int client) {
    buffer_.clear();
    if (!sendLine(client, greeting_) || greeting_.rfind("220", 0) != 0) return;
    std::string line;
    bool awaitingAuth = false;
    while (readLine(client, &line)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(line);
      }
      std::string answer;
      if (awaitingAuth) {
        awaitingAuth = false;
        answer = line == authPlain_ ? "235 2.7.0 Authentication successful" : "535 5.7.8 Error: authentication failed";
      } else if (startsWithNoCase(line, "EHLO")) {
        answer = reply(line, authPlain_.empty() ? "250-scripted\r\n250 SIZE 1000000" : "250-scripted\r\n250 AUTH PLAIN");
      } else if (startsWithNoCase(line, "AUTH PLAIN")) {
        const std::string initial = line.size() > 11 ? line.substr(11) : "";
        if (initial.empty()) {
          answer = "334 ";
          awaitingAuth = true;
        } else {
          answer = initial == authPlain_ ? "235 2.7.0 Authentication successful" : "535 5.7.8 Error: authentication failed";
        }
      } else if (startsWithNoCase(line, "MAIL")) {
        answer = reply(line, "250 2.1.0 Ok");
      } else if (startsWithNoCase(line, "RCPT")) {
        answer = reply(line, "250 2.1.5 Ok");
      } else if (startsWithNoCase(line, "RSET")) {
        answer = reply(line, "250 2.0.0 Ok");
      } else if (startsWithNoCase(line, "QUIT")) {
        answer = reply(line, "221 2.0.0 Bye");
        if (answer != "<close>") sendLine(client, answer);
        return;
      } else if (startsWithNoCase(line, "DATA")) {
        answer = reply(line, "354 End data with <CR><LF>.<CR><LF>");
        if (answer.rfind("354", 0) == 0) {
          if (!sendLine(client, answer)) return;
          std::string content;
          for (;;) {
            if (!readLine(client, &line)) return;
            if (line == ".") break;
            content += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
          }
          {
            std::lock_guard<std::mutex> lock(mutex_);
            data_.push_back(content);
          }
          answer = reply(".", "250 2.0.0 Ok: queued as 1");
        }
      } else {
        answer = reply(line, "502 5.5.2 Error: command not recognized");
      }
      if (answer == "<close>") return;
      if (!sendLine(client, answer)) return;
    }
  }

  std::vector<std::pair<std::string, std::string>> rules_;
  std::string greeting_;
  std::string authPlain_;
  int listen_ = -1;
  quint16 port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::string buffer_;
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<std::string> data_;
};
