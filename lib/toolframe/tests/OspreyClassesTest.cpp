/*
 * Tests the tool framework's manager and template classes: INI loading and saving, the task-table
 * record a run leaves, the CSV run log and its purge, the XML and HTML log views, and the mail
 * defaults. The fixture points the manager's INI and log files into a fresh temporary directory
 * and sets XDG_RUNTIME_DIR and TMPDIR to that same directory. It also collects every monitor line
 * the manager emits. TestManager installs TestTemplateList, which makes every template a
 * TestTemplate, so each test chooses a run's result, abort or exception itself.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <sys/mman.h>
#include <unistd.h>

#include "Cp1250.h"
#include "IniFile.h"
#include "OspreyClasses.h"
#include "PellExceptions.h"
#include "PellVelUtils.h"
#include "ServerMMFile.h"
#include "SharedMemory.h"

namespace {

// A template whose run reports a chosen result, optionally after asking to abort.
class TestTemplate : public TOspreyTemplate {
 public:
  using TOspreyTemplate::TOspreyTemplate;
  // Runs the base Execute first, then writes one log line. An abort request goes to the owning
  // manager before the result is set. With raise set, the throw happens before outcome is
  // assigned. The manager's Execute still reports 1 for an aborted run whatever outcome holds, as
  // the run cases below show.
  void Execute(int& result) override {
    TOspreyTemplate::Execute(result);
    WriteLog(QStringLiteral("Běh šablony %1").arg(Name));
    if (abort) OspreyManager().Abort();
    if (raise) throw std::runtime_error("failed");
    result = outcome;
  }
  // Value stored into result at the end of Execute; after an abort the manager reports 1 instead.
  int outcome = 0;
  bool abort = false;
  bool raise = false;
};

// The list builds its templates through CreateTemplate, both for sections loaded from the INI and
// in AddTemplate. Overriding it makes each one a TestTemplate bound to the same manager, which the
// dynamic_cast and static_cast checks below rely on.
class TestTemplateList : public TOspreyTemplateList {
 public:
  using TOspreyTemplateList::TOspreyTemplateList;
  std::unique_ptr<TPellBaseTemplate> CreateTemplate() const override {
    return std::make_unique<TestTemplate>(OspreyManager());
  }
};

class TestManager : public TOspreyManager {
 public:
  // Swapping in the test list here is what makes every template a TestTemplate.
  std::unique_ptr<TOspreyTemplateList> CreateTemplates() override { return std::make_unique<TestTemplateList>(*this); }
};

class OspreyTest : public ::testing::Test {
 protected:
  // Each test gets its own QTemporaryDir. Both environment variables and both file names point
  // into it, so no test sees another's files.
  void SetUp() override {
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
    qputenv("TMPDIR", dir.path().toUtf8());
    manager.IniFileName = dir.filePath("Tool.ini");
    manager.LogFileName = dir.filePath("Tool.csv");
    manager.OnMonitor = [this](const QString& line) { monitor << line; };
  }
  // Only the test that sets tableName created a task table, so only that test needs the shared
  // block removed.
  void TearDown() override {
    if (!tableName.isEmpty()) {
      // A table left holding a run outlives its users.
      TSharedMemoryBlock::remove(tableName);
    }
  }
  // Writes the text as CP1250 bytes, the encoding the INI and log are read in. An ASSERT in a void
  // helper returns only from the helper, so the test goes on after a failed open.
  void writeFile(const QString& name, const QString& text) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Cp1250::encode(text));
  }
  // Decodes the log as CP1250 and splits it on CRLF. Removing empty strings drops the piece after
  // the final line break. A missing log gives an empty list.
  QStringList csvLines() {
    QFile f(manager.LogFileName);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = Cp1250::decode(f.readAll()).split("\r\n");
    lines.removeAll(QString());
    return lines;
  }

  // Declared before manager, so the directory is created first and removed only after the manager
  // is destroyed.
  QTemporaryDir dir;
  TestManager manager;
  QStringList monitor;
  QString tableName;
};

}  // namespace

TEST_F(OspreyTest, SettingsAndTemplatesFromIni) {
  writeFile("Tool.ini",
            "[MAIN]\r\nMinimizeOnExecute=7\r\nLogMaxDay=5\r\nSMTPHost=mail\r\n"
            "[Export Brno]\r\nEmailLog=a@b.cz\r\n");
  manager.LoadFromIni();
  EXPECT_EQ(manager.MinimizeOnExecute, msMinimizeTray);  // 7 is no choice: the default stays
  EXPECT_EQ(manager.LogMaxDay, 5);
  // No port key is in the INI, so the default port applies.
  EXPECT_EQ(manager.SMTPPort, "25");
  // Only sections other than [MAIN] become templates; here there is one.
  ASSERT_EQ(manager.Templates().Count(), 1);
  TOspreyTemplate* t = manager.Templates().GetItem(0);
  EXPECT_EQ(t->Name, "Export Brno");
  EXPECT_EQ(t->MailSettings().EmailLog, "a@b.cz");
  EXPECT_NE(dynamic_cast<TestTemplate*>(t), nullptr);  // the tool's own class

  manager.MinimizeOnExecute = msMinimize;
  // SaveToIni writes the manager's own settings, and SaveTemplateToIni writes one template's
  // section.
  manager.SaveToIni();
  t->MailSettings().EmailLog = "c@d.cz";
  manager.SaveTemplateToIni(t);
  // A second manager reads the same file, so both writes must have reached the disk.
  TestManager again;
  again.IniFileName = manager.IniFileName;
  again.LoadFromIni();
  EXPECT_EQ(again.MinimizeOnExecute, msMinimize);
  // The lookup ignores case: "export brno" finds "Export Brno".
  EXPECT_EQ(again.Templates().FindTemplate("export brno")->MailSettings().EmailLog, "c@d.cz");

  // Deleting a template removes both the list entry and its INI section.
  again.DeleteTemplate(again.Templates().GetItem(0));
  EXPECT_EQ(again.Templates().Count(), 0);
  EXPECT_FALSE(TIniFile(manager.IniFileName).SectionExists("Export Brno"));

  // [MAIN] twice (in any case) is damage: nothing is read, the reason names it.
  writeFile("Tool.ini", "[MAIN]\r\nLogMaxDay=5\r\n[Main]\r\nx=1\r\n[Export Brno]\r\nEmailLog=a@b.cz\r\n");
  TestManager damaged;
  damaged.IniFileName = manager.IniFileName;
  damaged.LoadFromIni();
  EXPECT_TRUE(damaged.IniReadError.contains("sekce [Main] je v něm dvakrát")) << damaged.IniReadError.toStdString();
  EXPECT_EQ(damaged.Templates().Count(), 0);
}

// A field typed into a template can never add a key or section to the tool's INI:
// the save is refused whole and the file stays as it was.
TEST_F(OspreyTest, TemplateFieldWithLineBreakIsRefusedWhole) {
  writeFile("Tool.ini", "[MAIN]\r\nLogMaxDay=5\r\n[Export Brno]\r\nEmailLog=a@b.cz\r\n");
  manager.LoadFromIni();
  TOspreyTemplate* t = manager.Templates().GetItem(0);
  t->MailSettings().EmailSubjectLog = "ok";
  t->MailSettings().EmailLog = "x@y.cz\r\n[MAIN]\r\nAutoStart=1";
  QFile file(manager.IniFileName);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Raw bytes are kept so the refused save can be shown to leave the file unchanged byte for byte.
  const QByteArray before = file.readAll();
  file.close();
  EXPECT_THROW(manager.SaveTemplateToIni(t), EIniFileException);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
}

TEST_F(OspreyTest, RunResultsInTaskTableAndLog) {
  // The pid and a static counter make the mapping name unique per process and per repeat of the
  // test. Storing it in tableName lets TearDown remove the block.
  static int counter = 0;
  tableName = QStringLiteral("PELLTEST-OSPREY-%1-%2").arg(getpid()).arg(counter++);
  // The planner side creates the table, and each manager opens it by name, as a tool would.
  TServerMMFile planner;
  planner.SetMappingName(tableName);
  ASSERT_TRUE(planner.Initialize());

  // outcome is what the template reports, and result is what Execute and the record must show. An
  // abort forces 1 whatever outcome was. A null monitorLine means no line is expected: a nonzero
  // result without an abort sends none.
  struct Case {
    int outcome;
    bool abort;
    int result;
    const char* monitorLine;
  } cases[] = {
      {0, false, 0, "Zpracování bylo dokončeno."},
      {9, false, 9, nullptr},
      {9, true, 1, "Zpracování bylo ukončeno uživatelem."},
      {0, true, 1, "Zpracování bylo ukončeno uživatelem."},
  };
  // Task numbers start at 41, which the first log row is checked for.
  int taskNum = 40;
  for (const Case& c : cases) {
    ++taskNum;
    // NewTask enters a run for this process and returns its slot, which is positive on success.
    const int slot = planner.NewTask(quint32(getpid()), "OspreyClassesTest", taskNum, 0);
    ASSERT_GT(slot, 0);
    TestManager m;
    m.LogFileName = manager.LogFileName;
    m.MMFileMappingName = tableName;
    m.TaskNum = taskNum;
    QStringList lines;
    m.OnMonitor = [&](const QString& l) { lines << l; };
    // WriteNewTask finds the manager's record by its task number and claims it; the record's
    // Handle then holds this pid.
    m.WriteNewTask();
    EXPECT_EQ(planner.GetTask(slot)->Handle, quint32(getpid()));
    auto* t = static_cast<TestTemplate*>(m.Templates().AddTemplate("Denní export"));
    t->outcome = c.outcome;
    t->abort = c.abort;
    // Progress set before Execute must survive the run into the record: max 10 and position 3. The
    // -1 arguments of DoSmallProgress leave those counters alone and change only the description.
    m.DoProgress("krok", 10, 3);
    m.DoSmallProgress("tabulka FIRM", -1, -1);
    EXPECT_EQ(m.Execute(t), c.result);
    TServerMemoryTask* record = planner.GetTask(slot);
    EXPECT_EQ(record->Status, tsFinished);
    EXPECT_EQ(record->Result, c.result);
    EXPECT_EQ(record->Progress_Max, 10);
    EXPECT_EQ(record->Progress_Pos, 3);
    EXPECT_EQ(ReadShortString(record->Progress_Description), "tabulka FIRM");
    // After the run, the manager gives up its slot and clears Running.
    EXPECT_EQ(m.TaskSlot, -1);
    EXPECT_FALSE(m.Running);
    EXPECT_EQ(lines, c.monitorLine ? QStringList{QString::fromUtf8(c.monitorLine)} : QStringList{});
  }
  planner.Finalize();

  // All four runs append to one log: one header plus one row per run, 5 lines. Each row holds the
  // task number, template name, start time, current time and the template's log text.
  const QStringList lines = csvLines();
  ASSERT_EQ(lines.size(), 5) << lines.join("\n").toStdString();
  EXPECT_EQ(lines[0], "\"číslo úlohy\";\"název šablony\";\"čas spuštění\";\"aktuální čas\";\"text\"");
  EXPECT_TRUE(lines[1].startsWith("\"41\";\"Denní export\";\"")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].endsWith("\"Běh šablony Denní export\"")) << lines[1].toStdString();
}

TEST_F(OspreyTest, ExceptionLeavesTheRunningRecord) {
  auto* t = static_cast<TestTemplate*>(manager.Templates().AddTemplate("Chyba"));
  t->raise = true;
  // The exception leaves Execute unchanged, as the template threw it.
  EXPECT_THROW(manager.Execute(t), std::runtime_error);
  EXPECT_FALSE(manager.Running);  // AfterExecute ran
}

TEST_F(OspreyTest, PurgeKeepsRowsFromTheFirstRecentOne) {
  // Each row is stamped at noon of a day counted back from today.
  const TDateTime today = PellDateTime::date();
  auto row = [](int task, double day, const QString& text) {
    const QString stamp = PellDateTime::formatLogStamp(day + 0.5);
    return QStringLiteral("\"%1\";\"T\";\"%2\";\"%2\";\"%3\"").arg(task).arg(stamp, text);
  };
  const QString header = "\"číslo úlohy\";\"název šablony\";\"čas spuštění\";\"aktuální čas\";\"text\"";
  const QStringList rows{header, row(1, today - 9, "old"), row(2, today - 3, "older"), row(3, today - 2, "keep"),
                         row(4, today - 8, "old but below"), row(5, today, "today")};
  writeFile("Tool.csv", rows.join("\r\n") + "\r\n");
  // LogMaxDay 3 drops the rows up to the first one newer than three days, here the one from two
  // days ago. Every row after it stays, even the one eight days old. With LogMaxDay 1 that row is
  // also too old, so only today's row follows the header.
  manager.LogMaxDay = 3;
  manager.TestLog();
  EXPECT_EQ(csvLines(), (QStringList{header, rows[3], rows[4], rows[5]}));

  // A log whose first row is recent is not rewritten at all.
  const QDateTime before = QFileInfo(manager.LogFileName).lastModified();
  // The pause makes a rewrite visible as a change of the modification time.
  QThread::msleep(20);
  manager.TestLog();
  EXPECT_EQ(QFileInfo(manager.LogFileName).lastModified(), before);

  manager.LogMaxDay = 1;
  manager.TestLog();
  EXPECT_EQ(csvLines(), (QStringList{header, rows[5]}));
}

TEST_F(OspreyTest, XmlViewOfOneTemplate) {
  const QString header = "\"číslo úlohy\";\"název šablony\";\"čas spuštění\";\"aktuální čas\";\"text\"";
  writeFile("Tool.csv", header +
                            "\r\n\"0\";\"A\";\"01.02.2024 10:00:00\";\"01.02.2024 10:00:01\";\"první <1>\""
                            "\r\n\"0\";\"B\";\"01.02.2024 10:30:00\";\"01.02.2024 10:30:01\";\"jiná\""
                            "\r\n\"0\";\"a\";\"01.02.2024 10:00:00\";\"01.02.2024 10:00:05\";\"druhá\""
                            "\r\n\"0\";\"A\";\"02.02.2024 08:00:00\";\"02.02.2024 08:00:01\";\"nový běh\"\r\n");
  const QString xml = dir.filePath("Tool.xml");
  // Rows named "A" and "a" both match, because the name is compared without case, while "B" is
  // left out. Rows with the same start time form one run: two distinct start times give two runs
  // with three actions in all. Texts are XML-escaped, and the file is CP1250 with a matching
  // declaration.
  ConvertCsvToXml(manager.LogFileName, xml, "A");
  QFile f(xml);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = Cp1250::decode(f.readAll());
  EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"windows-1250\"")) << text.toStdString();
  EXPECT_EQ(text.count("<Sablona>"), 1);
  EXPECT_EQ(text.count("<Spusteni>"), 2);
  EXPECT_EQ(text.count("<Akce>"), 3);
  EXPECT_FALSE(text.contains("jiná"));
  EXPECT_TRUE(text.contains("první &lt;1&gt;"));
  EXPECT_EQ(text.count("</Spusteni>"), 2);
  EXPECT_TRUE(text.trimmed().endsWith("</Protokol>"));

  // A name with no rows still gives the root element, just without any template element.
  ConvertCsvToXml(manager.LogFileName, xml, "None");
  // f is still open from the first read, so open fails. The comma expression then closes it and
  // opens it again to read the new content from the start.
  ASSERT_TRUE(f.open(QIODevice::ReadOnly) || (f.close(), f.open(QIODevice::ReadOnly)));
  const QString empty = Cp1250::decode(f.readAll());
  EXPECT_FALSE(empty.contains("<Sablona>"));
  EXPECT_TRUE(empty.contains("<Protokol>"));
}

// Adding and renaming a template: a taken name is refused, the settings are
// stored under the new name, and a write that fails leaves the list and the
// file as they were.
TEST_F(OspreyTest, AddAndRenameTemplatesRollBackAFailedWrite) {
  // settings plays the edited copy a settings page holds; AddTemplate stores it under the name
  // given.
  TestTemplate settings(manager);
  settings.MailSettings().EmailLog = "a@b.cz";
  EXPECT_TRUE(manager.AddTemplate("Alfa", settings).Stored);
  // Names compare without case, so "ALFA" is taken. The error text is formatted with the requested
  // name.
  const TTemplateChange taken = manager.AddTemplate("ALFA", settings);
  EXPECT_FALSE(taken.Stored);
  EXPECT_TRUE(taken.NameTaken);
  EXPECT_EQ(taken.Error, OspreyTexts::_rErrTemplateExists.arg("ALFA"));

  TOspreyTemplate* alfa = manager.Templates().FindTemplate("Alfa");
  settings.MailSettings().EmailLog = "c@d.cz";
  // The rename writes the new section, drops the old one and sets the copy's Name.
  EXPECT_TRUE(manager.RenameTemplate(alfa, "Beta", settings).Stored);
  EXPECT_EQ(settings.Name, "Beta");
  EXPECT_EQ(manager.Templates().Count(), 1);
  const TIniFile ini(manager.IniFileName);
  EXPECT_FALSE(ini.SectionExists("Alfa"));
  EXPECT_EQ(ini.ReadString("Beta", "EmailLog", ""), "c@d.cz");

  // A path under directories that do not exist makes every write fail, which exercises the
  // rollback.
  manager.IniFileName = dir.filePath("missing/folder/Tool.ini");
  TOspreyTemplate* beta = manager.Templates().FindTemplate("Beta");
  for (const bool rename : {false, true}) {
    const TTemplateChange failed =
        rename ? manager.RenameTemplate(beta, "Gama", settings) : manager.AddTemplate("Gama", settings);
    EXPECT_FALSE(failed.Stored || failed.NameTaken) << rename;
    EXPECT_FALSE(failed.Error.isEmpty()) << rename;
    EXPECT_EQ(manager.Templates().Count(), 1) << rename;
    // The same object stays in the list, so no new or renamed entry is left behind by the failure.
    EXPECT_EQ(manager.Templates().GetItem(0), beta) << rename;
  }
  EXPECT_EQ(settings.Name, "Beta");  // the failed rename keeps the edited copy's name
}

// A mail that is switched on gets the manager's address and the template's name
// where they are empty; filled fields and a mail that is off stay as they are.
TEST_F(OspreyTest, MailDefaultsOnlyForAMailThatIsOn) {
  manager.Email = "admin@firma.cz";
  TestTemplate t(manager);
  t.Name = "Noční export";
  TPellSendMailObject& mail = t.MailSettings();
  mail.EmailModeLog = seYes;
  mail.EmailSubjectLog = "Vlastní předmět";
  // The argument false picks the log mail. Its empty address is taken from the manager's Email,
  // and the filled subject is kept.
  EXPECT_TRUE(t.FillMailDefaults(false));
  EXPECT_EQ(mail.EmailLog, "admin@firma.cz");
  EXPECT_EQ(mail.EmailSubjectLog, "Vlastní předmět");
  mail.EmailModeSMS = seNo;
  // true picks the SMS mail, which is off, so it reports false and its fields stay empty.
  EXPECT_FALSE(t.FillMailDefaults(true));
  EXPECT_EQ(mail.EmailSMS, "");
  EXPECT_EQ(mail.EmailSubjectSMS, "");
}

// The page of the XML view: the template's name, one table per run, texts escaped.
TEST(OspreyXmlLog, HtmlHasOneTablePerRunAndEscapesTexts) {
  // Two Spusteni elements give two tables, and three Akce elements give three data rows. Entities
  // in the input stay escaped in the page, so no raw "<1>" appears.
  const QString html = XmlLogToHtml(
      "<Protokol><Sablona><Nazev>A &amp; B</Nazev>"
      "<Spusteni><Zacatek>01.02.2024 10:00:00</Zacatek><Akce><Cas>10:00:01</Cas><Popis>první &lt;1&gt;</Popis></Akce>"
      "<Akce><Cas>10:00:02</Cas><Popis>druhá</Popis></Akce></Spusteni>"
      "<Spusteni><Zacatek>02.02.2024 08:00:00</Zacatek><Akce><Cas>08:00:01</Cas><Popis>nový</Popis></Akce></Spusteni>"
      "</Sablona></Protokol>");
  EXPECT_TRUE(html.contains("Šablona: A &amp; B"));
  EXPECT_EQ(html.count("<table"), 2);
  EXPECT_EQ(html.count("</table>"), 2);
  EXPECT_EQ(html.count("<tr><td>"), 3);
  EXPECT_TRUE(html.contains("<td>10:00:01</td><td>první &lt;1&gt;</td>"));
  EXPECT_FALSE(html.contains("<1>"));
}
