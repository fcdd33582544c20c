// Synchro.log: lines in front under a lock shared by processes, the date of a
// line and the mailed protocol of the last days.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "Cp1250.h"
#include "FaultyFileSystem.h"
#include "PellExceptions.h"
#include "PellDateTime.h"
#include "PellVelUtils.h"
#include "SynServerClasses.h"
#include "PloverTestKit.h"
#include "SyncTestSupport.h"

namespace {

class SynchroLogTest : public SyncTestBase {};

TEST_F(SynchroLogTest, NewestLineFirstInCp1250WithErrorMarker) {
  const QString log = Path(QStringLiteral("Synchro.log"));
  TOspreyManager manager;
  TSynServerTemplate tmpl(manager);
  tmpl.MailSettings().LogFileName = log;
  tmpl.WriteSynLog(QStringLiteral("Příjem balíku od Praha"), false);
  tmpl.WriteSynLog(QStringLiteral("Generování ukončeno uživatelem !"), true);
  const QByteArray bytes = ReadFile(log);
  const QStringList lines = Cp1250::decode(bytes).split(QStringLiteral("\r\n"));
  // Two lines, each ending in CRLF, split into three pieces: the newer line, the older line and an
  // empty tail after the final CRLF.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" - !!! Generování ukončeno uživatelem !")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" - Příjem balíku od Praha")));
  EXPECT_TRUE(lines[2].isEmpty());
  // The raw bytes are searched for the CP1250 form of a word with Czech letters, which shows the
  // file is stored in that code page and not in UTF-8.
  EXPECT_TRUE(bytes.contains(Cp1250::encode(QStringLiteral("Příjem"))));
  TDateTime stamp = 0;
  // The stamp is the first 19 characters, as in "01.01.2026 10:00:00": 10 for the date, a space
  // and 8 for the time. The separator " - " and the text follow it.
  EXPECT_TRUE(PellDateTime::parseLogStamp(lines[0].left(19), &stamp));
  // LineDate keeps only the day of the stamp, so the value it returns compares equal to today's
  // date.
  EXPECT_EQ(SynchroLog::LineDate(lines[0]), PellDateTime::date());
}

TEST_F(SynchroLogTest, TwoProcessesWritingAtOnceLoseNoLine) {
  const QString log = Path(QStringLiteral("Synchro.log"));
  SynchroLog::InsertLine(log, QStringLiteral("01.01.2026 10:00:00 - první"));
  constexpr int kLines = 40;
  std::vector<pid_t> children;
  for (int writer = 0; writer < 3; ++writer) {
    // Each writer is a separate process from fork, so the lock has to hold between processes and
    // not only between threads.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kLines; ++i)
        SynchroLog::InsertLine(log, QStringLiteral("02.01.2026 10:00:00 - w%1 %2").arg(writer).arg(i));
      // _exit ends the child without running the handlers and test teardown it inherited from the
      // parent through fork.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const QStringList lines = SynchroLog::ReadLines(log);
  // 3 writers times 40 lines, plus the seed line, gives 121. Two rewrites that overlapped would
  // lose a line and make the count smaller.
  ASSERT_EQ(lines.size(), 3 * kLines + 1);
  // The seed line went in first, so it ends up last, because each insert puts its line in front.
  EXPECT_EQ(lines.last(), QStringLiteral("01.01.2026 10:00:00 - první"));
  // The set drops duplicates, so an equal size means no line was stored twice.
  EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()).size(), lines.size());
  // Each writer's lines stay in its order, newest first.
  for (int writer = 0; writer < 3; ++writer) {
    int expected = kLines - 1;
    for (const QString& line : lines) {
      if (line.contains(QStringLiteral(" w%1 ").arg(writer))) {
        EXPECT_TRUE(line.endsWith(QStringLiteral(" %1").arg(expected))) << line.toStdString();
        --expected;
      }
    }
    EXPECT_EQ(expected, -1);
  }
}

TEST_F(SynchroLogTest, AFailedWriteKeepsTheOldFile) {
  const QString log = Path(QStringLiteral("Synchro.log"));
  SynchroLog::InsertLine(log, QStringLiteral("03.01.2026 10:00:00 - stará"));
  // The lock cannot be taken where the lock file cannot be made: nothing changes.
  QFile::remove(log + QStringLiteral(".lock"));
  // A directory, with a child inside it, stands at the path where InsertLine would make its lock
  // file.
  ASSERT_TRUE(QDir().mkpath(log + QStringLiteral(".lock/x")));
  EXPECT_THROW(SynchroLog::InsertLine(log, QStringLiteral("nová")), EInOutError);
  EXPECT_EQ(SynchroLog::ReadLines(log), QStringList{QStringLiteral("03.01.2026 10:00:00 - stará")});
}

// The log under a file system that fails one step: the lock, or one write of the new file.
TEST_F(SynchroLogTest, AFailedLockOrWriteLeavesTheLogAsItWas) {
  const QString log = Path(QStringLiteral("Synchro.log"));
  SynchroLog::InsertLine(log, QStringLiteral("03.01.2026 10:00:00 - stará"));
  const QByteArray before = ReadFile(log);
  TFaultyFileSystem faults;
  // The faults are armed before each InsertLine, so that each call meets its failing step and
  // throws.
  faults.FailLock(1);
  EXPECT_THROW(SynchroLog::InsertLine(log, QStringLiteral("nová")), EInOutError);
  faults.FailWrite(1);
  EXPECT_THROW(SynchroLog::InsertLine(log, QStringLiteral("nová")), EInOutError);
  // Raw bytes are compared, not parsed lines, so the encoding and the line endings must be
  // unchanged as well.
  EXPECT_EQ(ReadFile(log), before);
  // Nothing half-written stays beside it, and the next write works.
  EXPECT_EQ(QDir(QFileInfo(log).absolutePath()).entryList({QStringLiteral(".Synchro.log*")}, QDir::Files | QDir::Hidden),
            QStringList());
  // The fault object is still in scope here, yet this write succeeds. The log then holds 2 lines:
  // the old one and this one.
  SynchroLog::InsertLine(log, QStringLiteral("04.01.2026 10:00:00 - nová"));
  EXPECT_EQ(SynchroLog::ReadLines(log).size(), 2);
}

// The tool's LogMaxDay bounds Synchro.log: the line a tool writes drops, in the same
// rewrite, the oldest lines (at the end) up to the first line of a kept day; lines
// without a date stay. With LogMaxDay 0 nothing goes.
TEST_F(SynchroLogTest, ToolLogAgeDropsTheOldestLinesAsALineIsWritten) {
  const QString log = Path(QStringLiteral("Synchro.log"));
  const TDateTime today = PellDateTime::date();
  const auto line = [](TDateTime day, const QString& text) { return SynchroLog::FormatLine(day, text, false); };
  // The fractions put b just after midnight two days back and c just before midnight three days
  // back, so only the calendar day decides what is kept. With LogMaxDay 3, c goes even though it
  // is less than three days old.
  const QStringList lines{line(today, QStringLiteral("a")), QStringLiteral("bez data"),
                          line(today - 2 + 0.0001, QStringLiteral("b")), line(today - 3 + 0.9999, QStringLiteral("c")),
                          QStringLiteral("ani tady"), line(today - 40, QStringLiteral("d"))};
  struct TCase {
    int logMaxDay;
    QStringList kept;
  };
  const TCase cases[] = {
      {0, lines},                                                 // no purge
      {41, lines},                                                // nothing that old
      {3, {lines[0], lines[1], lines[2], lines[4]}},              // today and the two days before
      {1, {lines[0], lines[1], lines[4]}},                        // today only
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.logMaxDay);
    // The same lines are written again before every case, so no case sees what an earlier case
    // purged.
    WriteFile(log, Cp1250::encode(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    TOspreyManager manager;
    manager.LogMaxDay = c.logMaxDay;
    TSynServerTemplate tmpl(manager);
    tmpl.MailSettings().LogFileName = log;
    tmpl.WriteSynLog(QStringLiteral("nová"), false);
    QStringList read = SynchroLog::ReadLines(log);
    ASSERT_FALSE(read.isEmpty());
    // takeFirst removes the new line, leaving only the kept old lines to compare.
    EXPECT_TRUE(read.takeFirst().endsWith(QStringLiteral(" - nová")));
    EXPECT_EQ(read, c.kept);
  }
}

TEST(SynchroLogLines, DateOfALine) {
  EXPECT_EQ(SynchroLog::LineDate(QStringLiteral("10.03.2026 12:00:00 - x")), PellDateTime::encodeDate(2026, 3, 10));
  // 0 means the line has no date. A bare date with no text after it, an impossible day 32, other
  // separators and a blank line all give 0.
  EXPECT_EQ(SynchroLog::LineDate(QStringLiteral("10.03.2026")), 0);
  EXPECT_EQ(SynchroLog::LineDate(QStringLiteral("32.03.2026 x")), 0);
  EXPECT_EQ(SynchroLog::LineDate(QStringLiteral("10/03/2026 x")), 0);
  EXPECT_EQ(SynchroLog::LineDate(QStringLiteral(" ")), 0);
}

TEST(SynchroLogLines, ProtocolOfTheLastDays) {
  const QStringList lines{
      QStringLiteral("10.03.2026 18:00:00 - a"), QStringLiteral("bez data"),
      QStringLiteral("04.03.2026 09:00:00 - !!! b"), QStringLiteral("03.03.2026 09:00:00 - c"),
      QStringLiteral("09.03.2026 09:00:00 - d (after an older line)")};
  // The window ends at the first line's date, 10.3., and reaches back 7 days including both ends,
  // to 4.3. Line c of 3.3. is outside it. Line d of 9.3. comes after that older line and is not
  // counted, and the undated line is not counted either. A blank line follows the header.
  const QStringList seven = SynchroLog::Protocol(lines, 7);
  EXPECT_EQ(seven, (QStringList{QStringLiteral("Protokol za období od 4.3.2026 do 10.3.2026, počet zpráv 2."),
                                QStringLiteral(" "), lines[0], lines[2]}));
  // With 0 days the start is one day after the end, 11.3. against 10.3. The header and the blank
  // line are still produced, with a count of 0.
  EXPECT_EQ(SynchroLog::Protocol(lines, 0),
            (QStringList{QStringLiteral("Protokol za období od 11.3.2026 do 10.3.2026, počet zpráv 0."),
                         QStringLiteral(" ")}));
  EXPECT_TRUE(SynchroLog::Protocol({}, 7).isEmpty());
  // When the first line has no date, nothing is produced, even though a dated line follows it.
  EXPECT_TRUE(SynchroLog::Protocol({QStringLiteral("bez data"), lines[0]}, 7).isEmpty());
}

TEST_F(SynchroLogTest, SendProtocolFillsTheMailLog) {
  TOspreyManager manager;
  TSynServerTemplate tmpl(manager);
  tmpl.DaysLog = 7;
  tmpl.MailSettings().LogFileName = Path(QStringLiteral("missing.log"));
  tmpl.MailSettings().GetLog() << QStringLiteral("stará řádka");
  // The log file does not exist, so SendProtocol clears the earlier mail log and puts nothing in
  // its place.
  tmpl.SendProtocol();
  EXPECT_TRUE(tmpl.MailSettings().GetLog().isEmpty());
  tmpl.MailSettings().LogFileName = Path(QStringLiteral("Synchro.log"));
  tmpl.WriteSynLog(QStringLiteral("hotovo"), false);
  tmpl.SendProtocol();
  // One written line gives the header, the blank line and that line: 3 entries.
  ASSERT_EQ(tmpl.MailSettings().GetLog().size(), 3);
  EXPECT_TRUE(tmpl.MailSettings().GetLog()[0].endsWith(QStringLiteral("počet zpráv 1.")));

  TSynServerTemplate copy(manager);
  // A new template on the same manager is not equal to tmpl. Assign copies DaysLog over, and after
  // it IsEqual holds.
  EXPECT_FALSE(copy.IsEqual(tmpl));
  copy.Assign(tmpl);
  EXPECT_EQ(copy.DaysLog, 7);
  EXPECT_TRUE(copy.IsEqual(tmpl));
}

// The profiles a tool offers: never a "$" alias or a data collection, and only
// those whose SYNSET allows the tool's direction. Praha may only export, Brno
// only import.
TEST_F(SynchroLogTest, OfferedProfilesByDirection) {
  using namespace PloverTestKit;
  ASSERT_TRUE(AllowDirectServer());
  const struct {
    const char* alias;
    int num;
    const char* closed;  // SYNSET switch turned off
    bool collection;
  } sites[] = {{"PRAHA", 1, "IMPORT", false}, {"BRNO", 2, "EXPORT", false}, {"$SKRYTY", 3, nullptr, false},
               {"OLOMOUC", 4, nullptr, true}};
  // The sites stay alive in made until the test ends, so they still exist while the managers below
  // load profiles.
  std::vector<std::unique_ptr<TSite>> made;
  for (const auto& s : sites) {
    auto site = MakeSite(Dir(QStringLiteral("data/") + QString::fromUtf8(s.alias)), s.num, QString::fromUtf8(s.alias));
    ASSERT_TRUE(site);
    ASSERT_TRUE(site->Engine->AddAlias(QString::fromUtf8(s.alias), site->Folder, true));
    if (s.closed) {
      ASSERT_TRUE(SetSynSet(*site, QString::fromLatin1(s.closed), false));
    }
    if (s.collection) {
      TPellQuery* q = site->Engine->AddQuery(QStringLiteral("Collection"));
      // This sets DATA_COLLECTION on every SITESET row of this site.
      q->SQL = QStringList{QStringLiteral("UPDATE SITESET SET DATA_COLLECTION = 1")};
      ASSERT_TRUE(q->ExecSQL());
    }
    made.push_back(std::move(site));
  }
  for (const auto& [direction, expected] :
       {std::pair{TSynServerManager::TDirection::Export, QStringList{"PRAHA"}},
        std::pair{TSynServerManager::TDirection::Import, QStringList{"BRNO"}}}) {
    // A new manager for each direction keeps the profiles loaded for Export out of the Import
    // check.
    TSynServerManager manager;
    ASSERT_TRUE(OpenLocalServer(*manager.DBEngine()));
    manager.LoadOfferedProfiles(direction);
    QStringList offered;
    for (int i = 0; i < manager.SynProfiles().Count(); ++i) offered << manager.SynProfiles().GetItem(i)->Alias;
    // The lists are compared in order, so each direction must offer exactly its one alias.
    EXPECT_EQ(offered, expected);
  }
}

}  // namespace
