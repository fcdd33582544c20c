// TFM_Kestrel: the main window of the windowed monitor Kestrel.
//
// It owns the monitor's manager (and through it the engine), edits every setting of
// Kestrel.ini, starts and stops monitoring, shows the running report, the packages
// waiting in the work folder and the CSV and XML views of the log, lives in the tray
// while monitoring, tests a mailbox, an FTP source and the mail server against the
// real servers, and installs or removes the service KestrelSrvc (through pkexec
// when not root). The engine's ticks run on this window's thread. GUI thread only.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <memory>

#include "KestrelManager.h"
#include "ProcessControl.h"

class QAction;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QSystemTrayIcon;
class QTabWidget;
class QTextBrowser;
class QTimeEdit;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class TFM_Kestrel : public QMainWindow {
  Q_OBJECT
 public:
  // Arguments: the program's command line without the program ("/INI=", "/LOG=",
  // "/EXECUTE"). Clock: the engine's clock (the system's when null).
  explicit TFM_Kestrel(const QStringList& arguments, std::unique_ptr<TKestrelClock> clock = nullptr,
                       QWidget* parent = nullptr);
  ~TFM_Kestrel() override;

  TKestrelManager& Manager() const { return *manager_; }

  // Shows the window; started with "/EXECUTE" and AutoTray (and a tray to live in)
  // it stays hidden and starts monitoring at once. A settings file that cannot be
  // read is refused instead: its name and the reason in an error box (on the error
  // output without a display), and the program ends with 1; nothing is written.
  // A file read with a warning (TIniFile::ReadWarning: UTF-8 with a broken byte)
  // is used as read; the warning goes to an error box before the window shows (to
  // the text log when the window stays hidden).
  void Launch();
  // Why the settings file was refused; empty when it was read.
  const QString& SettingsError() const { return settingsError_; }

  // The toolbar's and bottom buttons' commands.
  void Start();
  void Stop();
  void Minimize();
  void Quit();
  void ShowPage(int page);
  // Reads the controls into the manager, writes Kestrel.ini and the histories; a
  // file that cannot be written is told in an error box and the window goes on.
  void SaveSettings();
  // A close request from outside (SIGTERM): ends the program as "Ukončit" does,
  // without asking; a failed save goes to the text log and the error output.
  void CloseOnRequest();

  // The page numbers of the main page control.
  enum TPage { pgOperation, pgProgress, pgCsvLog, pgXmlLog, pgSettings };

  // Settings controls (their names are those of the settings).
  QCheckBox *CX_AutoStart, *CX_AutoTray, *CX_TestPause, *CX_TableMonitor, *CX_FTPExport;
  QLineEdit *ED_WorkPath, *ED_ArchivPath, *ED_ServiceFileName;
  QSpinBox *ED_LogMaxDay, *ED_LogMaxRow, *ED_SynEventMaxDay, *ED_FolderInterval, *ED_MailInterval, *ED_FTPInterval,
      *ED_XpbMaxDay, *ED_MaxEmailLength;
  QTimeEdit *ED_PauseFrom, *ED_PauseTo;
  QComboBox *CB_ActionAfterImport;
  QComboBox *CB_Email, *CB_EmailFrom, *CB_EmailHost, *CB_EmailPort, *CB_EmailPrefix;
  QComboBox *CB_EmailModeLog, *CB_EmailLog, *CB_EmailTypeLog, *CB_EmailModeSMS, *CB_EmailSMS, *CB_EmailTypeSMS;
  QLineEdit *ED_EmailSubjectLog, *ED_EmailSubjectSMS;
  QListWidget *LX_ExportTemplates;
  QPushButton *BT_ExportAdd, *BT_ExportDelete, *BT_ExportUp, *BT_ExportDown;
  QPushButton *BT_ServiceInstall, *BT_ServiceUninstall, *BT_SMTPTest;

  // Sources.
  QListWidget* LX_Folders;
  QLineEdit* ED_Folder;
  QPushButton *BT_FolderAdd, *BT_FolderUpdate, *BT_FolderDelete;
  QTreeWidget* LV_Mails;
  QComboBox *CB_POPHost, *CB_POPPort;
  QLineEdit *ED_POPAccount, *ED_POPPassword, *ED_POPSubject;
  QCheckBox *CX_TestSubject, *CX_POPUseTLS;
  QPushButton *BT_MailAdd, *BT_MailUpdate, *BT_MailDelete, *BT_MailTest;
  QTreeWidget* LV_FTPList;
  QComboBox *CB_FTPHost, *CB_FTPPort;
  QLineEdit *ED_FTPAccount, *ED_FTPPassword, *ED_FTPSubdir;
  QCheckBox *CX_FTPPassive, *CX_FTPUseTLS;
  QPushButton *BT_FTPAdd, *BT_FTPUpdate, *BT_FTPDelete, *BT_FTPTest;

  // Report and logs.
  QListWidget *LX_Log, *LX_ImportFiles;
  QLabel *LB_WorkPath, *LB_CsvFile, *LB_XmlFile;
  QPlainTextEdit* ME_Log;
  QTextBrowser* WB_XML;

  QStackedWidget* PC_Main;
  QTabWidget *PC_Operation, *PC_Settings;
  QAction *A_Start, *A_Operation, *A_Progress, *A_CsvLog, *A_XmlLog, *A_Settings;
  QToolButton* BT_Log;
  QSystemTrayIcon* TrayIcon;

  // Whether closing only hides the window (true until "Ukončit").
  bool CloseMinimizes = true;
  // The desktop session ends: the window closes without stopping to ask.
  bool EndingSession = false;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QString settingsError_;
  QString settingsWarning_;
  // The window is built in these steps, in the order of its widgets (and tab chain).
  void buildWindow();
  void buildToolBar();
  QWidget* buildOperationPages();
  QWidget* buildFolderPage();
  QWidget* buildMailPage();
  QWidget* buildFTPPage();
  QWidget* buildProgressPage();
  QWidget* buildCsvLogPage();
  QWidget* buildXmlLogPage();
  QWidget* buildSettingsPages();
  QWidget* buildMailServerSheet();
  QWidget* buildMailSendingSheet();
  QWidget* buildStartupSheet();
  QWidget* buildSpecialSheet();
  QWidget* buildFTPExportSheet();
  QWidget* buildImportSheet();
  QHBoxLayout* buildBottomButtons();
  void buildTrayIcon();
  void connectManager();
  void readCommandLine(const QStringList& arguments);
  void loadHistories();
  void saveHistories();
  void controlsFromManager();
  void controlsToManager();
  void mailControlsToEngine();
  void updateControls();
  void saveSources();
  // What a failed write of the settings does: an error box; the text log and the
  // error output; or a box that offers to try again or go on without saving.
  enum class TSaveFailure { Tell, Log, AskToRetry };
  // Writes Kestrel.ini and the histories; true when they were written.
  bool writeSettings(TSaveFailure onFailure);

  void fillFolders();
  void fillMails();
  void fillFTPs();
  void folderSelected();
  void mailSelected();
  void ftpSelected();
  // Tells that Path is the work folder, which is never watched; false when it is not.
  bool refuseWorkFolder(const QString& path);
  void addFolder();
  void updateFolder();
  void deleteFolder();
  TSynMail mailFromEditors() const;
  void ftpFromEditors(TSynFTP& ftp) const;
  void addMail();
  void updateMail();
  void deleteMail();
  void addFTP();
  void updateFTP();
  void deleteFTP();
  // One error box per caption of a blank required field; true when there is none.
  bool requireFields(const QStringList& missing);
  void testMail();
  void testFTP();
  void testSMTP();
  void addExportTemplate();
  void moveExportTemplate(int delta);
  // Runs Command in Folder to its end (as root when Elevated), the window's events
  // going on, under the wait cursor; false (told) when it could not be started.
  bool runToEnd(const QStringList& command, const QString& folder, bool elevated, ProcessControl::TRunResult* result);
  void runServiceVerb(const QString& verb);
  void createShortcuts();

  void showCsvLog();
  void showXmlLog();
  void addReportLine(const QString& text);
  void showFileList(const TSynFileList& files);
  void setImporting(bool importing);
  void handleError(const QString& text);
  void hideToTray();
  // Once, just after the first show (or at the first activation, if earlier): hides
  // to the tray and starts monitoring as "/EXECUTE", AutoTray and AutoStart say.
  void firstActivation();
  // Starts monitoring; SaveFirst: the settings shown are saved first (a start by
  // the user). A start by the program itself has nothing new to save.
  void startMonitoring(bool saveFirst);

  std::unique_ptr<TKestrelManager> manager_;
  TSynFileList files_;
  QString historyFile_;
  QTimer* trayTimer_ = nullptr;
  int trayFrame_ = 0;
  bool controlsLoaded_ = false;
  bool firstShow_ = true;
  bool firstActivate_ = true;
  bool hiding_ = false;
  bool filling_ = false;
  bool closingUnasked_ = false;
};
