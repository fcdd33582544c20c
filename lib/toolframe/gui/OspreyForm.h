// TFM_Osprey: the main window every tool program (Plover, Tern, Avocet, Backup,
// Restore, Repair) derives from.
//
// It reads the tool's command line (OspreyParameters.h) and owns the template
// combo and its actions, the progress and monitor page, the CSV and XML log
// pages, the settings pages (mail server, result mails, start-up, log),
// minimising to the task bar or the tray, the plan answer in the task table, the
// run of a template in the interactive, execute and silent execute modes, the
// close on a stop request (SIGTERM) and the close after a lost server connection.
// The tool's window derives from it, creates its manager and edited template in
// DoCreateMainObjects and overrides the virtual hooks to show its own settings. Because a C++ constructor cannot call a descendant's
// overrides, the start-up steps run in Initialize, which the program calls right
// after creating the window (OspreyToolMain does both). The window owns its manager
// and edited template; everything runs on the GUI thread.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

#include "LightControls.h"
#include "OspreyParameters.h"
#include "ProfilListDelegate.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTableWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class QFormLayout;
class QHBoxLayout;
class QLineEdit;
class QTabWidget;
class QTextBrowser;
class QToolBar;
class QToolButton;
class TCloseRequestHandler;
class TIniFile;
class TOspreyManager;
struct TTemplateChange;
class TOspreyTemplate;
class TPellBaseProfil;
class TPellBaseDBProfil;

namespace OspreyTexts {
inline const QString _rErrIniMissing = QStringLiteral("Soubor nastavení %1 neexistuje, šablonu \"%2\" nelze spustit.");
inline const QString _rErrNoDisplay = QStringLiteral(
    "Program běží bez displeje, okno nikdo neuvidí. Pro běh bez obsluhy použijte /TEMPLATE=\"název\" /EXECUTE.");
inline const QString _rErrUnknownSwitch = QStringLiteral("Neznámý přepínač příkazové řádky: %1");
inline const QString _rInfoTemplateSaved = QStringLiteral("Šablona \"%1\" byla uložena.");
inline const QString _rQueryTemplateSave = QStringLiteral("Šablona \"%1\" byla změněna. Chcete změny uložit ?");
inline const QString _rQueryTemplateDelete = QStringLiteral("Skutečně chcete smazat šablonu \"%1\" ?");
inline const QString _rLocalServer = QStringLiteral("Lokální server");
inline const QString _rNewPluginTemplate = QStringLiteral("<nová šablona>");
inline const QString _rDrawInfoClosedProfil = QStringLiteral("profil není otevřen");
inline const QString _rQueryStopProgram = QStringLiteral("Skutečně chcete ukončit zpracování ?");
inline const QString _rServerLost_CloseProgram = QStringLiteral("Bylo přerušeno spojení se serverem. Program bude uzavřen.");
inline const QString _rErrLocalServer =
    QStringLiteral("Není možné se připojit k místnímu databázovému serveru. Ověřte, zda server pracuje.");
inline const QString _rProgressRecord = QStringLiteral("(%1 z %2)");
}  // namespace OspreyTexts

class TFM_Osprey : public QMainWindow {
  Q_OBJECT
 public:
  explicit TFM_Osprey(QWidget* parent = nullptr);
  ~TFM_Osprey() override;

  // The start-up: create handler, manager wiring, histories, command line, task
  // registration, settings; in silent execute mode also the first show and
  // activation (the run happens here). Call once, right after construction.
  void Initialize(const QStringList& parameters);
  // Shows the window and returns when it was closed.
  void ShowModal();

  TOspreyManager* Manager() const { return manager_.get(); }
  TOspreyTemplate* EditTemplate() const { return editTemplate_.get(); }
  bool SilentMode() const { return silentMode_; }
  // For tests: whether the unattended start failed.
  bool StartFailed() const { return startEnded_ && startResult_ != 0; }
  bool DebugMode() const { return debugMode_; }
  const QString& TemplateParam() const { return templateParam_; }
  // The program's exit status: the result of the start failure or of the last run;
  // 0 when nothing ran, unless an execute run was asked for (then 9).
  int ExitCode() const;
  // A start that cannot go on: the message, Result into the task table, and the
  // window closes at its first show with Result as the exit status.
  void FailStart(const QString& text, int result);
  // An unattended run that has nothing to do, as another run does its work:
  // Text goes to the log and the monitor, success into the task table, and the
  // window closes at its first show with status 0. Nothing else of the start follows.
  void EndStartDone(const QString& text);
  // The tool's own switches beside the common ones (for --help and the check).
  virtual QList<TOspreySwitch> ToolSwitches() const { return {}; }
  // Common switches the tool accepts but ignores; --help does not offer them.
  virtual QStringList IgnoredSwitches() const { return {}; }
  // What a start without a display says (a tool that never runs unattended says so).
  virtual QString NoDisplayText() const { return OspreyTexts::_rErrNoDisplay; }

  // Operations the tool windows call.
  bool OpenServer();
  void UserErrorMessage(const QString& text);
  void SysErrorMessage(const QString& text);
  void ShowProgress(const QString& text, int max, int position);
  void ShowSmallProgress(const QString& text, int max, int position);
  void ShowSmallProgressPercent(const QString& text, int percent);
  void AddMonitor(const QString& text);
  // The stored template selected in CB_Template; null for the new-template entry.
  TOspreyTemplate* ActualTemplate() const;
  void FillTemplates();
  // The same, selecting the template named Select when it exists.
  void FillTemplates(const QString& select);
  void ChangeTemplate();
  // Discards the edited settings: the edited copy takes the stored template's again.
  void ReloadTemplate();
  void DisableTemplate();
  // Keeps "&Spustit" disabled for Reason (Czech, what the user must choose), shown
  // beside the button unless the template's own reason is shown there already; for
  // the tools' InitButtons, after the framework's.
  void BlockRun(const QString& reason);
  void SetActivePage(QWidget* page);
  void InitActualTabSheet();
  // Change signals of the tools' own controls.
  void OnControlTemplateChange();
  void OnControlManagerChange();
  // False when the user wants the run to go on; else aborts a running run.
  bool StopProgram();
  // Writes the main settings and the histories; false when a file was not written.
  // Whoever sits at the window is told which file and why (on closing, AskToRetry
  // offers to try again); an unattended run logs it and says it on standard error.
  enum class TSaveFailure { Tell, AskToRetry };
  bool SaveMainToIni(TSaveFailure onFailure = TSaveFailure::Tell);
  // The error handlers of a database manager: a translated engine code 2 (the
  // connection to the server broke) closes the tool once per process.
  void EngineErrorHandler(int code);
  void TableErrorHandler(const QString& message);
  // Whether the edited template has a name, a stored one of that name exists and they differ.
  bool TemplateChanged();
  // Copies the controls into the edited template and, when it differs from its
  // stored one, asks whether to save it: IDYES or IDNO, 0 when nothing was asked.
  int SaveChangedTemplate();
  // "Name (number) path": the hint of a profile-list item.
  static QString GetFullProfilDescription(const TPellBaseProfil& profil);
  // Draws List's items as profiles (each item's object a Profil, the class the
  // list's items were added with): image 2 of the small images, the runs above;
  // a list whose property "Tag" is not 0 never shows a profile as closed.
  template <class Profil = TPellBaseDBProfil>
  static void ListBoxProfilesDrawItem(QListWidget* list) {
    SetProfilDelegate(list, [](const QVariant& data) -> const TPellBaseDBProfil* { return PlObjectOf<Profil>(data); });
  }
  static void SetProfilDelegate(QListWidget* list, TProfilOfItem profilOf);
  // Asks for a template name until it is a valid one; empty when cancelled.
  QString GetInputTemplateName(const QString& name);

  // Controls (objectNames as the tools and the tests know them).
  QToolBar* TB_Main;
  QAction *AC_Operation, *AC_Finish, *AC_Log, *AC_LogCSV, *AC_LogXML, *AC_Settings;
  QStackedWidget* PC_Main;
  QWidget *TS_Operation, *TS_Finish, *TS_LogCSV, *TS_LogXML, *TS_Settings;
  QListWidget* LB_Log;
  QProgressBar* PB_Main;
  QLabel* LB_Progress;
  QTableWidget* GR_LogCSV;
  QLineEdit* ED_LogFileNameCSV;
  QTextBrowser* WB_LogXML;
  QLineEdit* ED_LogFileNameXML;
  QTabWidget* PC_Settings;
  // The sheets of the operation page ("Zá&kladní", ...), made by AddOperationSheet.
  QTabWidget* PC_Operation = nullptr;
  QLabel* LB_RunHint = nullptr;
  QWidget *TS_Email, *TS_SendEmail, *TS_RunParam, *TS_Special;
  TPlComboBox *CB_Email, *CB_EmailFrom, *CB_EmailHost, *CB_EmailPort, *CB_EmailCharset, *CB_EmailPrefix;
  TPlComboBox *CB_EmailModeLog, *CB_EmailLog, *CB_EmailTypeLog;
  TPlEdit* ED_EmailSubjectLog;
  TPlComboBox *CB_EmailModeSMS, *CB_EmailSMS, *CB_EmailTypeSMS;
  TPlEdit* ED_EmailSubjectSMS;
  TPlComboBox* CB_MinimizeOnExecute;
  TPlCheckBox* CX_MinimizeTray;
  TPlCheckBox* CX_EmailTLS;  // STARTTLS required for the mails of the program
  TPlEdit *ED_LogFileName, *ED_LogMaxDay;
  QWidget* PN_Template;
  TPlComboBox* CB_Template;
  QAction *AC_SaveNewTemplate, *AC_SaveTemplate, *AC_DelTemplate, *AC_RenameTemplate, *AC_ShortCut;
  QPushButton *BT_Run, *BT_Close, *BT_Help;
  QAction *AC_Run, *AC_Cancel, *AC_PlanOK, *AC_Close, *AC_Help;
  QAction *AC_TrayOpen, *AC_TrayClose, *AC_Minimize;
  QSystemTrayIcon* TrayIcon() const { return trayIcon_; }

 protected:
  // Layout pieces the tools share. A new sheet of the operation page.
  QWidget* AddOperationSheet(const QString& caption);
  // A row of the special settings sheet, in the framework's label column.
  QFormLayout* SpecialSheetForm() const { return specialForm_; }
  // A row of the protocol group of the mail sheet, enabled only while the log is mailed.
  void AddLogMailRow(const QString& label, QWidget* field);
  // Field followed by its unit ("dnů", "bytů").
  static QHBoxLayout* WithUnit(QWidget* field, const QString& unit);
  // The connection's protocol and server in the user's words.
  void ShowConnection(QLineEdit* protocol, QLineEdit* server);
  // The name of a template's desktop shortcuts.
  QString ShortcutName(const QString& templateName) const;

  // Virtual hooks, in the order the tools know them.
  virtual void DoCreateMainObjects() {}
  virtual void DoReadExeParameters(const QStringList& parameters);
  virtual QString GetPlanExeParameters(TOspreyTemplate* tmpl);
  virtual void DoChangeTemplate(TOspreyTemplate* tmpl) { (void)tmpl; }
  virtual void InitButtons();
  virtual void InitTabSheet(QWidget* page, int number);
  virtual void LoadParametersFromManager();
  virtual void SaveParametersToManager();
  virtual void LoadParametersFromTemplate();
  virtual void SaveParametersToTemplate();
  virtual void LoadHistory(TIniFile& ini);
  virtual void SaveHistory(TIniFile& ini);
  virtual void SetRunButton(QAction* action);
  virtual void DoAfterExecute() {}
  // The tool's own part of the start-up, after the settings were read and before
  // the first show (a database tool calls OpenServer here).
  virtual void FormCreate() {}

  // For DoCreateMainObjects: the window takes both (the template refers to the manager).
  void SetMainObjects(std::unique_ptr<TOspreyManager> manager, std::unique_ptr<TOspreyTemplate> editTemplate);
  // One line "dd.mm.yyyy hh:mm:ss  step" in <program>_test.txt, in debug mode only.
  void DebugTrace(const QString& step);

  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void buildControls();
  QAction* newAction(const char* name, const QString& text, const QIcon& icon = QIcon());
  void buildToolBar();
  QWidget* buildTemplatePanel(QWidget* central);
  QStackedWidget* buildPages(QWidget* central);
  QWidget* buildSettingsPage();
  QHBoxLayout* buildBottomButtons(QWidget* central);
  void buildTrayActions();
  void connectActions();
  void firstShow();
  void firstActivation();

  void runTemplate();
  void planOK();
  void minimizeWindow();
  void minimizeToTray();
  void trayOpen();
  void serverLost();
  void templateComboChanged(int index);
  void addTemplate();
  // Shows what went wrong; true iff the template of the new name is stored.
  bool reportTemplateChange(const TTemplateChange& change);
  void saveTemplate();
  void renameTemplate();
  void deleteTemplate();
  void createShortcut();
  void emailModeChanged(bool sms);
  void loadCsvPage();
  void loadXmlPage();
  void selectToolbarAction(QAction* pressed);
  QWidget* currentPage() const;

  std::unique_ptr<TOspreyManager> manager_;
  std::unique_ptr<TOspreyTemplate> editTemplate_;
  std::unique_ptr<TCloseRequestHandler> closeRequest_;
  QString historyFileName_;
  QString templateParam_;
  bool planMode_ = false;
  bool silentMode_ = false;
  bool startEnded_ = false;  // by FailStart or EndStartDone
  int startResult_ = 0;
  int lastResult_ = 0;
  bool ran_ = false;
  QFormLayout* specialForm_ = nullptr;
  QFormLayout* logMailForm_ = nullptr;
  QList<QWidget*> logMailFields_;  // the tool's own rows there, enabled with the log mail
  QString lastUserError_;
  QString reportedSaveFailure_;  // the last failed save of the settings, as reported
  QMetaObject::Connection runButtonFollows_;  // BT_Run following its action's enabled state
  bool shutdown_ = false;
  bool debugMode_ = false;
  bool firstShowDone_ = false;
  bool firstActivationDone_ = false;
  bool serverLostSaid_ = false;  // the lost connection's message is out already
  bool parametersLoaded_ = false;
  bool closed_ = false;
  bool closing_ = false;
  int lastTemplateIndex_ = -1;
  QSystemTrayIcon* trayIcon_ = nullptr;
  QPointer<QMenu> trayMenu_;
};

// A tool's main routine: the single-instance lock "Pellane" + ProgramName (a
// second start asks the first to come to the front and ends), the application
// (offscreen without a display), the window made by Create, Initialize with the
// command line, then either the silent close or the window shown until closed.
// --help and --version answer on the standard output and end at once. Returns the
// exit status: the result code of the run (0 success), kExitOtherInstance for a
// second start.
int OspreyToolMain(int argc, char** argv, const QString& programName,
                   const std::function<std::unique_ptr<TFM_Osprey>()>& create);
