// Packages from POP3 mailboxes (a private dovecot) and FTP folders (pyftpdlib,
// passive and active) through the monitor into the profile; the notification
// mails (aiosmtpd).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include "FtpTestServer.h"
#include "MailTestServers.h"
#include "MonitorTestSupport.h"
#include "PellVelUtils.h"
#include "Pop3TestServer.h"
#include "SynFTP.h"
#include "SynReceiveMail.h"
#include "TestCertificate.h"
#include "TestPorts.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// A message with the given attachments (name, content) as application/octet-stream.
QByteArray MessageWith(const QString& subject, const QList<QPair<QString, QByteArray>>& attachments) {
  QByteArray m = "From: praha@example.cz\r\nTo: brno@example.cz\r\nSubject: " + subject.toUtf8() +
                 "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0100\r\nMessage-ID: <" +
                 QByteArray::number(qHash(subject)) + "@praha>\r\nMIME-Version: 1.0\r\n";
  if (attachments.isEmpty()) return m + "Content-Type: text/plain; charset=utf-8\r\n\r\nBez balíku\r\n";
  m += "Content-Type: multipart/mixed; boundary=\"MIX\"\r\n\r\n--MIX\r\nContent-Type: text/plain\r\n\r\nBalik\r\n";
  for (const auto& a : attachments)
    m += "--MIX\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
         a.first.toUtf8() + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + a.second.toBase64() + "\r\n";
  return m + "--MIX--\r\n";
}

class KestrelIntakeMailTest : public MonitorFixture {};

class KestrelMailTest : public MonitorFixture {
 protected:
  void SetUp() override {
    MonitorFixture::SetUp();
    ASSERT_TRUE(server.running()) << server.log().toStdString();
    TSynMail* mail = manager->Mails.Add();
    mail->Host = QStringLiteral("127.0.0.1");
    mail->Port = QString::number(server.port());
    mail->Account = QString::fromLatin1(TPop3TestServer::kUser);
    mail->Password = QString::fromLatin1(TPop3TestServer::kPassword);
    mail->TestSubject = true;
    manager->StartDelay = 0;
  }
  QByteArray Package(int cf, const QString& name) {
    const QString file = Path(QStringLiteral("pkg-%1.xpk").arg(cf));
    WriteFirmPackage(file, cf, name);
    return ReadFile(file);
  }
  // Start, then the folder, mailbox and FTP checks and two idle ticks.
  void RunOnce() {
    if (!manager->Running) manager->StartMonitoring();
    for (int i = 0; i < 5; ++i) TickAfter(1);
  }
  TPop3TestServer server;
};

// Packages in the mail whose subject matches are stored (names reduced to a bare
// name), imported and their messages deleted; a retrieved message without a package
// is deleted too (it would come whole again at every check), and an attachment
// "*.XPK" or "*.Xpk" is no package (not saved, not imported); mail of another subject
// stays untouched; the password never reaches the log or the monitor lines.
TEST_F(KestrelMailTest, PackagesArriveAndRetrievedMailIsDeleted) {
  MakeSites();
  ASSERT_TRUE(server.deliver(MessageWith("Synchronizacni balik", {{"Od Praha.xpk", Package(11, "Jedenáct")}})));
  ASSERT_TRUE(server.deliver(MessageWith("Synchronizacni balik bez prilohy", {})));
  ASSERT_TRUE(server.deliver(MessageWith("Fwd: SYNCHRONIZACNI BALIK", {{"../../tmp/Zlo.xpk", Package(12, "Dvanáct")},
                                                                         {"pozn.txt", "text"}})));
  ASSERT_TRUE(server.deliver(MessageWith("Jina posta", {{"jiny.xpk", Package(13, "Třináct")}})));
  ASSERT_TRUE(server.deliver(MessageWith("Synchronizacni balik velky", {{"VELKY.XPK", Package(14, "Čtrnáct")},
                                                                          {"Maly.Xpk", Package(15, "Patnáct")}})));
  RunOnce();
  EXPECT_EQ(FirmAtBrno(11), QStringLiteral("Jedenáct"));
  EXPECT_EQ(FirmAtBrno(12), QStringLiteral("Dvanáct"));
  for (const int cf : {13, 14, 15}) EXPECT_EQ(FirmAtBrno(cf), QStringLiteral("<none>")) << cf;
  // Only the message of another subject is left.
  EXPECT_EQ(server.count(), 1);
  const QStringList files = WorkFiles();
  EXPECT_EQ(files, (QStringList{"Mail_Od Praha_20261214_120002.xpb", "Mail_Zlo_20261214_120002.xpb"}));
  // Packages and their folder are the monitor's own.
  for (const QString& file : files) EXPECT_EQ(QFile::permissions(QDir(manager->WorkPath).filePath(file)), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser) << file.toStdString();
  EXPECT_EQ(QFile::permissions(manager->WorkPath) & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther), 0);
  EXPECT_TRUE(QDir(Path("tmp")).entryList({"*.xpk"}).isEmpty());
  const QStringList mail = LogRows("MAIL");
  EXPECT_EQ(mail, (QStringList{"|MAIL|Kontrola účtu synchro", "|MAIL| -účet synchro - přijato 2 souborů"}));
  const QString log = Cp1250::decode(ReadFile(manager->LogFileName));
  EXPECT_FALSE(log.contains(TPop3TestServer::kPassword));
  EXPECT_FALSE(monitor.join("\n").contains(TPop3TestServer::kPassword));
  // Received from a mailbox: the history row says so.
  EXPECT_GE(CountRows(*B, "SYNEVENT"), 2);
  // The next check retrieves nothing: the message left is not for the monitor.
  TickAfter(600);  // the folders
  TickAfter(1);    // the mailbox
  EXPECT_EQ(server.count(), 1);
  EXPECT_EQ(LogRows("MAIL").last(), "|MAIL| -účet synchro - přijato 0 souborů");
}

// A session whose deletions did not take effect (the connection broke before
// QUIT) leaves the stored message in the mailbox: the next check deletes it
// without storing its package again.
TEST_F(KestrelMailTest, LostDeletionDoesNotBringThePackageTwice) {
  MakeSites();
  const QByteArray message = MessageWith("Synchronizacni balik", {{"p.xpk", Package(21, "Jedna")}});
  ASSERT_TRUE(server.deliver(message));
  RunOnce();
  ASSERT_EQ(server.count(), 0);
  ASSERT_EQ(WorkFiles(), QStringList{"Mail_p_20261214_120002.xpb"});
  ASSERT_TRUE(server.deliver(message));  // as if the deletion had been lost
  TickAfter(600);
  TickAfter(1);
  TickAfter(1);
  EXPECT_EQ(server.count(), 0);
  EXPECT_EQ(WorkFiles(), QStringList{"Mail_p_20261214_120002.xpb"});
  EXPECT_EQ(LogRows("MAIL").last(), "|MAIL| -účet synchro - přijato 0 souborů");
}

// A message too large to take, in front of a package: it stays on the server with
// one row that says so (not repeated at the next check), and the package behind it
// comes in.
TEST_F(KestrelMailTest, OversizeMessageDoesNotBlockTheMailbox) {
  MakeSites();
  T().MaxMessageSize = 100000;
  ASSERT_TRUE(server.deliver(MessageWith("Synchronizacni balik velky", {{"big.xpk", QByteArray(200000, 'x')}})));
  ASSERT_TRUE(server.deliver(MessageWith("Synchronizacni balik", {{"p.xpk", Package(41, "Za velkou")}})));
  RunOnce();
  EXPECT_EQ(FirmAtBrno(41), QStringLiteral("Za velkou"));
  EXPECT_EQ(server.count(), 1);
  TickAfter(600);
  TickAfter(1);
  TickAfter(1);
  EXPECT_EQ(server.count(), 1);
  const QStringList rows = LogRows("MAIL");
  EXPECT_EQ(rows.filter("zpráva ID 1").size(), 1) << rows.join("\n").toStdString();
  EXPECT_TRUE(rows.filter("zpráva ID 1").value(0).contains("více než 100000; zůstává na serveru")) << rows.join("\n").toStdString();
  EXPECT_TRUE(LogRows().filter(QRegularExpression("^ERROR\\|")).isEmpty()) << LogRows().join("\n").toStdString();
  EXPECT_EQ(WorkFiles(), QStringList{"Mail_p_20261214_120002.xpb"});
}

// A POP3 server of our own on 127.0.0.1 whose LIST gives some messages a size
// below their real one (dovecot always tells the truth). One mailbox for every
// login; DELE takes effect at QUIT, as the protocol says, and a session that ends
// without QUIT deletes nothing.
class TUnderReportingPop3 {
 public:
  struct TMessage {
    QByteArray Bytes;
    qint64 Listed = -1;  // the size LIST gives; -1: the real one
    bool operator==(const TMessage& other) const { return Bytes == other.Bytes; }
  };
  explicit TUnderReportingPop3(QList<TMessage> messages) : box_(std::move(messages)) {
    listener_ = ListenOnLoopback(8, &port_);
    if (listener_ < 0) return;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        ++sessions_;
        connections_.emplace_back([this, fd] {
          serve(fd);
          ::close(fd);
        });
      }
    });
  }
  ~TUnderReportingPop3() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (std::thread& connection : connections_) connection.join();
    if (listener_ >= 0) ::close(listener_);
  }
  quint16 port() const { return port_; }
  int sessions() const { return sessions_; }
  int count() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return int(box_.size());
  }

 private:
  static bool sendAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }
  // A multi-line answer: lines that begin with a dot get another, then the end line.
  static QByteArray multiLine(QByteArray body) {
    if (!body.endsWith("\r\n")) body += "\r\n";
    body.replace("\r\n.", "\r\n..");
    if (body.startsWith('.')) body.prepend('.');
    return "+OK\r\n" + body + ".\r\n";
  }
  // False when the client is gone (or silent for a minute).
  static bool readLine(int fd, QByteArray& pending, QByteArray& line) {
    for (;;) {
      const qsizetype end = pending.indexOf('\n');
      if (end >= 0) {
        line = pending.left(end).trimmed();
        pending.remove(0, end + 1);
        return true;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      pending.append(buffer, n);
    }
  }
  void serve(int fd) {
    QList<TMessage> session;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      session = box_;
    }
    QSet<int> deleted;
    if (!sendAll(fd, "+OK ready\r\n")) return;
    QByteArray pending, line;
    while (readLine(fd, pending, line)) {
      const QList<QByteArray> words = line.split(' ');
      const QByteArray verb = words.value(0).toUpper();
      const int n = words.value(1).toInt();
      const bool known = n >= 1 && n <= session.size() && !deleted.contains(n);
      QByteArray reply = "+OK\r\n";
      if (verb == "CAPA") {
        reply = multiLine("USER");
      } else if (verb == "LIST" && words.size() == 1) {
        QByteArray list;
        for (int i = 1; i <= session.size(); ++i) {
          const TMessage& m = session[i - 1];
          if (!deleted.contains(i)) list += QByteArray::number(i) + ' ' + QByteArray::number(m.Listed >= 0 ? m.Listed : m.Bytes.size()) + "\r\n";
        }
        reply = "+OK\r\n" + list + ".\r\n";
      } else if ((verb == "RETR" || verb == "TOP") && known) {
        const QByteArray& bytes = session[n - 1].Bytes;
        reply = multiLine(verb == "TOP" ? bytes.left(bytes.indexOf("\r\n\r\n") + 4) : bytes);
      } else if (verb == "DELE" && known) {
        deleted.insert(n);
      } else if (verb == "QUIT") {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (int i = session.size(); i >= 1; --i) {
          if (!deleted.contains(i)) continue;
          const qsizetype at = box_.indexOf(session[i - 1]);
          if (at >= 0) box_.removeAt(at);
        }
        sendAll(fd, reply);
        return;
      } else if (verb != "USER" && verb != "PASS" && verb != "NOOP") {
        reply = "-ERR\r\n";
      }
      if (!sendAll(fd, reply)) return;
    }
  }

  std::mutex mutex_;
  QList<TMessage> box_;
  int listener_ = -1;
  quint16 port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> sessions_{0};
  std::thread thread_;
  std::vector<std::thread> connections_;
};

// A server whose LIST gives a large message a small size: the download stops at the
// size limit, the session is started again, the message stays on the server with
// one row (not repeated at the next check) and the packages before and behind it
// come in; the one before is deleted in the new session although the ended
// session's deletion was lost.
TEST_F(KestrelIntakeMailTest, UnderReportedSizeDoesNotBlockTheMailbox) {
  MakeSites();
  T().MaxMessageSize = 100000;
  const auto package = [this](int cf, const QString& name) {
    const QString file = Path(QStringLiteral("pkg-%1.xpk").arg(cf));
    WriteFirmPackage(file, cf, name);
    return ReadFile(file);
  };
  TUnderReportingPop3 server({{MessageWith("Synchronizacni balik 1", {{"a.xpk", package(61, "Pred velkou")}}), -1},
                              {MessageWith("Synchronizacni balik velky", {{"big.xpk", QByteArray(300000, 'x')}}), 900},
                              {MessageWith("Synchronizacni balik 2", {{"b.xpk", package(62, "Za velkou")}}), -1}});
  ASSERT_NE(server.port(), 0);
  TSynMail* mail = manager->Mails.Add();
  mail->Host = QStringLiteral("127.0.0.1");
  mail->Port = QString::number(server.port());
  mail->Account = QStringLiteral("synchro");
  mail->Password = QStringLiteral("heslo");
  mail->TestSubject = true;
  manager->StartDelay = 0;
  manager->StartMonitoring();
  for (int i = 0; i < 5; ++i) TickAfter(1);
  EXPECT_EQ(FirmAtBrno(61), QStringLiteral("Pred velkou"));
  EXPECT_EQ(FirmAtBrno(62), QStringLiteral("Za velkou"));
  EXPECT_EQ(server.count(), 1);
  TickAfter(600);
  TickAfter(1);
  TickAfter(1);
  EXPECT_EQ(server.count(), 1);
  const QStringList rows = LogRows("MAIL");
  EXPECT_EQ(rows.filter("zpráva ID 2").size(), 1) << rows.join("\n").toStdString();
  EXPECT_TRUE(rows.filter("zpráva ID 2").value(0).contains("má více než 100000 bajtů; zůstává na serveru")) << rows.join("\n").toStdString();
  EXPECT_EQ(rows.last(), "|MAIL| -účet synchro - přijato 0 souborů") << rows.join("\n").toStdString();
  EXPECT_TRUE(LogRows().filter(QRegularExpression("^ERROR\\|")).isEmpty()) << LogRows().join("\n").toStdString();
  EXPECT_EQ(WorkFiles().filter(QRegularExpression("\\.xpb$")).size(), 2) << WorkFiles().join(",").toStdString();
}

// The server dies between the login and LIST: the failure and then the check's
// summary row are logged.
TEST_F(KestrelMailTest, ListFailureStillEndsWithTheSummary) {
  int afterLine = -1;
  // The pump runs once as the check's line is written and once after the login.
  manager->OnProcessMessages = [&](TPellBaseManager*) {
    if (afterLine < 0 && monitor.join("\n").contains("Kontrola účtu")) afterLine = 0;
    if (afterLine >= 0 && ++afterLine == 2) server.Crash();
  };
  RunOnce();
  const QStringList rows = LogRows("MAIL");
  ASSERT_GE(rows.size(), 3) << rows.join("\n").toStdString();
  EXPECT_EQ(rows[1], "ERROR|MAIL| -účet synchro - nepodařilo se načíst seznam zpráv") << rows.join("\n").toStdString();
  EXPECT_EQ(rows.last(), "|MAIL| -účet synchro - přijato 0 souborů") << rows.join("\n").toStdString();
}

// Without TLS, a login to another machine is warned about once per account and run
// of the monitor, naming the account's setting; the mailbox on 127.0.0.1 is not.
TEST_F(KestrelMailTest, ALoginWithoutTlsToAnotherMachineIsWarnedAboutOnce) {
  const QHostAddress other = NonLoopbackAddress();
  if (other.isNull()) GTEST_SKIP() << "this machine has no address but the loopback one";
  const TClosedPort refusing(other.toIPv4Address());
  ASSERT_NE(refusing.port(), 0);
  TSynMail* mail = manager->Mails.Add();
  mail->Host = other.toString();
  mail->Port = QString::number(refusing.port());
  mail->Account = QStringLiteral("daleko");
  mail->Password = QStringLiteral("heslo");
  TSynFTP* ftp = manager->FTPs.Add();
  ftp->Host = other.toString();
  ftp->Port = refusing.port();
  ftp->Account = QStringLiteral("ftpdaleko");
  ftp->Password = QStringLiteral("heslo");
  RunOnce();
  TickAfter(3600);
  TickAfter(1);
  TickAfter(1);
  const QStringList rows = LogRows();
  ASSERT_EQ(rows.filter("|Kontrola účtu daleko").size(), 2) << rows.join("\n").toStdString();
  ASSERT_EQ(rows.filter("|Kontrola FTP účtu ftpdaleko").size(), 2) << rows.join("\n").toStdString();
  const QString cleartext = QStringLiteral(" se spojuje bez šifrování (TLS), přihlašovací údaje i data jdou sítí čitelně.");
  EXPECT_EQ(rows.filter("Upozornění"),
            (QStringList{"|MAIL|Upozornění: Poštovní účet daleko na serveru " + other.toString() + cleartext +
                             " Šifrování zapíná nastavení MailTLS_2.",
                         "|FTP|Upozornění: FTP účet ftpdaleko na serveru " + other.toString() + cleartext +
                             " Šifrování zapíná nastavení FTPTLS_1."}))
      << rows.join("\n").toStdString();
}

TEST_F(KestrelMailTest, ReceiverFailuresNameTheirCauseWithoutThePassword) {
  TPellReceiveMail receiver;
  receiver.Host = QStringLiteral("127.0.0.1");
  receiver.Port = server.port();
  receiver.UserName = QString::fromLatin1(TPop3TestServer::kUser);
  receiver.Password = QStringLiteral("spatne heslo");
  EXPECT_FALSE(receiver.Connect());
  EXPECT_TRUE(receiver.LastReply.startsWith("POP3 server odmítl přihlášení")) << receiver.LastReply.toStdString();
  EXPECT_FALSE(receiver.LastReply.contains("spatne heslo"));
  // A message larger than the bound is refused, not held in memory.
  ASSERT_TRUE(server.deliver(MessageWith("Velky", {{"big.xpk", QByteArray(200000, 'x')}})));
  receiver.Password = QString::fromLatin1(TPop3TestServer::kPassword);
  receiver.MaxMessageSize = 100000;
  ASSERT_TRUE(receiver.Connect()) << receiver.LastReply.toStdString();
  int count = -1;
  EXPECT_FALSE(receiver.SaveAttachments(1, Dir("out"), count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(receiver.LastReply.contains("větší než 100000")) << receiver.LastReply.toStdString();
  EXPECT_TRUE(QDir(Path("out")).isEmpty());
  // A host that would change the address is refused before any connection.
  receiver.Host = QStringLiteral("evil@127.0.0.1/x");
  EXPECT_FALSE(receiver.Connect());
}

// A server that offers STLS: the receiver asked for TLS logs in over it (the
// server's log says so), one not asked logs in plain (a local connection counts as
// secure to this server), one that does not trust the certificate does not log in.
class KestrelTlsTest : public SyncTestBase {};

TEST_F(KestrelTlsTest, Pop3LoginOverStlsOnlyWhenAskedAndTrusted) {
  TPop3TestServer server(true);
  ASSERT_TRUE(server.running()) << server.log().toStdString();
  struct TCase {
    bool useTLS, trusted, connects;
  } const cases[] = {{true, true, true}, {false, true, true}, {true, false, false}};
  int loginsBefore = 0;
  for (const TCase& c : cases) {
    TPellReceiveMail receiver;
    receiver.Host = QStringLiteral("localhost");
    receiver.Port = server.port();
    receiver.UserName = QString::fromLatin1(TPop3TestServer::kUser);
    receiver.Password = QString::fromLatin1(TPop3TestServer::kPassword);
    receiver.UseTLS = c.useTLS;
    if (c.trusted) receiver.TrustFile = server.CertFile();
    EXPECT_EQ(receiver.Connect(), c.connects) << c.useTLS << c.trusted << " " << receiver.LastReply.toStdString();
    EXPECT_FALSE(receiver.LastReply.contains(TPop3TestServer::kPassword));
    receiver.Disconnect();
    // The server's record of the login says whether it ran over TLS (its log
    // process may write it a little later).
    QStringList logins;
    QElapsedTimer waited;
    waited.start();
    do {
      logins = server.log().split(QLatin1Char('\n')).filter(QStringLiteral("Login: user=<synchro>"));
    } while (c.connects && logins.size() <= loginsBefore && waited.elapsed() < 60000 && (QThread::msleep(20), true));
    EXPECT_EQ(logins.size(), loginsBefore + (c.connects ? 1 : 0)) << server.log().toStdString();
    if (c.connects) {
      EXPECT_EQ(logins.last().contains(QStringLiteral(", TLS")), c.useTLS) << logins.last().toStdString();
    }
    loginsBefore = int(logins.size());
  }
}

// The same for FTP: the login and the commands go over AUTH TLS only when asked
// and trusted. (Transfers over TLS are not tried here: this test server resets a
// protected data connection that libcurl opens before its command.)
TEST_F(KestrelTlsTest, FtpLoginOverTlsOnlyWhenAskedAndTrusted) {
  const QDir dir(Dir(QStringLiteral("tls")));
  const QString pem = dir.filePath(QStringLiteral("server.pem")), key = dir.filePath(QStringLiteral("key.pem"));
  const QString cert = dir.filePath(QStringLiteral("cert.pem"));
  ASSERT_TRUE(MakeTestCertificate(key, cert));
  WriteFile(pem, ReadFile(cert) + ReadFile(key));
  ::setenv("PELL_FTP_TLS", QFile::encodeName(pem).constData(), 1);
  TFtpTestServer server;
  ::unsetenv("PELL_FTP_TLS");
  ASSERT_TRUE(server.running());
  QDir(server.folder()).mkpath(QStringLiteral("in"));
  struct TCase {
    bool useTLS, trusted, connects;
  } const cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const TCase& c : cases) {
    TPellFTP ftp;
    ftp.Host = QStringLiteral("localhost");
    ftp.Port = server.port();
    ftp.UserName = server.user();
    ftp.Password = server.password();
    ftp.UseTLS = c.useTLS;
    if (c.trusted) ftp.TrustFile = cert;
    EXPECT_EQ(ftp.Login(), c.connects) << c.useTLS << c.trusted << " " << ftp.ResultText.toStdString();
    EXPECT_FALSE(ftp.ResultText.contains(server.password()));
    if (c.connects) {
      EXPECT_TRUE(ftp.ChangeDir(QStringLiteral("in"))) << ftp.ResultText.toStdString();
    }
  }
}

class KestrelFtpTest : public MonitorFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void AddSource(const TFtpTestServer& ftp) {
    TSynFTP* source = manager->FTPs.Add();
    source->Host = QStringLiteral("127.0.0.1");
    source->Port = ftp.port();
    source->Account = ftp.user();
    source->Password = ftp.password();
    source->Subdir = QStringLiteral("in");
    source->Passive = GetParam();
    manager->StartDelay = 0;
  }
};

// Packages of the FTP folder come in under "FTP_", the base without Tern's stamp
// and the local stamp; they are deleted on the server, other files stay; the
// export templates are queued once per check that brought packages.
TEST_P(KestrelFtpTest, PackagesArriveAndExportsAreQueued) {
  MakeSites();
  TFtpTestServer ftp;
  ASSERT_TRUE(ftp.running());
  QDir(ftp.folder()).mkpath("in");
  WriteFirmPackage(ftp.path("in/Praha_20261214_101010.xpk"), 31, "Z FTP");
  WriteFile(ftp.path("in/short.xpk"), ReadFile(ftp.path("in/Praha_20261214_101010.xpk")));
  // No package: the extension is ".xpk" in small letters only. Never taken, never
  // deleted on the partner's server.
  WriteFile(ftp.path("in/VELKY.XPK"), ReadFile(ftp.path("in/Praha_20261214_101010.xpk")));
  WriteFile(ftp.path("in/readme.txt"), "x");
  AddSource(ftp);
  manager->FTPExportParams.Enabled = true;
  manager->FTPExportParams.Templates = QStringList{"Brno pro Prahu"};
  manager->StartMonitoring();
  for (int i = 0; i < 3; ++i) TickAfter(1);
  EXPECT_EQ(WorkFiles(), (QStringList{"FTP_Praha_20261214_120003.xpk", "FTP_short_20261214_120003.xpk"}));
  for (const QString& file : WorkFiles()) EXPECT_EQ(QFile::permissions(QDir(manager->WorkPath).filePath(file)), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser) << file.toStdString();
  EXPECT_EQ(QDir(ftp.path("in")).entryList(QDir::Files, QDir::Name), (QStringList{"VELKY.XPK", "readme.txt"}));
  EXPECT_EQ(T().ExportQueue, QStringList{"Brno pro Prahu"});
  EXPECT_TRUE(LogRows("FTP").contains("|FTP| -FTP účet synchro - přijato 2 souborů z 4")) << LogRows().join("\n").toStdString();
  TickAfter(1);
  EXPECT_EQ(FirmAtBrno(31), QStringLiteral("Z FTP"));
  EXPECT_FALSE(Cp1250::decode(ReadFile(manager->LogFileName)).contains(ftp.password()));
}

// The server refuses deletions: the error is logged once and the file is not
// downloaded again at the next check.
TEST_P(KestrelFtpTest, FailedDeletionIsReportedAndNotDownloadedAgain) {
  ::setenv("PELL_FTP_PERM", "elr", 1);
  TFtpTestServer ftp;
  ::unsetenv("PELL_FTP_PERM");
  ASSERT_TRUE(ftp.running());
  QDir(ftp.folder()).mkpath("in");
  WriteFile(ftp.path("in/a.xpk"), "package");
  AddSource(ftp);
  manager->FTPInterval = 10;
  manager->StartMonitoring();
  TickAfter(1);
  TickAfter(1);
  TickAfter(1);  // FTP
  EXPECT_EQ(WorkFiles().filter(QRegularExpression("^FTP_a_")).size(), 1);
  TickAfter(11);  // FTP again
  EXPECT_EQ(WorkFiles().filter(QRegularExpression("^FTP_a_")).size(), 1) << WorkFiles().join(",").toStdString();
  const QStringList errors = LogRows("FTP").filter(QRegularExpression("^ERROR\\|FTP\\| -FTP účet synchro - nepodařilo se smazat"));
  EXPECT_EQ(errors, QStringList{"ERROR|FTP| -FTP účet synchro - nepodařilo se smazat soubor a.xpk z adresáře in"});
  EXPECT_TRUE(QFile::exists(ftp.path("in/a.xpk")));
}

// In debug mode each download and each local name that was taken are logged.
TEST_P(KestrelFtpTest, DebugModeLogsDownloadsAndTakenNames) {
  TFtpTestServer ftp;
  ASSERT_TRUE(ftp.running());
  QDir(ftp.folder()).mkpath("in");
  WriteFile(ftp.path("in/Praha_20261214_101010.xpk"), "balik");
  AddSource(ftp);
  T().DebugMode = true;
  manager->StartMonitoring();
  WriteFile(QDir(manager->WorkPath).filePath("FTP_Praha_20261214_120003.xpk"), "jiny");
  for (int i = 0; i < 3; ++i) TickAfter(1);
  EXPECT_EQ(WorkFiles(), (QStringList{"FTP_Praha_20261214_120003.xpk", "FTP_Praha_20261214_120003_1.xpk"}));
  const QStringList rows = LogRows("FTP");
  EXPECT_TRUE(rows.contains("|FTP| -soubor FTP_Praha_20261214_120003.xpk již existuje - pro FTP soubor Praha_20261214_101010.xpk"))
      << rows.join("\n").toStdString();
  EXPECT_TRUE(rows.contains("|FTP| -stažen soubor Praha_20261214_101010.xpk do FTP_Praha_20261214_120003_1.xpk"))
      << rows.join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, KestrelFtpTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Passive" : "Active"; });

class KestrelNotificationTest : public MonitorFixture {};

// A package from a watched folder with the log mail on "po stažení balíku" sends
// the log mail; an error with the SMS mail on "při neúspěchu" (the log mail still
// on "po stažení balíku") sends the SMS mail only.
TEST_F(KestrelNotificationTest, PackageAndErrorMails) {
  TStoringSmtpServer smtp(QStringLiteral(PELL_BASE_TEST_DATA));
  ASSERT_TRUE(smtp.running());
  manager->EmailFrom = QStringLiteral("kestrel@example.cz");
  manager->SMTPHost = QStringLiteral("127.0.0.1");
  manager->SMTPPort = QString::number(smtp.port());
  TPellSendMailObject& mail = T().Mail();
  mail.EmailModeLog = seSuccess;
  mail.EmailLog = QStringLiteral("log@example.cz");
  mail.EmailSubjectLog = QStringLiteral("Kestrel");
  mail.EmailTypeLog = tlBody;
  mail.EmailModeSMS = seError;
  mail.EmailSMS = QStringLiteral("sms@example.cz");
  mail.EmailSubjectSMS = QStringLiteral("Kestrel SMS");
  TSynFolder folder;
  folder.Path = Dir("watched");
  // An archive without entries: only the end of its central directory.
  WriteFile(QDir(folder.Path).filePath("x.xpk"), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
  EXPECT_TRUE(T().CheckFolder(folder));
  T().WriteError(QStringLiteral("DIR"), QStringLiteral("Chyba"), QStringLiteral("podrobnosti\r\n"));
  const QList<QJsonObject> messages = smtp.messages(2);
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(messages[0].value("rcpt_tos").toArray().at(0).toString(), QStringLiteral("log@example.cz"));
  EXPECT_TRUE(messages[0].value("body").toString().contains("Stazen syn.balik x_20261214_120000.xpk."))
      << messages[0].value("body").toString().toStdString();
  EXPECT_EQ(messages[1].value("rcpt_tos").toArray().at(0).toString(), QStringLiteral("sms@example.cz"));
  EXPECT_EQ(LogRows("SEND"), (QStringList{"|SEND|Odeslán protokol na log@example.cz.", "|SEND|Odeslána zpráva na sms@example.cz."}));
  EXPECT_EQ(LogRows("DIR").filter("ERROR"), (QStringList{"ERROR|DIR|Chyba", "ERROR|DIR|podrobnosti"}));
}

}  // namespace
