/*
 * Tests the step-by-step form base through a subclass with two pages, A and B, between the welcome
 * and finish pages. The subclass overrides the base's hooks to fix the page order, allow or refuse
 * a page change, enable Next on A, and log each save and load. The tests check the hook order per
 * navigation step, the finish run's results, the option variants, the settings kept under the form
 * class's key, the progress text, the error messages and a stop request from outside. A fixture
 * records error dialogs instead of showing them.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <stdexcept>

#include "LightWizard.h"
#include "PellBaseClasses.h"
#include "PellDialogs.h"
#include "PellSysUtils.h"
#include "PellTessaryClasses.h"
#include "PellTessaryConstants.h"
#include "VisualTestApp.h"

// Welcome -> A -> B -> finish, with a log of the hooks' calls.
class TFM_TestWizard : public TFM_LightWizard {
  Q_OBJECT
 public:
  explicit TFM_TestWizard(const TOptions& options = {}) : TFM_LightWizard(options) {
    A = new QWidget;
    A->setObjectName("A");
    B = new QWidget;
    B->setObjectName("B");
    AddPage(A);
    AddPage(B);
    SetManager(manager);
  }
  QWidget* A;
  QWidget* B;
  TPellBaseManager manager;
  QStringList log;
  bool refuse = false;
  bool nextOnA = true;
  std::function<bool()> operation = [] { return true; };

 protected:
  // A page outside the list gets index -1 and leaves both out-parameters as the caller set them.
  void GetPrevNextTabSheet(QWidget* page, QWidget*& previous, QWidget*& next) override {
    const QList<QWidget*> order{TS_Welcome, A, B, TS_Finish};
    const qsizetype i = order.indexOf(page);
    if (i > 0) previous = order[i - 1];
    if (i >= 0 && i + 1 < order.size()) next = order[i + 1];
  }
  // Setting refuse blocks every page change, in both directions.
  void DoChangingTabSheet(QWidget*, QWidget*&, bool& allow, TPageDirection) override { allow = !refuse; }
  // Only page A's Next depends on nextOnA; other pages keep the base's decision.
  void DoValidateNaviKey(QWidget* page, bool&, bool& nextEnabled) override {
    if (page == A) nextEnabled = nextOnA;
  }
  void LoadParametersFromObject(QWidget* page) override {
    log << "load " + page->objectName();
    TFM_LightWizard::LoadParametersFromObject(page);
  }
  void SaveParametersToObject(QWidget* page) override { log << "save " + page->objectName(); }
  void DoLoadHeaderFinishInfo() override { AddMonitor("Parametr: 1"); }
  // Progress is set to 4 of 10 before the result, so a failed run still has something to show.
  bool DoOperation() override {
    ShowSmallProgress("Běží", 10, 4);
    return operation();
  }
  // Written on close; the settings test reads it back as Own=7.
  void DoSaveToRegistry(TTessaryRegistry& registry) override { registry.WriteInteger("Own", 7); }
};

class LightWizardTest : public ::testing::Test {
 protected:
  LightWizardTest() { visualApp(); }
  TestEnv env;
  RecordedDialogs dialogs;
};

// On the welcome page, Prev is disabled and the progress bar is hidden.
TEST_F(LightWizardTest, PagesAndButtonsFollowTheNavigation) {
  TFM_TestWizard w;
  w.show();
  EXPECT_EQ(w.ActivePage(), w.TS_Welcome);
  EXPECT_FALSE(w.AC_Prev->isEnabled());
  EXPECT_FALSE(w.AC_PrevFirst->isEnabled());
  EXPECT_TRUE(w.PB_Main->isHidden());

  struct Step {
    QAction* action;
    QWidget* page;
    const char* log;  // the hooks called by the step
  };
  // Each step saves the page it leaves and loads the page it enters. PrevFirst goes to A, the page
  // after welcome, and loads nothing.
  const Step steps[] = {
      {w.AC_Next, w.A, "save TS_Welcome,load A"},
      {w.AC_Next, w.B, "save A,load B"},
      {w.AC_Prev, w.A, "save B,load A"},
      {w.AC_Next, w.B, "save A,load B"},
      {w.AC_PrevFirst, w.A, "save B"},  // to the page after the welcome page
      {w.AC_Next, w.B, "save A,load B"},
      {w.AC_Next, w.TS_Finish, "save B,load TS_Finish"},
  };
  for (const Step& s : steps) {
    w.log.clear();
    s.action->trigger();
    EXPECT_EQ(w.ActivePage(), s.page) << s.log;
    EXPECT_EQ(w.log.join(","), s.log);
  }
  // Reached forward: Finish is on the next button and enabled; the summary is listed.
  EXPECT_EQ(w.BT_Next->text(), "&Dokončit");
  EXPECT_TRUE(w.BT_Next->isEnabled());
  EXPECT_EQ(w.LX_FinishInfo->count(), 1);
  w.AC_Prev->trigger();
  EXPECT_EQ(w.BT_Next->text(), "&Další >");
  // A page's own rule disables Next; the refused change keeps the page and loads nothing.
  w.AC_Prev->trigger();
  w.nextOnA = false;
  w.InitActualTabSheet();
  EXPECT_FALSE(w.BT_Next->isEnabled());
  w.nextOnA = true;
  w.InitActualTabSheet();
  w.refuse = true;
  w.log.clear();
  // The page is saved before the change is asked, so a refused change still logs "save A".
  w.AC_Next->trigger();
  EXPECT_EQ(w.ActivePage(), w.A);
  EXPECT_EQ(w.log, QStringList{"save A"});
}

// After success, the bar is hidden and the label cleared. After a failure or an abort, both keep
// "Běží (4 z 10)". In every case Finish is disabled and Prev stays enabled.
TEST_F(LightWizardTest, FinishRunKeepsTheProgressOfAFailure) {
  struct Case {
    const char* name;
    bool result;
    bool abort;
    bool shownAfter;  // bar and label stay after a failure or an abort
  } cases[] = {{"success", true, false, false}, {"failure", false, false, true}, {"aborted", true, true, true}};
  for (const Case& c : cases) {
    TFM_TestWizard w;
    w.operation = [&] {
      if (c.abort) w.manager.Abort();
      return c.result;
    };
    w.show();
    w.AC_Finish->trigger();  // from the welcome page: to the finish page first
    EXPECT_EQ(w.ActivePage(), w.TS_Finish) << c.name;
    EXPECT_EQ(w.PB_Main->isVisible(), c.shownAfter) << c.name;
    EXPECT_EQ(w.LB_Progress->text(), c.shownAfter ? "Běží (4 z 10)" : "") << c.name;
    EXPECT_EQ(w.PB_Main->value(), c.shownAfter ? 4 : 0) << c.name;
    EXPECT_FALSE(w.AC_Finish->isEnabled()) << c.name;  // until the page is reached forward again
    EXPECT_TRUE(w.AC_Prev->isEnabled()) << c.name;
    EXPECT_EQ(w.LX_FinishInfo->item(0)->text(), "Parametr: 1");
  }
  TFM_TestWizard w;
  // An exception from the operation is shown as an error dialog with its message, and the wizard
  // stays on the finish page.
  w.operation = []() -> bool { throw std::runtime_error("Chyba převodu"); };
  w.show();
  w.AC_Finish->trigger();
  EXPECT_EQ(dialogs.errors, QStringList{"Chyba převodu"});
  EXPECT_EQ(w.ActivePage(), w.TS_Finish);
  EXPECT_FALSE(w.AC_Finish->isEnabled());
  EXPECT_TRUE(w.AC_PrevFirst->isEnabled());
}

// With these options, the bar is shown from the start, Finish is enabled by the current page's
// Next rule, and error dialogs have no owner. A successful run clears the label and keeps Finish
// enabled; a failed one disables it.
TEST_F(LightWizardTest, UpgradeVariantSwitches) {
  TFM_LightWizard::TOptions options;
  options.ProgressAlwaysShown = true;
  options.FinishFollowsNext = true;
  options.BoxesOwnedByApplication = true;
  TFM_TestWizard w(options);
  w.show();
  EXPECT_FALSE(w.PB_Main->isHidden());
  // Finish follows the page's permission to go on, not the direction of arrival.
  w.AC_Next->trigger();
  w.nextOnA = false;
  w.InitActualTabSheet();
  EXPECT_FALSE(w.AC_Finish->isEnabled());
  w.nextOnA = true;
  w.InitActualTabSheet();
  EXPECT_TRUE(w.AC_Finish->isEnabled());
  w.manager.Abort();  // not consulted by this variant
  w.AC_Finish->trigger();
  EXPECT_FALSE(w.PB_Main->isHidden());
  EXPECT_EQ(w.LB_Progress->text(), "");
  EXPECT_TRUE(w.AC_Finish->isEnabled());
  w.operation = [] { return false; };
  w.AC_Finish->trigger();
  EXPECT_FALSE(w.AC_Finish->isEnabled());
  w.UserErrorMessage("x");
  EXPECT_EQ(dialogs.errorOwners, QList<QObject*>{nullptr});
}

// Closing writes HideWelcome, the bounds and the subclass's Own value under the key named after
// the form class.
TEST_F(LightWizardTest, SettingsLiveInTheKeyOfTheFormClass) {
  {
    TFM_TestWizard w;
    w.show();
    w.CX_HideWelcome->setChecked(true);
    w.setGeometry(50, 60, 500, 350);
    w.close();
  }
  TRegistry raw(TRegRoot::HKEY_CURRENT_USER);
  ASSERT_TRUE(raw.OpenKey(PellTessaryConstants::RegistryTessary() + "Position\\TFM_TestWizard", false));
  EXPECT_EQ(raw.ReadInteger("HideWelcome"), 1);
  EXPECT_EQ(raw.ReadInteger("Width"), 500);
  EXPECT_EQ(raw.ReadInteger("Own"), 7);
  // Without a stored height, the new form keeps its own height and takes only the position and
  // width from the registry.
  raw.DeleteValue("Height");
  TFM_TestWizard w;
  const int height = w.height();
  w.show();
  EXPECT_EQ(w.ActivePage(), w.A);  // the welcome page is skipped
  EXPECT_TRUE(w.CX_HideWelcome->isChecked());
  EXPECT_EQ(w.Bounds, QRect(50, 60, 500, height));
}

TEST_F(LightWizardTest, ProgressAndMessages) {
  TFM_TestWizard w;
  w.ShowSmallProgress("Tabulka FIRM", 10, 3);
  EXPECT_EQ(w.LB_Progress->text(), "Tabulka FIRM (3 z 10)");
  // Position -1 shows only the text, raises the maximum to 20, and leaves the bar at 3.
  w.ShowSmallProgress("Indexy", 20, -1);
  EXPECT_EQ(w.LB_Progress->text(), "Indexy");
  EXPECT_EQ(w.PB_Main->maximum(), 20);
  EXPECT_EQ(w.PB_Main->value(), 3);
  // Outside a debug build, system and table errors show no dialog; user errors do, owned by the
  // wizard.
  ASSERT_FALSE(IsDebug());
  w.SysErrorMessage("technická chyba");
  w.ExOnErrorTable(1, "", "m", "p", "t", "o");
  EXPECT_TRUE(dialogs.errors.isEmpty());
  w.UserErrorMessage("Profil nelze otevřít.");
  EXPECT_EQ(dialogs.errors, QStringList{"Profil nelze otevřít."});
  EXPECT_EQ(dialogs.errorOwners, QList<QObject*>{&w});
  // Uses the test's own executable as the plug file; the label is "Verze " followed by that file's
  // FileVersion, which must not be empty.
  w.SetPlugFileName(QFileInfo("/proc/self/exe").symLinkTarget());
  EXPECT_EQ(w.LB_FileVersion->text(), "Verze " + PellSysUtils::GetVersionInfo(w.PlugFileName, "FileVersion"));
  EXPECT_NE(w.LB_FileVersion->text(), "Verze ");
}

// While the manager is running, a stop request only aborts the run. Otherwise the form closes.
TEST_F(LightWizardTest, AStopFromOutsideAbortsARunElseCloses) {
  TFM_TestWizard w;
  w.show();
  w.manager.Running = true;
  w.StopRequested();
  EXPECT_TRUE(w.manager.Aborted);
  EXPECT_TRUE(w.isVisible());
  w.manager.Running = false;
  w.StopRequested();
  EXPECT_FALSE(w.isVisible());
}

#include "LightWizardTest.moc"
