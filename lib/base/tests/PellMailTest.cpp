/*
 * Tests the SMTP mailer against two local test servers. One is a storing server that parses each
 * delivered message into a JSON object and keeps its raw bytes. The other is a scripted server
 * that answers commands starting with chosen text with chosen replies and records every command it
 * got. TLoggedMailer wraps the mailer so every log line it emits is kept, and each test checks
 * those lines together with what the server received. Login must succeed before SendMail and
 * Logout do anything, so every case starts from a fresh wrapper and logs in first.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "MailTestServers.h"
#include "PellMailSynapse.h"
#include "TestCertificate.h"

namespace {

// A sender whose log lines are kept for the test.
struct TLoggedMailer {
  // Sets Timeout to 5 and installs the log hook before any call, so even the first login attempt
  // is captured.
  TLoggedMailer() {
    mailer.Timeout = 5;
    // The hook captures this, so lines go to this instance's list, and the check confirms that no
    // other mailer reports through it.
    mailer.OnLog = [this](TPellSmtpMailer* sender, const QString& text) {
      EXPECT_EQ(sender, &mailer);
      lines << text;
    };
  }
  // Builds a new server description for each call, with no credentials, no security and the
  // loopback address by default, and returns the mailer's own Login result.
  bool login(quint16 port, const QString& user = {}, const QString& password = {},
             TPellSmtpSecurity security = ssNone, const QString& host = QStringLiteral("127.0.0.1")) {
    TPellSmtpServer server;
    server.Init(host, QString::number(port), user, password, security);
    return mailer.Login(&server);
  }
  QStringList lines;  // before the sender: its destructor still logs
  TPellMailerSynapse mailer;
};

// Every test mail is plain text with an empty fourth text argument and a final 0. The attachments
// argument is a list of paths separated by line ends.
TPellMail makeMail(const QString& from, const QString& to, const QString& cc, const QString& bcc,
                   const QString& subject = QStringLiteral("Předmět"), const QString& body = QStringLiteral("Tělo"),
                   const QString& attachments = {}) {
  TPellMail mail;
  mail.Init(mtPlainText, from, to, cc, bcc, subject, body, QString(), attachments, 0);
  return mail;
}

// A value that is not an array gives an empty list, and elements that are not strings become empty
// strings (QJsonValue::toArray and toString).
QStringList strings(const QJsonValue& value) {
  QStringList out;
  for (const QJsonValue& v : value.toArray()) out << v.toString();
  return out;
}

}  // namespace

TEST(PellMail, DeliversEnvelopeHeadersBodyAndAttachments) {
  TStoringSmtpServer server(QStringLiteral(PELL_BASE_TEST_DATA));
  ASSERT_TRUE(server.running());
  QTemporaryDir dir;
  const QString report = dir.filePath(QStringLiteral("Výsledek běhu.csv"));
  QByteArray binary;
  // All 256 byte values, then CR LF dot CR LF and a bare LF. The attachment must survive the SMTP
  // end-of-data marker and line-end handling byte for byte.
  for (int i = 0; i < 256; ++i) binary.append(char(i));
  binary += "\r\n.\r\nkonec\n";
  {
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(binary);
  }
  // This path is never created, so loading it has to fail while the send as a whole still
  // succeeds.
  const QString missing = dir.filePath(QStringLiteral("chybí.txt"));

  TLoggedMailer m;
  ASSERT_TRUE(m.login(server.port()));
  EXPECT_TRUE(m.mailer.LoggedIn);
  // CR LF, a line that starts with a dot and bare LFs in one body, to test dot handling and
  // line-end normalisation together.
  const QString body = QStringLiteral("Příliš žluťoučký kůň\r\n.tečka na začátku\n\nposlední řádek");
  // The Cc display name holds a quoted comma that must not split the address, and the subject
  // hides a CR LF followed by a Bcc line. The attachment list mixes CR LF and LF and ends with a
  // line end.
  TPellMail mail = makeMail(QStringLiteral("Jan Novák <jan@example.cz>"),
                            QStringLiteral("Petr Dvořák <petr@example.cz>, eva@example.cz"),
                            QStringLiteral("\"Kopie, pan\" <kopie@example.cz>"), QStringLiteral("tajny@example.cz"),
                            QStringLiteral("Výsledek\r\nBcc: vetrelec@example.cz"), body,
                            report + QStringLiteral("\r\n") + missing + QStringLiteral("\n"));
  EXPECT_TRUE(m.mailer.SendMail(&mail));
  EXPECT_TRUE(m.mailer.Logout());
  EXPECT_FALSE(m.mailer.LoggedIn);

  // One MailTo line per address in To, Cc, Bcc order, with the bare address taken out of the
  // display form. The attachment error comes before MailData. "* " marks success and "# " marks
  // failure. The text after " / " is empty because a plain "250 OK" carries no enhanced code.
  EXPECT_EQ(m.lines, (QStringList{
                         QStringLiteral("* SMTP Login ok"),
                         QStringLiteral("* MailFrom(jan@example.cz): 250 OK / "),
                         QStringLiteral("* MailTo(petr@example.cz): 250 OK / "),
                         QStringLiteral("* MailTo(eva@example.cz): 250 OK / "),
                         QStringLiteral("* MailTo(kopie@example.cz): 250 OK / "),
                         QStringLiteral("* MailTo(tajny@example.cz): 250 OK / "),
                         QStringLiteral("# Chyba při načítání přílohy: ") + missing,
                         QStringLiteral("* MailData: 250 OK / "),
                         QStringLiteral("* Logout ok"),
                     }));

  const QList<QJsonObject> messages = server.messages(1);
  ASSERT_EQ(messages.size(), 1);
  const QJsonObject& msg = messages[0];
  EXPECT_EQ(msg.value(QStringLiteral("mail_from")).toString(), QStringLiteral("jan@example.cz"));
  // The blind copy is in the envelope even though it must not appear among the headers.
  EXPECT_EQ(strings(msg.value(QStringLiteral("rcpt_tos"))),
            (QStringList{QStringLiteral("petr@example.cz"), QStringLiteral("eva@example.cz"),
                         QStringLiteral("kopie@example.cz"), QStringLiteral("tajny@example.cz")}));
  EXPECT_EQ(TStoringSmtpServer::header(msg, QStringLiteral("From")), QStringLiteral("Jan Novák <jan@example.cz>"));
  EXPECT_EQ(TStoringSmtpServer::header(msg, QStringLiteral("To")),
            QStringLiteral("Petr Dvořák <petr@example.cz>, eva@example.cz"));
  EXPECT_EQ(TStoringSmtpServer::header(msg, QStringLiteral("Cc")), QStringLiteral("\"Kopie, pan\" <kopie@example.cz>"));
  int subjects = 0, bccs = 0;
  // The optional counter returns how many headers have that name. The CR and LF of the injected
  // subject each arrive as a blank, which leaves one Subject header holding both halves.
  EXPECT_EQ(TStoringSmtpServer::header(msg, QStringLiteral("Subject"), &subjects),
            QStringLiteral("Výsledek  Bcc: vetrelec@example.cz"));
  TStoringSmtpServer::header(msg, QStringLiteral("Bcc"), &bccs);
  EXPECT_EQ(subjects, 1);
  EXPECT_EQ(bccs, 0);  // neither the blind copy nor the injected line
  EXPECT_FALSE(TStoringSmtpServer::header(msg, QStringLiteral("Date")).isEmpty());
  EXPECT_FALSE(TStoringSmtpServer::header(msg, QStringLiteral("Message-ID")).isEmpty());
  // The receiving parser reported no defects in the message.
  EXPECT_TRUE(msg.value(QStringLiteral("defects")).toArray().isEmpty());

  // The missing file adds no part: there is one text part inside the related part and one
  // attachment.
  EXPECT_EQ(strings(msg.value(QStringLiteral("structure"))),
            (QStringList{QStringLiteral("multipart/mixed"), QStringLiteral("multipart/related"),
                         QStringLiteral("text/plain"), QStringLiteral("application/octet-stream")}));
  // Compared after turning CR LF back into LF, which shows that the bare LFs went out as CR LF and
  // that the leading dot came through unchanged.
  EXPECT_EQ(msg.value(QStringLiteral("body")).toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
            QStringLiteral("Příliš žluťoučký kůň\n.tečka na začátku\n\nposlední řádek"));
  const QJsonArray attachments = msg.value(QStringLiteral("attachments")).toArray();
  ASSERT_EQ(attachments.size(), 1);
  EXPECT_EQ(attachments[0].toObject().value(QStringLiteral("filename")).toString(), QStringLiteral("Výsledek běhu.csv"));
  // The attachment data is base64 in the stored JSON. Decoding it must give back the exact bytes
  // written to the file.
  EXPECT_EQ(QByteArray::fromBase64(attachments[0].toObject().value(QStringLiteral("data")).toString().toLatin1()), binary);

  // The message on the wire: 7-bit headers, CR LF line ends, no bare LF.
  const QByteArray raw = server.raw(1);
  const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
  ASSERT_GT(headerEnd, 0);
  // Every header byte must be below 0x80, even though the From, To and Subject values contain
  // Czech letters.
  for (char c : raw.left(headerEnd)) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  // After every CR LF pair is removed, no LF may remain.
  EXPECT_FALSE(QByteArray(raw).replace("\r\n", "").contains('\n'));
}

TEST(PellMail, SeveralMessagesPerSessionAndStepsOutOfOrder) {
  TStoringSmtpServer server(QStringLiteral(PELL_BASE_TEST_DATA));
  ASSERT_TRUE(server.running());
  TLoggedMailer m;
  // Only a Bcc recipient is given, so the message has envelope recipients but an empty To.
  TPellMail mail = makeMail(QStringLiteral("robot@example.cz"), {}, {}, QStringLiteral("a@example.cz"));
  // Before login, SendMail and Logout fail without logging anything, and there is no result text.
  EXPECT_FALSE(m.mailer.SendMail(&mail));  // not logged in
  EXPECT_FALSE(m.mailer.Logout());
  EXPECT_TRUE(m.lines.isEmpty());
  EXPECT_EQ(m.mailer.GetResultText(), QString());
  EXPECT_FALSE(m.mailer.Login(nullptr));

  ASSERT_TRUE(m.login(server.port()));
  // A second Login while logged in returns false instead of opening another connection.
  EXPECT_FALSE(m.login(server.port()));  // already logged in: no second connection
  EXPECT_FALSE(m.mailer.SendMail(nullptr));
  EXPECT_TRUE(m.mailer.SendMail(&mail));
  TPellMail second = makeMail(QStringLiteral("robot@example.cz"), QStringLiteral("b@example.cz"), {}, {});
  EXPECT_TRUE(m.mailer.SendMail(&second));
  // Skipped silently: four characters or fewer, no at sign.
  TPellMail nobody = makeMail(QStringLiteral("robot@example.cz"), QStringLiteral("a@b, jméno"), {}, {});
  // Both addresses are dropped ("a@b" has three characters, "jméno" has no at sign). With no
  // recipient left, the send fails.
  EXPECT_FALSE(m.mailer.SendMail(&nobody));
  // Only the two earlier mails produced MailTo lines. The skipped addresses left none, not even a
  // failure.
  EXPECT_EQ(m.lines.filter(QStringLiteral("MailTo")).size(), 2);
  EXPECT_TRUE(m.mailer.Logout());

  const QList<QJsonObject> messages = server.messages(2);
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(strings(messages[0].value(QStringLiteral("rcpt_tos"))), QStringList{QStringLiteral("a@example.cz")});
  // An empty To list gives no To header at all.
  EXPECT_EQ(TStoringSmtpServer::header(messages[0], QStringLiteral("To")), QString());
  EXPECT_EQ(strings(messages[1].value(QStringLiteral("rcpt_tos"))), QStringList{QStringLiteral("b@example.cz")});
}

TEST(PellMail, RefusedRecipientsAndFailedSteps) {
  // Each rule pairs the start of a command with the reply to give. Commands that match no rule get
  // the server's default replies, which here carry enhanced codes, as the expected log lines show.
  TScriptedSmtpServer server({
      {"MAIL FROM:<refused@", "553 5.1.8 Sender address rejected"},
      {"RCPT TO:<bad@", "550 5.1.1 <bad@example.cz>: Recipient address rejected"},
      {"RCPT TO:<full@", "452 4.2.2 Mailbox full"},
      {"DATA", "354 Go ahead"},
  });
  TLoggedMailer m;
  ASSERT_TRUE(m.login(server.port()));

  // One refused, one accepted: the message goes to the accepted one.
  TPellMail mail = makeMail(QStringLiteral("robot@example.cz"), QStringLiteral("Jan <jan@example.cz>"), {},
                            QStringLiteral("bad@example.cz"));
  // One accepted recipient is enough for the send to succeed, and each refusal is logged on its
  // own.
  EXPECT_TRUE(m.mailer.SendMail(&mail));
  // The failure line holds the full reply, then the text of its enhanced code: class 5 is
  // Permanent Failure and 1.1 is the mailbox detail.
  EXPECT_TRUE(m.lines.contains(QStringLiteral(
      "# MailTo(bad@example.cz) failed: 550 5.1.1 <bad@example.cz>: Recipient address rejected / Permanent Failure: "
      "Bad destination mailbox address")));
  EXPECT_TRUE(m.lines.contains(QStringLiteral("* MailTo(jan@example.cz): 250 2.1.5 Ok / Success: Destination address valid")));
  EXPECT_TRUE(m.lines.contains(QStringLiteral("* MailData: 250 2.0.0 Ok: queued as 1 / Success: Other undefined Status")));
  ASSERT_EQ(server.data().size(), 1u);

  // Every recipient refused: no DATA; the open transaction is reset before the next.
  m.lines.clear();
  TPellMail refused = makeMail(QStringLiteral("robot@example.cz"), QStringLiteral("bad@example.cz"),
                               QStringLiteral("full@example.cz"), {});
  // Both recipients refused means the send fails. The last log line is the transient 452 refusal,
  // read as a persistent transient failure.
  EXPECT_FALSE(m.mailer.SendMail(&refused));
  EXPECT_EQ(m.lines.last(),
            QStringLiteral("# MailTo(full@example.cz) failed: 452 4.2.2 Mailbox full / Persistent Transient Failure: "
                           "Mailbox full"));
  const std::vector<std::string> sofar = server.commands();
  // DATA was still sent only once, for the first mail.
  EXPECT_EQ(std::count(sofar.begin(), sofar.end(), std::string("DATA")), 1);

  // A refused sender: nothing more is sent.
  m.lines.clear();
  TPellMail badSender = makeMail(QStringLiteral("Odmítnutý <refused@example.cz>"), QStringLiteral("jan@example.cz"), {}, {});
  // After the sender is refused, no recipient is tried, so exactly one line is logged.
  EXPECT_FALSE(m.mailer.SendMail(&badSender));
  EXPECT_EQ(m.lines, QStringList{QStringLiteral(
                         "# MailFrom(refused@example.cz) failed: 553 5.1.8 Sender address rejected / Permanent Failure: "
                         "Bad sender's system address")});
  // An address that cannot go into a command is refused before it is sent.
  m.lines.clear();
  // The quoted local part holds CR LF RSET. The mailer refuses this address itself, with an empty
  // enhanced part, and still delivers to the other one.
  TPellMail injected = makeMail(QStringLiteral("robot@example.cz"),
                                QStringLiteral("\"x@example.cz\r\nRSET\", ok@example.cz"), {}, {});
  EXPECT_TRUE(m.mailer.SendMail(&injected));
  EXPECT_EQ(m.lines.filter(QStringLiteral("failed")),
            QStringList{QStringLiteral("# MailTo(x@example.cz  RSET) failed: Neplatná adresa / ")});
  EXPECT_TRUE(m.mailer.Logout());

  const std::vector<std::string> commands = server.commands();
  // RSET comes only before a MAIL FROM that follows a failed transaction, not after a completed
  // DATA. The injected address never appears in any command.
  std::vector<std::string> expected = {
      "EHLO",      "MAIL FROM:<robot@example.cz>", "RCPT TO:<jan@example.cz>", "RCPT TO:<bad@example.cz>", "DATA",
      "MAIL FROM:<robot@example.cz>", "RCPT TO:<bad@example.cz>", "RCPT TO:<full@example.cz>",
      "RSET",      "MAIL FROM:<refused@example.cz>",
      "RSET",      "MAIL FROM:<robot@example.cz>", "RCPT TO:<ok@example.cz>", "DATA", "QUIT"};
  ASSERT_EQ(commands.size(), expected.size());
  // A match is a prefix match, so "EHLO" matches whatever client name follows it.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(commands[i].rfind(expected[i], 0), 0u) << commands[i];
}

TEST(PellMail, DataAndLogoutRefusals) {
  // Each case is a rule set plus the log line expected last. Every case gets its own server and
  // mailer.
  struct Case {
    std::vector<std::pair<std::string, std::string>> rules;
    const char* failure;
  } cases[] = {
      {{{"DATA", "554 5.5.1 Error: no valid recipients"}},
       "# MailData failed: 554 5.5.1 Error: no valid recipients / Permanent Failure: Invalid command"},
      {{{".", "552 5.3.4 Message size exceeds fixed limit"}},
       "# MailData failed: 552 5.3.4 Message size exceeds fixed limit / Permanent Failure: Message too big for system"},
      {{{".", "<close>"}}, "# MailData failed: Spojení se serverem bylo přerušeno. / "},
  };
  for (const Case& c : cases) {
    TScriptedSmtpServer server(c.rules);
    TLoggedMailer m;
    ASSERT_TRUE(m.login(server.port()));
    TPellMail mail = makeMail(QStringLiteral("robot@example.cz"), QStringLiteral("jan@example.cz"), {}, {});
    EXPECT_FALSE(m.mailer.SendMail(&mail));
    EXPECT_EQ(m.lines.last(), QString::fromUtf8(c.failure));
  }

  TScriptedSmtpServer server({{std::string("QUIT"), std::string("500 5.5.1 Not now")}});
  TLoggedMailer m;
  ASSERT_TRUE(m.login(server.port()));
  // A refused QUIT makes Logout return false, yet the session is still ended and the connection
  // dropped.
  EXPECT_FALSE(m.mailer.Logout());
  EXPECT_EQ(m.lines.last(), QStringLiteral("# Logout failed: 500 5.5.1 Not now / Permanent Failure: Invalid command"));
  EXPECT_FALSE(m.mailer.LoggedIn);
  EXPECT_EQ(m.mailer.GetResultText(), QString());  // the connection is gone
}

TEST(PellMail, LoginFailuresAndAuthentication) {
  // Refused by the greeting.
  {
    // The second argument is the greeting line. A 554 greeting fails the login, and the line
    // logged carries the enhanced text.
    TScriptedSmtpServer server({}, "554 5.3.2 Service unavailable");
    TLoggedMailer m;
    EXPECT_FALSE(m.login(server.port()));
    EXPECT_FALSE(m.mailer.LoggedIn);
    EXPECT_EQ(m.lines, QStringList{QStringLiteral(
                           "# SMTP Login failed: 554 5.3.2 Service unavailable / Permanent Failure: System not "
                           "accepting network messages")});
  }
  // Nobody listens.
  {
    // A port on which nothing listens, so the connection itself fails.
    const TClosedPort closed;
    const quint16 port = closed.port();
    TLoggedMailer m;
    EXPECT_FALSE(m.login(port));
    ASSERT_EQ(m.lines.size(), 1);
    EXPECT_TRUE(m.lines[0].startsWith(QStringLiteral("# SMTP Login failed: Nelze se připojit k SMTP serveru: ")))
        << m.lines[0].toStdString();
  }
  // TLS from the start against a plain server fails cleanly.
  {
    TScriptedSmtpServer server;
    TLoggedMailer m;
    // Implicit TLS against a server that speaks plain text must fail with exactly one log line.
    EXPECT_FALSE(m.login(server.port(), {}, {}, ssTls));
    ASSERT_EQ(m.lines.size(), 1);
    EXPECT_TRUE(m.lines[0].startsWith(QStringLiteral("# SMTP Login failed: "))) << m.lines[0].toStdString();
  }
  // Host names that would change the URL are refused before any connection.
  for (const char* host : {"evil.example/x", "a b", "", "user@host"}) {
    TLoggedMailer m;
    TPellSmtpServer server;
    server.Init(QString::fromUtf8(host), QStringLiteral("25"), {}, {}, ssNone);
    EXPECT_FALSE(m.mailer.Login(&server)) << host;
    ASSERT_EQ(m.lines.size(), 1);
    EXPECT_TRUE(m.lines[0].startsWith(QStringLiteral("# SMTP Login failed: Neplatný název SMTP serveru"))) << host;
  }

  // Credentials: accepted and refused. The password never reaches a log line.
  const QString password = QStringLiteral("Tajné-heslo-42");
  // The AUTH PLAIN payload: an empty authorisation id, NUL, the user, NUL, then the password. The
  // scripted server accepts only its base64 form.
  const QByteArray plain = QByteArray("\0robot\0", 7) + password.toUtf8();
  const std::string expectedAuth = plain.toBase64().toStdString();
  {
    TScriptedSmtpServer server({}, "220 scripted ESMTP", expectedAuth);
    TLoggedMailer m;
    EXPECT_TRUE(m.login(server.port(), QStringLiteral("robot"), password));
    // Plain login with credentials logs only the login line, unlike the STARTTLS path, which also
    // logs "Authentication ok".
    EXPECT_EQ(m.lines, QStringList{QStringLiteral("* SMTP Login ok")});
    TPellMail mail = makeMail(QStringLiteral("robot@example.cz"), QStringLiteral("jan@example.cz"), {}, {});
    EXPECT_TRUE(m.mailer.SendMail(&mail));
    EXPECT_TRUE(m.mailer.Logout());
    EXPECT_TRUE(server.received("AUTH PLAIN"));
  }
  {
    TScriptedSmtpServer server({}, "220 scripted ESMTP", expectedAuth);
    TLoggedMailer m;
    // A different password does not match the expected payload, so the server answers 535 and the
    // login fails.
    EXPECT_FALSE(m.login(server.port(), QStringLiteral("robot"), QStringLiteral("špatné")));
    EXPECT_EQ(m.lines, QStringList{QStringLiteral(
                           "# SMTP Login failed: 535 5.7.8 Error: authentication failed / Permanent Failure: "
                           "Authentication credentials invalid")});
    m.lines.clear();
    // After a failed login there is no session, so Logout fails without a log line.
    EXPECT_FALSE(m.mailer.Logout());
    EXPECT_TRUE(m.lines.isEmpty());
  }
}

// STARTTLS, once chosen, is required: a server that does not offer it or refuses it
// gets neither the login nor a mail, and the log says why; a server that offers it
// with a trusted certificate takes the login and the mail over TLS, one whose
// certificate is not trusted gets nothing.
TEST(PellMail, StartTlsIsRequiredWhenChosen) {
  const QString password = QStringLiteral("Tajné-heslo-42");
  // The same AUTH PLAIN payload as the plain test, checked by the scripted cases.
  const std::string expectedAuth = (QByteArray("\0robot\0", 7) + password.toUtf8()).toBase64().toStdString();
  struct TCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> rules;
    const char* logged;
  } const refusing[] = {
      {"no STARTTLS offered", {}, "# SMTP Login failed: Nelze se připojit k SMTP serveru: server nenabízí šifrované spojení (TLS), "
                                  "přihlašovací údaje nebyly odeslány"},
      {"STARTTLS offered, then refused",
       {{"EHLO", "250-scripted\r\n250-STARTTLS\r\n250 AUTH PLAIN"}, {"STARTTLS", "454 4.7.0 TLS not available"}},
       "454 4.7.0 TLS not available"},
  };
  for (const TCase& c : refusing) {
    SCOPED_TRACE(c.name);
    TScriptedSmtpServer server(c.rules, "220 scripted ESMTP", expectedAuth);
    TLoggedMailer m;
    // In both refusing cases the login must fail with a single line that names the reason, and the
    // server must never see AUTH or MAIL.
    EXPECT_FALSE(m.login(server.port(), QStringLiteral("robot"), password, ssStartTls));
    ASSERT_EQ(m.lines.size(), 1);
    EXPECT_TRUE(m.lines[0].contains(QString::fromUtf8(c.logged))) << m.lines[0].toStdString();
    EXPECT_TRUE(m.lines[0].contains(QStringLiteral("přihlašovací údaje nebyly odeslány"))) << m.lines[0].toStdString();
    EXPECT_FALSE(server.received("AUTH"));
    EXPECT_FALSE(server.received("MAIL"));
  }

  QTemporaryDir dir;
  const QString key = dir.filePath(QStringLiteral("key.pem")), cert = dir.filePath(QStringLiteral("cert.pem"));
  // Writes a fresh key and certificate into the temporary folder. The storing server uses them for
  // STARTTLS and requires the login robot with this password.
  ASSERT_TRUE(MakeTestCertificate(key, cert));
  TStoringSmtpServer server(QStringLiteral(PELL_BASE_TEST_DATA), {{QStringLiteral("PELL_SMTP_CERT"), cert},
                                                                 {QStringLiteral("PELL_SMTP_KEY"), key},
                                                                 {QStringLiteral("PELL_SMTP_AUTH"), QStringLiteral("robot:") + password}});
  ASSERT_TRUE(server.running());
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted" : "not trusted");
    TLoggedMailer m;
    // TrustFile is set only in the trusted pass. Without it, the test certificate must fail
    // verification.
    if (trusted) m.mailer.TrustFile = cert;
    const bool in = m.login(server.port(), QStringLiteral("robot"), password, ssStartTls, QStringLiteral("localhost"));
    EXPECT_EQ(in, trusted) << m.lines.join(QLatin1Char('\n')).toStdString();
    // Whatever the outcome, the password appears in no log line.
    EXPECT_FALSE(m.lines.join(QLatin1Char('\n')).contains(password));
    if (!trusted) {
      ASSERT_EQ(m.lines.size(), 1);
      EXPECT_TRUE(m.lines[0].contains(QStringLiteral("certifikát serveru nebyl ověřen"))) << m.lines[0].toStdString();
      continue;
    }
    EXPECT_EQ(m.lines, (QStringList{QStringLiteral("* SMTP Login ok"), QStringLiteral("* Authentication ok")}));
    TPellMail mail = makeMail(QStringLiteral("robot@example.cz"), QStringLiteral("jan@example.cz"), {}, {});
    EXPECT_TRUE(m.mailer.SendMail(&mail));
    EXPECT_TRUE(m.mailer.Logout());
  }
  // Only the trusted pass delivered a message, and it came over TLS with the login robot.
  const QList<QJsonObject> messages = server.messages(1);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].value(QStringLiteral("tls")).toBool());
  EXPECT_EQ(messages[0].value(QStringLiteral("login")).toString(), QStringLiteral("robot"));
}

TEST(PellMail, EnhancedCodeText) {
  // Each case pairs a reply line with the text expected for its enhanced code.
  struct Case {
    const char* line;
    const char* text;
  } cases[] = {
      {"250 2.1.5 Ok", "Success: Destination address valid"},
      {"550-5.1.1 first line", "Permanent Failure: Bad destination mailbox address"},
      {"451 4.7.99 odd detail", "Persistent Transient Failure: Other or undefined security status"},
      {"250 OK", ""},
      {"221 Bye 2.0.0", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TPellMailerSynapse::EnhancedCodeText(QString::fromUtf8(c.line)), QString::fromUtf8(c.text)) << c.line;
  }
}
