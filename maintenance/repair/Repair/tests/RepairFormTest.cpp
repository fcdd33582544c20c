// The repair window offscreen on embedded profiles made by PellSyncSites: the
// profile list without hidden profiles, checking a profile chooses all its
// tables, the table check list and its pop-up actions, the selections sheet,
// the layout of every page; and the program run as cron runs it (no display)
// with a good template (and its result mail), a failing one, a missing one and a
// misspelt switch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "MailTestServers.h"
#include "OspreyLayoutCheck.h"
#include "VisualTestApp.h"
#include "SyncSitesRun.h"
#include "Cp1250.h"
#include "PellDialogs.h"
#include "RepairForm.h"

namespace {

int sites(const QStringList& args) { return RunSyncSites(QStringLiteral(PELL_BUILD_DIR "/bin"), args); }

class RepairFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    privateToolFolders(root_);
    home_ = root_.filePath(QStringLiteral("pellane_home"));
    ASSERT_EQ(sites({"create", root_.filePath("data/PRAHA"), "1", "Praha"}), 0);
    ASSERT_EQ(sites({"create", root_.filePath("data/$SKRYTY"), "4", "Skrytý"}), 0);
    // The table script lies in the program's home.
    ASSERT_TRUE(QFile::copy(QStringLiteral(PELL_BUILD_DIR "/bin/TessaryScript.qsf"), home_ + "/TessaryScript.qsf"));
  }

  // Runs Repair without a display; its exit status, its output in Output.
  int Repair(const QStringList& args, QByteArray* output = nullptr) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // A home of its own: the one-instance lock lies there, and any other Repair of
    // this user (another test, another checkout's suite) would hold it.
    env.insert(QStringLiteral("HOME"), root_.filePath(QStringLiteral("userhome")));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(PELL_BUILD_DIR "/bin/Repair"), args);
    if (!p.waitForFinished(120000)) return -1;
    if (output) *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  QString ToolLog() {
    QFile f(home_ + "/Repair.csv");
    return f.open(QIODevice::ReadOnly) ? Cp1250::decode(f.readAll()) : QString();
  }

  QTemporaryDir root_;
  QString home_;
};

TEST_F(RepairFormTest, ChoosesProfilesAndTablesAndLaysOutEveryPage) {
  visualApp();
  TPellDialogs quiet;  // messages go to the output, no box waits
  InstallPellDialogs(&quiet);
  TFM_Repair form;
  form.Initialize({QStringLiteral("/INI=") + home_ + "/Repair.ini"});
  form.resize(900, 640);
  form.show();
  QApplication::processEvents();

  EXPECT_EQ(texts(form.LB_Profiles), QStringList{"PRAHA"});  // not "$SKRYTY"
  EXPECT_EQ(form.LB_Profiles->currentRow(), 0);
  EXPECT_TRUE(texts(form.LB_Tables).contains("FIRM"));
  EXPECT_FALSE(form.LB_Tables->isEnabled());  // the profile is not checked
  EXPECT_FALSE(form.CX_Selections->isEnabled());
  TRepairTemplate* t = form.RepairTemplate();
  EXPECT_TRUE(t->IsEmpty());

  // Checking the profile chooses all its tables; the pop-up actions change them.
  form.CheckProfile(0, true);
  ASSERT_EQ(t->Profiles().Count(), 1);
  EXPECT_EQ(t->Profiles().GetItem(0)->Alias, "PRAHA");
  EXPECT_EQ(t->Profiles().GetItem(0)->TableCount(), form.LB_Tables->count());
  EXPECT_TRUE(form.LB_Tables->isEnabled());
  EXPECT_TRUE(form.CX_Selections->isEnabled());
  EXPECT_TRUE(form.AC_Run->isEnabled());
  form.AC_UnSelectAllTables->trigger();
  EXPECT_EQ(t->TableCount(), 0);
  form.LB_Tables->item(texts(form.LB_Tables).indexOf("FIRM"))->setCheckState(Qt::Checked);
  EXPECT_EQ(t->Profiles().GetItem(0)->Tables, "FIRM");
  form.CX_Selections->setChecked(true);
  EXPECT_TRUE(t->CheckSelections);

  // The system profiles on request.
  form.CX_ShowSystemProfiles->setChecked(true);
  QStringList all = texts(form.LB_Profiles);
  all.sort();
  EXPECT_EQ(all, (QStringList{"$SKRYTY", "PRAHA"}));
  EXPECT_TRUE(form.RepairManager()->SystemProfiles);
  form.CX_ShowSystemProfiles->setChecked(false);

  const QStringList problems = OspreyLayoutCheck::pageProblems(form);
  EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();

  // Unchecking the profile drops it from the template.
  form.CheckProfile(0, false);
  EXPECT_EQ(t->Profiles().Count(), 0);
}

TEST_F(RepairFormTest, ProgramRunsATemplateWithoutADisplay) {
  TStoringSmtpServer smtp(QStringLiteral(PELL_BASE_TEST_DATA));
  ASSERT_TRUE(smtp.running());
  const QString ini = home_ + "/Repair.ini";
  const QString path = QStringLiteral("DIRECT://") + root_.filePath("data/PRAHA");
  {
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Cp1250::encode(QStringLiteral("[MAIN]\r\nEmailFrom=repair@example.cz\r\nSMTPHost=127.0.0.1\r\nSMTPPort=%2\r\n"
                                          "[Noc]\r\nCheckSelections=1\r\nProfilCount=1\r\nProfilName_1=PRAHA\r\n"
                                          "ProfilPath_1=%1\r\nTables_1=FIRM,PERSON\r\n"
                                          "EmailModeLog=3\r\nEmailLog=admin@example.cz\r\nEmailTypeLog=1\r\n"
                                          "[Chybná]\r\nProfilCount=1\r\nProfilName_1=PRAHA\r\nProfilPath_1=%1\r\n"
                                          "Tables_1=FIRM,NOSUCH\r\n")
                               .arg(path)
                               .arg(smtp.port())));
  }
  QByteArray out;
  EXPECT_EQ(Repair({"/TEMPLATE=Noc", "/EXECUTE"}, &out), 0) << out.toStdString();
  QString log = ToolLog();
  EXPECT_TRUE(log.contains("Kontrola profilu PRAHA")) << log.toStdString();
  EXPECT_TRUE(log.contains("zkopírováno vět: 0")) << log.toStdString();
  EXPECT_TRUE(log.contains("Kontrola výběrů")) << log.toStdString();
  const QList<QJsonObject> mails = smtp.messages(1);
  ASSERT_EQ(mails.size(), 1) << log.toStdString();
  EXPECT_TRUE(mails.first().value(QStringLiteral("body")).toString().contains("Kontrola profilu PRAHA"))
      << mails.first().value(QStringLiteral("body")).toString().toStdString();

  EXPECT_EQ(Repair({"/TEMPLATE=Chybná", "/EXECUTE"}, &out), 9) << out.toStdString();
  EXPECT_TRUE(out.contains("Tabulku NOSUCH v profilu PRAHA nebylo"));
  log = ToolLog();
  EXPECT_TRUE(log.contains("Kontrola profilu PRAHA se nezdařila.")) << log.toStdString();

  EXPECT_EQ(Repair({"/TEMPLATE=Žádná", "/EXECUTE"}, &out), 10) << out.toStdString();
  EXPECT_EQ(Repair({"/TEMPLATE=Noc", "/EXECUTE", "/TABULKY=FIRM"}, &out), 9) << out.toStdString();
  // Nothing of the temporary profile is left behind.
  EXPECT_TRUE(QDir(root_.filePath("tmpdir")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).join("").indexOf("Repair") < 0);
}

}  // namespace
