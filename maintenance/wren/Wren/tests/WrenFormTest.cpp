// The wizard's window on the embedded engine: the ways through its pages, the
// checks of the source and of the new profile's page, a run from the window,
// its settings in the registry, the layout of every page and the program as
// cron would start it.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>

#include "OspreyLayoutCheck.h"
#include "PellDialogs.h"
#include "PellTessaryClasses.h"
#include "ScriptRunnerProfile.h"
#include "TestTmpfs.h"
#include "ToolRunFixture.h"
#include "VisualTestApp.h"
#include "WrenDialogs.h"
#include "WrenForm.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class WrenForm : public ::testing::Test {
 protected:
  void SetUp() override {
    visualApp();
    ASSERT_TRUE(root.isValid());
    privateToolFolders(root);
    home = root.filePath("pellane_home");
    CopyProgramFiles(home, {"TessaryScript.qsf", "TessaryData.qsf", "TessaryExample.qsf"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(UseLocalServerOf(TestEngine::SQLite));
    TDBEngine engine;
    ScriptRunnerProfile::TProfileSpec spec;
    spec.Folder = root.filePath("data/FIRMA");
    spec.ProfilNum = 7;
    spec.Name = QStringLiteral("Firma");
    spec.ScriptFolder = home;
    ASSERT_TRUE(ScriptRunnerProfile::CreateProfile(engine, spec, [](const QString& e) { ADD_FAILURE() << e.toStdString(); }));
    TPellQuery* q = engine.AddQuery("Users");
    q->SQL = QStringList{"INSERT INTO USERSET (DOMNAME, LOGNAME, PASS) VALUES ('novak', 'jnovak', 'heslo')"};
    ASSERT_TRUE(q->ExecSQL());
  }

  // The window shown, on its welcome page; Custom: the own settings.
  std::unique_ptr<TFM_Wren> Open(bool custom) {
    auto form = std::make_unique<TFM_Wren>();
    form->show();
    QCoreApplication::processEvents();
    if (custom) form->RB_InstallCustom->setChecked(true);
    return form;
  }
  static QString Page(const TFM_Wren& form) { return form.ActivePage()->objectName(); }
  static void Type(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    Q_EMIT edit->textEdited(text);
  }

  QTemporaryDir root;
  QString home;
  RecordedDialogs boxes;
};

TEST_F(WrenForm, TheRecommendedWayCreatesAnEmptyProfileWithTheStartingRows) {
  auto form = Open(false);
  EXPECT_EQ(Page(*form), "TS_Welcome");
  EXPECT_FALSE(form->CX_HideWelcome->isVisible());
  form->AC_Next->trigger();
  EXPECT_EQ(Page(*form), "TS_Wren");
  EXPECT_FALSE(form->LV_SrcProfilInfo->isVisible());
  const int number = form->ED_ProfilNum->text().toInt();
  EXPECT_GE(number, 1000);
  EXPECT_LE(number, 27999);
  Type(form->ED_ProfilName, QStringLiteral("Nová firma / pobočka"));
  EXPECT_EQ(form->ED_ProfilPath->text(), home + "/Profiles/Nova firma  pobocka");
  form->AC_Next->trigger();
  EXPECT_EQ(Page(*form), "TS_Finish");
  EXPECT_TRUE(form->AC_Finish->isEnabled());
  EXPECT_EQ(form->LX_FinishInfo->item(1)->text(), "  Jméno profilu: Nová firma / pobočka");
  // What the window shows behind the box that reports the new profile.
  struct TFinishBoxes : RecordedDialogs {
    std::function<void()> seen;
    void ShowMessageInfo(const QString& text, QObject* owner) override {
      seen();
      RecordedDialogs::ShowMessageInfo(text, owner);
    }
  } finishBoxes;
  QString progressBehindBox = QStringLiteral("(no box)");
  bool cancelBehindBox = true;
  finishBoxes.seen = [&] {
    progressBehindBox = form->LB_Progress->text();
    cancelBehindBox = form->BT_Cancel->isEnabled();
  };
  form->AC_Finish->trigger();
  EXPECT_EQ(finishBoxes.errors, QStringList());
  EXPECT_EQ(finishBoxes.infos, QStringList({"Profil se jménem \"Nová firma / pobočka\" byl vytvořen."}));
  EXPECT_EQ(progressBehindBox, QString());  // no step of the finished run is left on show
  EXPECT_FALSE(cancelBehindBox);            // nothing is left to stop
  EXPECT_EQ(form->ExitCode, 0);
  // A stop (SIGTERM) that comes after the creation does not say "stopped": the profile stays.
  form->StopRequested();
  EXPECT_EQ(form->ExitCode, 0);
  QCoreApplication::processEvents();
  EXPECT_FALSE(form->isVisible());  // the window closes after the run

  TDBEngine e;
  e.SetProfilPath("DIRECT://" + home + "/Profiles/Nova firma  pobocka");
  ASSERT_TRUE(e.Open());
  TPellQuery* q = e.AddQuery("Q");
  q->SQL = QStringList{"SELECT (SELECT COUNT(*) FROM CITYZIP), (SELECT COUNT(*) FROM STATE), PROFIL_CP FROM SITESET"};
  ASSERT_TRUE(q->OpenQuery());
  EXPECT_GT(q->Fields(0)->AsInteger(), 0);
  EXPECT_GT(q->Fields(1)->AsInteger(), 0);
  EXPECT_EQ(q->Fields(2)->AsInteger(), number);

  // The placement and HideWelcome are the user's settings of this window.
  TTessaryRegistry reg;
  reg.SetRoot(TRegRoot::HKEY_CURRENT_USER, "\\SOFTWARE\\PELLANE\\Server\\");
  ASSERT_TRUE(reg.OpenKeyPositionName("TFM_Wren", false));
  EXPECT_TRUE(reg.ValueExists("Width"));
  EXPECT_FALSE(reg.ReadBool("HideWelcome", true));
}

TEST_F(WrenForm, PagesFollowTheSourceAndTheChoiceOfTheWelcomePage) {
  auto form = Open(true);
  const auto walk = [&](std::function<void()> choose) {
    QStringList pages;
    form->AC_PrevFirst->trigger();
    form->AC_Prev->trigger();
    form->AC_Next->trigger();
    choose();
    while (form->ActivePage() != form->TS_Finish) {
      pages << Page(*form);
      if (form->ActivePage() == form->TS_Wren && form->ED_ProfilName->text().isEmpty()) Type(form->ED_ProfilName, "Nová");
      form->AC_Next->trigger();
      if (pages.size() > 8) break;
    }
    return pages.join(' ');
  };
  EXPECT_EQ(walk([&] { form->RB_EmptyProfil->click(); }),
            "TS_SourceProfil TS_GroupTables TS_Wren TS_Rights TS_Redirect");
  EXPECT_EQ(walk([&] { form->RB_ExampleProfil->click(); }), "TS_SourceProfil TS_Wren TS_Rights TS_Redirect");
  EXPECT_EQ(form->ED_ProfilName->text(), "Příklad");
  EXPECT_EQ(form->ED_ProfilPath->text(), home + "/Profiles/Example");
  for (const char* page : {"TS_Redirect", "TS_Rights", "TS_Wren", "TS_SourceProfil"}) {
    form->AC_Prev->trigger();
    EXPECT_EQ(Page(*form), page);  // the example has no groups to go back to
  }

  // A local source: the list is enabled only for it, and Next waits for a choice.
  form->RB_LocalProfil->click();
  EXPECT_TRUE(form->CB_LocalProfiles->isEnabled());
  EXPECT_FALSE(form->ED_SrcProfilPath->isEnabled());
  EXPECT_FALSE(form->AC_Next->isEnabled());
  form->CB_LocalProfiles->setCurrentIndex(form->CB_LocalProfiles->findText("FIRMA"));
  Q_EMIT form->CB_LocalProfiles->activated(form->CB_LocalProfiles->currentIndex());
  EXPECT_TRUE(form->AC_Next->isEnabled());
  form->AC_Next->trigger();
  EXPECT_EQ(Page(*form), "TS_GroupTables");
  EXPECT_EQ(form->LB_GroupTables->count(), 8);
  form->AC_UncheckAll->trigger();
  EXPECT_EQ(form->WrenManager().CountChecked(), 0);
  form->LB_GroupTables->item(0)->setCheckState(Qt::Checked);
  EXPECT_EQ(form->WrenManager().CountChecked(), 1);
  form->AC_Next->trigger();
  EXPECT_EQ(Page(*form), "TS_Wren");
  EXPECT_EQ(form->ED_ProfilName->text(), "Firma (kopie)");
  EXPECT_TRUE(form->LV_SrcProfilInfo->isVisible());
  EXPECT_EQ(form->LV_SrcProfilInfo->topLevelItem(1)->text(1), "7");
  EXPECT_NE(form->ED_ProfilNum->text(), "7");
  form->AC_Prev->trigger();
  EXPECT_EQ(Page(*form), "TS_GroupTables");

  // "<< Zpět" leads to the welcome page; the recommended way skips the source and
  // comes back to the welcome page.
  form->AC_PrevFirst->trigger();
  EXPECT_EQ(Page(*form), "TS_Welcome");
  form->RB_InstallStandard->setChecked(true);
  form->AC_Next->trigger();
  EXPECT_EQ(Page(*form), "TS_Wren");
  form->AC_Prev->trigger();
  EXPECT_EQ(Page(*form), "TS_Welcome");
}

TEST_F(WrenForm, TheNewProfilesPageRefusesWhatCannotBeCreated) {
  auto form = Open(false);
  form->AC_Next->trigger();
  Type(form->ED_ProfilName, "Druhá");
  const struct {
    const char* number;
    QString folder;
    bool next;      // Next enabled
    QString error;  // the box on leaving; empty: the page is left
  } cases[] = {
      {"", home + "/Profiles/Druha", false, {}},
      {"5", home + "/Profiles/!sYsTeM", false, {}},
      {"5", home + "/Profiles/Druha", true, "Číslo profilu musí být alespoň 10."},
      {"10", home + "/Profiles/firma", true, "Profil s aliasem firma již na serveru existuje. Zvolte jiný adresář profilu."},
      {"10", home + "/Profiles/Druha", true, {}},
  };
  for (const auto& c : cases) {
    boxes.errors.clear();
    Type(form->ED_ProfilNum, c.number);
    Type(form->ED_ProfilPath, c.folder);
    EXPECT_EQ(form->AC_Next->isEnabled(), c.next) << c.number << " " << c.folder.toStdString();
    if (!c.next) continue;
    form->AC_Next->trigger();
    EXPECT_EQ(Page(*form), c.error.isEmpty() ? "TS_Finish" : "TS_Wren") << c.number;
    EXPECT_EQ(boxes.errors, c.error.isEmpty() ? QStringList() : QStringList{c.error});
  }
}

TEST_F(WrenForm, ARemoteSourceNeedsAUserOfIt) {
  auto form = Open(true);
  form->AC_Next->trigger();
  form->RB_RemoteProfil->click();
  EXPECT_FALSE(form->AC_Next->isEnabled());
  form->ListProfilDialog = [&](QString& path) {
    path = "DIRECT://" + root.filePath("data/FIRMA");
    return true;
  };
  form->SB_BrowseProfil->click();
  EXPECT_EQ(form->ED_SrcProfilPath->text(), "DIRECT://" + root.filePath("data/FIRMA"));
  QStringList answers{"cancel", "jnovak|spatne", "jnovak|HESLO"};
  form->WrenManager().LoginUser = [&](const TPellBaseDBProfil&, QString& name, QString& password, const QString& caption) {
    EXPECT_EQ(caption, "Tvorba nového profilu");
    const QStringList a = answers.takeFirst().split('|');
    if (a.size() < 2) return false;
    name = a[0];
    password = a[1];
    return true;
  };
  form->AC_Next->trigger();
  EXPECT_EQ(Page(*form), "TS_SourceProfil");  // cancelled
  form->AC_Next->trigger();
  EXPECT_EQ(Page(*form), "TS_GroupTables");
  EXPECT_EQ(boxes.errors, QStringList({WrenTexts::rErrNoValidPassword}));

  // A source that does not open keeps the wizard on the source page.
  form->AC_Prev->trigger();
  Type(form->ED_SrcProfilPath, "DIRECT://" + root.filePath("data/NIC"));
  boxes.errors.clear();
  form->AC_Next->trigger();
  EXPECT_EQ(Page(*form), "TS_SourceProfil");
  EXPECT_EQ(boxes.errors.size(), 1);
}

// A profile folder that cannot be made (a read-only disk): the box names the folder
// and the reason, the wizard stays on its last page with all that was entered, and
// once the disk takes the folder the same run goes through.
TEST_F(WrenForm, AFolderThatCannotBeMadeIsNamedWithItsReasonAndTheWizardStays) {
  const QString profiles = home + "/Profiles";
  QDir().mkpath(profiles);
  TTestTmpfs disk(profiles);
  if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  ASSERT_TRUE(disk.SetReadOnly(true));
  auto form = Open(false);
  form->AC_Next->trigger();
  Type(form->ED_ProfilName, QStringLiteral("Ro"));
  form->AC_Next->trigger();
  ASSERT_EQ(Page(*form), "TS_Finish");
  form->AC_Finish->trigger();
  EXPECT_EQ(boxes.errors, QStringList({QStringLiteral("Adresář %1/Ro se nepodařilo vytvořit: systém souborů je jen pro čtení\n"
                                                      "Profil NEBYL vytvořen.").arg(profiles)}));
  EXPECT_EQ(form->ExitCode, 9);
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(Page(*form), "TS_Finish");
  EXPECT_TRUE(form->AC_Prev->isEnabled());
  EXPECT_TRUE(form->AC_Cancel->isEnabled());
  form->AC_Prev->trigger();
  EXPECT_EQ(form->ED_ProfilName->text(), "Ro");
  ASSERT_TRUE(disk.SetReadOnly(false));
  boxes.errors.clear();
  form->AC_Next->trigger();
  form->AC_Finish->trigger();
  EXPECT_EQ(boxes.errors, QStringList());
  EXPECT_EQ(form->ExitCode, 0);
  EXPECT_TRUE(QFileInfo(profiles + "/Ro").isDir());
  QCoreApplication::processEvents();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(WrenForm, CancelAsksOnlyWhileARunGoesOn) {
  auto form = Open(false);
  form->WrenManager().Running = true;
  boxes.answer = IDNO;
  form->AC_Cancel->trigger();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->WrenManager().Aborted);
  boxes.answer = IDYES;
  form->AC_Cancel->trigger();
  EXPECT_TRUE(form->WrenManager().Aborted);
  EXPECT_EQ(boxes.questions, QStringList(2, WrenTexts::rQueryStopProgram));
  form->WrenManager().Running = false;
  auto idle = Open(false);
  idle->AC_Cancel->trigger();
  EXPECT_FALSE(idle->isVisible());
  EXPECT_EQ(boxes.questions.size(), 2);
}

TEST_F(WrenForm, NoPageCutsOrOverlapsItsControls) {
  auto form = Open(true);
  form->AC_Next->trigger();
  form->RB_LocalProfil->click();
  form->CB_LocalProfiles->setCurrentIndex(0);
  Q_EMIT form->CB_LocalProfiles->activated(0);
  for (QWidget* page : {form->TS_Welcome, form->TS_SourceProfil, form->TS_GroupTables, form->TS_Wren, form->TS_Rights,
                        form->TS_Redirect, form->TS_Finish}) {
    if (page != form->ActivePage()) form->SetActivePage(page, TFM_LightWizard::pdNone);
    form->LoadActualTabFromObject();
    QCoreApplication::processEvents();
    // (The base form's button row keeps the fixed button size of its design.)
    const QStringList problems = OspreyLayoutCheck::layoutProblems(form->PC_Wizard);
    EXPECT_TRUE(problems.isEmpty()) << page->objectName().toStdString() << ": " << problems.join('\n').toStdString();
  }
}

TEST_F(WrenForm, TheProfilePickerListsAServersProfiles) {
  TFM_ListProfil picker;
  picker.SetPath("DIRECT://" + root.filePath("data/FIRMA"));
  picker.LoadProfiles();
  ASSERT_EQ(picker.LB_Profiles->count(), 1);
  EXPECT_EQ(picker.LB_Profiles->item(0)->text(), "FIRMA");
  EXPECT_EQ(picker.Path(), "DIRECT://" + root.filePath("data/FIRMA"));
  EXPECT_TRUE(picker.BT_OK->isEnabled());
  // A server that does not answer says so and offers nothing.
  picker.CB_Protocol->setCurrentIndex(picker.CB_Protocol->findText("TCPIP"));
  picker.ED_Server->setText("Pellane@127.0.0.1:1");
  picker.LoadProfiles();
  EXPECT_EQ(picker.LB_Profiles->count(), 0);
  EXPECT_TRUE(picker.LB_Error->isVisibleTo(&picker));
  EXPECT_TRUE(picker.LB_Error->text().startsWith("Profily serveru nelze načíst")) << picker.LB_Error->text().toStdString();
  EXPECT_FALSE(picker.BT_OK->isEnabled());
}

// Started as cron would, without a display, the wizard says why it cannot run.
TEST_F(WrenForm, TheProgramEndsAtOnceWithoutADisplay) {
  QProcess wren;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  wren.setProcessEnvironment(env);
  wren.start(WREN_PROGRAM, {});
  ASSERT_TRUE(wren.waitForFinished(60000));
  EXPECT_EQ(wren.exitCode(), 9);
  EXPECT_TRUE(QString::fromLocal8Bit(wren.readAllStandardError()).contains("potřebuje displej"));
  wren.start(WREN_PROGRAM, {"--version"});
  ASSERT_TRUE(wren.waitForFinished(60000));
  EXPECT_EQ(wren.exitCode(), 0);
  EXPECT_TRUE(wren.readAllStandardOutput().startsWith("Wren 5."));
}

}  // namespace
