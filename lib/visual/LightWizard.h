// TFM_LightWizard: the base form of the wizards (a welcome page, the program's own
// pages and a finish page that lists the chosen parameters, runs the operation
// with a progress bar and shows its report lines).
//
// The form owns the page flow, the navigation actions, the finish run, the
// progress display, its placement and a few settings in the user's registry.
// Descendants add their pages with AddPage and fill the hooks; the wizard's data
// and work live in a manager the descendant owns and names through SetManager or
// ConnectManager (the finish run reads its Aborted flag). The upgrade wizard's older rules are switches of
// TOptions, not a second form. GUI thread only; the finish run keeps the event
// loop going through the manager's progress callbacks, so Cancel works meanwhile.
#pragma once

#include <QRect>
#include <QWidget>

#include "Registry.h"

class QAction;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class TPellBaseManager;
class TPellDBManager;
class TTessaryRegistry;

class TFM_LightWizard : public QWidget {
  Q_OBJECT
 public:
  // Direction of a page change, passed to the hooks.
  enum TPageDirection { pdNone = 0, pdForward = 1, pdBackward = 2 };

  struct TOptions {
    // The progress bar is visible from the start; the finish run neither shows nor hides it.
    bool ProgressAlwaysShown = false;
    // "Dokončit" is enabled exactly like "Další >" by the page validation (not by
    // arriving forward); the finish run ignores the manager's abort flag, enables
    // "Dokončit" again after a success and leaves the buttons as they are.
    bool FinishFollowsNext = false;
    // Message boxes belong to the application's active window, not to this form.
    bool BoxesOwnedByApplication = false;
  };

  explicit TFM_LightWizard(QWidget* parent = nullptr);
  TFM_LightWizard(const TOptions& options, QWidget* parent = nullptr);
  ~TFM_LightWizard() override;

  // Inserts a page of the descendant before the finish page.
  void AddPage(QWidget* page);
  QWidget* ActivePage() const;

  // Changes to Page (below); false when there is no page or the change was refused.
  bool SetActivePage(QWidget* page, TPageDirection direction);
  void InitTabSheet(QWidget* page, TPageDirection direction);
  void InitActualTabSheet();
  void ValidateActualNaviKey();
  void LoadActualTabFromObject();  // load the current page, then validate
  void SaveActualTabToObject();

  void AddMonitor(const QString& text);  // appends a line to the finish list and selects it
  void ClearFinishInfo();
  // A negative Max or Position leaves that value of the bar unchanged.
  void ShowProgress(const QString& text, int max, int position);
  virtual void ShowSmallProgress(const QString& text, int max, int position);
  void UserErrorMessage(const QString& text);
  void SysErrorMessage(const QString& text);  // shown only with /DEBUG
  void ExOnErrorTable(int code, const QString& userText, const QString& message, const QString& profilName,
                      const QString& tableName, const QString& operation);
  void ExOnErrorQuery(int code, const QString& userText, const QString& message, const QString& sqlText,
                      const QString& profilName, const QString& operation);
  // Routes the manager's errors, progress and report lines to this form's handlers above
  // and lets its long steps keep the window painted. A descendant may replace a callback
  // afterwards.
  void ConnectManager(TPellDBManager& manager);
  // Names the manager whose Aborted flag the finish run reads (ConnectManager does
  // this too); it outlives the runs of this form.
  void SetManager(TPellBaseManager& manager) { runManager_ = &manager; }
  // Remembers the file and shows "Verze <its FileVersion>".
  void SetPlugFileName(const QString& fileName);
  void WMRestoreApp();  // the answer to a second start: to the foreground
  // A stop asked from outside (SIGTERM): a running operation is aborted (the run ends
  // as stopped), otherwise the window closes. ExitCode becomes 1 unless a run has
  // ended already, whose status stays.
  void StopRequested();

  // Handlers descendants attach to their controls.
  void OnStandardControlChange();
  void OnControlManagerChange();
  void OnControlKeyPress_Integer(QLineEdit* edit);

  // Reads the settings (window placement, HideWelcome, the descendant's own);
  // true when the key was there. Missing values keep the current ones.
  bool LoadFromRegistry();
  void SaveToRegistry();

  bool HideWelcome = false;
  bool Maximized = false;
  QRect Bounds;  // the normal (not maximised) window bounds
  QString PlugFileName;
  // The program's exit status: 0 done (or no run), 1 stopped by the user, 9 failed.
  int ExitCode = 0;
  // A run has ended (whatever its result): ExitCode says what became of it, and a
  // stop asked afterwards (SIGTERM) no longer changes it.
  bool RunEnded = false;

  QAction* AC_PrevFirst;
  QAction* AC_Prev;
  QAction* AC_Next;
  QAction* AC_Cancel;
  QAction* AC_Finish;
  QLabel* IM_Left;
  QStackedWidget* PC_Wizard;
  QWidget* TS_Welcome;
  QLabel* LB_TSWelcome;
  QLabel* LB_FileVersion;
  QLabel* LB_Copyright;
  QLabel* LB_Welcome;
  QCheckBox* CX_HideWelcome;
  QWidget* TS_Finish;
  QLabel* LB_TSFinish;
  QLabel* LB_FinishParam;
  QListWidget* LX_FinishInfo;
  QLabel* LB_Progress;
  QProgressBar* PB_Main;
  QWidget* PN_Buttons;
  QPushButton* BT_PrevFirst;
  QPushButton* BT_Prev;
  QPushButton* BT_Next;
  QPushButton* BT_Cancel;

 protected:
  // Hooks; the base behaviour is in brackets.
  // The neighbours of a page, both preset to none (finish <- welcome -> finish).
  virtual void GetPrevNextTabSheet(QWidget* page, QWidget*& previous, QWidget*& next);
  virtual void DoInitTabSheet(QWidget* page, TPageDirection direction);  // (nothing)
  virtual void DoValidateNaviKey(QWidget* page, bool& prevEnabled, bool& nextEnabled);  // (nothing)
  virtual void LoadParametersFromObject(QWidget* page);  // (the finish page: LoadHeaderFinishInfo)
  virtual void SaveParametersToObject(QWidget* page);    // (nothing)
  virtual bool DoOperation();                            // (false)
  virtual void DoChangingTabSheet(QWidget* current, QWidget*& target, bool& allow, TPageDirection direction);
  virtual void DoChangeTabSheet(QWidget* page, TPageDirection direction);
  // (the current user and the product key)
  virtual void SetRegistryPath(TRegRoot& rootKey, QString& path);
  virtual void DoLoadFromRegistry(TTessaryRegistry& registry);
  virtual void DoSaveToRegistry(TTessaryRegistry& registry);
  virtual bool StopProgram();             // whether Cancel may close the wizard (true)
  virtual void DoLoadHeaderFinishInfo();  // the parameter lines of the finish list (nothing)
  virtual void LoadHeaderFinishInfo();    // clears the list, then DoLoadHeaderFinishInfo

  // The object that owns the message boxes.
  QObject* BoxOwner();

  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
  void buildActions();
  QHBoxLayout* buildPages();
  void buildWelcomePage();
  void buildFinishPage();
  QWidget* buildButtons();
  void bindNextButton(QAction* action);
  void next();
  void prev();
  void prevFirst();
  void cancel();
  void finish();

  TOptions options_;
  TPellBaseManager* runManager_ = nullptr;  // the descendant's; none for a wizard without a run
  bool shown_ = false;
  bool closeApproved_ = false;
  QAction* nextAction_ = nullptr;  // AC_Next or AC_Finish, shown on BT_Next
  QList<QMetaObject::Connection> nextConnections_;
};
