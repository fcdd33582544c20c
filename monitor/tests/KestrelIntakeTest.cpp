// Packages taken from watched folders under faults: a source that cannot be removed
// (another file system mounted read-only), links in place of packages, a writer
// that pauses, and the modes of what the monitor keeps.
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include "MonitorTestSupport.h"
#include "TestTmpfs.h"

namespace {

int ModeOf(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// An archive without entries: only the end of its central directory, with Comment.
QByteArray EmptyZip(const QByteArray& comment) {
  QByteArray end("PK\x05\x06", 4);
  end += QByteArray(16, '\0');
  end += char(comment.size() & 0xff);
  end += char(comment.size() >> 8);
  return end + comment;
}

class KestrelIntakeTest : public MonitorFixture {
 protected:
  void SetUp() override {
    MonitorFixture::SetUp();
    folder.Path = Dir("watched");
  }
  QStringList Errors() const { return LogRows().filter(QRegularExpression("^ERROR\\|")); }
  TSynFolder folder;
};

// The watched folder is another file system that cannot remove the package: the
// copy in the work folder goes again, one error row says so, the package is not
// tried again until an hour has passed; once the folder can be written it comes in
// once.
TEST_F(KestrelIntakeTest, SourceThatCannotBeRemovedIsNotTakenTwice) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TTestTmpfs share(folder.Path);
  ASSERT_TRUE(share.Mounted());
  MakeSites();
  const QString package = QDir(folder.Path).filePath("Praha.xpk");
  WriteFirmPackage(package, 5, "Jen jednou");
  ASSERT_TRUE(share.SetReadOnly(true));
  manager->StartMonitoring();
  for (int i = 0; i < 5; ++i) {
    T().CheckFolder(folder);
    T().ScanWorkFolder(true);
    Advance(60);
  }
  EXPECT_TRUE(QFile::exists(package));
  EXPECT_TRUE(WorkFiles().isEmpty()) << WorkFiles().join(",").toStdString();
  EXPECT_EQ(FirmAtBrno(5), "<none>");
  QStringList errors = Errors();
  ASSERT_EQ(errors.size(), 2) << errors.join("\n").toStdString();
  EXPECT_TRUE(errors[0].startsWith("ERROR|DIR|Soubor " + package + " nelze přesunout do ")) << errors[0].toStdString();
  EXPECT_TRUE(errors[1].contains("zdroj nelze odstranit")) << errors[1].toStdString();
  Advance(3600);
  T().CheckFolder(folder);
  EXPECT_EQ(Errors().size(), 4);
  ASSERT_TRUE(share.SetReadOnly(false));
  T().CheckFolder(folder);  // within the hour: not tried
  EXPECT_TRUE(QFile::exists(package));
  Advance(3601);
  EXPECT_TRUE(T().CheckFolder(folder));
  EXPECT_FALSE(QFile::exists(package));
  T().ScanWorkFolder(true);
  T().ScanWorkFolder(true);
  EXPECT_EQ(FirmAtBrno(5), "Jen jednou");
  EXPECT_EQ(CountRows(*B, "SYNEVENT"), 1);
  EXPECT_EQ(WorkFiles().filter(QRegularExpression("^Praha_.*\\.xpb$")).size(), 1) << WorkFiles().join(",").toStdString();
  EXPECT_EQ(Errors().size(), 4);
}

// A link named like a package, in the watched folder on this or another file
// system, is never followed: what it points to stays private, nothing reaches the
// work folder, one error row per link. A link in the work folder is not imported.
TEST_F(KestrelIntakeTest, LinksAreNeverFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const QString secret = Path("secret.txt");
  WriteFile(secret, "tajne");
  ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
  TSynFolder other;
  other.Path = Dir("share");
  TTestTmpfs share(other.Path);
  ASSERT_TRUE(share.Mounted());
  for (const TSynFolder* f : {&folder, &other}) ASSERT_TRUE(QFile::link(secret, QDir(f->Path).filePath("evil.xpk")));
  ASSERT_TRUE(QFile::link(secret, QDir(manager->WorkPath).filePath("inside.xpk")));
  manager->StartMonitoring();
  for (int i = 0; i < 3; ++i) {
    T().CheckFolder(folder);
    T().CheckFolder(other);
    T().ScanWorkFolder(true);
  }
  EXPECT_EQ(WorkFiles(), QStringList{"inside.xpk"});
  EXPECT_EQ(ReadFile(secret), QByteArray("tajne"));
  EXPECT_TRUE(QFileInfo(QDir(folder.Path).filePath("evil.xpk")).isSymLink());
  EXPECT_EQ(Errors(), (QStringList{"ERROR|DIR|Soubor " + QDir(folder.Path).filePath("evil.xpk") + " nelze převzít: není obyčejný soubor.",
                                   "ERROR|DIR|Soubor " + QDir(other.Path).filePath("evil.xpk") + " nelze převzít: není obyčejný soubor."}));
  EXPECT_TRUE(LogRows("IMPORT").isEmpty()) << LogRows().join("\n").toStdString();
}

// A file that cannot be moved (the work folder refuses it) is reported once, again
// when it changes, and again after an hour.
TEST_F(KestrelIntakeTest, FileThatCannotBeMovedIsReportedOnceAnHourOrWhenChanged) {
  manager->StartMonitoring();
  const QString file = QDir(folder.Path).filePath("a.xpk");
  WriteFile(file, EmptyZip("balik"));
  ASSERT_EQ(::chmod(QFile::encodeName(manager->WorkPath).constData(), 0500), 0);
  const auto restore = qScopeGuard([this] { ::chmod(QFile::encodeName(manager->WorkPath).constData(), 0700); });
  if (::access(QFile::encodeName(manager->WorkPath).constData(), W_OK) == 0) {
    // Root writes anyway: a name taken by a folder refuses the move instead.
    ::chmod(QFile::encodeName(manager->WorkPath).constData(), 0700);
    manager->WorkPath = Path("work-file");
    WriteFile(manager->WorkPath, "not a folder");
  }
  const auto errors = [this] { return Errors().filter("nelze přesunout").size(); };
  T().CheckFolder(folder);
  for (int i = 0; i < 10; ++i) {
    Advance(60);
    T().CheckFolder(folder);
  }
  EXPECT_EQ(errors(), 1);
  WriteFile(file, EmptyZip("balik 2"));
  Advance(60);
  T().CheckFolder(folder);  // changed: tried again at once
  EXPECT_EQ(errors(), 2);
  Advance(60);
  T().CheckFolder(folder);
  EXPECT_EQ(errors(), 2);
  Advance(3601);
  T().CheckFolder(folder);
  EXPECT_EQ(errors(), 3);
}

// A real package cut anywhere before its end is incomplete; whole, or not a ZIP at
// all, it is not. Only a whole archive is complete: not an empty file, nor one
// shorter than a ZIP's first header, nor one that is no ZIP.
TEST_F(KestrelIntakeTest, IncompletePackagesAreKnownByTheirEnd) {
  MakeSites();
  const QString whole = Path("whole.xpk");
  WriteFirmPackage(whole, 1, "Cela");
  const QByteArray bytes = ReadFile(whole);
  ASSERT_GT(bytes.size(), 100);
  EXPECT_FALSE(IsIncompletePackage(whole));
  EXPECT_TRUE(IsCompletePackage(whole));
  const QString cut = Path("cut.xpk");
  for (const qsizetype size : {qsizetype(4), bytes.size() / 2, bytes.size() - 22, bytes.size() - 1}) {
    WriteFile(cut, bytes.left(size));
    EXPECT_TRUE(IsIncompletePackage(cut)) << size;
    EXPECT_FALSE(IsCompletePackage(cut)) << size;
  }
  WriteFile(cut, bytes + "x");
  EXPECT_TRUE(IsIncompletePackage(cut));
  EXPECT_FALSE(IsCompletePackage(cut));
  for (const QByteArray& other : {QByteArray(), QByteArray("PK"), bytes.left(29), QByteArray("no package"),
                                  EmptyZip("x").left(21), EmptyZip("ab") + "c"}) {
    WriteFile(cut, other);
    EXPECT_FALSE(IsCompletePackage(cut)) << other.size();
  }
  WriteFile(cut, "no package");
  EXPECT_FALSE(IsIncompletePackage(cut));
  WriteFile(cut, EmptyZip("komentar"));
  EXPECT_TRUE(IsCompletePackage(cut));
}

// A writer that replaces its package as often as the folder is checked (a new
// file renamed over the old one, as the export does): each version is taken at
// the first check that finds it, and imported.
TEST_F(KestrelIntakeTest, PackageReplacedAtEveryCheckIsTaken) {
  MakeSites();
  manager->StartMonitoring();
  const QString target = QDir(folder.Path).filePath("Od Praha pro Brno.xpk");
  for (int cf = 1; cf <= 3; ++cf) {
    WriteFirmPackage(Path("next.xpk"), cf, QStringLiteral("Verze %1").arg(cf));
    ASSERT_EQ(::rename(QFile::encodeName(Path("next.xpk")).constData(), QFile::encodeName(target).constData()), 0);
    EXPECT_TRUE(T().CheckFolder(folder)) << cf;
    EXPECT_FALSE(QFile::exists(target)) << cf;
    EXPECT_TRUE(T().ScanWorkFolder(true)) << cf;
    EXPECT_EQ(FirmAtBrno(cf), QStringLiteral("Verze %1").arg(cf));
    Advance(61);
  }
  EXPECT_TRUE(Errors().isEmpty()) << Errors().join("\n").toStdString();
}

// A writer that stops before its first byte, after a few bytes, or in the middle
// of a package, for longer than the checks: the file stays where it is and no
// failure is logged within the hour; one that stays incomplete for more than an
// hour is reported once. Once whole it comes in at the next check and is imported.
TEST_F(KestrelIntakeTest, SlowWriterIsWaitedFor) {
  MakeSites();
  manager->StartMonitoring();
  int cf = 0;
  for (const bool overAnHour : {false, true}) {
    for (const int part : {0, 10, -1}) {
      ++cf;
      const QString source = Path(QStringLiteral("source%1.xpk").arg(cf));
      WriteFirmPackage(source, cf, QStringLiteral("Pomalu %1").arg(cf));
      const qint64 written = part >= 0 ? part : QFileInfo(source).size() / 2;
      const QString target = QDir(folder.Path).filePath(QStringLiteral("Pomalu%1.xpk").arg(cf));
      QProcess writer;
      writer.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("head -c %1 \"$1\" > \"$2\"; read go; tail -c +%2 \"$1\" >> \"$2\"")
                                                                         .arg(written)
                                                                         .arg(written + 1),
                                                QStringLiteral("writer"), source, target});
      ASSERT_TRUE(writer.waitForStarted(60000));
      QElapsedTimer waited;
      waited.start();
      while (!(QFileInfo::exists(target) && QFileInfo(target).size() == written) && waited.elapsed() < 60000) QThread::msleep(10);
      ASSERT_EQ(QFileInfo(target).size(), written);
      for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(T().CheckFolder(folder)) << cf;
        T().ScanWorkFolder(true);
        Advance(overAnHour ? 1300 : 60);
      }
      EXPECT_TRUE(QFile::exists(target)) << cf;
      EXPECT_TRUE(WorkFiles().filter(".xpk").isEmpty()) << cf;
      const QStringList late = Errors().filter(target + " není ani po hodině úplný ZIP, zůstává v adresáři.");
      EXPECT_EQ(late.size(), overAnHour ? 1 : 0) << cf << Errors().join("\n").toStdString();
      writer.write("go\n");
      writer.closeWriteChannel();
      ASSERT_TRUE(writer.waitForFinished(60000));
      ASSERT_EQ(ReadFile(target), ReadFile(source));
      EXPECT_TRUE(T().CheckFolder(folder)) << cf;
      T().ScanWorkFolder(true);
      EXPECT_EQ(FirmAtBrno(cf), QStringLiteral("Pomalu %1").arg(cf));
      Advance(60);
    }
  }
  EXPECT_EQ(Errors().size(), 3) << Errors().join("\n").toStdString();
}

// A package whose table entry was made a link (its central directory says so; the
// password and everything else stay right) is refused whole: nothing of it reaches
// the profile, it keeps its name in the work folder, and the log says why.
TEST_F(KestrelIntakeTest, PackageWithALinkEntryIsRefusedWhole) {
  MakeSites();
  const QString file = QDir(manager->WorkPath).filePath("Praha.xpk");
  WriteFirmPackage(file, 8, "Osm");
  QByteArray bytes = ReadFile(file);
  const QByteArray name("FIRM.qsf");
  // The central header whose name is FIRM.qsf: made on a Unix host, type link.
  qsizetype at = -1;
  for (qsizetype i = bytes.indexOf("PK\x01\x02"); i >= 0; i = bytes.indexOf("PK\x01\x02", i + 4)) {
    const int length = uchar(bytes[i + 28]) | uchar(bytes[i + 29]) << 8;
    if (bytes.mid(i + 46, length) == name) at = i;
  }
  ASSERT_GE(at, 0);
  bytes[at + 5] = 3;
  const quint32 attributes = quint32(0120777) << 16;
  for (int k = 0; k < 4; ++k) bytes[at + 38 + k] = char(attributes >> (8 * k));
  WriteFile(file, bytes);
  manager->StartMonitoring();
  EXPECT_TRUE(T().ScanWorkFolder(true));
  EXPECT_EQ(FirmAtBrno(8), "<none>");
  EXPECT_EQ(CountRows(*B, "SYNEVENT"), 0);
  EXPECT_EQ(WorkFiles(), QStringList{"Praha.xpk"});
  const QString errors = Errors().join("\n");
  EXPECT_TRUE(errors.contains("-soubor Praha.xpk - odmítnut, nic se neimportovalo")) << errors.toStdString();
  EXPECT_TRUE(errors.contains("položka FIRM.qsf není obyčejný soubor")) << errors.toStdString();
  EXPECT_TRUE(LogRows("IMPORT").filter("ukončeno zpracování").isEmpty()) << LogRows().join("\n").toStdString();
}

// A half-written package in the work folder itself is passed over, not failed, and
// imported once whole.
TEST_F(KestrelIntakeTest, IncompletePackageInTheWorkFolderWaits) {
  MakeSites();
  const QString source = Path("source.xpk");
  WriteFirmPackage(source, 4, "Ctyri");
  const QByteArray bytes = ReadFile(source);
  const QString file = QDir(manager->WorkPath).filePath("p.xpk");
  WriteFile(file, bytes.left(bytes.size() / 2));
  manager->StartMonitoring();
  EXPECT_FALSE(T().ScanWorkFolder(true));
  EXPECT_EQ(T().KnownFiles.Count(), 0);
  WriteFile(file, bytes);
  EXPECT_TRUE(T().ScanWorkFolder(true));
  EXPECT_EQ(FirmAtBrno(4), "Ctyri");
  EXPECT_TRUE(Errors().isEmpty()) << Errors().join("\n").toStdString();
}

// The work folder is the monitor's own, also when it was made open before.
TEST_F(KestrelIntakeTest, WorkFolderIsOwnerOnly) {
  ASSERT_EQ(::chmod(QFile::encodeName(manager->WorkPath).constData(), 0755), 0);
  manager->StartMonitoring();
  EXPECT_EQ(ModeOf(manager->WorkPath), 0700);
  manager->StopMonitoring();
  manager->WorkPath = Path("new/work");
  manager->StartMonitoring();
  EXPECT_EQ(ModeOf(manager->WorkPath), 0700);
}

}  // namespace
