// TFM_LightController: the main form of a controller program (a program that
// monitors something without pause; see LightControllerClasses.h).
//
// The form shows and forwards: a tool bar that starts and stops monitoring and
// switches between the pages (operation, running report, text log, settings),
// the settings of the manager, a tray icon with its menu. A descendant creates its
// own manager in DoCreateMainObjects and fills the operation page and the log
// views. The program constructs the form, then calls Initialize with its
// arguments (virtual hooks do not reach a descendant from a constructor). The
// form owns its manager. GUI thread only.
#pragma once

#include <QWidget>
#include <memory>

#include "LightControllerClasses.h"

class QAction;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class QTabWidget;
class QTimeEdit;
class QToolBar;
class QToolButton;

class TFM_LightController : public QWidget {
  Q_OBJECT
 public:
  explicit TFM_LightController(QWidget* parent = nullptr);
  ~TFM_LightController() override;

  // The creation steps: the manager, its callbacks, the INI and log names (the
  // program file with ".ini"; "/INI=" and "/LOG=" replace them, "/EXECUTE" sets
  // the execute mode), the settings, one purge of the text log, the result page.
  void Initialize(const QStringList& arguments);
  TLightControllerManager* Manager() const { return manager_.get(); }

  void AddMonitor(const QString& text);  // the running report, at most LogMaxRow lines
  void SysErrorMessage(const QString& text);  // only with /DEBUG
  void UserErrorMessage(const QString& text);
  void MinimizeToTray();
  void SetRunButton(QAction* action);
  void SetActivePage(QWidget* page);
  void InitActualTabSheet();
  // Writes the settings. A failure is told in a box (Tell), asked about with
  // "Opakovat"/"Storno" (AskToRetry, at closing: the settings are lost otherwise) or,
  // when nobody is asked (Log), written to the running report and standard error.
  // True when the settings were written.
  enum class TSaveFailure { Tell, AskToRetry, Log };
  bool SaveToIni(TSaveFailure onFailure = TSaveFailure::Tell);
  // Closes as asked from outside (a signal): nobody is there to answer a question.
  // Only tests call it: the controller frame's close request, as the demonstration program gets it.
  void CloseOnRequest();
  void OnControlManagerChange();  // stores the controls into the manager and re-initialises the page

  QString HelpFileName;  // the page in HELPS beside the program; none when empty

  QAction* AC_Start;
  QAction* AC_Stop;
  QAction* AC_Operation;
  QAction* AC_Result;
  QAction* AC_Log;
  QAction* AC_Settings;
  QAction* AC_TrayOpen;
  QAction* AC_TrayClose;
  QAction* AC_Close;
  QAction* AC_Minimize;
  QAction* AC_Help;
  QAction* AC_LogCSV;  // for a descendant's CSV log view; no handler here
  QToolBar* TB_Main;
  QToolButton* TB_Start;
  QToolButton* TB_Operation;
  QToolButton* TB_Result;
  QToolButton* TB_Log;
  QToolButton* TB_Settings;
  QStackedWidget* PC_Main;
  QWidget* TS_Operation;
  QWidget* TS_Result;
  QListWidget* LX_Log;
  QWidget* TS_Log;
  QLineEdit* ED_LogFileNameDesc;
  QPlainTextEdit* ME_Log;
  QTabWidget* TS_Settings;
  QWidget* TS_Email;
  QLineEdit* ED_EmailFrom;
  QLineEdit* ED_EmailHost;
  QLineEdit* ED_EmailPort;
  QWidget* TS_RunParam;
  QCheckBox* CX_AutoStart;
  QCheckBox* CX_AutoTray;
  QPushButton* BT_CreateShortCut;
  QWidget* TS_Special;
  QLineEdit* ED_LogFileName;
  QToolButton* SB_LogFileName;
  QLineEdit* ED_LogMaxDay;
  QLineEdit* ED_LogMaxRow;
  QCheckBox* CX_TestPause;
  QTimeEdit* ED_PauseFrom;
  QTimeEdit* ED_PauseTo;
  QPushButton* BT_Minimize;
  QPushButton* BT_Close;
  QPushButton* BT_Help;
  QMenu* PM_Tray;

 protected:
  // Creates the manager; the base makes a plain TLightControllerManager.
  virtual void DoCreateMainObjects();
  virtual void LoadParametersFromManager();
  virtual void SaveParametersToManager();
  virtual void DoInitTabSheet(QWidget* page);
  // Shows the log file in ME_Log, scrolled to its end (empty when it is missing).
  virtual void DoFillLog(const QString& fileName);

  std::unique_ptr<TLightControllerManager> manager_;

  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void build();
  void buildActions();
  QToolBar* buildToolBar();
  QStackedWidget* buildPages();
  QWidget* buildResultPage();
  QWidget* buildLogPage();
  QTabWidget* buildSettingsPages();
  QWidget* buildEmailSheet();
  QWidget* buildRunSheet();
  QWidget* buildSpecialSheet();
  QHBoxLayout* buildButtons();
  void buildTrayMenu();
  void connectControls();
  void start();
  // The automatic start saves nothing: no setting changed since they were read.
  void startMonitoring(bool saveFirst);
  void stop();
  void showPage(QWidget* page, QToolButton* button);
  void trayOpen();
  void help();
  void openLogFile();
  void createShortCuts();

  bool activated_ = false;
  bool loading_ = false;
  bool minimizing_ = false;
  bool closingUnasked_ = false;
  QSystemTrayIcon* trayIcon_ = nullptr;
};
