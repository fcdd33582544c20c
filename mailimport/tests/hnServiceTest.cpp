/*
 * Tests the e-mail import service: first its pure rules (message identifiers, attachment filters,
 * description trimming, output folders, the RTF memo and entry tags), then whole imports through a
 * parameterised fixture that runs each case once on an embedded SQLite profile and once on the
 * PostgreSQL test cluster. An import test delivers messages into a folder named for that test on a
 * shared IMAP test server. It then writes Heron.ini with the accounts and runs one ProcessChanges
 * cycle through TTestHeron. Finally it checks the profile rows, the saved files, the server's
 * flags and the memory log. SetUp routes PellDebug to memory only, so logged() sees every line the
 * import wrote since that test began.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QNetworkInterface>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "HeronTestKit.h"
#include "ImapTestServer.h"
#include "PellDebug.h"
#include "PellIMAP.h"
#include <QUrl>
#include "PgTestCluster.h"
#include "PellPgDialect.h"
#include "RawPg.h"
#include "RawSqlite.h"
#include "hnService.h"

using namespace HeronTestKit;

namespace {

// The memory log holds lines separated by CRLF; an empty trailing element after the last separator
// is harmless for counting.
QStringList logLines() { return PellDebug::MemoryLog().split(QStringLiteral("\r\n")); }
// Counts lines, not occurrences: a line that holds the fragment twice adds one, so expectations on
// this count are per logged line.
int logged(const QString& part) {
  int n = 0;
  for (const QString& line : logLines()) n += line.contains(part) ? 1 : 0;
  return n;
}

TEST(HeronRules, IdentifiersNamesAndMemo) {
  const QString sixty(60, QLatin1Char('m'));
  // A value of 60 characters is kept as it is; one more character turns it into "MD5:" plus 32
  // characters, 36 in all, and the same input always gives the same identifier.
  EXPECT_EQ(ThnService::MessageUID(sixty), sixty);
  const QString uid = ThnService::MessageUID(sixty + "x");
  EXPECT_EQ(uid.size(), 36);
  EXPECT_TRUE(uid.startsWith("MD5:"));
  EXPECT_EQ(uid, ThnService::MessageUID(sixty + "x"));

  // Each row holds the allowed extensions, the attachment names as comma text, and the names
  // expected to be kept. The rows show that matching ignores case and the blanks around allowed
  // entries, that a name with no extension or a bare trailing dot is dropped, and that an empty
  // allowed list returns the names untouched, unquoted as given.
  const struct {
    const char* allowed;
    const char* names;
    const char* kept;
  } filters[] = {{"doc,docx,xls,xlsx", "a.PDF,b.DOCX", "\"b.DOCX\""},
                 {" DOC , pdf", "a.pdf,\"c d.doc\",e,f.", "\"a.pdf\",\"c d.doc\""},
                 {"", "a.pdf,b", "a.pdf,b"},
                 {"doc", "", ""}};
  for (const auto& f : filters)
    EXPECT_EQ(ThnService::FilterAttachments(f.allowed, f.names), QString::fromUtf8(f.kept)) << f.names;

  // The four cases show a limit of 50 characters: 60 characters become 50 "n" without the
  // extension, 53 with ".docx" become the 48 "n", 50 stay whole, and 53 with ".longext" are cut to
  // 45 "n" plus ".long".
  const QString longName = QString(55, QLatin1Char('n')) + ".docx";  // 60 characters
  EXPECT_EQ(ThnService::TrimDesc(longName), QString(50, QLatin1Char('n')));
  EXPECT_EQ(ThnService::TrimDesc(QString(48, QLatin1Char('n')) + ".docx"), QString(48, QLatin1Char('n')));
  EXPECT_EQ(ThnService::TrimDesc(QString(45, QLatin1Char('n')) + ".docx"), QString(45, QLatin1Char('n')) + ".docx");
  EXPECT_EQ(ThnService::TrimDesc(QString(45, QLatin1Char('n')) + ".longext"), QString(45, QLatin1Char('n')) + ".long");

  QTemporaryDir root;
  QString folder;
  // The folder is the address's domain under the root. A domain of "../../etc" is reduced to its
  // last part "etc", while ".." alone, a missing root and an empty root are refused.
  EXPECT_TRUE(ThnService::GetOutputFolder(root.path(), "jan@firma.cz", folder));
  EXPECT_EQ(folder, root.filePath("firma.cz"));
  EXPECT_TRUE(ThnService::GetOutputFolder(root.path(), "x@../../etc", folder));
  EXPECT_EQ(folder, root.filePath("etc"));
  EXPECT_FALSE(ThnService::GetOutputFolder(root.path(), "x@..", folder));
  EXPECT_FALSE(ThnService::GetOutputFolder(root.filePath("missing"), "x@a.cz", folder));
  EXPECT_FALSE(ThnService::GetOutputFolder("", "x@a.cz", folder));

  // Outside text cannot open or close RTF groups or control words.
  const QString memo = ThnService::CreateAttachmentMemo("Cena {50} \\par Kč", "a@b.cz", "c@d.cz",
                                                        QDateTime(QDate(2015, 3, 5), QTime(9, 7)));
  // Braces and the backslash are escaped, and "č" becomes the RTF Unicode escape with "?" as its
  // fallback, so "\\par" from the subject stays text.
  EXPECT_TRUE(memo.contains("\\f3 Cena \\{50\\} \\\\par K\\u269?")) << memo.toStdString();
  // The date is written day.month.year and hour:minutes without leading zeros for day, month and
  // hour.
  EXPECT_TRUE(memo.contains("\\b0 5.3.2015 9:07\\b\\f2"));
  EXPECT_TRUE(memo.endsWith("\\par }"));
  EXPECT_EQ(memo.count("\r\n"), 8);
  // Escaped braces are subtracted from both counts, so the check compares only the braces that
  // open and close groups.
  EXPECT_EQ(memo.count(QLatin1Char('{')) - memo.count("\\{"), memo.count(QLatin1Char('}')) - memo.count("\\}"));

  // A subject that looks like the template's placeholders stays what it is.
  const QString tricky = ThnService::CreateAttachmentMemo("<!--Recipient--> a <!--Time-->", "a@b.cz", "c@d.cz", QDateTime());
  EXPECT_TRUE(tricky.contains("\\f3 <!--Recipient--> a <!--Time--> \\f2")) << tricky.toStdString();
  // The recipient's placeholder in the template is still filled with the real recipient, although
  // the subject held the same placeholder text.
  EXPECT_TRUE(tricky.contains("\\cf2\\ul c@d.cz\\cf0")) << tricky.toStdString();
  // Doubled quotes inside a quoted name are read as one quote for the extension test and written
  // back doubled.
  EXPECT_EQ(ThnService::FilterAttachments("doc", "\"rekl \"\"ano\"\".doc\",x.pdf"), "\"rekl \"\"ano\"\".doc\"");

  // An entry found for several addresses is listed once, with the tag of its first finding.
  QString entries;
  // The entries string accumulates over calls, with records joined by CRLF; each new record gets
  // the number passed with its call as its tag.
  ThnService::AddEntryTags("\"ID=61\",\"CPCX=7\",\"CX=1\"", 1, entries);
  ThnService::AddEntryTags("\"ID=61\",\"CPCX=7\",\"CX=1\"\r\n\"ID=62\",\"CPCX=7\",\"CX=2\"", 2, entries);
  EXPECT_EQ(entries, "\"ID=61\",\"CPCX=7\",\"CX=1\",\"Tag=1\"\r\n\"ID=62\",\"CPCX=7\",\"CX=2\",\"Tag=2\"");
}

// A profile of site 7 with a firm (CX 100), a person (CX 200), an entry of kind 64
// and one that must not be synchronised; dovecot with TLS; Heron.ini beside them.
// The parameter: the profile on the test program's PostgreSQL cluster, else embedded.
class HeronImportTest : public ::testing::TestWithParam<bool> {
 protected:
  // One server serves the whole suite, so every test delivers into a folder name of its own to
  // keep its messages apart.
  static void SetUpTestSuite() { server = new TImapTestServer(true); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server->running()) << server->log().toStdString();
    // For PostgreSQL, the cluster's databases are dropped, so each test starts from an empty
    // profile like the embedded one does.
    PrivateMachine(root.path());
    if (GetParam()) {
      TPgTestCluster& cluster = TPgTestCluster::Instance();
      ASSERT_TRUE(cluster.Ok()) << cluster.Error().toStdString();
      cluster.WriteSettings();
      ASSERT_TRUE(cluster.DropDatabases());
    }
    // Clearing the log targets first drops whatever an earlier test left, so the memory log starts
    // empty for this test.
    PellDebug::SetLogTargets(0);
    PellDebug::SetLogTargets(PellDebug::ltMemory, root.path(), QStringLiteral("Heron"));
    profile = MakeProfile(ProfilePath(), 7);
    ASSERT_TRUE(profile);
    ASSERT_TRUE(AddAddress(*profile, 1, 61, 7, 100, "Info@Firma.cz"));               // category NULL
    ASSERT_TRUE(AddAddress(*profile, 2, 62, 7, 200, "petr@osoba.cz", "Práce"));
    ASSERT_TRUE(AddAddress(*profile, 3, 64, 7, 300, "jine@firma.cz", "Práce"));
    ASSERT_TRUE(AddAddress(*profile, 4, 61, 7, 400, "skryty@firma.cz", "NESYNCHRONIZOVAT"));
    ASSERT_TRUE(AddAddress(*profile, 5, 61, 7, 500, "a_b@firma.cz"));
    QDir(root.path()).mkpath("prilohy");
  }
  void TearDown() override {
    // RunImport resets heron only when it gets to its end, so an assertion failing inside it
    // leaves a running service for this to stop.
    if (heron) heron->Stop();
    PellDebug::SetLogTargets(0);
  }
  // Runs one import with the accounts (all accounts of this server).
  void RunImport(const QStringList& accounts) {
    // The settings file is rewritten on every run, and the extra keys are written after it, so
    // they override what WriteSettings put into the Heron section.
    ASSERT_TRUE(WriteSettings(iniFile(), ConnectionString(), accounts, root.filePath("prilohy")));
    // The storage is a member because the service holds a pointer to it and must not outlive it.
    storage = std::make_unique<TPlStorageIni>(iniFile(), true);
    for (const auto& [key, value] : extra) ASSERT_TRUE(storage->WriteString(key, value, "Heron"));
    heron = std::make_shared<TTestHeron>(storage.get(), nullptr, TPlMessageRouter());
    // The server's certificate is trusted for this run, so the TLS account can verify the test
    // server.
    heron->SetTrustFile(server->CertFile());
    heron->Start();
    // One cycle of change processing is the whole import; stopping and resetting afterwards lets a
    // second RunImport build a fresh service.
    ASSERT_TRUE(heron->ProcessChanges());
    heron->Stop();
    heron.reset();
  }
  QString iniFile() const { return root.filePath("home/Heron.ini"); }
  QString ProfilePath() const {
    return GetParam() ? QStringLiteral("PIPE://Pellane@test\\POSTA") : root.filePath("data/POSTA");
  }
  QString ConnectionString() const { return GetParam() ? ProfilePath() : "DIRECT://" + ProfilePath(); }
  QList<QVariantMap> Emails() {
    return Rows(*profile, "SELECT \"CPCEM\", \"CEM\", \"SUBJECT\", \"FROM\", \"TO\", \"HAS_ATTACH\", \"BODY\", \"BODYTYPE\", "
                          "\"UID\", \"ENTRYID\", \"CREATOR\", \"SITE\", \"COUNTER\" FROM \"EMAIL\" ORDER BY \"CEM\"");
  }
  // Each query opens its own client, and the result is true only when login, selection and the
  // fetch all succeed and the message is seen.
  bool seen(quint32 number, const QString& folder) {
    auto client = server->client();
    bool s = false;
    return client->Login() && PellIMAP::ImapSelectFolder(client.get(), folder) &&
           PellIMAP::ImapGetSeen(client.get(), number, s) && s;
  }
  // Returns an empty list when login or selection fails.
  QStringList flags(quint32 number, const QString& folder) {
    auto client = server->client();
    QStringList f;
    if (client->Login() && PellIMAP::ImapSelectFolder(client.get(), folder)) client->FetchFlags(number, f);
    return f;
  }

  static TImapTestServer* server;
  QList<QPair<QString, QString>> extra;  // further keys of the Heron section
  QTemporaryDir root;
  std::unique_ptr<TDBEngine> profile;
  std::unique_ptr<TPlStorageIni> storage;
  std::shared_ptr<TTestHeron> heron;
};
TImapTestServer* HeronImportTest::server = nullptr;

TEST_P(HeronImportTest, MailOfKnownAddressesBecomesRowsOverPlainAndTls) {
  // The process id and the fixture's address make the folder name unique across runs and tests
  // sharing the server.
  const QString inbox = "Import " + QString::number(getpid()) + QString::number(qintptr(this));
  // A folder name with Czech letters makes the TLS account go through the modified UTF-7 mailbox
  // encoding.
  const QString czech = "Přijaté " + QString::number(qintptr(this));
  // 1: plain text from the firm (address in another case), unread.
  ASSERT_TRUE(server->deliver(TestMail::Plain("Firma <info@firma.cz>", "nekdo@jinde.cz", "Nabídka", "Dobrý den", "<m1@x>"),
                              false, inbox));
  // 2: to the person and the firm, alternative text and attachments, one hostile name.
  ASSERT_TRUE(server->deliver(TestMail::Mixed("cizi@jinde.cz", "Petr <PETR@osoba.cz>, info@firma.cz",
                                              "=?UTF-8?B?xb3DoWRvc3Qge2N9?=",
                                              {{"a.PDF", "pdf"}, {"b.DOCX", "docx"}, {"../../zlo.doc", "doc"}}, "<m2@x>"),
                              true, inbox));
  // 3, 4, 5: unmatched: a pattern address, one not to be synchronised, a near miss of "a_b".
  ASSERT_TRUE(server->deliver(TestMail::Plain("%", "%@%", "Vzor", "x"), false, inbox));
  ASSERT_TRUE(server->deliver(TestMail::Plain("skryty@firma.cz", "x@y.cz", "Skrytý", "x"), false, inbox));
  ASSERT_TRUE(server->deliver(TestMail::Plain("axb@firma.cz", "x@y.cz", "Skoro", "x"), false, inbox));
  // 6: only an entry of kind 64: the row without a link.
  ASSERT_TRUE(server->deliver(TestMail::Plain("jine@firma.cz", "x@y.cz", "Jiné", "x"), false, inbox));
  // 7: broken MIME with a huge header, still from the firm; 8: after it, a normal one.
  ASSERT_TRUE(server->deliver("From: info@firma.cz\r\nSubject: " + QByteArray(200000, 'S') +
                                  "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"never\"\r\n\r\n"
                                  "--wrong\r\nContent-Type: text/plain\r\n\r\n\x01\x02garbage",
                              false, inbox));
  ASSERT_TRUE(server->deliver(TestMail::Plain("info@firma.cz", "x@y.cz", "Poslední", "konec"), false, inbox));
  // Over TLS, a Czech folder name: from the person.
  ASSERT_TRUE(server->deliver(TestMail::Plain("petr@osoba.cz", "x@y.cz", "=?UTF-8?Q?=C4=8Cesk=C3=A1_slo=C5=BEka?=", "text"),
                              false, czech));

  // Each account is given its folder list as quoted comma text.
  RunImport({Account(server->plainPort(), false, "\"" + inbox + "\""),
             Account(server->tlsPort(), true, "\"" + czech + "\"")});

  const QList<QVariantMap> emails = Emails();
  QStringList subjects;
  for (const QVariantMap& e : emails) subjects << e.value("SUBJECT").toString().left(20);
  // Six rows are expected: messages 1, 2, 6, 7, 8 and the TLS one. Messages 3, 4 and 5 match no
  // address, and message 7 still imports despite its broken MIME.
  ASSERT_EQ(subjects, QStringList({"Nabídka", "Žádost {c}", "Jiné", QString(20, 'S'), "Poslední", "Česká složka"}))
      << PellDebug::MemoryLog().left(4000).toStdString();
  const QVariantMap first = emails[0];
  EXPECT_EQ(first.value("CPCEM").toInt(), 7);
  EXPECT_EQ(first.value("FROM").toString(), "info@firma.cz");
  EXPECT_EQ(first.value("BODY").toByteArray().trimmed(), QString("Dobrý den").toUtf8());
  EXPECT_EQ(first.value("BODYTYPE").toInt(), 0);
  EXPECT_EQ(first.value("UID").toString(), "<m1@x>");
  EXPECT_EQ(first.value("ENTRYID").toString(), "<m1@x>");
  EXPECT_EQ(first.value("CREATOR").toString(), "ADMIN");
  EXPECT_EQ(first.value("COUNTER").toInt(), 1);
  EXPECT_FALSE(first.value("HAS_ATTACH").toBool());
  const QVariantMap second = emails[1];
  // Recipients are stored as written in the header, case included, joined by commas, without
  // display names.
  EXPECT_EQ(second.value("TO").toString(), "PETR@osoba.cz,info@firma.cz");
  EXPECT_TRUE(second.value("HAS_ATTACH").toBool());
  EXPECT_EQ(second.value("BODYTYPE").toInt(), 1);
  EXPECT_EQ(QString::fromUtf8(second.value("BODY").toByteArray()).trimmed(), "<p>Tělo zprávy</p>");
  // The 200000-character subject of message 7 is stored cut to 255 characters.
  EXPECT_EQ(emails[3].value("SUBJECT").toString().size(), 255);

  // Links: the firm as sender of 1, the person and the firm as recipients of 2, ...
  const QList<QVariantMap> links = Rows(*profile, "SELECT \"ID\", \"CPCX\", \"CX\", \"CPCY\", \"CY\", \"PRIORITA\", \"SECTION\" "
                                                  "FROM \"LINK\" ORDER BY \"CY\", \"CX\"");
  QStringList linkText;
  for (const QVariantMap& l : links)
    linkText << QString("%1:%2/%3->%4/%5 p%6").arg(l["ID"].toInt()).arg(l["CPCX"].toInt()).arg(l["CX"].toInt())
                    .arg(l["CPCY"].toInt()).arg(l["CY"].toInt()).arg(l["PRIORITA"].toInt());
  // The CEM numbers are read from the rows so the expected link text does not depend on how
  // numbering started. The third row, message 6, gets no link.
  const int c1 = emails[0]["CEM"].toInt(), c2 = emails[1]["CEM"].toInt(), c4 = emails[3]["CEM"].toInt(),
            c5 = emails[4]["CEM"].toInt(), c6 = emails[5]["CEM"].toInt();
  // Each item reads ID:CPCX/CX->CPCY/CY and then the priority. The sender of a message gets
  // priority 1 and its recipients priority 2, and the firm's entries use 26 and the person's 27.
  EXPECT_EQ(linkText, QStringList({QString("26:7/100->7/%1 p1").arg(c1), QString("26:7/100->7/%1 p2").arg(c2),
                                   QString("27:7/200->7/%1 p2").arg(c2), QString("26:7/100->7/%1 p1").arg(c4),
                                   QString("26:7/100->7/%1 p1").arg(c5), QString("27:7/200->7/%1 p1").arg(c6)}));
  EXPECT_GE(logged("Invalid params"), 1);
  // SECTION must be present and empty, not NULL.
  EXPECT_TRUE(links[0]["SECTION"].isValid() && links[0]["SECTION"].toString().isEmpty());

  // Attachments: the allowed ones, as bare names inside the sender's domain folder.
  const QString folder = root.filePath("prilohy/jinde.cz");
  // "a.PDF" is not among the allowed extensions, and the hostile "../../zlo.doc" is saved as the
  // bare "zlo.doc" inside the folder of the sender's domain, jinde.cz.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList({"b.DOCX", "zlo.doc"}));
  const QList<QVariantMap> docs =
      Rows(*profile, "SELECT \"ID\", \"CX\", \"DESC\", \"PATH\", \"CATEGORY\", \"MEMO\" FROM \"DOCUMENT\" ORDER BY \"CX\", \"DESC\"");
  // Two files for two matched entries (the firm, CX 100, and the person, CX 200) give four
  // document rows, sorted by CX and then by name.
  ASSERT_EQ(docs.size(), 4);
  EXPECT_EQ(docs[0]["ID"].toInt(), 51);
  EXPECT_EQ(docs[0]["DESC"].toString(), "b.DOCX");
  EXPECT_EQ(docs[0]["PATH"].toString(), folder + "/b.DOCX");
  EXPECT_EQ(docs[0]["CATEGORY"].toString(), "Příloha");
  // The decoded subject "Žádost {c}" appears in the memo with RTF Unicode escapes and escaped
  // braces.
  EXPECT_TRUE(docs[0]["MEMO"].toString().contains("\\u381?\\u225?dost \\{c\\}"))
      << docs[0]["MEMO"].toString().toStdString();
  EXPECT_EQ(docs[2]["ID"].toInt(), 52);
  EXPECT_EQ(docs[3]["PATH"].toString(), folder + "/zlo.doc");

  // The server: unread stays unread, read stays read, the unmatched ones are flagged.
  EXPECT_FALSE(seen(1, inbox));
  EXPECT_TRUE(seen(2, inbox));
  for (quint32 n : {3u, 4u, 5u}) EXPECT_TRUE(flags(n, inbox).contains("\\Flagged")) << n;
  EXPECT_FALSE(flags(1, inbox).contains("\\Flagged"));
  EXPECT_FALSE(seen(1, czech));
  // Three such lines are expected, as many as the unmatched messages 3, 4 and 5.
  EXPECT_EQ(logged("[?] ThnService.ImportEmail"), 3);

  // A second run imports nothing again and saves no second copy of an attachment.
  RunImport({Account(server->plainPort(), false, "\"" + inbox + "\""),
             Account(server->tlsPort(), true, "\"" + czech + "\"")});
  // The second run over the same folders must leave six rows and two files, so already imported
  // messages are recognised and not stored again.
  EXPECT_EQ(Emails().size(), 6);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
}

TEST_P(HeronImportTest, DuplicatesNumbersAndFailures) {
  const QString box = "Dup " + QString::number(qintptr(this));
  // Builds an RFC 822 date the given number of seconds after a fixed time, so messages can be
  // placed a set distance apart.
  const auto at = [](int seconds) {
    return QDateTime(QDate(2015, 3, 5), QTime(9, 0)).addSecs(seconds).toString("ddd, dd MMM yyyy hh:mm:ss +0000");
  };
  // The first three share sender and subject and have no Message-ID. The expected bodies show that
  // 59 seconds apart counts as the same message and 61 seconds does not.
  ASSERT_TRUE(server->deliver(TestMail::Plain("info@firma.cz", "x@y.cz", "Stejný", "1", "", at(0)), false, box));
  ASSERT_TRUE(server->deliver(TestMail::Plain("info@firma.cz", "x@y.cz", "Stejný", "2", "", at(59)), false, box));
  ASSERT_TRUE(server->deliver(TestMail::Plain("info@firma.cz", "x@y.cz", "Stejný", "3", "", at(61)), false, box));
  // These two share a subject 10 seconds apart but have different Message-IDs, and both are
  // expected to be kept.
  ASSERT_TRUE(server->deliver(TestMail::Plain("info@firma.cz", "x@y.cz", "Jiný", "4", "<a@x>", at(0)), false, box));
  ASSERT_TRUE(server->deliver(TestMail::Plain("info@firma.cz", "x@y.cz", "Jiný", "5", "<b@x>", at(10)), false, box));
  // LASTCEM points at a number already used by the site.
  ASSERT_TRUE(Exec(*profile, "INSERT INTO \"EMAIL\" (\"CPCEM\", \"CEM\", \"SUBJECT\") VALUES (7, 1, 'old'), (7, 40, 'old')"));
  ASSERT_TRUE(Exec(*profile, "UPDATE \"SITESET\" SET \"LASTCEM\" = 0"));

  // The account logs in wrongly first: that account fails, the next one still runs.
  QString wrong = Account(server->plainPort(), false, box);
  // Only the user name changes, so this account fails at login while the next one, on the same
  // server, still imports.
  wrong.replace("\"UserName=jan\"", "\"UserName=nikdo\"");
  RunImport({wrong, Account(server->plainPort(), false, "\"" + box + "\",Neexistuje")});
  EXPECT_EQ(logged("Imap.Login failed"), 1);
  // The failed login must not put the password setting into the log.
  EXPECT_FALSE(PellDebug::MemoryLog().contains("Password="));
  // The second account lists a folder that does not exist. It is logged once, and the existing
  // folder before it is still imported.
  EXPECT_EQ(logged("Invalid folder"), 1);

  QStringList bodies;
  QList<int> numbers;
  for (const QVariantMap& e : Emails())
    if (e["SUBJECT"].toString() != "old") {
      bodies << QString::fromUtf8(e["BODY"].toByteArray()).trimmed();
      numbers << e["CEM"].toInt();
    }
  EXPECT_EQ(bodies, QStringList({"1", "3", "4", "5"}));
  EXPECT_EQ(numbers, QList<int>({140, 141, 142, 143}));
  EXPECT_EQ(Rows(*profile, "SELECT \"LASTCEM\" FROM \"SITESET\"").value(0).value("LASTCEM").toInt(), 143);
}

// A login without TLS to another machine (a plain test server also on an address of
// this machine that is not a loopback one) is warned of once per account and run,
// naming the setting; a login to localhost is not.
TEST_P(HeronImportTest, PlainLoginToAnotherMachineIsWarnedOfOnce) {
  QString address;
  // Keeps the last IPv4 address that is neither loopback nor link-local, so the server can be
  // reached as another machine would be.
  for (const QHostAddress& a : QNetworkInterface::allAddresses())
    if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && !a.isLinkLocal()) address = a.toString();
  if (address.isEmpty()) GTEST_SKIP() << "no address of this machine but the loopback";
  TImapTestServer plain(false, address);
  ASSERT_TRUE(plain.running()) << plain.log().toStdString();
  const QString box = "Plain " + QString::number(qintptr(this));
  ASSERT_TRUE(plain.deliver(TestMail::Plain("info@firma.cz", "x@y.cz", "Přes síť", "1"), false, box));
  QString remote = Account(plain.plainPort(), false, "\"" + box + "\"");
  remote.replace("\"TargetHost=localhost\"", "\"TargetHost=" + address + "\"");
  // The remote account is given twice with the same settings, followed by a localhost account on
  // the same server. Exactly one warning line is expected, and none naming localhost.
  RunImport({remote, remote, Account(plain.plainPort(), false, "\"" + box + "\"")});
  EXPECT_EQ(logged("Imap.Login failed"), 0) << PellDebug::MemoryLog().left(4000).toStdString();
  EXPECT_EQ(logged("účet jan na serveru " + address + " se spojuje bez šifrování"), 1)
      << PellDebug::MemoryLog().left(4000).toStdString();
  EXPECT_EQ(logged("Šifrování zapíná nastavení AutoTLS"), 1);
  EXPECT_EQ(logged("na serveru localhost"), 0);
}

TEST_P(HeronImportTest, AFailedInsertRollsBackItsNumber) {
  PrivateMachine(root.path());
  // No accounts and no attachment folder: the service is started only so that CreateLinks can be
  // called directly.
  ASSERT_TRUE(WriteSettings(iniFile(), ConnectionString(), {}, QString()));
  storage = std::make_unique<TPlStorageIni>(iniFile(), true);
  heron = std::make_shared<TTestHeron>(storage.get(), nullptr, TPlMessageRouter());
  heron->Start();
  const int before = Rows(*profile, "SELECT \"LASTCL\" FROM \"SITESET\"").value(0).value("LASTCL").toInt();
  // The link's insert fails on a unique index; its number is given back, and the
  // failure is the caller's (a message is stored whole or not at all).
  ASSERT_TRUE(Exec(*profile, "CREATE UNIQUE INDEX \"iTEST\" ON \"LINK\" (\"CPCY\")"));
  ASSERT_TRUE(Exec(*profile, "INSERT INTO \"LINK\" (\"ID\", \"CPCL\", \"CL\", \"CPCY\") VALUES (25, 7, 999, 9)"));
  EXPECT_FALSE(heron->CreateLinks("ADMIN", 9, 1, "\"ID=61\",\"CPCX=7\",\"CX=100\",\"Tag=1\""));
  // LASTCL is back at its value before the call, so the number drawn for the failed insert was
  // returned.
  EXPECT_EQ(Rows(*profile, "SELECT \"LASTCL\" FROM \"SITESET\"").value(0).value("LASTCL").toInt(), before);
  EXPECT_EQ(Rows(*profile, "SELECT COUNT(*) AS N FROM \"LINK\"").value(0).value("N").toInt(), 1);
  // A call with 0 in that argument is refused, and "Invalid ID" is logged once.
  EXPECT_FALSE(heron->CreateLinks("ADMIN", 0, 1, "\"ID=61\",\"CPCX=7\",\"CX=100\""));
  EXPECT_EQ(logged("Invalid ID"), 1);
}

// The address lookup is one search of the case-insensitive index of TELEFON on
// both engines, so its cost does not grow with the e-mail contacts; it ignores
// case but not accents, as the collation does.
TEST_P(HeronImportTest, AddressLookupSearchesTheCaseInsensitiveIndex) {
  // An address with accents shows that the lookup ignores case but keeps the accents.
  ASSERT_TRUE(AddAddress(*profile, 6, 62, 7, 600, "Jiří.Čermák@firma.cz"));
  // Contacts enough, with the table's statistics, for the server to weigh a scan against an index.
  const char* fill =
      "INSERT INTO \"CONNECT\" (\"ID\", \"CPCS\", \"CS\", \"CPCX\", \"CX\", \"SPOJTYP\", \"TYP\", \"TELEFON\") "
      "SELECT 61 + i % 2, 7, 100 + i, 7, 1000 + i, 1, 1, 'kontakt' || i || '@firma' || (i % 50) || '.cz' FROM %1";
  const QString sql = ThnService::AddressEntriesSQL();
  const QByteArray address = "KONTAKT77@Firma27.CZ";
  QStringList plan;
  if (GetParam()) {
    PGconn* db = PQconnectdb(TPgTestCluster::Instance().ConnectionInfo("POSTA").constData());
    const auto close = qScopeGuard([db] { PQfinish(db); });
    ASSERT_EQ(PQstatus(db), CONNECTION_OK) << PQerrorMessage(db);
    ASSERT_TRUE(RawPg::Exec(db, QString::fromLatin1(fill).arg("generate_series(1, 5000) AS i").toUtf8().constData()));
    // ANALYZE gives the planner the table's statistics, so the plan shows a real choice between
    // scanning the table and using the index.
    ASSERT_TRUE(RawPg::Exec(db, "ANALYZE \"CONNECT\""));
    // The statement is translated into each engine's dialect, so the plan checked is the one the
    // service runs, with the address bound as its one parameter.
    const QByteArray text = "EXPLAIN " + TPgDialect::Instance().Translate(sql).Text.toUtf8();
    const char* value = address.constData();
    PGresult* r = PQexecParams(db, text.constData(), 1, nullptr, &value, nullptr, nullptr, 0);
    for (int i = 0; i < PQntuples(r); ++i) plan << QString::fromUtf8(PQgetvalue(r, i, 0));
    PQclear(r);
  } else {
    sqlite3* db = RawSqlite::OpenProfile(root.filePath("data/POSTA/profile.db"));
    const auto close = qScopeGuard([db] { sqlite3_close(db); });
    const QString rows = QString::fromLatin1(fill).arg(
        "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) SELECT i FROM n)");
    ASSERT_EQ(sqlite3_exec(db, rows.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    RawSqlite::TStatement explain(db, ("EXPLAIN QUERY PLAN " + TSqliteDialect::Instance().Translate(sql).Text).toUtf8().constData());
    explain.text(1, QString::fromLatin1(address));
    while (explain.step()) plan << explain.columnText(3);
  }
  const QString shown = plan.join('\n');
  EXPECT_TRUE(shown.contains("iTELEFON_CI")) << shown.toStdString();
  // "Seq Scan" is PostgreSQL's full table scan and "SCAN CONNECT" SQLite's, so neither may appear.
  EXPECT_FALSE(shown.contains("Seq Scan") || shown.contains("SCAN CONNECT")) << shown.toStdString();

  ASSERT_TRUE(WriteSettings(iniFile(), ConnectionString(), {}, QString()));
  storage = std::make_unique<TPlStorageIni>(iniFile(), true);
  heron = std::make_shared<TTestHeron>(storage.get(), nullptr, TPlMessageRouter());
  heron->Start();
  QString records;
  EXPECT_TRUE(heron->FindAddressEntries(QString::fromLatin1(address), records));
  // The upper-case query finds the lower-case contact for i = 77.
  EXPECT_EQ(records, "\"ID=62\",\"CPCX=7\",\"CX=1077\"");
  EXPECT_TRUE(heron->FindAddressEntries("JIŘÍ.ČERMÁK@FIRMA.CZ", records));
  EXPECT_EQ(records, "\"ID=62\",\"CPCX=7\",\"CX=600\"");
  // Without the accents, the address does not match the stored one.
  EXPECT_FALSE(heron->FindAddressEntries("jiri.cermak@firma.cz", records));
}

// Hostile sizes: a message over MaxMessageSize is never fetched, one whose header
// block is over MaxHeaderSize never parsed; both are marked and left alone later.
// Every other message is parsed once.
TEST_P(HeronImportTest, LargeMessagesAndHugeHeadersAreSkippedOnceAndEachMessageParsedOnce) {
  const QString box = "Velke " + QString::number(GetParam()) + QString::number(qintptr(this));
  // A 20000-character body exceeds the MaxMessageSize of 16000 set below.
  ASSERT_TRUE(server->deliver(TestMail::Plain("info@firma.cz", "x@y.cz", "Velká", QString(20000, 'x'), "<v@x>"), false, box));
  QByteArray pad;
  // Sixty header lines of about 109 bytes each make a header block over 6000 bytes, above the
  // MaxHeaderSize of 4000.
  for (int i = 0; i < 60; ++i) pad += "X-Pad: " + QByteArray(100, 'p') + "\r\n";
  ASSERT_TRUE(server->deliver("From: info@firma.cz\r\nSubject: Hlavička\r\n" + pad + "\r\nkrátké\r\n", false, box));
  ASSERT_TRUE(server->deliver(TestMail::Plain("info@firma.cz", "x@y.cz", "Malá", "text", "<m@x>"), false, box));
  ASSERT_TRUE(server->deliver(TestMail::Plain("cizi@jinde.cz", "x@y.cz", "Cizí", "text", "<c@x>"), false, box));
  // A small message header, and a part with a hundred short header lines.
  QByteArray lines;
  for (int i = 0; i < 100; ++i) lines += "X-A: 1\r\n";
  ASSERT_TRUE(server->deliver("From: info@firma.cz\r\nTo: x@y.cz\r\nSubject: Části\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n" +
                                  lines + "\r\ntext\r\n--B--\r\n",
                              false, box));
  // Both limits are written into the Heron section by RunImport, overriding the defaults.
  extra = {{"MaxMessageSize", "16000"}, {"MaxHeaderSize", "4000"}};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const qint64 parsed = PellIMAP::TImapMessage::ParseCount();
    RunImport({Account(server->plainPort(), false, "\"" + box + "\"")});
    // Holds in both runs: only messages 3 and 4 are parsed each time, never the three skipped
    // ones.
    EXPECT_EQ(PellIMAP::TImapMessage::ParseCount() - parsed, 2);  // the small one and the unmatched one
    QStringList subjects;
    for (const QVariantMap& e : Emails()) subjects << e["SUBJECT"].toString();
    EXPECT_EQ(subjects, QStringList({"Malá"}));
    // Said once, in the run that met them.
    EXPECT_EQ(logged("Message too large"), 1) << PellDebug::MemoryLog().toStdString();
    EXPECT_EQ(logged("Message header too large"), 2);
  }
  for (quint32 n : {1u, 2u, 5u}) {
    // The skipped messages carry the service's keyword and are flagged, and the message of normal
    // size has no keyword.
    EXPECT_TRUE(flags(n, box).contains(ThnService::SkippedKeyword())) << n;
    EXPECT_TRUE(flags(n, box).contains("\\Flagged")) << n;
  }
  EXPECT_FALSE(flags(3, box).contains(ThnService::SkippedKeyword()));
}

// Attachment names from outside: control and bidirectional characters, leading dots,
// double quotes, overlong names and names met twice are all saved under safe names,
// each with its document rows.
TEST_P(HeronImportTest, HostileAttachmentNamesAreSavedUnderSafeNames) {
  const QString box = "Nazvy " + QString::number(GetParam()) + QString::number(qintptr(this));
  const QStringList names = {"a\r\nb\x1b\x07\x7f\tc.doc", ".skryty.doc", QString("zprava") + QChar(0x202E) + "xcod.doc",
                             "rekl \"ano\".doc", QString(300, 'n') + ".doc", "dvakrat.doc", "dvakrat.doc"};
  QByteArray m = "From: info@firma.cz\r\nTo: x@y.cz\r\nSubject: Přílohy\r\nMessage-ID: <p@x>\r\n"
                 "Date: Thu, 05 Mar 2015 09:07:30 +0100\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=\"MIX\"\r\n\r\n"
                 "--MIX\r\nContent-Type: text/plain; charset=utf-8\r\n\r\ntext\r\n";
  // Each name is sent as an RFC 2231 UTF-8 filename, and the part's content is the name's own
  // bytes, so a saved file shows which attachment it came from.
  for (const QString& name : names)
    m += "--MIX\r\nContent-Type: application/msword\r\nContent-Disposition: attachment;\r\n filename*=UTF-8''" +
         QUrl::toPercentEncoding(name) + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + name.toUtf8().toBase64() + "\r\n";
  m += "--MIX--\r\n";
  ASSERT_TRUE(server->deliver(m, false, box));
  RunImport({Account(server->plainPort(), false, "\"" + box + "\"")});

  const QString folder = root.filePath("prilohy/firma.cz");
  // The long name is cut so that its whole path fits DOCUMENT.PATH (255 characters).
  const int room = 255 - int(folder.size()) - 1;
  // The control characters go ("abc.doc"), as do the leading dot and the bidirectional mark. The
  // quotes stay, and the second "dvakrat.doc" gets " (2)" before its extension.
  QStringList expected = {QString(room - 4, 'n') + ".doc", "abc.doc", "dvakrat (2).doc", "dvakrat.doc", "rekl \"ano\".doc",
                          "skryty.doc", "zpravaxcod.doc"};
  std::sort(expected.begin(), expected.end());
  QStringList files = QDir(folder).entryList(QDir::Files);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, expected) << PellDebug::MemoryLog().toStdString();
  QStringList paths;
  for (const QVariantMap& d : Rows(*profile, "SELECT \"PATH\" FROM \"DOCUMENT\""))
    paths << QFileInfo(d["PATH"].toString()).fileName();
  std::sort(paths.begin(), paths.end());
  // Each saved file has a document row pointing at it under the same name.
  EXPECT_EQ(paths, expected);
  QFile first(folder + "/dvakrat.doc"), second(folder + "/dvakrat (2).doc");
  ASSERT_TRUE(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
  // The plain name holds the first attachment of that name, and the later one takes the numbered
  // name.
  EXPECT_EQ(first.readAll(), "dvakrat.doc");
  EXPECT_EQ(Emails().size(), 1);
  EXPECT_TRUE(Emails().value(0)["HAS_ATTACH"].toBool());
}

// Runs every fixture test twice, named for the engine: false is the embedded SQLite profile, true
// the PostgreSQL cluster.
INSTANTIATE_TEST_SUITE_P(Engines, HeronImportTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "PostgreSQL" : "SQLite"; });

}  // namespace
