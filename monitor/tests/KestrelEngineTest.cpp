// The monitor's engine on a hand-driven clock: pause window, order of the checks,
// watched folders into the work folder, imports into the profile, the Tern queue.
#include <fcntl.h>
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <functional>
#include <QThread>

#include <QTemporaryDir>

#include "MonitorTestSupport.h"
#include "StartGuard.h"
#include "PellVelUtils.h"

namespace {

class KestrelEngineTest : public MonitorFixture {};

TEST_F(KestrelEngineTest, PauseWindowIncludesBothEndsAndMayCrossMidnight) {
  struct TCase {
    int fromH, fromM, toH, toM, atH, atM, atS;
    bool paused;
  };
  const TCase cases[] = {
      {22, 0, 6, 0, 22, 0, 0, true},  {22, 0, 6, 0, 23, 59, 59, true}, {22, 0, 6, 0, 0, 0, 0, true},
      {22, 0, 6, 0, 6, 0, 59, true},  {22, 0, 6, 0, 6, 1, 0, false},   {22, 0, 6, 0, 21, 59, 59, false},
      {12, 0, 12, 0, 12, 0, 30, true}, {12, 0, 12, 0, 12, 1, 0, false}, {12, 0, 12, 0, 11, 59, 0, false},
      {8, 0, 17, 30, 17, 30, 10, true}, {8, 0, 17, 30, 7, 59, 0, false},
  };
  manager->TestPause = true;
  for (const TCase& c : cases) {
    manager->PauseFrom = PellDateTime::encodeTime(c.fromH, c.fromM, 0);
    manager->PauseTo = PellDateTime::encodeTime(c.toH, c.toM, 0);
    const TDateTime at = 46000 + PellDateTime::encodeTime(c.atH, c.atM, c.atS);
    EXPECT_EQ(T().InPause(at), c.paused) << c.fromH << ":" << c.fromM << "-" << c.toH << ":" << c.toM << " at " << c.atH
                                         << ":" << c.atM << ":" << c.atS;
  }
  manager->TestPause = false;
  EXPECT_FALSE(T().InPause(46000 + PellDateTime::encodeTime(12, 0, 0)));
}

// The pause is logged once when it begins and once when it ends; checks wait for it.
TEST_F(KestrelEngineTest, PauseStopsAndResumesWithOneRowEach) {
  manager->TestPause = true;
  manager->PauseFrom = PellDateTime::encodeTime(12, 1, 0);
  manager->PauseTo = PellDateTime::encodeTime(12, 2, 0);
  manager->StartMonitoring();
  TickAfter(61);  // 12:01:01
  TickAfter(30);
  EXPECT_EQ(T().LastFolderCheck, 0.0);
  EXPECT_FALSE(T().Active);
  TickAfter(60);  // 12:02:31
  TickAfter(61);  // 12:03:32
  EXPECT_TRUE(T().Active);
  EXPECT_EQ(LogRows("STOP"), QStringList{"|STOP|Monitorování přerušeno (pausa od 12:01:00 do 12:02:00)"});
  EXPECT_EQ(LogRows("START"), (QStringList{"|START|Spuštěno monitorování", "|START|Monitorování obnoveno"}));
  EXPECT_NE(T().LastFolderCheck, 0.0);
}

// No check before StartDelay; then folders, mailboxes and FTP on three ticks; then
// each on its own interval.
TEST_F(KestrelEngineTest, ChecksStartAfterTheDelayOnePerTick) {
  manager->StartDelay = 10;
  manager->StartMonitoring();
  EXPECT_TRUE(clock_->timerEnabled);
  TickAfter(10);
  EXPECT_EQ(T().LastFolderCheck + T().LastMailCheck + T().LastFTPCheck, 0.0);
  TickAfter(1);
  EXPECT_EQ(T().LastFolderCheck, clock_->now);
  EXPECT_EQ(T().LastMailCheck, 0.0);
  TickAfter(1);
  EXPECT_EQ(T().LastMailCheck, clock_->now);
  EXPECT_EQ(T().LastFTPCheck, 0.0);
  TickAfter(1);
  EXPECT_EQ(T().LastFTPCheck, clock_->now);
  const TDateTime folder = T().LastFolderCheck;
  TickAfter(58);  // 60 s since the folder check: not more than the interval
  EXPECT_EQ(T().LastFolderCheck, folder);
  TickAfter(1);
  EXPECT_EQ(T().LastFolderCheck, clock_->now);
  manager->StopMonitoring();
  EXPECT_FALSE(clock_->timerEnabled);
  EXPECT_EQ(T().LastFolderCheck + T().LastMailCheck + T().LastFTPCheck, 0.0);
  EXPECT_EQ(LogRows("STOP"), QStringList{"|STOP|Ukončeno monitorování"});
}

TEST(KestrelNames, PackageNamesAndBareNames) {
  for (const char* name : {"a.xpk", "A.XPK", "x.y.Xpk"}) EXPECT_TRUE(IsPackageFileName(name)) << name;
  for (const char* name : {".xpk", "a.xpb", "a.xpk.part", "axpk"}) EXPECT_FALSE(IsPackageFileName(name)) << name;
  const std::pair<QString, QString> bare[] = {{"p.xpk", "p.xpk"},          {"../../etc/p.xpk", "p.xpk"},
                                              {"C:\\tmp\\..\\p.xpk", "p.xpk"}, {"a/..", ""},
                                              {"dir/", ""},                    {"p\r\n.xpk", "p.xpk"}};
  for (const auto& [in, out] : bare) EXPECT_EQ(BarePackageName(in), out) << in.toStdString();
}

// A package written to a watched folder (on another file system when /dev/shm is
// one) is taken at the first check that finds it whole, moved under its name with
// the stamp (a taken name gets a suffix), imported into Brno at the next idle tick
// and renamed to ".xpb"; the log tells each step.
TEST_F(KestrelEngineTest, WatchedFolderPackageArrivesInTheProfile) {
  MakeSites();
  QTemporaryDir shm(QStringLiteral("/dev/shm/pellane-monitor-XXXXXX"));
  const QString watched = shm.isValid() ? shm.path() : Dir("watched");
  const QString original = QDir(watched).filePath("Od Praha.XPK");
  const QDir work(manager->WorkPath);
  manager->Folders.Add()->Path = watched;
  manager->StartDelay = 0;
  manager->StartMonitoring();
  WriteFirmPackage(original, 7, "Firma 7");
  WriteFile(work.filePath("Od Praha_20261214_120001.XPK"), "taken");
  TickAfter(1);  // 12:00:01 first check: whole, moved beside the taken name
  EXPECT_FALSE(QFile::exists(original));
  EXPECT_EQ(ReadFile(work.filePath("Od Praha_20261214_120001.XPK")), QByteArray("taken"));
  EXPECT_TRUE(QFile::exists(work.filePath("Od Praha_20261214_120001_1.XPK"))) << WorkFiles().join(",").toStdString();
  EXPECT_TRUE(work.entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
  TickAfter(1);  // mailboxes
  TickAfter(1);  // FTP
  // Idle ticks: the taken file fails (it is no package), the package goes in.
  TickAfter(1);
  TickAfter(1);
  EXPECT_EQ(FirmAtBrno(7), QStringLiteral("Firma 7"));
  EXPECT_TRUE(QFile::exists(work.filePath("Od Praha_20261214_120001_1.xpb"))) << WorkFiles().join(",").toStdString();
  const QStringList dir = LogRows("DIR");
  EXPECT_TRUE(dir.contains("|DIR|Kontrola adresáře " + watched));
  EXPECT_EQ(dir.filter("převzato"), (QStringList{"|DIR| -adresář " + watched + " - převzato 1 souborů z 1"}));
  EXPECT_TRUE(LogRows("IMPORT").contains("|IMPORT|-soubor Od Praha_20261214_120001_1.XPK - ukončeno zpracování"))
      << LogRows().join("\n").toStdString();
}

// Kestrel.csv says for each package what became of it: imported; a copy whose
// rows are in the profile already; one that another run holds; one refused, with
// its reason.
TEST_F(KestrelEngineTest, EachPackageSaysWhatBecameOfIt) {
  MakeSites();
  const QDir work(manager->WorkPath);
  WriteFirmPackage(work.filePath("a.xpk"), 1, "Jen jednou");
  ASSERT_TRUE(QFile::copy(work.filePath("a.xpk"), work.filePath("b.xpk")));
  ASSERT_TRUE(QFile::copy(work.filePath("a.xpk"), work.filePath("c.xpk")));
  WriteFile(work.filePath("d.xpk"), "no package");
  manager->StartMonitoring();
  EXPECT_TRUE(T().ImportFile(work.filePath("a.xpk")));
  EXPECT_TRUE(T().ImportFile(work.filePath("b.xpk")));
  {
    TStartGuard other(work.filePath("c.xpk"), TStartGuard::TKind::TheFile);
    ASSERT_EQ(other.TryAcquire(), TStartGuard::TState::Acquired);
    T().ImportFile(work.filePath("c.xpk"));
  }
  EXPECT_FALSE(T().ImportFile(work.filePath("d.xpk")));
  const QStringList rows = LogRows("IMPORT").filter(QRegularExpression("\\|-soubor [a-d]\\.xpk - (?!spuštěno)"));
  ASSERT_EQ(rows.size(), 4) << LogRows().join("\n").toStdString();
  EXPECT_EQ(rows[0], "|IMPORT|-soubor a.xpk - ukončeno zpracování");
  EXPECT_EQ(rows[1], "|IMPORT|-soubor b.xpk - jeho data už v profilu jsou, nic se neimportovalo");
  EXPECT_EQ(rows[2], "|IMPORT|-soubor c.xpk - převzal jej jiný běh příjmu, tento nic neimportoval");
  EXPECT_EQ(rows[3], "ERROR|IMPORT|-soubor d.xpk - odmítnut, nic se neimportovalo");
  // The reason follows the package's row.
  EXPECT_TRUE(LogRows("IMPORT").last().startsWith("ERROR|IMPORT|Nepodařilo se otevřít balík " + work.filePath("d.xpk")))
      << LogRows().join("\n").toStdString();
  EXPECT_EQ(CountRows(*B, "SYNEVENT"), 1);
  EXPECT_TRUE(QFile::exists(work.filePath("c.xpk")));
  EXPECT_EQ(WorkFiles().filter(".xpb").size(), 2) << WorkFiles().join(",").toStdString();
}

// A package that cannot be imported is tried once: one error row with its reason,
// no retry at the next ticks, again after a new start.
TEST_F(KestrelEngineTest, FailedImportIsLoggedOnceAndNotRetried) {
  MakeSites();
  WriteFile(QDir(manager->WorkPath).filePath("broken.xpk"), "no package");
  manager->StartDelay = 1000;
  manager->StartMonitoring();
  TickAfter(1);
  TickAfter(1);
  TickAfter(1);
  const QStringList errors = LogRows().filter(QRegularExpression("^ERROR\\|"));
  ASSERT_EQ(errors.size(), 2) << errors.join("\n").toStdString();
  EXPECT_EQ(errors[0], "ERROR|IMPORT|-soubor broken.xpk - odmítnut, nic se neimportovalo");
  EXPECT_TRUE(errors[1].startsWith("ERROR|IMPORT|")) << errors[1].toStdString();
  EXPECT_GT(errors[1].size(), QString("ERROR|IMPORT|").size());
  EXPECT_TRUE(QFile::exists(QDir(manager->WorkPath).filePath("broken.xpk")));
  ASSERT_EQ(T().KnownFiles.Count(), 1);
  manager->StopMonitoring();
  manager->StartMonitoring();
  TickAfter(1);
  EXPECT_EQ(LogRows().filter(QRegularExpression("^ERROR\\|IMPORT\\|-soubor")).size(), 2);
}

// The profiles a package may go to: never a data collection, never one whose
// SYNSET switch IMPORT is off; the package for such a profile fails and stays.
TEST_F(KestrelEngineTest, ImportDestinationsLeaveOutCollectionsAndClosedProfiles) {
  MakeSites();
  const struct {
    const char* name;
    std::function<void()> close, open;
  } cases[] = {
      {"collection",
       [&] {
         TPellQuery* q = B->Engine->AddQuery(QStringLiteral("Collection"));
         q->SQL = QStringList{QStringLiteral("UPDATE SITESET SET DATA_COLLECTION = 1")};
         ASSERT_TRUE(q->ExecSQL());
       },
       [&] {
         TPellQuery* q = B->Engine->AddQuery(QStringLiteral("NoCollection"));
         q->SQL = QStringList{QStringLiteral("UPDATE SITESET SET DATA_COLLECTION = 0")};
         ASSERT_TRUE(q->ExecSQL());
       }},
      {"import off", [&] { ASSERT_TRUE(SetSynSet(*B, "IMPORT", false)); }, [&] { ASSERT_TRUE(SetSynSet(*B, "IMPORT", true)); }},
  };
  int cf = 60;
  for (const auto& c : cases) {
    ++cf;
    c.close();
    const QString package = QDir(manager->WorkPath).filePath(QStringLiteral("p%1.xpk").arg(cf));
    WriteFirmPackage(package, cf, "Nema prijit");
    ASSERT_TRUE(manager->OpenLocalDatabase());
    QStringList aliases;
    for (int i = 0; i < manager->SynProfiles().Count(); ++i) aliases << manager->SynProfiles().GetItem(i)->Alias;
    EXPECT_TRUE(aliases.contains("PRAHA")) << c.name;
    EXPECT_FALSE(aliases.contains("BRNO")) << c.name;
    const int errorsBefore = int(LogRows().filter(QRegularExpression("^ERROR\\|")).size());
    EXPECT_TRUE(T().ScanWorkFolder(true));
    EXPECT_EQ(FirmAtBrno(cf), "<none>") << c.name;
    EXPECT_TRUE(QFile::exists(package)) << c.name;
    EXPECT_GT(LogRows().filter(QRegularExpression("^ERROR\\|")).size(), errorsBefore) << c.name;
    c.open();
    QFile::remove(package);
  }
  const QString package = QDir(manager->WorkPath).filePath("ok.xpk");
  WriteFirmPackage(package, 70, "Prisla");
  EXPECT_TRUE(T().ScanWorkFolder(true));
  EXPECT_EQ(FirmAtBrno(70), "Prisla");
}

// Oldest first; equal times by name without regard to case.
TEST_F(KestrelEngineTest, ScanChoosesTheOldestUnseenPackage) {
  const QDir work(manager->WorkPath);
  const QDateTime base = QDateTime::currentDateTime().addSecs(-100);
  const std::pair<QString, int> files[] = {{"b.xpk", 0}, {"A.xpk", 0}, {"old.xpk", -50}, {"x.txt", -90}};
  for (const auto& [name, offset] : files) {
    WriteFile(work.filePath(name), "x");
    QFile f(work.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(base.addSecs(offset), QFileDevice::FileModificationTime));
  }
  TSynFileList list;
  list.LoadFromFolder(manager->WorkPath);
  list.Sort();
  QStringList order;
  for (const TSynFile& f : list.Items()) order << f.FileName;
  EXPECT_EQ(order, (QStringList{"old.xpk", "A.xpk", "b.xpk"}));
  TSynFileList shown;
  T().OnFileList = [&shown](const TSynFileList& l) { shown.Assign(l); };
  T().KnownFiles.Add(list.Item(0));
  T().CurrentImportFile = work.filePath("A.xpk");
  EXPECT_FALSE(T().ScanWorkFolder(false));
  ASSERT_EQ(shown.Count(), 3);
  EXPECT_TRUE(shown.Item(0).Seen);
  EXPECT_TRUE(shown.Item(1).Current);
  EXPECT_FALSE(shown.Item(2).Current || shown.Item(2).Seen);
}

// The work folder itself, by another spelling or through a link, is never watched.
// The daily clean-ups: the log purge at the first idle tick after every Start,
// the deletion of old imported packages at the first idle tick of the engine and
// then once a day; 0 days keeps everything.
TEST_F(KestrelEngineTest, DailyCleanUpsKeepTheirDaysAndRules) {
  const QString header = QStringLiteral("\"kód\";\"akce\";\"aktuální čas\";\"text\"\r\n");
  WriteFile(manager->LogFileName, Cp1250::encode(header + "\"\";\"DIR\";\"10.12.2026 08:00:00\";\"stary\"\r\n" +
                                                 "\"\";\"DIR\";\"12.12.2026 23:59:59\";\"predvcerejsi\"\r\n" +
                                                 "\"\";\"DIR\";\"13.12.2026 00:00:00\";\"vcerejsi\"\r\n"));
  const QDir work(manager->WorkPath);
  const auto aged = [&](const QString& name, int days) {
    WriteFile(work.filePath(name), "x");
    QFile f(work.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(PellDateTime::toQDateTime(clock_->now - days), QFileDevice::FileModificationTime));
  };
  aged("old.xpb", 32);
  aged("Old.XPB", 40);
  aged("recent.xpb", 30);
  aged("old.txt", 40);
  manager->StartDelay = 100;
  manager->LogMaxDay = 0;
  manager->XpbMaxDay = 0;
  manager->StartMonitoring();
  TickAfter(1);
  EXPECT_EQ(LogRows("DIR").size(), 3);
  EXPECT_EQ(WorkFiles(), (QStringList{"Old.XPB", "old.txt", "old.xpb", "recent.xpb"}));

  manager->StopMonitoring();
  manager->LogMaxDay = 2;
  manager->XpbMaxDay = 31;
  manager->StartMonitoring();
  TickAfter(1);
  EXPECT_EQ(LogRows("DIR"), QStringList{"|DIR|vcerejsi"});
  EXPECT_EQ(WorkFiles().size(), 4);  // not a day since the last deletion

  TickAfter(86401);  // the three checks fall due first, then an idle tick
  for (int i = 0; i < 3; ++i) TickAfter(1);
  EXPECT_EQ(WorkFiles(), (QStringList{"old.txt", "recent.xpb"}));
}

TEST_F(KestrelEngineTest, WorkFolderIsRefusedAsWatchedFolder) {
  const QString link = Path("link-to-work");
  ASSERT_TRUE(QFile::link(manager->WorkPath, link));
  WriteFile(QDir(manager->WorkPath).filePath("p.xpk"), "x");
  for (const QString& path : {link, manager->WorkPath + "/", Path("missing")}) {
    TSynFolder folder;
    folder.Path = path;
    EXPECT_FALSE(T().CheckFolder(folder));
    EXPECT_FALSE(T().CheckFolder(folder));
  }
  EXPECT_EQ(LogRows(), (QStringList{"ERROR|DIR|Nelze monitorovat pracovní adresář " + link + ".",
                                    "ERROR|DIR|Nelze monitorovat pracovní adresář " + link + ".",
                                    "ERROR|DIR|Nelze monitorovat pracovní adresář " + manager->WorkPath + "/.",
                                    "ERROR|DIR|Nelze monitorovat pracovní adresář " + manager->WorkPath + "/.",
                                    "ERROR|DIR|Adresář " + Path("missing") + " neexistuje.",
                                    "ERROR|DIR|Adresář " + Path("missing") + " neexistuje."}));
  EXPECT_EQ(WorkFiles(), QStringList{"p.xpk"});
}

// A stand-in Tern in the program folder: it records its arguments and holds Tern's
// lock until its stop file appears.
class KestrelExportTest : public MonitorFixture {
 protected:
  void SetUp() override {
    MonitorFixture::SetUp();
    T().ExportQueue = QStringList{"Praha pro Brno", "Druhá"};
  }
  void WriteTern() {
    const QString tern = manager->ExportProgramPath();
    WriteFile(tern, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(Path("tern-args")).toUtf8());
    ASSERT_EQ(::chmod(QFile::encodeName(tern).constData(), 0755), 0);
  }
  QStringList TernArgs(int lines) {
    // The stand-in runs detached: wait until it wrote its lines (at most a minute).
    const QDeadlineTimer deadline(60000);
    while (QString::fromUtf8(ReadFile(Path("tern-args"))).count('\n') < lines && !deadline.hasExpired()) QThread::msleep(10);
    return QString::fromUtf8(ReadFile(Path("tern-args"))).split('\n', Qt::SkipEmptyParts);
  }
};

TEST_F(KestrelExportTest, QueuedExportWaitsWhileTernRunsThenStartsInOrder) {
  WriteTern();
  manager->StartDelay = 1000;
  manager->StartMonitoring();
  {
    TStartGuard tern(TStartGuard::UserLockFile(QStringLiteral("PellaneTern")));
    ASSERT_EQ(tern.TryAcquire(), TStartGuard::TState::Acquired);
    TickAfter(1);
    TickAfter(1);
    EXPECT_EQ(T().ExportQueue, (QStringList{"Praha pro Brno", "Druhá"}));
  }
  TickAfter(1);
  EXPECT_EQ(T().ExportQueue, QStringList{"Druhá"});
  EXPECT_EQ(TernArgs(2), (QStringList{"/TEMPLATE=Praha pro Brno", "/EXECUTE"}));
  EXPECT_EQ(LogRows("EXPORT"), QStringList{"|EXPORT|-spuštěn export Praha pro Brno"});
}

TEST_F(KestrelExportTest, ExportThatCannotStartIsLoggedAsNotStarted) {
  manager->StartDelay = 1000;
  manager->StartMonitoring();
  TickAfter(1);
  const QString tern = QDir(Path("programs")).filePath("Tern");
  EXPECT_EQ(T().ExportQueue, QStringList{"Druhá"});
  EXPECT_EQ(LogRows("EXPORT"), (QStringList{"ERROR|EXPORT|Nenalezen soubor " + tern + ".",
                                            "ERROR|EXPORT|-export Praha pro Brno nebyl spuštěn"}));
}

// A tick that the event loop runs while an import is under way (a due mailbox check,
// then an idle tick) starts no export.
TEST_F(KestrelExportTest, NoExportStartsWhileAnImportRuns) {
  MakeSites();
  WriteTern();
  WriteFirmPackage(QDir(manager->WorkPath).filePath("p.xpk"), 1, "Firma");
  manager->StartDelay = 0;
  manager->FolderInterval = manager->FTPInterval = 100000;
  manager->MailInterval = 5;
  manager->StartMonitoring();
  TickAfter(1);  // folders
  TickAfter(1);  // mailboxes
  TickAfter(1);  // FTP
  int nested = 0;
  QStringList queueDuringImport;
  manager->OnProcessMessages = [&](TPellBaseManager*) {
    if (!T().ImportBusy || nested >= 2) return;
    ++nested;
    TickAfter(nested == 1 ? 10 : 1);  // a due mailbox check, then an idle tick
    queueDuringImport = T().ExportQueue;
  };
  TickAfter(1);
  EXPECT_EQ(nested, 2);
  EXPECT_EQ(queueDuringImport, (QStringList{"Praha pro Brno", "Druhá"}));
  EXPECT_EQ(FirmAtBrno(1), QStringLiteral("Firma"));
  // After the import the same tick starts the first export.
  EXPECT_EQ(T().ExportQueue, QStringList{"Druhá"});
}

}  // namespace
