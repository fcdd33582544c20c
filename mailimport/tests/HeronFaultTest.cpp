// Heron under real faults: killed (kill -9, through its fault hook) at each step of
// storing a message, two Herons on one profile and mailbox, and a second Heron on the
// same settings. Real Heron processes, a real dovecot, real profiles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include "Cp1250.h"
#include "HeronTestKit.h"
#include "ImapTestServer.h"
#include "PgTestCluster.h"
#include "TestTmpfs.h"

using namespace HeronTestKit;

namespace {

// Polls Condition until it holds or a minute has passed.
template <typename F>
bool waitFor(F condition) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > 90000) return false;
    QThread::msleep(20);
  }
  return true;
}

// One Heron home: Heron.ini, its log folder and an attachment folder.
struct THome {
  QTemporaryDir dir;
  QString ini() const { return dir.filePath("home/Heron.ini"); }
  QString attachments() const { return dir.filePath("prilohy"); }
  QString logFile() const { return dir.filePath("docs/Pellane/Import e-mailů z IMAP serveru/Heron.txt"); }
  QString log() const {
    QFile f(logFile());
    return f.open(QIODevice::ReadOnly) ? Cp1250::decode(f.readAll()) : QString();
  }
  int runsLogged() const { return int(log().count("ThnService.ProcessChanges(")); }
  THome() {
    for (const char* sub : {"home", "docs", "prilohy"}) QDir(dir.path()).mkpath(sub);
  }
  bool write(const QString& profile, const QString& account, bool attachments = true) {
    if (!WriteSettings(ini(), profile, {account}, attachments ? this->attachments() : QString())) return false;
    TPlStorageIni storage(ini(), true);
    return storage.WriteInteger("StartupDelay", 0, "Heron");
  }
  // A Heron process of this home (not started); OtherHome: under another HOME.
  std::unique_ptr<QProcess> heron(const QString& killAt = {}, const QString& otherHome = {}) const {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    if (!otherHome.isEmpty()) e.insert("HOME", otherHome);
    e.insert("PELLANE_HOME", dir.filePath("home"));
    e.insert("PELLANE_PUBLICDOCUMENTS", dir.filePath("docs"));
    if (!killAt.isEmpty()) e.insert("PELLANE_HERON_KILL_AT", killAt);
    p->setProcessEnvironment(e);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->setProgram(QStringLiteral(PELL_BUILD_DIR "/bin/Heron"));
    return p;
  }
};

class HeronFaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new TImapTestServer(false); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server->running()) << server->log().toStdString();
    PrivateMachine(root.path());
  }
  // A profile of site 7 with a firm and a person, in Folder (embedded) or on the
  // test program's PostgreSQL cluster.
  std::unique_ptr<TDBEngine> profile(const QString& path) {
    auto p = MakeProfile(path, 7);
    if (p && (!AddAddress(*p, 1, 61, 7, 100, "info@firma.cz") || !AddAddress(*p, 2, 62, 7, 200, "petr@osoba.cz")))
      return nullptr;
    return p;
  }
  // Runs Heron of Home until it has finished one run, then stops it.
  void runOnce(const THome& home) {
    const int before = home.runsLogged();
    auto p = home.heron();
    p->start();
    ASSERT_TRUE(p->waitForStarted(60000));
    ASSERT_TRUE(waitFor([&] { return home.runsLogged() > before || p->state() != QProcess::Running; }))
        << home.log().toStdString();
    p->terminate();
    ASSERT_TRUE(p->waitForFinished(60000));
    ASSERT_EQ(p->exitCode(), 0) << p->readAll().toStdString();
  }
  static int count(TDBEngine& db, const QString& sql) { return Rows(db, sql).value(0).value("N").toInt(); }

  static TImapTestServer* server;
  QTemporaryDir root;
};
TImapTestServer* HeronFaultTest::server = nullptr;

TEST_F(HeronFaultTest, KilledAtEachStepOfAMessageARerunStoresItWholeAndOnce) {
  for (const QString step : {"email", "links", "files", "documents", "commit"}) {
    SCOPED_TRACE(step.toStdString());
    THome home;
    const QString box = "Kill " + step + QString::number(qintptr(&home));
    // From the firm to the person with two attachments (2 links, 4 document rows),
    // then a plain one from the firm.
    ASSERT_TRUE(server->deliver(TestMail::Mixed("info@firma.cz", "Petr <petr@osoba.cz>", "Smlouva",
                                                {{"a.doc", "A"}, {"b.docx", "B"}}, "<smlouva@x>"),
                                false, box));
    ASSERT_TRUE(server->deliver(TestMail::Plain("info@firma.cz", "x@y.cz", "Dotaz", "text", "<dotaz@x>"), false, box));
    auto db = profile(home.dir.filePath("data/POSTA"));
    ASSERT_TRUE(db);
    ASSERT_TRUE(home.write("DIRECT://" + home.dir.filePath("data/POSTA"),
                           Account(server->plainPort(), false, "\"" + box + "\"")));

    auto killed = home.heron(step);
    killed->start();
    ASSERT_TRUE(killed->waitForFinished(90000)) << home.log().toStdString();
    ASSERT_EQ(killed->exitStatus(), QProcess::CrashExit) << home.log().toStdString();

    runOnce(home);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) AS N FROM \"EMAIL\""), 2) << home.log().toStdString();
    EXPECT_EQ(count(*db, "SELECT COUNT(*) AS N FROM \"LINK\""), 3);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) AS N FROM \"DOCUMENT\""), 4);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) AS N FROM \"EMAIL\" e WHERE NOT EXISTS (SELECT 1 FROM \"LINK\" l "
                         "WHERE l.\"CPCY\" = e.\"CPCEM\" AND l.\"CY\" = e.\"CEM\")"),
              0);
    // Exactly the files the rows name; no journal left.
    QSet<QString> named;
    for (const QVariantMap& row : Rows(*db, "SELECT \"PATH\" FROM \"DOCUMENT\"")) named << row["PATH"].toString();
    QSet<QString> files;
    for (const QString& f : QDir(home.attachments() + "/firma.cz").entryList(QDir::Files))
      files << home.attachments() + "/firma.cz/" + f;
    EXPECT_EQ(files, named);
    EXPECT_EQ(files.size(), 2);
    EXPECT_TRUE(QDir(home.attachments() + "/.heron").entryList(QDir::Files).isEmpty());
  }
}

// A profile on a disk that fills: the failed commits are one condition in the log
// (when it begins, not for every message at every run), and its end is logged when
// the disk has room again; every message is stored then, none twice.
TEST_F(HeronFaultTest, AFullProfileDiskIsLoggedWhenItBeginsAndWhenItEnds) {
  THome home;
  const QString data = home.dir.filePath("data");
  ASSERT_TRUE(QDir().mkpath(data));
  TTestTmpfs disk(data, "16m");
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const QString box = "Plny disk " + QString::number(qintptr(&home));
  ASSERT_TRUE(server->deliver(TestMail::Plain("info@firma.cz", "x@y.cz", "Prvni", "text", "<prvni@plny>"), false, box));
  auto db = profile(data + "/POSTA");
  ASSERT_TRUE(db);
  ASSERT_TRUE(home.write("DIRECT://" + data + "/POSTA", Account(server->plainPort(), false, "\"" + box + "\""), false));
  {
    TPlStorageIni storage(home.ini(), true);
    ASSERT_TRUE(storage.WriteInteger("CheckDelay", 1, "Heron"));
    ASSERT_TRUE(storage.WriteInteger("RetryDelay", 1, "Heron"));
  }
  auto heron = home.heron();
  heron->start();
  ASSERT_TRUE(heron->waitForStarted(60000));
  ASSERT_TRUE(waitFor([&] { return home.log().contains("[*] ThnService.ImportEmail("); })) << home.log().toStdString();
  // The disk fills up; the mails that come now cannot be committed.
  const QString filler = data + "/filler";
  {
    QFile f(filler);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray block(64 * 1024, 'x');
    while (f.write(block) == block.size() && f.flush()) {
    }
  }
  const int mails = 10;
  for (int i = 0; i < mails; ++i)
    ASSERT_TRUE(server->deliver(TestMail::Plain("info@firma.cz", "x@y.cz", QString("Zpráva %1").arg(i), "text",
                                                QString("<%1@plny>").arg(i)),
                                false, box));
  const int runs = home.runsLogged();
  ASSERT_TRUE(waitFor([&] { return home.runsLogged() >= runs + 3; })) << home.log().toStdString();
  EXPECT_EQ(home.log().count("Commit failed"), 1) << home.log().toStdString();
  ASSERT_TRUE(QFile::remove(filler));
  ASSERT_TRUE(waitFor([&] { return count(*db, "SELECT COUNT(*) AS N FROM \"EMAIL\"") >= mails + 1; }))
      << home.log().toStdString();
  heron->terminate();
  ASSERT_TRUE(heron->waitForFinished(60000));
  EXPECT_EQ(heron->exitCode(), 0);
  EXPECT_EQ(home.log().count("Profil opět přijímá zprávy"), 1);
  EXPECT_EQ(home.log().count("Commit failed"), 1) << home.log().toStdString();
  EXPECT_EQ(count(*db, "SELECT COUNT(*) AS N FROM \"EMAIL\""), mails + 1);
  EXPECT_EQ(count(*db, "SELECT COUNT(DISTINCT \"UID\") AS N FROM \"EMAIL\""), mails + 1);
}

// Two Herons with their own homes on one profile and one mailbox, started together:
// every mail once. Parameter: the profile on PostgreSQL, else embedded.
class TwoHeronsTest : public HeronFaultTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoHeronsTest, ImportEveryMailOnce) {
  const bool pg = GetParam();
  QString path = root.filePath("data/SDILENA"), connection = "DIRECT://" + path;
  if (pg) {
    TPgTestCluster& cluster = TPgTestCluster::Instance();
    ASSERT_TRUE(cluster.Ok()) << cluster.Error().toStdString();
    cluster.WriteSettings();
    ASSERT_TRUE(cluster.DropDatabases());
    path = connection = "PIPE://Pellane@test\\SDILENA";
  }
  auto db = profile(path);
  ASSERT_TRUE(db);
  const QString box = "Dva " + QString::number(pg) + QString::number(qintptr(this));
  const int mails = 150;
  for (int i = 0; i < mails; ++i)
    ASSERT_TRUE(server->deliver(TestMail::Plain("info@firma.cz", "petr@osoba.cz", QString("Zpráva %1").arg(i), "text",
                                                QString("<%1@dva>").arg(i)),
                                false, box));
  THome first, second;
  for (THome* home : {&first, &second})
    ASSERT_TRUE(home->write(connection, Account(server->plainPort(), false, "\"" + box + "\""), false));
  auto a = first.heron(), b = second.heron();
  a->start();
  b->start();
  ASSERT_TRUE(a->waitForStarted(60000) && b->waitForStarted(60000));
  ASSERT_TRUE(waitFor([&] { return first.runsLogged() > 0 && second.runsLogged() > 0; }))
      << first.log().toStdString() << second.log().toStdString();
  for (QProcess* p : {a.get(), b.get()}) {
    p->terminate();
    ASSERT_TRUE(p->waitForFinished(60000));
  }
  EXPECT_EQ(count(*db, "SELECT COUNT(*) AS N FROM \"EMAIL\""), mails);
  EXPECT_EQ(count(*db, "SELECT COUNT(DISTINCT \"UID\") AS N FROM \"EMAIL\""), mails);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) AS N FROM \"LINK\""), 2 * mails);
  // Both worked: each imported some, and neither failed a message.
  const int byFirst = int(first.log().count("[*] ThnService.ImportEmail("));
  const int bySecond = int(second.log().count("[*] ThnService.ImportEmail("));
  EXPECT_EQ(byFirst + bySecond, mails);
  EXPECT_FALSE(first.log().contains("[#]")) << first.log().toStdString();
  EXPECT_FALSE(second.log().contains("[#]")) << second.log().toStdString();
}

// A home that takes no new file (a read-only file system): the guard's lock file
// cannot be made, and Heron says so, naming the folder and why, not a missing file.
TEST_F(HeronFaultTest, AHomeThatTakesNoLockFileIsNamedAsTheCause) {
  THome home;
  TTestTmpfs folder(home.dir.filePath("home"), "1m");
  if (!folder.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_TRUE(home.write("DIRECT://" + home.dir.filePath("data/POSTA"), Account(server->plainPort(), false, "INBOX")));
  ASSERT_TRUE(folder.SetReadOnly(true));
  auto heron = home.heron();
  heron->start();
  ASSERT_TRUE(heron->waitForFinished(60000));
  EXPECT_EQ(heron->exitCode(), 1);
  const QString said = QString::fromUtf8(heron->readAll());
  EXPECT_TRUE(said.contains("Zámek " + home.ini() + ".lock nelze vytvořit: do složky " + home.dir.filePath("home") +
                            " nelze zapsat nový soubor (systém souborů je jen pro čtení).")) << said.toStdString();
  EXPECT_FALSE(said.contains("No such file")) << said.toStdString();
}

// The walkthrough's road for a first mail: a new profile has no e-mail contact, so
// the set-up helper makes one; Heron then stores the contact's mail and the helper
// shows it. A second contact call keeps the one there.
TEST_F(HeronFaultTest, AContactMadeByTheSetupHelperGetsItsMailStoredAndShown) {
  THome home;
  const QString folder = home.dir.filePath("data/BRNO");
  {
    auto db = MakeProfile(folder, 2);
    ASSERT_TRUE(db);
  }
  const auto helper = [&](const QStringList& args, QString& said) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(PELL_BUILD_DIR "/bin/PellSyncSites"), args);
    if (!p.waitForFinished(60000)) return -1;
    said = QString::fromUtf8(p.readAll());
    return p.exitCode();
  };
  QString said;
  ASSERT_EQ(helper({"contact", folder, "2", "Obchod@Dodavatel.cz"}, said), 0) << said.toStdString();
  EXPECT_TRUE(said.contains("s e-mailovým kontaktem Obchod@Dodavatel.cz")) << said.toStdString();
  ASSERT_EQ(helper({"contact", folder, "2", "Obchod@Dodavatel.cz"}, said), 0) << said.toStdString();
  EXPECT_TRUE(said.contains("už v " + folder + " je, nezměněn")) << said.toStdString();
  EXPECT_EQ(helper({"contact", folder, "2", "bez-zavinace"}, said), 2);

  const QString box = "Kontakt" + QString::number(qintptr(&home));
  ASSERT_TRUE(server->deliver(TestMail::Plain("obchod@dodavatel.cz", "x@y.cz", "Nabídka na leden", "text", "<nabidka@x>"),
                              false, box));
  ASSERT_TRUE(server->deliver(TestMail::Plain("neznamy@jinde.cz", "x@y.cz", "Reklama", "text", "<reklama@x>"), false, box));
  ASSERT_TRUE(home.write("DIRECT://" + folder, Account(server->plainPort(), false, "\"" + box + "\"")));
  runOnce(home);

  ASSERT_EQ(helper({"show", folder}, said), 0) << said.toStdString();
  EXPECT_TRUE(said.contains("EMAIL: 1 zpráva")) << said.toStdString();
  EXPECT_TRUE(said.contains("obchod@dodavatel.cz, Nabídka na leden")) << said.toStdString();
  EXPECT_FALSE(said.contains("Reklama")) << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, TwoHeronsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "PostgreSQL" : "SQLite"; });

TEST_F(HeronFaultTest, ASecondHeronOnTheSameSettingsRefusesToStartAndNamesTheFirst) {
  THome home;
  ASSERT_TRUE(home.write("DIRECT://" + home.dir.filePath("data/POSTA"), Account(server->plainPort(), false, "INBOX")));
  {
    TPlStorageIni storage(home.ini(), true);
    ASSERT_TRUE(storage.WriteInteger("StartupDelay", 3600, "Heron"));
  }
  auto first = home.heron();
  first->start();
  ASSERT_TRUE(first->waitForStarted(60000));
  ASSERT_TRUE(waitFor([&] { return home.log().contains("ThnService.SetActive"); })) << home.log().toStdString();
  // The same HOME, or another one (another account's environment): the guard is
  // the settings file's.
  for (const QString& otherHome : {QString(), home.dir.filePath("jiny-domov")}) {
    SCOPED_TRACE(otherHome.toStdString());
    auto second = home.heron({}, otherHome);
    second->start();
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_EQ(second->exitCode(), 1);
    const QString said = QString::fromUtf8(second->readAll());
    EXPECT_TRUE(said.contains("už běží (proces " + QString::number(first->processId()) + ")")) << said.toStdString();
  }
  // Another name of the same file (a hard link in another home): the guard is the
  // file's, not the name's.
  THome linked;
  ASSERT_EQ(::link(QFile::encodeName(home.ini()).constData(), QFile::encodeName(linked.ini()).constData()), 0);
  auto throughLink = linked.heron();
  throughLink->start();
  ASSERT_TRUE(throughLink->waitForStarted(60000));
  ASSERT_TRUE(waitFor([&] {
    return throughLink->waitForFinished(10) || linked.log().contains("ThnService.SetActive");
  }));
  if (throughLink->state() != QProcess::NotRunning) {
    throughLink->kill();
    throughLink->waitForFinished(60000);
    ADD_FAILURE() << "a second Heron runs through a hard link:\n" << linked.log().toStdString();
  } else {
    EXPECT_EQ(throughLink->exitCode(), 1);
    const QString said = QString::fromUtf8(throughLink->readAll());
    EXPECT_TRUE(said.contains("už běží (proces " + QString::number(first->processId()) + ")")) << said.toStdString();
  }
  EXPECT_EQ(first->state(), QProcess::Running);
  first->terminate();
  ASSERT_TRUE(first->waitForFinished(60000));
  EXPECT_EQ(first->exitCode(), 0);
  // Once the first has ended, the next one starts.
  QFile::remove(home.logFile());
  auto third = home.heron();
  third->start();
  ASSERT_TRUE(third->waitForStarted(60000));
  ASSERT_TRUE(waitFor([&] { return home.log().contains("ThnService.SetActive"); })) << home.log().toStdString();
  third->terminate();
  ASSERT_TRUE(third->waitForFinished(60000));
  EXPECT_EQ(third->exitCode(), 0);
}

}  // namespace
