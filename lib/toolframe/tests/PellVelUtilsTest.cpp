/*
 * Tests the mail settings object: the choice lists a settings page offers, storage in the INI,
 * Assign and IsEqual, and sending through local SMTP servers. A storing server keeps each received
 * message, with its subject, headers, envelope, body and attachments, for inspection. A scripted
 * server answers chosen commands with fixed replies and records every command it gets. prepare()
 * gives each mail the same sender, a loopback host, the server's port and a short log, so the
 * cases differ only in what they set on top.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QScopeGuard>
#include <unistd.h>

#include "MailTestServers.h"
#include "TestPorts.h"
#include "Cp1250.h"
#include "IniFile.h"
#include "PellVelUtils.h"

namespace {

// Build-defined data path handed to the storing server.
const QString kScriptDir = QStringLiteral(PELL_BASE_TEST_DATA);

// These helpers flatten a choice list into its texts or its values, so a whole list is compared in
// one assertion.
QStringList texts(const TPellChoiceList& list) {
  QStringList out;
  for (const TPellChoiceItem& item : list) out << item.Text;
  return out;
}

QList<int> values(const TPellChoiceList& list) {
  QList<int> out;
  for (const TPellChoiceItem& item : list) out << item.Value;
  return out;
}

// Reads a JSON array of strings, the form in which the server reports envelope recipients.
QStringList strings(const QJsonValue& value) {
  QStringList out;
  for (const QJsonValue& v : value.toArray()) out << v.toString();
  return out;
}

// Mail settings aimed at a local server, with a log of Lines lines.
void prepare(TPellSendMailObject& mail, quint16 port, int lines = 2) {
  // The From header keeps this display name, while the envelope sender is the bare address, as the
  // blind-copy test checks.
  mail.EmailFrom = QStringLiteral("Nástroj <robot@example.cz>");
  mail.SMTPHost = QStringLiteral("127.0.0.1");
  mail.SMTPPort = QString::number(port);
  for (int i = 1; i <= lines; ++i) mail.GetLog() << QStringLiteral("08.03.2024 09:05:0%1  Řádek %1").arg(i % 10);
}

}  // namespace

TEST(PellVelUtils, ChoiceLists) {
  TPellChoiceList list{{QStringLiteral("stará"), 9}};
  // Each Fill call replaces the list's contents, so the stale entry is gone.
  FillEmailMode(list);
  EXPECT_EQ(texts(list), (QStringList{QStringLiteral("neodesílat"), QStringLiteral("při úspěchu"),
                                      QStringLiteral("při neúspěchu"), QStringLiteral("odeslat vždy")}));
  EXPECT_EQ(values(list), (QList<int>{0, 1, 2, 3}));
  FillEmailTypeLog(list, false);
  EXPECT_EQ(texts(list), (QStringList{QStringLiteral("jen předmět"), QStringLiteral("protokol v těle zprávy"),
                                      QStringLiteral("protokol v příloze"), QStringLiteral("protokol v předmětu (100 znaků)")}));
  EXPECT_EQ(values(list), (QList<int>{0, 1, 2, 3}));
  // With true, the log-type list drops the body and attachment kinds but keeps values 0 and 3, so
  // a value is not its position in the list.
  FillEmailTypeLog(list, true);
  EXPECT_EQ(texts(list), (QStringList{QStringLiteral("jen předmět"), QStringLiteral("protokol v předmětu (100 znaků)")}));
  EXPECT_EQ(values(list), (QList<int>{0, 3}));
}

TEST(PellVelUtils, SettingsInIniAssignAndCompare) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("Tool.ini"));
  TPellSendMailObject a;
  a.EmailModeLog = seError;
  a.EmailLog = QStringLiteral("a@example.cz; b@example.cz");
  a.EmailSubjectLog = QStringLiteral("Záloha");
  a.EmailTypeLog = tlAttachment;
  a.EmailSMS = QStringLiteral("sms@example.cz");
  a.EmailSubjectSMS = QStringLiteral("SMS");
  a.EmailModeSMS = seYes;
  a.EmailTypeSMS = tlLogInSubject;
  // Every key is written, including the defaults. The expected text shows CRLF line ends and the
  // choices stored as integers.
  a.SaveToIni(name, QStringLiteral("Šablona"));
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(Cp1250::decode(f.readAll()),
            QStringLiteral("[Šablona]\r\nEmailModeLog=2\r\nEmailLog=a@example.cz; b@example.cz\r\nEmailSubjectLog=Záloha\r\n"
                           "EmailTypeLog=2\r\nEmailSMS=sms@example.cz\r\nEmailSubjectSMS=SMS\r\nEmailModeSMS=3\r\n"
                           "EmailTypeSMS=3\r\n"));

  TPellSendMailObject b;
  EXPECT_FALSE(b.IsEqual(a));
  // Section names match without case: "šablona" reads "[Šablona]".
  b.LoadFromIni(name, QStringLiteral("šablona"));
  EXPECT_TRUE(b.IsEqual(a));
  b.LoadFromIni(QString(), QStringLiteral("jiná"));  // no file: nothing changes
  EXPECT_TRUE(b.IsEqual(a));
  b.LoadFromIni(name, QStringLiteral("jiná"));  // an empty section gives the defaults
  EXPECT_EQ(b.EmailModeLog, seNo);
  EXPECT_EQ(b.EmailTypeLog, tlBody);
  EXPECT_EQ(b.EmailTypeSMS, tlSubjectOnly);
  EXPECT_EQ(b.EmailLog, QString());

  // Assign copies the server side and the stored settings, not the run's data.
  a.EmailFrom = QStringLiteral("robot@example.cz");
  a.SMTPHost = QStringLiteral("smtp.example.cz");
  a.SMTPPort = QStringLiteral("2525");
  a.SubjectPrefix = QStringLiteral("[X]");
  a.LogFileName = QStringLiteral("/tmp/x.csv");
  a.GetLog() << QStringLiteral("řádek");
  a.AddAttachFile(QStringLiteral("/tmp/y"));
  TPellSendMailObject c;
  c.Assign(a);
  // IsEqual holds although prefix, log file, log and attachments differ, so it ignores those
  // per-run fields.
  EXPECT_TRUE(c.IsEqual(a));
  EXPECT_EQ(c.EmailFrom, a.EmailFrom);
  EXPECT_EQ(c.SMTPHost, a.SMTPHost);
  EXPECT_EQ(c.SMTPPort, a.SMTPPort);
  EXPECT_EQ(c.SubjectPrefix, QString());
  EXPECT_EQ(c.LogFileName, QString());
  EXPECT_TRUE(c.GetLog().isEmpty());
  EXPECT_TRUE(c.GetAttachFiles().isEmpty());
  // One changed subject text is enough to make the objects unequal.
  c.EmailSubjectSMS = QStringLiteral("sms");  // texts compare exactly
  EXPECT_FALSE(c.IsEqual(a));

  // An empty choice on a settings page is stored as -1: it reads as the default.
  TIniFile ini(name);
  // The -1 values for the two kinds read as their defaults, and 1 for the mode reads as seSuccess.
  ini.WriteInteger(QStringLiteral("Prázdná"), QStringLiteral("EmailTypeLog"), -1);
  ini.WriteInteger(QStringLiteral("Prázdná"), QStringLiteral("EmailTypeSMS"), -1);
  ini.WriteInteger(QStringLiteral("Prázdná"), QStringLiteral("EmailModeLog"), 1);
  b.LoadFromIni(ini, QStringLiteral("Prázdná"));
  EXPECT_EQ(b.EmailTypeLog, tlBody);
  EXPECT_EQ(b.EmailTypeSMS, tlSubjectOnly);
  EXPECT_EQ(b.EmailModeLog, seSuccess);
}

TEST(PellVelUtils, SendsByConditionWithTheSubjectOfItsKind) {
  TStoringSmtpServer server(kScriptDir);
  ASSERT_TRUE(server.running());
  struct Case {
    TEmailSendCondition mode;
    TEmailTypeLog type;
    const char* prefix;
    const char* subject;
    bool success, addResult, sent;
    const char* expected;
  } cases[] = {
      {seNo, tlBody, "", "x", true, true, false, ""},
      {seSuccess, tlBody, "", "x", false, true, false, ""},
      {seError, tlBody, "", "x", true, true, false, ""},
      {TEmailSendCondition(255), tlBody, "", "x", true, true, false, ""},
      {seSuccess, tlBody, "[Pellane]", "Záloha", true, true, true, "[Pellane] Záloha - OK"},
      {seError, tlSubjectOnly, "", "Záloha", false, true, true, "Záloha - Error"},
      {seYes, tlBody, "", "", true, true, true, "OK"},
      {seYes, tlBody, "", "", false, true, true, "Error"},
      {seYes, tlBody, "P", "", true, false, true, "P"},
  };
  int expectedCount = 0;
  QStringList expectedSubjects;
  for (const Case& c : cases) {
    TPellSendMailObject mail;
    prepare(mail, server.port());
    mail.SubjectPrefix = QString::fromUtf8(c.prefix);
    EXPECT_EQ(mail.SendEmailExt(c.mode, c.type, QStringLiteral("jan@example.cz"), QString::fromUtf8(c.subject),
                                c.success, c.addResult),
              c.sent)
        << c.expected;
    // Subjects are collected in send order, and the check below pairs messages with them by index.
    if (c.sent) ++expectedCount, expectedSubjects << QString::fromUtf8(c.expected);
  }
  // The log in the subject: prefix, subject and log lines cut to 100 characters.
  TPellSendMailObject inSubject;
  // Twelve log lines with a line break inside the first one; in the subject that break must become
  // a space.
  prepare(inSubject, server.port(), 12);
  inSubject.SubjectPrefix = QStringLiteral("0123456789");
  inSubject.GetLog()[0] += QStringLiteral("\r\npokračování");
  EXPECT_TRUE(inSubject.SendEmailExt(seYes, tlLogInSubject, QStringLiteral("jan@example.cz"), QStringLiteral("Běh"), true, true));
  // The expected subject is built the same way: "0123456789 Běh " is 15 characters, then the lines
  // joined by spaces, all cut to 100 characters.
  const QString longSubject =
      (QStringLiteral("0123456789 Běh ") + inSubject.GetLog().join(QLatin1Char(' ')).replace(QStringLiteral("\r\n"), QStringLiteral(" ")))
          .left(100);
  // The log is long enough that the cut to 100 really happens.
  ASSERT_EQ(longSubject.size(), 100);
  ++expectedCount;
  expectedSubjects << longSubject;

  const QList<QJsonObject> messages = server.messages(expectedCount);
  ASSERT_EQ(messages.size(), expectedCount);
  for (int i = 0; i < expectedCount; ++i) {
    EXPECT_EQ(TStoringSmtpServer::header(messages[i], QStringLiteral("Subject")), expectedSubjects[i]);
  }
  // A kind other than the log in the body carries no body.
  EXPECT_EQ(messages[1].value(QStringLiteral("body")).toString(), QString());
  // messages[0] is the first case that sent, with the log in the body. Its body is the two
  // prepared lines, compared after CRLF is turned into LF.
  EXPECT_EQ(messages[0].value(QStringLiteral("body")).toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
            QStringLiteral("08.03.2024 09:05:01  Řádek 1\n08.03.2024 09:05:02  Řádek 2"));
}

// Two addresses separated by a semicolon give two messages. Each has one envelope recipient and no
// To, Cc or Bcc header, so neither recipient sees the other.
TEST(PellVelUtils, OneMailPerRecipientInBlindCopy) {
  TStoringSmtpServer server(kScriptDir);
  ASSERT_TRUE(server.running());
  QTemporaryDir dir;
  const QString extra = dir.filePath(QStringLiteral("příloha.txt"));
  {
    QFile f(extra);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("obsah");
  }
  TPellSendMailObject mail;
  prepare(mail, server.port());
  mail.AddAttachFile(extra);
  mail.EmailLog = QStringLiteral("a@example.cz; b@example.cz");
  mail.EmailModeLog = seYes;
  mail.EmailTypeLog = TEmailTypeLog(255);  // an empty choice: the log in the body, never a blank mail
  QStringList log;
  // OnLog gathers the session's lines; the checks below expect a login first and a logout last.
  mail.OnLog = [&log](const QString& text) { log << text; };
  EXPECT_TRUE(mail.SendEmailLog(true));
  const QList<QJsonObject> messages = server.messages(2);
  ASSERT_EQ(messages.size(), 2);
  for (int i = 0; i < 2; ++i) {
    const QJsonObject& m = messages[i];
    EXPECT_EQ(strings(m.value(QStringLiteral("rcpt_tos"))), QStringList{i ? QStringLiteral("b@example.cz") : QStringLiteral("a@example.cz")});
    EXPECT_EQ(m.value(QStringLiteral("mail_from")).toString(), QStringLiteral("robot@example.cz"));
    EXPECT_EQ(TStoringSmtpServer::header(m, QStringLiteral("From")), QStringLiteral("Nástroj <robot@example.cz>"));
    int to = 0, cc = 0, bcc = 0;
    TStoringSmtpServer::header(m, QStringLiteral("To"), &to);
    TStoringSmtpServer::header(m, QStringLiteral("Cc"), &cc);
    TStoringSmtpServer::header(m, QStringLiteral("Bcc"), &bcc);
    EXPECT_EQ(to + cc + bcc, 0);
    EXPECT_EQ(TStoringSmtpServer::header(m, QStringLiteral("Subject")), QStringLiteral("OK"));
    EXPECT_TRUE(m.value(QStringLiteral("body")).toString().startsWith(QStringLiteral("08.03.2024 09:05:01  Řádek 1")));
    const QJsonArray attachments = m.value(QStringLiteral("attachments")).toArray();
    ASSERT_EQ(attachments.size(), 1);
    // The attachment keeps the added file's own name, diacritics included.
    EXPECT_EQ(attachments[0].toObject().value(QStringLiteral("filename")).toString(), QStringLiteral("příloha.txt"));
  }
  EXPECT_EQ(log.first(), QStringLiteral("* SMTP Login ok"));
  EXPECT_EQ(log.last(), QStringLiteral("* Logout ok"));
  EXPECT_EQ(log.filter(QStringLiteral("SMTP Login")).size(), 1);  // one session for all recipients

  // The standard mail: always, the log in the body, no result word.
  mail.EmailLog = QStringLiteral("c@example.cz");
  mail.EmailSubjectLog = QStringLiteral("Test");
  mail.EmailModeLog = seNo;
  EXPECT_TRUE(mail.SendEmailStandard());
  const QList<QJsonObject> all = server.messages(3);
  ASSERT_EQ(all.size(), 3);
  // The third message is the standard mail, whose subject is used as it stands.
  EXPECT_EQ(TStoringSmtpServer::header(all[2], QStringLiteral("Subject")), QStringLiteral("Test"));
}

TEST(PellVelUtils, LogAttachmentIsNamedByTimeAndRemoved) {
  TStoringSmtpServer server(kScriptDir);
  ASSERT_TRUE(server.running());
  QTemporaryDir dir;
  TPellSendMailObject mail;
  prepare(mail, server.port());
  // With LogFileName set and the attachment kind, the log is written to a file next to it and
  // attached. The attachment's name puts a group of eight digits and a group of six digits between
  // the base name and the extension. The content is CP1250 with CRLF line ends, and the file is
  // deleted after sending, leaving the directory empty.
  mail.LogFileName = dir.filePath(QStringLiteral("Plover.csv"));
  mail.EmailSMS = QStringLiteral("sms@example.cz");
  mail.EmailModeSMS = seError;
  mail.EmailTypeSMS = tlAttachment;
  // SendEmailSMS(false) sends because the mode is seError.
  EXPECT_TRUE(mail.SendEmailSMS(false));
  const QList<QJsonObject> messages = server.messages(1);
  ASSERT_EQ(messages.size(), 1);
  const QJsonArray attachments = messages[0].value(QStringLiteral("attachments")).toArray();
  ASSERT_EQ(attachments.size(), 1);
  const QJsonObject file = attachments[0].toObject();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Plover_\\d{8}_\\d{6}\\.csv$"))
                  .match(file.value(QStringLiteral("filename")).toString())
                  .hasMatch())
      << file.value(QStringLiteral("filename")).toString().toStdString();
  EXPECT_EQ(QByteArray::fromBase64(file.value(QStringLiteral("data")).toString().toLatin1()),
            Cp1250::encode(QStringLiteral("08.03.2024 09:05:01  Řádek 1\r\n08.03.2024 09:05:02  Řádek 2\r\n")));
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(PellVelUtils, FailedSendingStillRemovesTheLogFile) {
  // Every RCPT gets a permanent refusal, so the send reports false.
  TScriptedSmtpServer server({{std::string("RCPT"), std::string("550 5.1.1 Unknown user")}});
  QTemporaryDir dir;
  TPellSendMailObject mail;
  prepare(mail, server.port());
  mail.LogFileName = dir.filePath(QStringLiteral("Plover.csv"));
  EXPECT_FALSE(mail.SendEmailExt(seYes, tlAttachment, QStringLiteral("a@example.cz, b@example.cz"), QString(), true, true));
  // Recipients separated by a comma are also split, and the second is tried after the first was
  // refused. The session still ends with QUIT, and the temporary log file is removed.
  EXPECT_TRUE(server.received("RCPT TO:<b@example.cz>"));
  EXPECT_TRUE(server.received("QUIT"));
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

  // Without a sender, a server or a recipient nothing is sent and no connection made.
  TScriptedSmtpServer idle;
  TPellSendMailObject none;
  prepare(none, idle.port());
  none.EmailFrom.clear();
  EXPECT_FALSE(none.SendEmailExt(seYes, tlBody, QStringLiteral("a@example.cz"), QString(), true, true));
  prepare(none, idle.port());
  none.SMTPHost.clear();
  EXPECT_FALSE(none.SendEmailExt(seYes, tlBody, QStringLiteral("a@example.cz"), QString(), true, true));
  prepare(none, idle.port());
  // A list made only of separators and spaces counts as no recipient.
  EXPECT_FALSE(none.SendEmailExt(seYes, tlBody, QStringLiteral(" ; "), QString(), true, true));
  EXPECT_TRUE(idle.commands().empty());
}

// The server test sends one mail; a refusal comes back as the text to show, with the
// server's answer and the owner's log still fed.
TEST(PellVelUtils, ConnectionTestReturnsWhatFailed) {
  TStoringSmtpServer good(kScriptDir);
  ASSERT_TRUE(good.running());
  TPellSendMailObject mail;
  prepare(mail, good.port());
  mail.SubjectPrefix = QStringLiteral("[Pellane]");
  // An empty string means the test mail went through; its subject is the prefix and a fixed text.
  EXPECT_EQ(mail.TestConnection(QStringLiteral("jan@example.cz")), QString());
  const QList<QJsonObject> messages = good.messages(1);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(TStoringSmtpServer::header(messages[0], QStringLiteral("Subject")), QStringLiteral("[Pellane] Test připojení"));

  TScriptedSmtpServer refusing({{std::string("RCPT"), std::string("550 5.1.1 Unknown user")}});
  prepare(mail, refusing.port());
  QStringList ownerLog;
  mail.OnLog = [&ownerLog](const QString& line) { ownerLog << line; };
  // The returned text names the recipient, the server's reply and the meaning of its enhanced
  // status code. The same reply also reaches OnLog, in the log's own form.
  EXPECT_EQ(mail.TestConnection(QStringLiteral("jan@example.cz")),
            QStringLiteral("Zkušební zprávu se nepodařilo odeslat na jan@example.cz.\n"
                           "SMTP server nepřijal adresáta jan@example.cz (550 5.1.1 Unknown user; Permanent "
                           "Failure: Bad destination mailbox address)."));
  EXPECT_TRUE(ownerLog.contains(QStringLiteral("# MailTo(jan@example.cz) failed: 550 5.1.1 Unknown user / Permanent "
                                               "Failure: Bad destination mailbox address")))
      << ownerLog.join('\n').toStdString();
}

// What the window shows when the server cannot be reached: Czech, the cause named,
// no log prefix; a silent server is given up on after the test's own wait.
TEST(PellVelUtils, ConnectionTestNamesTheCauseOfARealFailure) {
  // TClosedPort gives a port where nothing listens, so the connection is refused.
  const TClosedPort closed;
  quint16 silentPort = 0;
  const int silent = ListenOnLoopback(4, &silentPort);  // takes connections, never answers
  ASSERT_GE(silent, 0);
  // The guard closes the listening socket at scope exit, also when an ASSERT returns early.
  const auto closeSilent = qScopeGuard([silent] { ::close(silent); });
  // This server answers the greeting itself with 554, before any command.
  TScriptedSmtpServer refusing({}, "554 5.3.2 Service unavailable");
  const struct {
    const char* what;
    QString host;
    quint16 port;
    const char* reason;
  } cases[] = {
      {"closed port", QStringLiteral("127.0.0.1"), closed.port(), "Nelze se připojit k SMTP serveru: spojení bylo odmítnuto."},
      {"unknown host", QStringLiteral("smtp.pellane-test.invalid"), 25,
       "Nelze se připojit k SMTP serveru: jméno serveru nelze přeložit na adresu."},
      {"silent server", QStringLiteral("127.0.0.1"), silentPort,
       "Nelze se připojit k SMTP serveru: server neodpověděl v časovém limitu."},
      {"refused greeting", QStringLiteral("127.0.0.1"), refusing.port(),
       "SMTP server odmítl spojení (554 5.3.2 Service unavailable; Permanent Failure: System not accepting network "
       "messages)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPellSendMailObject mail;
    prepare(mail, c.port);
    mail.SMTPHost = c.host;
    // A short timeout keeps the silent-server case brief.
    mail.TestTimeout = 2;
    const QString said = mail.TestConnection(QStringLiteral("a@example.cz"));
    // Every reason follows the same first line, which names the recipient.
    EXPECT_EQ(said, QStringLiteral("Zkušební zprávu se nepodařilo odeslat na a@example.cz.\n") + QString::fromUtf8(c.reason))
        << said.toStdString();
  }
}
