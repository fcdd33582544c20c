// A line-protocol server on 127.0.0.1 for the TLS tests: it plays a POP3, FTP or
// SMTP server that offers no TLS (or pretends to) and keeps every byte it receives,
// so a test can tell whether a client sent its credentials. No real server can be
// told to lack STLS or AUTH TLS on demand, hence this small one. It serves one
// connection at a time in a thread of the test; the port is its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <QtGlobal>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "TestPorts.h"

class TLineTestServer {
 public:
  // Answer: the reply to one received line (without its line end), lines joined by
  // CR LF; a reply ending in "<close>" sends what comes before it and drops the
  // connection, "<reset>" drops it with a TCP reset (no orderly close). An empty
  // reply sends nothing.
  using TAnswer = std::function<std::string(const std::string& line)>;

  TLineTestServer(std::string greeting, TAnswer answer) : greeting_(std::move(greeting)), answer_(std::move(answer)) {
    listen_ = ListenOnLoopback(4, &port_);
    thread_ = std::thread([this] { run(); });
  }
  ~TLineTestServer() {
    stop_ = true;
    thread_.join();
    if (listen_ >= 0) ::close(listen_);
  }
  TLineTestServer(const TLineTestServer&) = delete;
  TLineTestServer& operator=(const TLineTestServer&) = delete;

  // A POP3 server that logs anybody in; Stls: its answer to STLS (empty: STLS is
  // not among its capabilities).
  static TAnswer Pop3(std::string stls = {}) {
    return [stls](const std::string& line) -> std::string {
      if (startsWith(line, "CAPA")) return stls.empty() ? "+OK\r\nUSER\r\n." : "+OK\r\nUSER\r\nSTLS\r\n.";
      if (startsWith(line, "STLS")) return stls.empty() ? "-ERR unknown command" : stls;
      if (startsWith(line, "QUIT")) return "+OK bye<close>";
      return "+OK";
    };
  }
  // An FTP server that logs anybody in and knows no AUTH.
  static TAnswer Ftp() {
    return [](const std::string& line) -> std::string {
      if (startsWith(line, "AUTH")) return "500 Command not understood";
      if (startsWith(line, "USER")) return "331 Password required";
      if (startsWith(line, "PASS")) return "230 Logged in";
      if (startsWith(line, "PWD")) return "257 \"/\" is the current directory";
      if (startsWith(line, "QUIT")) return "221 Bye<close>";
      return "200 Ok";
    };
  }

  quint16 port() const { return port_; }
  // Everything received on every connection so far.
  std::string received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  static bool startsWith(const std::string& line, const char* prefix) {
    return line.size() >= strlen(prefix) && strncasecmp(line.c_str(), prefix, strlen(prefix)) == 0;
  }

  void run() {
    while (!stop_) {
      pollfd fd{listen_, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      serve(client);
      ::close(client);
    }
  }

  bool send(int client, const std::string& text) {
    const std::string out = text + "\r\n";
    return ::send(client, out.data(), out.size(), MSG_NOSIGNAL) == ssize_t(out.size());
  }

  void serve(int client) {
    std::string buffer;
    if (!send(client, greeting_)) return;
    while (!stop_) {
      const size_t end = buffer.find('\n');
      if (end == std::string::npos) {
        pollfd fd{client, POLLIN, 0};
        if (::poll(&fd, 1, 50) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, size_t(n));
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(chunk, size_t(n));
        continue;
      }
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string reply = answer_(line);
      const std::string close = "<close>";
      const bool closing = reply.size() >= close.size() && reply.compare(reply.size() - close.size(), close.size(), close) == 0;
      if (closing) reply.resize(reply.size() - close.size());
      while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
      if (reply == "<reset>") {
        const linger abort{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return;
      }
      if (!reply.empty() && !send(client, reply)) return;
      if (closing) return;
    }
  }

  std::string greeting_;
  TAnswer answer_;
  int listen_ = -1;
  quint16 port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string received_;
};
