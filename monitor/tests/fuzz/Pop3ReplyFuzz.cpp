// POP3 replies as the monitor's receiver reads them: whatever a server answers,
// the receiver logs in, lists, retrieves, saves attachments and deletes without
// harm, and writes no file outside the folder it was given.
//
// A scripted server on 127.0.0.1 answers the receiver's commands; the input gives
// its answers, cut at zero bytes: the greeting's text, the CAPA list, the LIST
// listing, the message RETR sends, and the reply to DELE. Multi-line answers are
// ended by the server, so the receiver never waits on an answer cut short.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <atomic>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "SynReceiveMail.h"
#include "TestPorts.h"

namespace {

struct TScript {
  QByteArray greeting, capabilities, listing, message, deleteReply;
};

bool sendAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// The next command line; false when the client is gone or silent for 3 s.
bool readLine(int fd, QByteArray& pending, QByteArray& line) {
  for (;;) {
    const qsizetype end = pending.indexOf('\n');
    if (end >= 0) {
      line = pending.left(end).trimmed();
      pending.remove(0, end + 1);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, n);
  }
}

void serve(int fd, const TScript& script) {
  if (!sendAll(fd, "+OK " + script.greeting + "\r\n")) return;
  QByteArray pending, line;
  while (readLine(fd, pending, line)) {
    const QByteArray verb = line.split(' ').value(0).toUpper();
    QByteArray reply;
    if (verb == "CAPA") {
      reply = "+OK\r\n" + script.capabilities + "\r\n.\r\n";
    } else if (verb == "LIST") {
      reply = line.contains(' ') ? "+OK 1 " + QByteArray::number(script.message.size()) + "\r\n"
                                 : "+OK\r\n" + script.listing + "\r\n.\r\n";
    } else if (verb == "RETR" || verb == "TOP") {
      reply = "+OK\r\n" + script.message + "\r\n.\r\n";
    } else if (verb == "DELE") {
      reply = script.deleteReply + "\r\n";
    } else if (verb == "QUIT") {
      sendAll(fd, "+OK\r\n");
      return;
    } else if (verb == "USER" || verb == "PASS" || verb == "NOOP" || verb == "AUTH" || verb == "APOP" ||
               verb == "STAT" || verb == "UIDL" || verb == "RSET") {
      reply = "+OK\r\n";
    } else {
      reply = "-ERR unknown\r\n";
    }
    if (!sendAll(fd, reply)) return;
  }
}

// Accepts connections until stopped.
class TScriptedServer {
 public:
  explicit TScriptedServer(const TScript& script) : script_(script) {
    quint16 port = 0;
    listener_ = ListenOnLoopback(4, &port);
    if (listener_ < 0) return;
    port_ = port;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        // Each connection on its own thread: a client that opens a new connection
        // while an old one is still open is answered at once.
        connections_.emplace_back([this, fd] {
          serve(fd, script_);
          ::close(fd);
        });
      }
    });
  }
  ~TScriptedServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (std::thread& connection : connections_) connection.join();
    if (listener_ >= 0) ::close(listener_);
  }
  int port() const { return port_; }

 private:
  TScript script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;  // of the accepting thread until it ends
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QList<QByteArray> parts = Fuzz::Parts(Fuzz::Bytes(data, size), 5);
  TScript script{parts[0], parts[1], parts[2], parts[3], parts[4]};
  // The greeting is one line: a line break in it is the server's own business.
  script.greeting.replace('\r', ' ').replace('\n', ' ');
  TScriptedServer server(script);
  if (server.port() == 0) return 0;

  const QString folder = Fuzz::Folder() + QStringLiteral("/attachments");
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  {
    TPellReceiveMail mail;
    mail.Host = QStringLiteral("127.0.0.1");
    mail.Port = server.port();
    mail.UserName = QStringLiteral("synchro");
    mail.Password = QStringLiteral("heslo");
    mail.Timeout = 1;  // a reply the script does not give ends the session soon
    mail.MaxMessageSize = 1 << 20;
    int written = 0;
    mail.OnFileName = [&written](const QString& name) {
      return name.isEmpty() ? QString() : QStringLiteral("file%1.xpk").arg(++written);
    };
    if (mail.Connect()) {
      QList<TPellReceiveMail::TMessage> list;
      mail.GetMessageList(list);
      int count = 0;
      QStringList files;
      mail.SaveAttachments(1, folder, count, &files);
      Fuzz::Check(count == files.size(), "the count of saved files differs from their list");
      for (const QString& file : files) Fuzz::Check(file.startsWith(folder + QLatin1Char('/')), "a file outside its folder");
      mail.DeleteMessage(1);
    }
    mail.Disconnect();
  }
  QDir(folder).removeRecursively();
  return 0;
}
