/*
 * Drives the debug log through a fixture that captures lines in memory, with Lines giving each
 * line without its time stamp. A manual clock fixes time stamps, file names and elapsed texts. The
 * tests cover line format and escaping, how exceptions supply their place, value and elapsed-time
 * texts, the file target's naming modes, appending, rotation, monthly trimming and permissions,
 * deletion of old logs, lines from many threads and the project-info line.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <thread>

#include "Cp1250.h"
#include "FileSystem.h"
#include "PellDebug.h"
#include "ServiceTestSupport.h"

using namespace PellDebug;

namespace {

// Returns an empty string when the file cannot be opened, so a missing file reads as no lines.
QString readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? Cp1250::decode(f.readAll()) : QString();
}

// Writes one byte and then sets the modification time; the flush comes first so that writing a
// buffered byte at close cannot move the time set here.
void touch(const QString& path, const QDateTime& time) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.flush();
  f.setFileTime(time, QFileDevice::FileModificationTime);
}

}  // namespace

class DebugLogTest : public LogFixture {};

TEST_F(DebugLogTest, LineFormat) {
  TManualClock clock(QDateTime(QDate(2015, 3, 5), QTime(9, 7, 3)));
  SetClock(&clock);
  // Names and values are paired into the quoted "X=1" list after the method.
  LogInfoParams("done", "TA", "Run", {"X"}, {1});
  // CR, LF and % are written as %0D, %0A and %25, and the spaces around the text are trimmed, so
  // one message stays one line.
  LogError(" line\r\nbreak 5% ", "TA");
  // With no class the place is empty, leaving two spaces before the arrow.
  LogWarning("no place");
  // An empty message without a place leaves just the kind marker and its space.
  LogInfo("", "", "", "\"P=1\"");  // parameters without a place are not written
  // A control character as the kind is written as the error marker [#], and the last argument
  // alone gives the place M.
  WriteLog(QChar(3), "low kind", "", "", "M");
  // The third name has no value and is dropped; a comma and a quote in a value become %2C and %22,
  // and true is written as 1.
  LogParams('?', "flag", "C", {"A", "B", "extra"}, {QVariant("a,\"b\""), true}, "M");
  // The stored line starts with day.month.year and an hour without leading zeros, minutes and
  // seconds padded; Lines strips this prefix.
  EXPECT_EQ(MemoryLog().section("\r\n", 0, 0), "5.3.2015 9:07:03 [*] TA.Run(\"X=1\") -> done");
  EXPECT_EQ(Lines(), QStringList({"[*] TA.Run(\"X=1\") -> done", "[#] TA -> line%0D%0Abreak 5%25",
                                  "[!]  -> no place", "[*] ", "[#] M -> low kind",
                                  "[?] C.M(\"A=a%2C%22b%22\",\"B=1\") -> flag"}));
}

TEST_F(DebugLogTest, ExceptionsKeepTheirPlace) {
  // The exception names its method and parameters, so only the class comes from the catch site and
  // its "Y=2" is not used.
  try {
    throw EDbg::CreateParams("bad", {"ErrorCode"}, {3}, "pwdDecode");
  } catch (const std::exception& e) {
    LogException(e, "TOwner", "Outer", "\"Y=2\"");
  }
  // Here the exception has a class but no method or parameters, so Run and "Y=2" come from the
  // call.
  LogException(EDbg::CreateWarning("careful", "", "", "TOwn"), "TOther", "Run", "\"Y=2\"");
  // A standard exception takes its whole place from the call.
  LogException(std::runtime_error("plain"), "TC", "M");
  EXPECT_EQ(Lines(), QStringList({"[#] TOwner.pwdDecode(\"ErrorCode=3\") -> bad", "[!] TOwn.Run(\"Y=2\") -> careful",
                                  "[#] TC.M -> plain"}));
}

TEST_F(DebugLogTest, ValueTexts) {
  QObject object;
  // A QObject pointer is written as its class name, while a byte array gets only ?.
  EXPECT_EQ(VarRecToText(QVariant::fromValue(&object)), "QObject");
  EXPECT_EQ(VarRecToText(QVariant(QChar('x'))), "x");
  EXPECT_EQ(VarRecToText(QVariant(qint64(1) << 40)), "1099511627776");
  EXPECT_EQ(VarRecToText(QVariant(42156.5)), "42156.5");  // a date-time as a float: its day number
  EXPECT_EQ(VarRecToText(QVariant(QByteArray("x"))), "?");
  // A name with no value is dropped, giving one pair.
  EXPECT_EQ(ParamsToText({"A", "B"}, {1}), "\"A=1\"");
}

TEST_F(DebugLogTest, ElapsedTimeTexts) {
  struct Case {
    qint64 ticks;
    QString text;
  };
  const qint64 f = 1000000;  // microsecond ticks
  // 123500000 microseconds are 2 minutes, 3 seconds and 500 ms; in the last case the zero minutes
  // and milliseconds are left out together with their unit names.
  const Case cases[] = {
      {123500000, "2:3:500 [minuty:sekundy:milisekundy]"},
      {0, QString::fromUtf8("méně než 1 mikrosekunda")},
      {2600, "2:600 [milisekundy:mikrosekundy]"},  // 2.6 ms is 2 ms and 600 us
      {(86400LL + 3600 + 1) * f + 1, "1:1:1:1 [dny:hodiny:sekundy:mikrosekundy]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ElapsedTicksText(c.ticks, f), c.text);
  // A zero frequency gives an empty text.
  EXPECT_EQ(ElapsedTicksText(5, 0), "");
  TManualClock clock;
  SetClock(&clock);
  // The tick counter reads the manual clock, so advancing it by 1500 ms shows exactly 1 s 500 ms.
  const qint64 start = GetTickCounter();
  clock.Advance(1500);
  EXPECT_EQ(ElapsedTimeText(start), "1:500 [sekundy:milisekundy]");
}

TEST_F(DebugLogTest, FileNamesByNamingMode) {
  TManualClock clock(QDateTime(QDate(2015, 3, 5), QTime(9, 7, 3)));
  SetClock(&clock);
  const QString dir = Path("");
  // Mode 0 is the plain name, 1 the time stamp to the minute, 2 the day of the week, 3 the
  // two-digit week of the year and 4 the three-digit day of the year.
  EXPECT_EQ(BuildLogFileName(dir, "Heron", 0), dir + "Heron.txt");
  EXPECT_EQ(BuildLogFileName(dir, "Heron", 1), dir + "Heron_2015-03-05@0907.txt");
  // Once the minute's name is taken, mode 1 adds the seconds after an apostrophe.
  touch(dir + "Heron_2015-03-05@0907.txt", clock.Now());
  EXPECT_EQ(BuildLogFileName(dir, "Heron", 1), dir + "Heron_2015-03-05@0907'03.txt");
  EXPECT_EQ(BuildLogFileName(dir, "Heron", 2), dir + "Heron_4.txt");  // Thursday
  EXPECT_EQ(BuildLogFileName(dir, "Heron", 3), dir + "Heron_10.txt");
  clock.SetNow(QDateTime(QDate(2015, 1, 9), QTime(12, 0)));
  // The ninth day of the year gives 009, and the same day falls in week 02.
  EXPECT_EQ(BuildLogFileName(dir, "Heron", 4), dir + "Heron_009.txt");
  EXPECT_EQ(BuildLogFileName(dir, "Heron", 3), dir + "Heron_02.txt");
}

TEST_F(DebugLogTest, FileTargetAppendsAcrossRunsAndRotatesStalePeriods) {
  TManualClock clock(QDateTime(QDate(2015, 3, 5), QTime(9, 7, 3)));
  SetClock(&clock);
  const QString folder = Path("logs/a");  // created with its parents
  SetLogTargets(ltFile, folder, "Svc", 0);
  ASSERT_EQ(LogTargets(), ltFile);
  EXPECT_EQ(CurrentLogFile(), folder + "/Svc.txt");
  LogInfo("first run");
  SetLogTargets(0);
  SetLogTargets(ltFile, folder, "Svc", 0);  // a restart keeps the crash's evidence
  LogInfo("second run");
  SetLogTargets(ltFile, Path("elsewhere"), "Other", 0);  // already on: stays on the old file
  LogInfo("third");
  EXPECT_EQ(CurrentLogFile(), folder + "/Svc.txt");
  const QString text = readFile(folder + "/Svc.txt");
  // Three lines mean the second open appended to the first run's file and the third call did not
  // switch files.
  EXPECT_EQ(text.count("\r\n"), 3);
  EXPECT_TRUE(text.contains("[*]  -> first run\r\n"));
  EXPECT_TRUE(text.contains("third"));
  SetLogTargets(0);

  // A day-of-week file from last week starts anew; one from today is continued.
  const QString weekday = folder + "/Svc_4.txt";
  // A day-of-week file last written a week ago holds an older week's lines.
  touch(weekday, clock.Now().addDays(-7));
  SetLogTargets(ltFile, folder, "Svc", 2);
  LogInfo("this week");
  SetLogTargets(0);
  SetLogTargets(ltFile, folder, "Svc", 2);
  LogInfo("again");
  SetLogTargets(0);
  const QString week = readFile(weekday);
  // The old content is gone and only this week's two lines remain, so the same-day reopen
  // continued the file.
  EXPECT_FALSE(week.startsWith("x"));
  EXPECT_EQ(week.count("\r\n"), 2);
}

// A service that never restarts keeps a month of its log: at the first line of each
// day the lines of more than a month ago go (lines without a date stay); on a day with
// nothing to drop the file is not rewritten.
TEST_F(DebugLogTest, FileKeepsTheLastMonthOnly) {
  TManualClock clock(QDateTime(QDate(2015, 3, 5), QTime(9, 0)));
  SetClock(&clock);
  const QString log = Path("Heron.txt");
  {
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Seeds an undated line and dated lines on both sides of the cut-off; the boundary is a whole
    // day, so the last second of one day goes while midnight of the next stays.
    f.write("1.1.2015 8:00:00 [*] leden\r\nbez data\r\n1.2.2015 23:59:59 [*] unor\r\n"
            "2.2.2015 0:00:00 [*] mesic\r\n4.3.2015 8:00:00 [*] vcera\r\n");
  }
  SetLogTargets(ltFile, root.path(), "Heron", 0);
  LogInfo("dnes");
  QStringList lines = readFile(log).split("\r\n");
  EXPECT_EQ(lines.mid(0, 4), (QStringList{"bez data", "2.2.2015 0:00:00 [*] mesic", "4.3.2015 8:00:00 [*] vcera",
                                          "5.3.2015 9:00:00 [*]  -> dnes"}));
  // An unchanged inode shows the file was not replaced by a new one.
  const quint64 inode = FileSystem::Status(log).Inode;
  LogInfo("znovu");  // the same day: the file is not read again, let alone rewritten
  EXPECT_EQ(FileSystem::Status(log).Inode, inode);
  clock.Advance(24 * 3600 * 1000);  // the next day 2 February is more than a month ago
  LogInfo("zitra");
  lines = readFile(log).split("\r\n");
  EXPECT_EQ(lines.first(), "bez data");
  EXPECT_EQ(lines[1], "4.3.2015 8:00:00 [*] vcera");
  // The undated line, vcera, dnes, znovu and zitra make five before the empty text.
  EXPECT_EQ(lines.size(), 6);  // and the empty text after the last line end
}

// The log names mailboxes and subjects: a new log file is the service's alone, whatever
// the umask of whoever started it.
TEST_F(DebugLogTest, NewLogFileIsTheWritersAloneUnderAnyUmask) {
  const mode_t before = ::umask(022);
  // Under umask 022 a default-created file would be 0644, so the 0600 below comes from the logger
  // setting the mode itself.
  SetLogTargets(ltFile, Path("logs/umask"), "Heron", 0);
  ::umask(before);
  LogInfo("line");
  SetLogTargets(0);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(Path("logs/umask/Heron.txt")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugLogTest, UnusableFolderLeavesTheFileTargetOff) {
  touch(Path("blocker"), QDateTime::currentDateTime());
  // A plain file stands where a folder must be created, so the file target is dropped while memory
  // logging stays on.
  SetLogTargets(ltFile | ltMemory, Path("blocker/sub"), "Svc", 0);
  EXPECT_EQ(LogTargets(), ltMemory);
  EXPECT_FALSE(OpenLogFile(Path("blocker/sub/"), "Svc", 0));
  EXPECT_EQ(CurrentLogFile(), "");
}

TEST_F(DebugLogTest, DeleteOldLogsTakesOnlyTheProgramsOwnOldFiles) {
  const QDateTime now = QDateTime::currentDateTime();
  const QDateTime old = now.addDays(-40);
  const QString dir = Path("");
  for (const char* name : {"Heron.txt", "heron_2015-03-05@0907.txt", "Heron_3.txt", "HeronControl.txt",
                           "HeronControl_2.txt", "Heron.log", "Other.txt"})
    touch(dir + name, old);
  touch(dir + "Heron_4.txt", now);
  QDir().mkpath(dir + "Heron_dir.txt");
  // Matching ignores case and needs the program name followed by .txt or an underscore suffix; the
  // open file, the directory, other names and extensions and the new file stay. Of the three
  // candidates besides Heron.txt two are old and deleted, and the one left holds one byte.
  EXPECT_TRUE(DeleteOldLogs(dir + "Heron.txt", "Heron", now.addDays(-31)));
  QStringList left = QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  EXPECT_EQ(left, QStringList({"Heron.log", "Heron.txt", "HeronControl.txt", "HeronControl_2.txt", "Heron_4.txt",
                               "Heron_dir.txt", "Other.txt"}));
  EXPECT_TRUE(Logged("DeleteOldLogs(\"FileName=" + dir + "Heron_3.txt\",\"FileTime="));
  EXPECT_TRUE(Logged("DeleteOldLogs(\"Deleted=2\",\"Count=3\",\"BytesRemaining=1\",\"Folder="));
  // A folder that does not exist gives false.
  EXPECT_FALSE(DeleteOldLogs(Path("missing/Heron.txt"), "Heron", now));
}

TEST_F(DebugLogTest, LinesFromManyThreadsNeverInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LogInfo(QString("thread %1 line %2").arg(t).arg(i), "T");
    });
  for (auto& th : threads) th.join();
  const QStringList lines = Lines();
  // Four threads of 200 lines give 800, each a whole line.
  ASSERT_EQ(lines.size(), 800);
  for (const QString& l : lines) EXPECT_TRUE(l.startsWith("[*] T -> thread ")) << l.toStdString();
}

TEST_F(DebugLogTest, ProjectInfoAndCleanupOfTheRunningLog) {
  const QString path = QFileInfo("/proc/self/exe").symLinkTarget();
  QCoreApplication::setApplicationVersion("");
  LogProjectInfo();
  // Without a version only the executable path, read from /proc/self/exe, is written.
  EXPECT_EQ(Lines().last(), "[*] ProjectInfo(\"FileName=" + path + "\")");
  QCoreApplication::setApplicationName("Heron");
  QCoreApplication::setApplicationVersion("5.0");
  QCoreApplication::setOrganizationName("PELLANE");
  QString description, version, company;
  // A path with no version data gives false.
  EXPECT_FALSE(GetVersionInfo(Path("other"), description, version, company));
  LogProjectInfo("Import");
  // The description argument, the application version, the release build marker and the
  // organization name precede the file name.
  EXPECT_EQ(Lines().last(), "[*] ProjectInfo(\"Description=Import\",\"Version=5.0\",\"BuildConfiguration=RELEASE\","
                            "\"Company=PELLANE\",\"FileName=" + path + "\")");
  QCoreApplication::setApplicationVersion("");

  CleanupLogFolder();  // no file open: nothing to do
  const QString dir = Path("");
  // Of two files with the current target's name, the one 32 days old is deleted and the one 30
  // days old kept.
  touch(dir + "Svc_2015-01-01@0000.txt", QDateTime::currentDateTime().addDays(-32));
  touch(dir + "Svc_2015-02-01@0000.txt", QDateTime::currentDateTime().addDays(-30));
  SetLogTargets(ltFile | ltMemory, dir, "Svc", 0);
  CleanupLogFolder();
  EXPECT_FALSE(QFile::exists(dir + "Svc_2015-01-01@0000.txt"));
  EXPECT_TRUE(QFile::exists(dir + "Svc_2015-02-01@0000.txt"));
  EXPECT_TRUE(QFile::exists(CurrentLogFile()));
}
