/*
 * The main window of the monitor that watches folders, POP3 mailboxes and FTP accounts for
 * incoming packages, driving a TKestrelManager that it owns. The constructor builds every widget,
 * wires the manager's callbacks, loads the combo histories, reads the command-line switches and
 * the ini settings, and fills the three source lists. Launch then either shows the window or
 * starts monitoring hidden in the tray. Settings move from the manager into the widgets once, at
 * the first show (controlsFromManager), and back through controlsToManager and
 * mailControlsToEngine; the filling_ and controlsLoaded_ flags keep programmatic filling from
 * writing back. Source edits change the manager's lists directly and are saved at once,
 * updateControls recomputes which widgets are enabled after almost every change, and closing
 * either minimizes or stops, saves and quits.
 */
#include "KestrelForm.h"


#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimeEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QScopeGuard>
#include <cstdio>
#include <memory>

#include "BackgroundCall.h"
#include "Cp1250.h"
#include "Elevation.h"
#include "FileSystem.h"
#include "IniFile.h"
#include "LightTexts.h"
#include "PellApplication.h"
#include "KestrelLog.h"
#include "KestrelService.h"
#include "PellControlUtils.h"
#include "PellControlUtilsQt.h"
#include "PellDBTables.h"
#include "OspreyClasses.h"
#include "PellDialogs.h"
#include "PellExceptions.h"
#include "PellSysUtils.h"
#include "PellTessaryConstants.h"
#include "PellVelUtils.h"
#include "ServerMMFile.h"
#include "ShortCutForm.h"
#include "Shortcuts.h"
#include "SpecialFolders.h"
#include "PlainLoginHint.h"

using namespace PellControlUtils;

namespace {

// Used both as the window title and as the tray icon's tooltip.
const QString kCaption = QStringLiteral("Synchronizace - monitorování došlých dat");

// Gives the text shown in the FTP list's passive column.
QString yesNo(bool value) { return PellSysUtils::BoolToYesNo(value); }

// NoInsert stops Enter from appending typed text to the drop-down, so its items come only from
// loadHistories; the typed value is read through currentText.
QComboBox* editableCombo(const QString& name) {
  auto* combo = new QComboBox;
  combo->setObjectName(name);
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  return combo;
}

// Each item carries its number as user data, and the code reads choices back through currentData
// or ComboBox_IndexOfNumber rather than by position, so the item order is free.
QComboBox* choiceCombo(const QString& name, const QList<QPair<QString, int>>& items) {
  auto* combo = new QComboBox;
  combo->setObjectName(name);
  for (const auto& [text, number] : items) combo->addItem(text, number);
  return combo;
}

// QSpinBox clamps values set outside 0..maximum, so a stored 12000 in a field capped at 9999 shows
// as 9999 and is written back as 9999 on the next save.
QSpinBox* numberEdit(const QString& name, int maximum) {
  auto* spin = new QSpinBox;
  spin->setObjectName(name);
  spin->setRange(0, maximum);
  return spin;
}

QPushButton* button(const QString& name, const QString& text) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  return b;
}

QCheckBox* checkBox(const QString& name, const QString& text) {
  auto* c = new QCheckBox(text);
  c->setObjectName(name);
  return c;
}

QLineEdit* lineEdit(const QString& name) {
  auto* e = new QLineEdit;
  e->setObjectName(name);
  return e;
}

// A row of buttons, aligned to the right.
QHBoxLayout* buttonRow(const QList<QPushButton*>& buttons) {
  // The stretch comes first, which pushes the buttons to the right; callers may insertWidget(0,
  // ...) to place a button left of the stretch, as the mail and FTP pages do with their test
  // buttons.
  auto* row = new QHBoxLayout;
  row->addStretch();
  for (QPushButton* b : buttons) row->addWidget(b);
  return row;
}

// Browse fills Edit with a folder the user chooses, starting from the one it names.
void connectFolderBrowse(QToolButton* browse, QLineEdit* edit, const QString& caption) {
  // The edit is the connection's context object, so the connection goes away with the edit;
  // edit->window() parents the dialog to the top-level window. An empty result means the dialog
  // was cancelled, and the text is kept.
  QObject::connect(browse, &QToolButton::clicked, edit, [edit, caption] {
    const QString folder = QFileDialog::getExistingDirectory(edit->window(), caption, edit->text());
    if (!folder.isEmpty()) edit->setText(folder);
  });
}

}  // namespace

TFM_Kestrel::TFM_Kestrel(const QStringList& arguments, std::unique_ptr<TKestrelClock> clock, QWidget* parent)
    : QMainWindow(parent), manager_(std::make_unique<TKestrelManager>(std::move(clock))) {
  setObjectName(QStringLiteral("TFM_Kestrel"));
  setWindowTitle(kCaption);
  // The combo histories live in their own file in the program's home folder, apart from the
  // monitor's settings ini.
  historyFile_ = QDir(SpecialFolders::programHome()).filePath(QStringLiteral("ServHistory.ini"));
  buildWindow();
  connectManager();
  // Needs the combos, which buildWindow has just created and named.
  loadHistories();
  // Runs before LoadFromIni so that IniFileName, LogFileName and ExecuteMode are already set from
  // the switches when the settings are loaded.
  readCommandLine(arguments);
  manager_->LoadFromIni();
  // Defaults in place of settings that exist would be saved over them at the first
  // change: the window refuses such a file (Launch), as the service does.
  settingsError_ = manager_->IniReadError;
  settingsWarning_ = manager_->IniReadWarning;
  // Log housekeeping runs only after a clean read; with a read error Launch ends the program
  // anyway.
  if (settingsError_.isEmpty()) {
    manager_->RenameOldLog();
    manager_->PurgeLog();
  }
  // The source lists are filled from what LoadFromIni brought in. The settings widgets are not:
  // they wait for the first showEvent, and until then controlsLoaded_ stays false, so
  // controlsToManager cannot overwrite the loaded values with widget defaults.
  fillFolders();
  fillMails();
  fillFTPs();
  LB_WorkPath->setText(QStringLiteral("(%1)").arg(manager_->WorkPath));
  ShowPage(pgOperation);
  PC_Operation->setCurrentIndex(0);
  // At this point the settings widgets still hold their defaults; the call only brings the enabled
  // states in line with Running and the lists.
  updateControls();
}

TFM_Kestrel::~TFM_Kestrel() {
  // The icon is hidden first, so it leaves the tray before monitoring is stopped.
  if (TrayIcon) TrayIcon->hide();
  manager_->StopMonitoring();
}

// --- Building -----------------------------------------------------------------------------

void TFM_Kestrel::buildWindow() {
  buildToolBar();
  // The pages must be added in TPage order because ShowPage passes the page number straight to
  // setCurrentIndex. buildCsvLogPage must also run before buildSettingsPages, since
  // buildSpecialSheet writes into LB_CsvFile.
  PC_Main = Named(new QStackedWidget, "PC_Main");
  // In the order of TPage.
  PC_Main->addWidget(buildOperationPages());
  PC_Main->addWidget(buildProgressPage());
  PC_Main->addWidget(buildCsvLogPage());
  PC_Main->addWidget(buildXmlLogPage());
  PC_Main->addWidget(buildSettingsPages());
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(PC_Main, 1);
  layout->addLayout(buildBottomButtons());
  setCentralWidget(central);
  // buildTrayIcon creates trayTimer_ and TrayIcon, which setImporting, Launch and hideToTray use
  // later.
  buildTrayIcon();
  resize(760, 560);
}

// The main toolbar: start/stop, the pages and the log button with its CSV/XML menu.
void TFM_Kestrel::buildToolBar() {
  auto* toolbar = addToolBar(QStringLiteral("Nástroje"));
  toolbar->setObjectName(QStringLiteral("TB_Main"));
  toolbar->setMovable(false);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  A_Start = toolbar->addAction(style()->standardIcon(QStyle::SP_MediaPlay), QStringLiteral("&Start"));
  A_Start->setObjectName(QStringLiteral("A_Start"));
  A_Operation = toolbar->addAction(style()->standardIcon(QStyle::SP_DirIcon), QStringLiteral("Oper&ace"));
  A_Progress = toolbar->addAction(style()->standardIcon(QStyle::SP_FileDialogListView), QStringLiteral("&Průběh"));
  BT_Log = Named(new QToolButton, "BT_Log");
  BT_Log->setText(QStringLiteral("Protoko&l"));
  BT_Log->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  BT_Log->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  BT_Log->setPopupMode(QToolButton::MenuButtonPopup);
  auto* logMenu = new QMenu(BT_Log);
  A_CsvLog = logMenu->addAction(QStringLiteral("CSV"));
  A_XmlLog = logMenu->addAction(QStringLiteral("XML"));
  BT_Log->setMenu(logMenu);
  toolbar->addWidget(BT_Log);
  A_Settings = toolbar->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QStringLiteral("&Nastavení"));
  // A single action toggles on Running; startMonitoring and Stop swap its text and icon between
  // Start and Stop.
  connect(A_Start, &QAction::triggered, this, [this] { manager_->Running ? Stop() : Start(); });
  connect(A_Operation, &QAction::triggered, this, [this] { ShowPage(pgOperation); });
  connect(A_Progress, &QAction::triggered, this, [this] { ShowPage(pgProgress); });
  // In MenuButtonPopup mode the button's main part opens the CSV page and its arrow opens the
  // CSV/XML menu.
  connect(BT_Log, &QToolButton::clicked, this, [this] { ShowPage(pgCsvLog); });
  connect(A_CsvLog, &QAction::triggered, this, [this] { ShowPage(pgCsvLog); });
  connect(A_XmlLog, &QAction::triggered, this, [this] { ShowPage(pgXmlLog); });
  connect(A_Settings, &QAction::triggered, this, [this] { ShowPage(pgSettings); });
}

// The sources: watched folders, mailboxes, FTP accounts.
QWidget* TFM_Kestrel::buildOperationPages() {
  PC_Operation = Named(new QTabWidget, "PC_Operation");
  PC_Operation->addTab(buildFolderPage(), QStringLiteral("Kontrolované a&dresáře"));
  PC_Operation->addTab(buildMailPage(), QStringLiteral("P&ošta"));
  PC_Operation->addTab(buildFTPPage(), QStringLiteral("&FTP"));
  return PC_Operation;
}

// The running report and the packages waiting in the work folder.
QWidget* TFM_Kestrel::buildProgressPage() {
  auto* progress = new QWidget;
  auto* progressLayout = new QVBoxLayout(progress);
  // Receives the manager's report lines through addReportLine, which caps the list at LogMaxRow
  // lines.
  LX_Log = Named(new QListWidget, "LX_Log");
  progressLayout->addWidget(LX_Log, 3);
  auto* filesRow = new QHBoxLayout;
  filesRow->addWidget(new QLabel(QStringLiteral("Soubory ke zpracování")));
  LB_WorkPath = Named(new QLabel, "LB_WorkPath");
  filesRow->addWidget(LB_WorkPath, 1);
  progressLayout->addLayout(filesRow);
  // Filled by showFileList whenever the template reports its file list.
  LX_ImportFiles = Named(new QListWidget, "LX_ImportFiles");
  progressLayout->addWidget(LX_ImportFiles, 2);
  return progress;
}

// The CSV log as text, with a button that opens the file.
QWidget* TFM_Kestrel::buildCsvLogPage() {
  auto* csv = new QWidget;
  auto* csvLayout = new QVBoxLayout(csv);
  auto* csvRow = new QHBoxLayout;
  LB_CsvFile = Named(new QLabel, "LB_CsvFile");
  auto* openCsv = button(QStringLiteral("BT_OpenCsv"), QStringLiteral("Otevřít"));
  csvRow->addWidget(LB_CsvFile, 1);
  csvRow->addWidget(openCsv);
  csvLayout->addLayout(csvRow);
  // Reloaded from the file by showCsvLog each time the CSV page is shown, not kept live.
  ME_Log = Named(new QPlainTextEdit, "ME_Log");
  ME_Log->setReadOnly(true);
  ME_Log->setLineWrapMode(QPlainTextEdit::NoWrap);
  csvLayout->addWidget(ME_Log);
  connect(openCsv, &QPushButton::clicked, this, [this] {
    // The name is read at click time, so it follows a /LOG switch and any later change.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(manager_->LogFileName)))
      ShowMessageError(QStringLiteral("Nebylo možné otevřít soubor %1").arg(manager_->LogFileName), this);
  });
  return csv;
}

// The XML view of the log, rendered.
QWidget* TFM_Kestrel::buildXmlLogPage() {
  auto* xml = new QWidget;
  auto* xmlLayout = new QVBoxLayout(xml);
  LB_XmlFile = Named(new QLabel, "LB_XmlFile");
  xmlLayout->addWidget(LB_XmlFile);
  // Filled by showXmlLog on each visit to the page.
  WB_XML = Named(new QTextBrowser, "WB_XML");
  xmlLayout->addWidget(WB_XML);
  return xml;
}

// "Nápověda" on the left, "Minimalizovat" and "Ukončit" on the right.
QHBoxLayout* TFM_Kestrel::buildBottomButtons() {
  auto* minimize = button(QStringLiteral("BT_Minimize"), QStringLiteral("&Minimalizovat"));
  auto* quit = button(QStringLiteral("BT_Quit"), QStringLiteral("U&končit"));
  auto* help = button(QStringLiteral("BT_Help"), QStringLiteral("&Nápověda"));
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(help);
  bottom->addStretch();
  bottom->addWidget(minimize);
  bottom->addWidget(quit);
  // Minimize saves the settings before hiding the window.
  connect(minimize, &QPushButton::clicked, this, &TFM_Kestrel::Minimize);
  connect(quit, &QPushButton::clicked, this, &TFM_Kestrel::Quit);
  connect(help, &QPushButton::clicked, this, [] { PellSysUtils::CallHelpFile(QStringLiteral("KestrelCZ.html")); });
  return bottom;
}

// The tray icon, its menu, and the timer that animates it during an import.
void TFM_Kestrel::buildTrayIcon() {
  // The icon is always created but shown only when a system tray exists; TrayIcon->isVisible() is
  // what Launch and hideToTray test to decide whether the window can be hidden there.
  TrayIcon = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_DriveNetIcon), this);
  TrayIcon->setToolTip(kCaption);
  auto* trayMenu = new QMenu(this);
  QAction* show = trayMenu->addAction(QStringLiteral("&Zobrazit"));
  trayMenu->setDefaultAction(show);
  QAction* start = trayMenu->addAction(QStringLiteral("&Start"));
  QAction* stop = trayMenu->addAction(QStringLiteral("&Stop"));
  trayMenu->addSeparator();
  QAction* trayQuit = trayMenu->addAction(QStringLiteral("U&končit"));
  TrayIcon->setContextMenu(trayMenu);
  // showNormal brings the window back from both hidden and minimized states before it is pushed to
  // the front.
  const auto showWindow = [this] {
    showNormal();
    ForceForegroundWindow(this);
  };
  connect(show, &QAction::triggered, this, showWindow);
  // Unlike A_Start, which toggles, the tray items check Running, so Start while running or Stop
  // while stopped does nothing.
  connect(start, &QAction::triggered, this, [this] {
    if (!manager_->Running) Start();
  });
  connect(stop, &QAction::triggered, this, [this] {
    if (manager_->Running) Stop();
  });
  connect(trayQuit, &QAction::triggered, this, &TFM_Kestrel::Quit);
  // Only a double click shows the window; a single click is not handled here.
  connect(TrayIcon, &QSystemTrayIcon::activated, this, [showWindow](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) showWindow();
  });
  // Started and stopped by setImporting while the template reports an import in progress.
  trayTimer_ = new QTimer(this);
  trayTimer_->setInterval(700);
  connect(trayTimer_, &QTimer::timeout, this, [this] {
    static const QStyle::StandardPixmap frames[] = {QStyle::SP_DriveNetIcon, QStyle::SP_ArrowDown, QStyle::SP_DialogApplyButton};
    // trayFrame_ goes 0→1→2→0, so the first tick after start shows SP_ArrowDown and each frame
    // lasts 700 ms; setImporting(false) resets it to 0 and the base icon.
    trayFrame_ = (trayFrame_ + 1) % 3;
    TrayIcon->setIcon(style()->standardIcon(frames[trayFrame_]));
  });
  if (QSystemTrayIcon::isSystemTrayAvailable()) TrayIcon->show();
}

QWidget* TFM_Kestrel::buildFolderPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  LX_Folders = Named(new QListWidget, "LX_Folders");
  layout->addWidget(LX_Folders, 1);
  auto* form = new QFormLayout;
  ED_Folder = lineEdit(QStringLiteral("ED_Folder"));
  QToolButton* browse = PellControlUtils::BrowseButton(nullptr, "BT_FolderBrowse");
  form->addRow(QStringLiteral("Adresář:"), PellControlUtils::BrowseRow(ED_Folder, browse));
  layout->addLayout(form);
  BT_FolderAdd = button(QStringLiteral("BT_FolderAdd"), QStringLiteral("&Přidat"));
  BT_FolderUpdate = button(QStringLiteral("BT_FolderUpdate"), QStringLiteral("Op&ravit"));
  BT_FolderDelete = button(QStringLiteral("BT_FolderDelete"), QStringLiteral("S&mazat"));
  layout->addLayout(buttonRow({BT_FolderAdd, BT_FolderUpdate, BT_FolderDelete}));
  connectFolderBrowse(browse, ED_Folder, QStringLiteral("Adresář"));
  connect(LX_Folders, &QListWidget::currentRowChanged, this, &TFM_Kestrel::folderSelected);
  // itemChanged also fires while fillFolders sets texts, check states and colours, so filling_
  // drops those calls; only the user's checkbox toggles change Enabled and are saved at once. List
  // rows map to the manager's folders by position.
  connect(LX_Folders, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (filling_) return;
    const int row = LX_Folders->row(item);
    // Guards against a list row that no longer has a matching entry in the manager.
    if (row < 0 || row >= manager_->Folders.Count()) return;
    manager_->Folders.GetItem(row)->Enabled = item->checkState() == Qt::Checked;
    saveSources();
  });
  // Editing the path re-decides whether Add and Update apply.
  connect(ED_Folder, &QLineEdit::textChanged, this, &TFM_Kestrel::updateControls);
  connect(BT_FolderAdd, &QPushButton::clicked, this, &TFM_Kestrel::addFolder);
  connect(BT_FolderUpdate, &QPushButton::clicked, this, &TFM_Kestrel::updateFolder);
  connect(BT_FolderDelete, &QPushButton::clicked, this, &TFM_Kestrel::deleteFolder);
  return page;
}

QWidget* TFM_Kestrel::buildMailPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  LV_Mails = Named(new QTreeWidget, "LV_Mails");
  LV_Mails->setHeaderLabels({QStringLiteral("IP adresa"), QStringLiteral("Název účtu"), QStringLiteral("Port"),
                             QStringLiteral("Testovat předmět")});
  LV_Mails->setRootIsDecorated(false);
  layout->addWidget(LV_Mails, 1);
  auto* form = new QFormLayout;
  CB_POPHost = editableCombo(QStringLiteral("CB_POPHost"));
  CB_POPPort = editableCombo(QStringLiteral("CB_POPPort"));
  ED_POPAccount = lineEdit(QStringLiteral("ED_POPAccount"));
  ED_POPPassword = lineEdit(QStringLiteral("ED_POPPassword"));
  ED_POPPassword->setEchoMode(QLineEdit::Password);
  CX_TestSubject = checkBox(QStringLiteral("CX_TestSubject"), QStringLiteral("Testovat předmět:"));
  ED_POPSubject = lineEdit(QStringLiteral("ED_POPSubject"));
  CX_POPUseTLS = checkBox(QStringLiteral("CX_POPUseTLS"), QStringLiteral("Vyžadovat šifrované spojení (TLS)"));
  form->addRow(QStringLiteral("POP3 server:"), CB_POPHost);
  form->addRow(QStringLiteral("Port:"), CB_POPPort);
  form->addRow(QStringLiteral("Název účtu:"), ED_POPAccount);
  form->addRow(QStringLiteral("Heslo:"), ED_POPPassword);
  form->addRow(CX_TestSubject, ED_POPSubject);
  form->addRow(QString(), PlainLoginHint::Row(CX_POPUseTLS, CB_POPHost, QStringLiteral("LB_POPUseTLSHint")));
  layout->addLayout(form);
  BT_MailAdd = button(QStringLiteral("BT_MailAdd"), QStringLiteral("&Přidat"));
  BT_MailUpdate = button(QStringLiteral("BT_MailUpdate"), QStringLiteral("Op&ravit"));
  BT_MailDelete = button(QStringLiteral("BT_MailDelete"), QStringLiteral("S&mazat"));
  BT_MailTest = button(QStringLiteral("BT_MailTest"), QStringLiteral("Test připojení"));
  auto* row = buttonRow({BT_MailAdd, BT_MailUpdate, BT_MailDelete});
  // Inserted at index 0, before the stretch, so the test button sits on the left apart from
  // Add/Update/Delete.
  row->insertWidget(0, BT_MailTest);
  layout->addLayout(row);
  connect(LV_Mails, &QTreeWidget::currentItemChanged, this, &TFM_Kestrel::mailSelected);
  // The checkbox is in column 0; as with folders, filling_ filters out changes made by fillMails,
  // and the row maps to Mails by position.
  connect(LV_Mails, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
    if (filling_) return;
    const int row = LV_Mails->indexOfTopLevelItem(item);
    if (row < 0 || row >= manager_->Mails.Count()) return;
    manager_->Mails.GetItem(row)->Enabled = item->checkState(0) == Qt::Checked;
    saveSources();
  });
  // Any change in the editors recomputes whether the entry is complete and differs from the
  // selected one (updateControls).
  for (QLineEdit* edit : {ED_POPAccount, ED_POPPassword, ED_POPSubject}) connect(edit, &QLineEdit::textChanged, this, &TFM_Kestrel::updateControls);
  for (QComboBox* combo : {CB_POPHost, CB_POPPort}) connect(combo, &QComboBox::editTextChanged, this, &TFM_Kestrel::updateControls);
  for (QCheckBox* box : {CX_TestSubject, CX_POPUseTLS}) connect(box, &QCheckBox::toggled, this, &TFM_Kestrel::updateControls);
  connect(BT_MailAdd, &QPushButton::clicked, this, &TFM_Kestrel::addMail);
  connect(BT_MailUpdate, &QPushButton::clicked, this, &TFM_Kestrel::updateMail);
  connect(BT_MailDelete, &QPushButton::clicked, this, &TFM_Kestrel::deleteMail);
  connect(BT_MailTest, &QPushButton::clicked, this, &TFM_Kestrel::testMail);
  return page;
}

QWidget* TFM_Kestrel::buildFTPPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  LV_FTPList = Named(new QTreeWidget, "LV_FTPList");
  LV_FTPList->setHeaderLabels({QStringLiteral("IP adresa"), QStringLiteral("Název účtu"), QStringLiteral("Port"),
                               QStringLiteral("Adresář"), QStringLiteral("Pasivní")});
  LV_FTPList->setRootIsDecorated(false);
  layout->addWidget(LV_FTPList, 1);
  auto* form = new QFormLayout;
  CB_FTPHost = editableCombo(QStringLiteral("CB_FTPHost"));
  CB_FTPPort = editableCombo(QStringLiteral("CB_FTPPort"));
  ED_FTPAccount = lineEdit(QStringLiteral("ED_FTPAccount"));
  ED_FTPPassword = lineEdit(QStringLiteral("ED_FTPPassword"));
  ED_FTPPassword->setEchoMode(QLineEdit::Password);
  ED_FTPSubdir = lineEdit(QStringLiteral("ED_FTPSubdir"));
  CX_FTPPassive = checkBox(QStringLiteral("CX_FTPPassive"), QStringLiteral("Pasivní režim"));
  CX_FTPUseTLS = checkBox(QStringLiteral("CX_FTPUseTLS"), QStringLiteral("Vyžadovat šifrované spojení (TLS)"));
  form->addRow(QStringLiteral("FTP server:"), CB_FTPHost);
  form->addRow(QStringLiteral("Port:"), CB_FTPPort);
  form->addRow(QStringLiteral("Název účtu:"), ED_FTPAccount);
  form->addRow(QStringLiteral("Heslo:"), ED_FTPPassword);
  form->addRow(QStringLiteral("Adresář:"), ED_FTPSubdir);
  form->addRow(QString(), CX_FTPPassive);
  form->addRow(QString(), PlainLoginHint::Row(CX_FTPUseTLS, CB_FTPHost, QStringLiteral("LB_FTPUseTLSHint")));
  layout->addLayout(form);
  BT_FTPAdd = button(QStringLiteral("BT_FTPAdd"), QStringLiteral("&Přidat"));
  BT_FTPUpdate = button(QStringLiteral("BT_FTPUpdate"), QStringLiteral("Op&ravit"));
  BT_FTPDelete = button(QStringLiteral("BT_FTPDelete"), QStringLiteral("S&mazat"));
  BT_FTPTest = button(QStringLiteral("BT_FTPTest"), QStringLiteral("Test připojení"));
  auto* row = buttonRow({BT_FTPAdd, BT_FTPUpdate, BT_FTPDelete});
  row->insertWidget(0, BT_FTPTest);
  layout->addLayout(row);
  connect(LV_FTPList, &QTreeWidget::currentItemChanged, this, &TFM_Kestrel::ftpSelected);
  // The same pattern as the mailbox list: a check toggle in column 0 sets Enabled on the FTP entry
  // at that position and saves at once.
  connect(LV_FTPList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
    if (filling_) return;
    const int row = LV_FTPList->indexOfTopLevelItem(item);
    if (row < 0 || row >= manager_->FTPs.Count()) return;
    manager_->FTPs.GetItem(row)->Enabled = item->checkState(0) == Qt::Checked;
    saveSources();
  });
  // Any change in the editors recomputes whether the FTP entry is complete and differs from the
  // selected one.
  for (QLineEdit* edit : {ED_FTPAccount, ED_FTPPassword, ED_FTPSubdir}) connect(edit, &QLineEdit::textChanged, this, &TFM_Kestrel::updateControls);
  for (QComboBox* combo : {CB_FTPHost, CB_FTPPort}) connect(combo, &QComboBox::editTextChanged, this, &TFM_Kestrel::updateControls);
  for (QCheckBox* box : {CX_FTPPassive, CX_FTPUseTLS}) connect(box, &QCheckBox::toggled, this, &TFM_Kestrel::updateControls);
  connect(BT_FTPAdd, &QPushButton::clicked, this, &TFM_Kestrel::addFTP);
  connect(BT_FTPUpdate, &QPushButton::clicked, this, &TFM_Kestrel::updateFTP);
  connect(BT_FTPDelete, &QPushButton::clicked, this, &TFM_Kestrel::deleteFTP);
  connect(BT_FTPTest, &QPushButton::clicked, this, &TFM_Kestrel::testFTP);
  return page;
}

QWidget* TFM_Kestrel::buildSettingsPages() {
  PC_Settings = Named(new QTabWidget, "PC_Settings");
  PC_Settings->addTab(buildMailServerSheet(), QStringLiteral("Nastavení p&ro e-mail"));
  PC_Settings->addTab(buildMailSendingSheet(), QStringLiteral("&Odeslat e-mail"));
  PC_Settings->addTab(buildStartupSheet(), QStringLiteral("Spuštění"));
  PC_Settings->addTab(buildSpecialSheet(), QStringLiteral("Spe&ciál"));
  // The tabs are added in this order; showEvent selects tab 3, the sheet from buildSpecialSheet.
  PC_Settings->addTab(buildFTPExportSheet(), QStringLiteral("FTP"));
  PC_Settings->addTab(buildImportSheet(), QStringLiteral("Import"));
  return PC_Settings;
}

// The mail server and the default recipient, with a test message.
QWidget* TFM_Kestrel::buildMailServerSheet() {
  auto* server = new QWidget;
  auto* serverForm = new QFormLayout(server);
  CB_Email = editableCombo(QStringLiteral("CB_Email"));
  CB_EmailFrom = editableCombo(QStringLiteral("CB_EmailFrom"));
  CB_EmailHost = editableCombo(QStringLiteral("CB_EmailHost"));
  CB_EmailPort = editableCombo(QStringLiteral("CB_EmailPort"));
  CB_EmailPrefix = editableCombo(QStringLiteral("CB_EmailPrefix"));
  serverForm->addRow(QStringLiteral("Adresát:"), CB_Email);
  serverForm->addRow(QStringLiteral("Odesílatel:"), CB_EmailFrom);
  serverForm->addRow(QStringLiteral("SMTP server:"), CB_EmailHost);
  serverForm->addRow(QStringLiteral("Port:"), CB_EmailPort);
  serverForm->addRow(QStringLiteral("Předpona předmětu:"), CB_EmailPrefix);
  BT_SMTPTest = button(QStringLiteral("BT_SMTPTest"), QStringLiteral("Test připojení"));
  serverForm->addRow(QString(), BT_SMTPTest);
  connect(BT_SMTPTest, &QPushButton::clicked, this, &TFM_Kestrel::testSMTP);
  return server;
}

// When the log and the SMS mail go out, to whom, with what subject.
QWidget* TFM_Kestrel::buildMailSendingSheet() {
  // The item data is the send condition; updateControls compares it with seNo to decide whether
  // the recipient, subject and type fields are active.
  const QList<QPair<QString, int>> modes = {
      {QStringLiteral("neodesílat"), seNo}, {QStringLiteral("po stažení balíku"), seSuccess}, {QStringLiteral("při neúspěchu"), seError}};
  auto* send = new QWidget;
  auto* sendLayout = new QVBoxLayout(send);
  auto* logBox = new QGroupBox(QStringLiteral("Protokol"));
  auto* logForm = new QFormLayout(logBox);
  CB_EmailModeLog = choiceCombo(QStringLiteral("CB_EmailModeLog"), modes);
  CB_EmailLog = editableCombo(QStringLiteral("CB_EmailLog"));
  ED_EmailSubjectLog = lineEdit(QStringLiteral("ED_EmailSubjectLog"));
  CB_EmailTypeLog = choiceCombo(QStringLiteral("CB_EmailTypeLog"),
                                {{QStringLiteral("jen předmět"), tlSubjectOnly}, {QStringLiteral("protokol v těle zprávy"), tlBody}});
  logForm->addRow(QStringLiteral("Odeslat:"), CB_EmailModeLog);
  logForm->addRow(QStringLiteral("Adresát:"), CB_EmailLog);
  logForm->addRow(QStringLiteral("Předmět:"), ED_EmailSubjectLog);
  logForm->addRow(QStringLiteral("Typ zprávy:"), CB_EmailTypeLog);
  auto* smsBox = new QGroupBox(QStringLiteral("SMS"));
  auto* smsForm = new QFormLayout(smsBox);
  CB_EmailModeSMS = choiceCombo(QStringLiteral("CB_EmailModeSMS"), modes);
  CB_EmailSMS = editableCombo(QStringLiteral("CB_EmailSMS"));
  ED_EmailSubjectSMS = lineEdit(QStringLiteral("ED_EmailSubjectSMS"));
  // SMS mails offer only the subject-only form, and mailControlsToEngine forces that type whatever
  // the combo says.
  CB_EmailTypeSMS = choiceCombo(QStringLiteral("CB_EmailTypeSMS"), {{QStringLiteral("jen předmět"), tlSubjectOnly}});
  smsForm->addRow(QStringLiteral("Odeslat:"), CB_EmailModeSMS);
  smsForm->addRow(QStringLiteral("Adresát:"), CB_EmailSMS);
  smsForm->addRow(QStringLiteral("Předmět:"), ED_EmailSubjectSMS);
  smsForm->addRow(QStringLiteral("Typ zprávy:"), CB_EmailTypeSMS);
  sendLayout->addWidget(logBox);
  sendLayout->addWidget(smsBox);
  sendLayout->addStretch();
  // These widgets write straight into the template's mail object on every change, through
  // mailControlsToEngine; nothing is saved to disk until a save runs.
  for (QComboBox* combo : {CB_EmailModeLog, CB_EmailTypeLog, CB_EmailModeSMS, CB_EmailTypeSMS})
    connect(combo, &QComboBox::currentIndexChanged, this, &TFM_Kestrel::mailControlsToEngine);
  for (QComboBox* combo : {CB_EmailLog, CB_EmailSMS}) connect(combo, &QComboBox::editTextChanged, this, &TFM_Kestrel::mailControlsToEngine);
  for (QLineEdit* edit : {ED_EmailSubjectLog, ED_EmailSubjectSMS}) connect(edit, &QLineEdit::textChanged, this, &TFM_Kestrel::mailControlsToEngine);
  return send;
}

// The service program, what the program does when it starts, the shortcuts.
QWidget* TFM_Kestrel::buildStartupSheet() {
  auto* startup = new QWidget;
  auto* startupLayout = new QVBoxLayout(startup);
  auto* serviceBox = new QGroupBox(QStringLiteral("Služba"));
  auto* serviceForm = new QFormLayout(serviceBox);
  ED_ServiceFileName = lineEdit(QStringLiteral("ED_ServiceFileName"));
  QToolButton* browseService = PellControlUtils::BrowseButton(nullptr, "BT_ServiceBrowse");
  serviceForm->addRow(QStringLiteral("Program služby:"), PellControlUtils::BrowseRow(ED_ServiceFileName, browseService));
  BT_ServiceInstall = button(QStringLiteral("BT_ServiceInstall"), QStringLiteral("Instalovat službu"));
  BT_ServiceUninstall = button(QStringLiteral("BT_ServiceUninstall"), QStringLiteral("Odinstalovat službu"));
  serviceForm->addRow(buttonRow({BT_ServiceInstall, BT_ServiceUninstall}));
  CX_AutoStart = checkBox(QStringLiteral("CX_AutoStart"), QStringLiteral("Po spuštění programu zahájit monitorování"));
  CX_AutoTray = checkBox(QStringLiteral("CX_AutoTray"), QStringLiteral("Při spuštění s /EXECUTE skrýt okno do oznamovací oblasti"));
  auto* shortcuts = button(QStringLiteral("BT_Shortcuts"), QStringLiteral("Vytvořit zástupce ..."));
  startupLayout->addWidget(serviceBox);
  startupLayout->addWidget(CX_AutoStart);
  startupLayout->addWidget(CX_AutoTray);
  startupLayout->addLayout(buttonRow({shortcuts}));
  startupLayout->addStretch();
  // The default service program is derived from this program's own path. It is set before the
  // textChanged connection, so updateControls is not called while widgets it touches, such as
  // CB_ActionAfterImport, are not built yet.
  ED_ServiceFileName->setText(TPellaneKestrel::ServiceFileFor(QCoreApplication::applicationFilePath()));
  connect(ED_ServiceFileName, &QLineEdit::textChanged, this, &TFM_Kestrel::updateControls);
  connect(browseService, &QToolButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Program služby"), ED_ServiceFileName->text(),
                                                      QStringLiteral("Spustitelné soubory (*)"));
    if (!file.isEmpty()) ED_ServiceFileName->setText(file);
  });
  // Both verbs go to the same program through runServiceVerb, which elevates when not running as
  // root.
  connect(BT_ServiceInstall, &QPushButton::clicked, this, [this] { runServiceVerb(QStringLiteral("/install")); });
  connect(BT_ServiceUninstall, &QPushButton::clicked, this, [this] { runServiceVerb(QStringLiteral("/uninstall")); });
  connect(shortcuts, &QPushButton::clicked, this, &TFM_Kestrel::createShortcuts);
  return startup;
}

// Log limits, the work folder, the pause and the check intervals.
QWidget* TFM_Kestrel::buildSpecialSheet() {
  auto* special = new QWidget;
  auto* specialForm = new QFormLayout(special);
  // Upper bounds of the spin boxes: 9999 days, a million report lines.
  ED_LogMaxDay = numberEdit(QStringLiteral("ED_LogMaxDay"), 9999);
  ED_LogMaxRow = numberEdit(QStringLiteral("ED_LogMaxRow"), 1000000);
  ED_SynEventMaxDay = numberEdit(QStringLiteral("ED_SynEventMaxDay"), 9999);
  ED_WorkPath = lineEdit(QStringLiteral("ED_WorkPath"));
  QToolButton* browseWork = PellControlUtils::BrowseButton(nullptr, "BT_WorkPathBrowse");
  CX_TestPause = checkBox(QStringLiteral("CX_TestPause"), QStringLiteral("Přerušit monitorování od:"));
  ED_PauseFrom = Named(new QTimeEdit, "ED_PauseFrom");
  ED_PauseTo = Named(new QTimeEdit, "ED_PauseTo");
  for (QTimeEdit* edit : {ED_PauseFrom, ED_PauseTo}) edit->setDisplayFormat(QStringLiteral("HH:mm"));
  auto* pauseRow = new QWidget;
  auto* pauseLayout = new QHBoxLayout(pauseRow);
  pauseLayout->setContentsMargins(0, 0, 0, 0);
  pauseLayout->addWidget(ED_PauseFrom);
  pauseLayout->addWidget(new QLabel(QStringLiteral("do:")));
  pauseLayout->addWidget(ED_PauseTo);
  pauseLayout->addStretch();
  // Check intervals in seconds, capped at 86400, one day.
  ED_FolderInterval = numberEdit(QStringLiteral("ED_FolderInterval"), 86400);
  ED_MailInterval = numberEdit(QStringLiteral("ED_MailInterval"), 86400);
  ED_FTPInterval = numberEdit(QStringLiteral("ED_FTPInterval"), 86400);
  // LB_CsvFile already exists because buildCsvLogPage ran earlier in buildWindow; at this point
  // LogFileName is still the manager's default, and readCommandLine later sets both labels again.
  LB_CsvFile->setText(manager_->LogFileName);
  specialForm->addRow(QStringLiteral("Počet dnů v protokolu:"), ED_LogMaxDay);
  specialForm->addRow(QStringLiteral("Počet řádků průběhu:"), ED_LogMaxRow);
  // Not kept as a member: readCommandLine finds it again by this object name.
  auto* logName = Named(new QLabel, "LB_LogFileName");
  specialForm->addRow(QStringLiteral("Soubor protokolu:"), logName);
  specialForm->addRow(QStringLiteral("Počet dnů historie (SYNEVENT):"), ED_SynEventMaxDay);
  specialForm->addRow(QStringLiteral("Pracovní adresář:"), PellControlUtils::BrowseRow(ED_WorkPath, browseWork));
  // The checkbox serves as the row's label; toggling it enables the two time editors.
  specialForm->addRow(CX_TestPause, pauseRow);
  specialForm->addRow(QStringLiteral("Interval kontroly adresářů (s):"), ED_FolderInterval);
  specialForm->addRow(QStringLiteral("Interval kontroly pošty (s):"), ED_MailInterval);
  specialForm->addRow(QStringLiteral("Interval kontroly FTP (s):"), ED_FTPInterval);
  connect(CX_TestPause, &QCheckBox::toggled, this, &TFM_Kestrel::updateControls);
  connectFolderBrowse(browseWork, ED_WorkPath, QStringLiteral("Pracovní adresář"));
  return special;
}

// The export templates run after packages came in.
QWidget* TFM_Kestrel::buildFTPExportSheet() {
  auto* ftp = new QWidget;
  auto* ftpLayout = new QVBoxLayout(ftp);
  CX_FTPExport = checkBox(QStringLiteral("CX_FTPExport"), QStringLiteral("Po stažení balíků provést šablony pro odeslání dat"));
  ftpLayout->addWidget(CX_FTPExport);
  auto* listRow = new QHBoxLayout;
  LX_ExportTemplates = Named(new QListWidget, "LX_ExportTemplates");
  listRow->addWidget(LX_ExportTemplates, 1);
  auto* listButtons = new QVBoxLayout;
  BT_ExportAdd = button(QStringLiteral("BT_ExportAdd"), QStringLiteral("Přidat"));
  BT_ExportDelete = button(QStringLiteral("BT_ExportDelete"), QStringLiteral("Smazat"));
  BT_ExportUp = button(QStringLiteral("BT_ExportUp"), QStringLiteral("Nahoru"));
  BT_ExportDown = button(QStringLiteral("BT_ExportDown"), QStringLiteral("Dolů"));
  for (QPushButton* b : {BT_ExportAdd, BT_ExportDelete, BT_ExportUp, BT_ExportDown}) listButtons->addWidget(b);
  listButtons->addStretch();
  listRow->addLayout(listButtons);
  ftpLayout->addLayout(listRow);
  connect(CX_FTPExport, &QCheckBox::toggled, this, &TFM_Kestrel::updateControls);
  // The current row decides which of Delete, Up and Down are enabled.
  connect(LX_ExportTemplates, &QListWidget::currentRowChanged, this, &TFM_Kestrel::updateControls);
  connect(BT_ExportAdd, &QPushButton::clicked, this, &TFM_Kestrel::addExportTemplate);
  connect(BT_ExportDelete, &QPushButton::clicked, this, [this] {
    // The button is enabled only when there is a current row (updateControls); the changed list is
    // passed to the manager at once through controlsToManager.
    delete LX_ExportTemplates->takeItem(LX_ExportTemplates->currentRow());
    controlsToManager();
    updateControls();
  });
  connect(BT_ExportUp, &QPushButton::clicked, this, [this] { moveExportTemplate(-1); });
  connect(BT_ExportDown, &QPushButton::clicked, this, [this] { moveExportTemplate(1); });
  return ftp;
}

// What becomes of a package after its import.
QWidget* TFM_Kestrel::buildImportSheet() {
  auto* import = new QWidget;
  auto* importForm = new QFormLayout(import);
  ED_XpbMaxDay = numberEdit(QStringLiteral("ED_XpbMaxDay"), 9999);
  CX_TableMonitor = checkBox(QStringLiteral("CX_TableMonitor"), QStringLiteral("Podrobný protokol tabulek"));
  // A byte count up to 1,000,000,000 still fits the spin box's int.
  ED_MaxEmailLength = numberEdit(QStringLiteral("ED_MaxEmailLength"), 1000000000);
  // The enum values are stored as item data, so controlsFromManager and controlsToManager map by
  // value, not by position.
  CB_ActionAfterImport = choiceCombo(QStringLiteral("CB_ActionAfterImport"),
                                     {{QStringLiteral("přejmenovat"), qint32(TAfterImport::Rename)},
                                      {QStringLiteral("smazat"), qint32(TAfterImport::Delete)},
                                      {QStringLiteral("archivovat"), qint32(TAfterImport::Archive)}});
  ED_ArchivPath = lineEdit(QStringLiteral("ED_ArchivPath"));
  QToolButton* browseArchive = PellControlUtils::BrowseButton(nullptr, "BT_ArchivPathBrowse");
  importForm->addRow(QStringLiteral("Počet dnů zpracovaných balíků:"), ED_XpbMaxDay);
  importForm->addRow(QString(), CX_TableMonitor);
  importForm->addRow(QStringLiteral("Max. délka e-mailu (B):"), ED_MaxEmailLength);
  importForm->addRow(QStringLiteral("Po zpracování balík:"), CB_ActionAfterImport);
  importForm->addRow(QStringLiteral("Archivní adresář:"), PellControlUtils::BrowseRow(ED_ArchivPath, browseArchive));
  // The archive folder is enabled only when Archive is the chosen action.
  connect(CB_ActionAfterImport, &QComboBox::currentIndexChanged, this, &TFM_Kestrel::updateControls);
  connectFolderBrowse(browseArchive, ED_ArchivPath, QStringLiteral("Archivní adresář"));
  return import;
}

void TFM_Kestrel::connectManager() {
  // Every report line from the manager goes to the progress list.
  manager_->OnMonitor = [this](const QString& text) { addReportLine(text); };
  ConnectEventPump(*manager_);
  // Only pumps events, ignoring the text and both numbers, so the window keeps repainting during
  // long work on this thread.
  manager_->OnSmallProgress = [](const QString&, int, int) { PumpEvents(); };
  // The template's import state starts and stops the tray animation.
  manager_->Template().OnImportState = [this](bool importing) { setImporting(importing); };
  manager_->Template().OnFileList = [this](const TSynFileList& files) { showFileList(files); };
  manager_->SetOnErrorTable([this](int, const QString&, const QString& message, const QString&, const QString&,
                                   const QString&) {
    // Once the program is shutting down, table errors are no longer recorded.
    if (!vQuitMode) handleError(message);
  });
  // A lost connection to the database server ends the program, once.
  manager_->SetOnErrorEngine([this](int code, const QString&, const QString&, const QString&, const QString&) {
    // Only code 2 leads to shutdown; setting vQuitMode first silences both this handler and the
    // table-error handler for every later call.
    if (vQuitMode || code != 2) return;
    vQuitMode = true;
    // Queued, so the shutdown runs from the event loop after the manager's callback has returned,
    // not inside it.
    QMetaObject::invokeMethod(
        this,
        [this] {
          handleError(QStringLiteral("Bylo přerušeno spojení se serverem. Program bude uzavřen."));
          manager_->Abort();
          // Without this, closeEvent would only minimize the window instead of saving and closing.
          CloseMinimizes = false;
          close();
        },
        Qt::QueuedConnection);
  });
  // The end of the desktop session closes the window without asking.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] {
    // closeEvent then accepts at once, without stopping monitoring or saving.
    EndingSession = true;
    CloseMinimizes = false;
  });
}

void TFM_Kestrel::handleError(const QString& text) {
  // Empty texts are dropped; every other error goes to the template's error log, and a message box
  // appears only when IsDebug reports true.
  if (text.isEmpty()) return;
  manager_->Template().WriteError(QStringLiteral("ERROR"), text, QString());
  if (IsDebug()) ShowMessageError(text, this);
}

void TFM_Kestrel::readCommandLine(const QStringList& arguments) {
  for (const QString& argument : arguments) {
    // The prefix match ignores case, and mid(5) skips the four letters plus one separator:
    // "/ini=monitor.ini" gives "monitor.ini". A later switch of the same kind overrides an earlier
    // one, and unknown arguments are ignored.
    if (argument.startsWith(QStringLiteral("/INI"), Qt::CaseInsensitive))
      manager_->IniFileName = argument.mid(5);
    else if (argument.startsWith(QStringLiteral("/LOG"), Qt::CaseInsensitive))
      manager_->LogFileName = argument.mid(5);
    else if (argument.compare(QStringLiteral("/EXECUTE"), Qt::CaseInsensitive) == 0)
      manager_->ExecuteMode = true;
  }
  // Both labels were set from the default name while the window was built, so they are refreshed
  // here.
  LB_CsvFile->setText(manager_->LogFileName);
  if (auto* name = findChild<QLabel*>(QStringLiteral("LB_LogFileName"))) name->setText(manager_->LogFileName);
}

// --- Histories ----------------------------------------------------------------------------

namespace {
// Maps each combo's object name to its section in the history file. The three recipient combos
// share the Email section, so they load the same list.
const QList<QPair<const char*, const char*>> kHistories = {
    {"CB_Email", "Email"},     {"CB_EmailLog", "Email"},        {"CB_EmailSMS", "Email"},     {"CB_EmailFrom", "EmailFrom"},
    {"CB_EmailHost", "SMTPHost"}, {"CB_EmailPort", "SMTPPort"}, {"CB_EmailPrefix", "SubjectPrefix"},
    {"CB_POPHost", "POPHost"}, {"CB_POPPort", "POPPort"},       {"CB_FTPHost", "FTPHost"},    {"CB_FTPPort", "FTPPort"}};
}

void TFM_Kestrel::loadHistories() {
  const TIniFile ini(historyFile_);
  for (const auto& [name, section] : kHistories) {
    // Combos are looked up by object name; a name that matches no combo is skipped.
    if (auto* combo = findChild<QComboBox*>(QLatin1String(name))) ComboBox_LoadHistory(combo, ini, QLatin1String(section));
  }
}

void TFM_Kestrel::saveHistories() {
  {
    // The inner scope destroys the writing TIniFile before loadHistories opens the same file
    // again.
    TIniFile ini(historyFile_);
    for (const auto& [name, section] : kHistories) {
      if (auto* combo = findChild<QComboBox*>(QLatin1String(name))) ComboBox_SaveHistory(combo, ini, QLatin1String(section));
    }
  }
  // The reload refreshes every drop-down from the file, so combos that share a section show the
  // same items again.
  loadHistories();
}

// --- Settings -----------------------------------------------------------------------------

void TFM_Kestrel::controlsFromManager() {
  // While filling_ is set, the change signals fired by these setters reach controlsToManager and
  // mailControlsToEngine, which return at once. controlsLoaded_ is set only at the end, so writes
  // back to the manager are allowed only after the first complete fill.
  filling_ = true;
  TKestrelManager& m = *manager_;
  CX_AutoStart->setChecked(m.AutoStart);
  CX_AutoTray->setChecked(m.AutoTray);
  ED_LogMaxDay->setValue(m.LogMaxDay);
  ED_LogMaxRow->setValue(m.LogMaxRow);
  ED_SynEventMaxDay->setValue(m.SynEventMaxDay);
  ED_WorkPath->setText(m.WorkPath);
  CX_TestPause->setChecked(m.TestPause);
  // Only the time of day is shown; the date part of the stored value is dropped.
  ED_PauseFrom->setTime(PellDateTime::toQDateTime(m.PauseFrom).time());
  ED_PauseTo->setTime(PellDateTime::toQDateTime(m.PauseTo).time());
  ED_FolderInterval->setValue(m.FolderInterval);
  ED_MailInterval->setValue(m.MailInterval);
  ED_FTPInterval->setValue(m.FTPInterval);
  CX_FTPExport->setChecked(m.FTPExportParams.Enabled);
  LX_ExportTemplates->clear();
  LX_ExportTemplates->addItems(m.FTPExportParams.Templates);
  ED_XpbMaxDay->setValue(m.XpbMaxDay);
  CX_TableMonitor->setChecked(m.TableMonitor);
  ED_MaxEmailLength->setValue(m.MaxEmail);
  // The combo is positioned by the stored enum number, not by its index.
  ComboBox_SetIndex(CB_ActionAfterImport, ComboBox_IndexOfNumber(CB_ActionAfterImport, qint32(m.ActionAfterImport)));
  ED_ArchivPath->setText(m.ArchivPath);
  CB_Email->setEditText(m.Email);
  CB_EmailFrom->setEditText(m.EmailFrom);
  CB_EmailHost->setEditText(m.SMTPHost);
  CB_EmailPort->setEditText(m.SMTPPort);
  CB_EmailPrefix->setEditText(m.SubjectPrefix);
  const TPellSendMailObject& mail = m.Template().Mail();
  ComboBox_SetIndex(CB_EmailModeLog, ComboBox_IndexOfNumber(CB_EmailModeLog, mail.EmailModeLog));
  CB_EmailLog->setEditText(mail.EmailLog);
  ED_EmailSubjectLog->setText(mail.EmailSubjectLog);
  // A negative index from the lookup becomes 0, so an unknown stored type selects the first item.
  ComboBox_SetIndex(CB_EmailTypeLog, qMax(0, ComboBox_IndexOfNumber(CB_EmailTypeLog, mail.EmailTypeLog)));
  ComboBox_SetIndex(CB_EmailModeSMS, ComboBox_IndexOfNumber(CB_EmailModeSMS, mail.EmailModeSMS));
  CB_EmailSMS->setEditText(mail.EmailSMS);
  ED_EmailSubjectSMS->setText(mail.EmailSubjectSMS);
  // The SMS type combo has only one item.
  ComboBox_SetIndex(CB_EmailTypeSMS, 0);
  filling_ = false;
  controlsLoaded_ = true;
  updateControls();
}

void TFM_Kestrel::controlsToManager() {
  // Does nothing before the first controlsFromManager or during a fill, so widget defaults never
  // overwrite loaded settings.
  if (!controlsLoaded_ || filling_) return;
  TKestrelManager& m = *manager_;
  m.AutoStart = CX_AutoStart->isChecked();
  m.AutoTray = CX_AutoTray->isChecked();
  m.LogMaxDay = ED_LogMaxDay->value();
  m.LogMaxRow = ED_LogMaxRow->value();
  m.SynEventMaxDay = ED_SynEventMaxDay->value();
  // A blank field keeps the previous work path: clearing it leaves WorkPath as it was, while the
  // field stays blank until the next fill.
  m.WorkPath = ED_WorkPath->text().trimmed().isEmpty() ? m.WorkPath : ED_WorkPath->text().trimmed();
  m.TestPause = CX_TestPause->isChecked();
  // Only hours and minutes are taken; seconds are always stored as 0.
  m.PauseFrom = PellDateTime::encodeTime(ED_PauseFrom->time().hour(), ED_PauseFrom->time().minute(), 0);
  m.PauseTo = PellDateTime::encodeTime(ED_PauseTo->time().hour(), ED_PauseTo->time().minute(), 0);
  m.FolderInterval = ED_FolderInterval->value();
  m.MailInterval = ED_MailInterval->value();
  m.FTPInterval = ED_FTPInterval->value();
  m.FTPExportParams.Enabled = CX_FTPExport->isChecked();
  m.FTPExportParams.Templates.clear();
  for (int i = 0; i < LX_ExportTemplates->count(); ++i) m.FTPExportParams.Templates << LX_ExportTemplates->item(i)->text();
  m.XpbMaxDay = ED_XpbMaxDay->value();
  m.TableMonitor = CX_TableMonitor->isChecked();
  m.MaxEmail = ED_MaxEmailLength->value();
  // With no item selected the value -1 is cast; otherwise the enum number comes from the item
  // data.
  m.ActionAfterImport =
      TAfterImport(CB_ActionAfterImport->currentIndex() < 0 ? -1 : CB_ActionAfterImport->currentData().toInt());
  m.ArchivPath = ED_ArchivPath->text().trimmed();
  m.Email = CB_Email->currentText().trimmed();
  m.EmailFrom = CB_EmailFrom->currentText().trimmed();
  m.SMTPHost = CB_EmailHost->currentText().trimmed();
  // The port is normalised through PortNumberOr with 25 as the fallback and stored back as text;
  // the prefix on the next line is kept untrimmed.
  m.SMTPPort = QString::number(PortNumberOr(CB_EmailPort->currentText(), 25));
  m.SubjectPrefix = CB_EmailPrefix->currentText();
  // Settings built from the controls also carry the mail-sending fields, and the work-path label
  // follows WorkPath.
  mailControlsToEngine();
  LB_WorkPath->setText(QStringLiteral("(%1)").arg(m.WorkPath));
}

void TFM_Kestrel::mailControlsToEngine() {
  // Connected to many editors, so it runs on every keystroke; the same guard as controlsToManager
  // applies.
  if (!controlsLoaded_ || filling_) return;
  TPellSendMailObject& mail = manager_->Template().Mail();
  // The send conditions come from the item data; a negative number becomes 0.
  mail.EmailModeLog = TEmailSendCondition(qMax(0, CB_EmailModeLog->currentData().toInt()));
  mail.EmailModeSMS = TEmailSendCondition(qMax(0, CB_EmailModeSMS->currentData().toInt()));
  mail.EmailLog = CB_EmailLog->currentText().trimmed();
  mail.EmailSMS = CB_EmailSMS->currentText().trimmed();
  // A mail that is sent needs a recipient: the default one (as typed) when none is given.
  manager_->FillMailRecipients(CB_Email->currentText().trimmed());
  {
    // FillMailRecipients may change EmailLog or EmailSMS, so the combos are updated to match.
    // Signals are blocked so that setEditText does not re-enter this method, and the text is set
    // only when it differs, which leaves the user's typing untouched otherwise.
    const QSignalBlocker logBlocker(CB_EmailLog), smsBlocker(CB_EmailSMS);
    if (CB_EmailLog->currentText().trimmed() != mail.EmailLog) CB_EmailLog->setEditText(mail.EmailLog);
    if (CB_EmailSMS->currentText().trimmed() != mail.EmailSMS) CB_EmailSMS->setEditText(mail.EmailSMS);
  }
  mail.EmailSubjectLog = ED_EmailSubjectLog->text();
  mail.EmailTypeLog = TEmailTypeLog(qMax(0, CB_EmailTypeLog->currentData().toInt()));
  mail.EmailSubjectSMS = ED_EmailSubjectSMS->text();
  // The SMS mail is always subject-only, matching its single-item combo.
  mail.EmailTypeSMS = tlSubjectOnly;
  updateControls();
}

void TFM_Kestrel::SaveSettings() {
  // With a settings read error nothing is ever written, so defaults cannot replace the existing
  // file.
  if (!settingsError_.isEmpty()) return;
  controlsToManager();
  writeSettings(TSaveFailure::Tell);
}

void TFM_Kestrel::saveSources() {
  // No controlsToManager here: only the manager's source lists changed. SaveToIni still writes
  // whatever settings the manager holds at that moment.
  if (!settingsError_.isEmpty()) return;
  writeSettings(TSaveFailure::Tell);
}

bool TFM_Kestrel::writeSettings(TSaveFailure onFailure) {
  // Loops only when AskToRetry gets Retry. Only EPellException is caught; if SaveToIni throws, the
  // histories are not saved either, and the next try repeats both.
  for (;;) {
    QString error;
    try {
      manager_->SaveToIni();
      saveHistories();
      return true;
    } catch (const EPellException& e) {
      error = e.Message;
    }
    // The reason alone may not say which file it was.
    QString text = QStringLiteral("Nastavení monitoru nebylo uloženo do souboru %1.").arg(manager_->IniFileName);
    if (!error.isEmpty()) text += QLatin1Char('\n') + error;
    switch (onFailure) {
      case TSaveFailure::Tell: ShowMessageError(text, this); return false;
      case TSaveFailure::Log:
        manager_->WriteTextLog(text);
        // With no window to show a box, the text also goes to stderr in the local 8-bit encoding.
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return false;
      case TSaveFailure::AskToRetry:
        // Cancel is the answer of an unattended run: the program ends without saving.
        if (ShowMessageConfirm(text + LightTexts::rQuerySettingsRetry,
                               MB_RETRYCANCEL, false, this) != IDRETRY)
          return false;
        break;
    }
  }
}

void TFM_Kestrel::updateControls() {
  const bool running = manager_->Running;
  const bool idle = !running;
  // These widgets are locked while monitoring runs; the source editors below follow the same rule.
  for (QWidget* w : QList<QWidget*>{CB_EmailHost, CB_EmailPort, CB_EmailFrom, CB_EmailPrefix, CB_Email, BT_SMTPTest,
                                    CB_EmailModeLog, CB_EmailModeSMS, ED_WorkPath, CX_TestPause, ED_FolderInterval,
                                    ED_MailInterval, ED_FTPInterval, LX_Folders, ED_Folder, LV_Mails, LV_FTPList})
    w->setEnabled(idle);
  // Recipient, subject and type are active only when idle and when the matching mode is not seNo.
  const bool logMail = idle && CB_EmailModeLog->currentData().toInt() != seNo;
  const bool smsMail = idle && CB_EmailModeSMS->currentData().toInt() != seNo;
  for (QWidget* w : QList<QWidget*>{CB_EmailLog, ED_EmailSubjectLog, CB_EmailTypeLog}) w->setEnabled(logMail);
  for (QWidget* w : QList<QWidget*>{CB_EmailSMS, ED_EmailSubjectSMS, CB_EmailTypeSMS}) w->setEnabled(smsMail);
  ED_PauseFrom->setEnabled(idle && CX_TestPause->isChecked());
  ED_PauseTo->setEnabled(idle && CX_TestPause->isChecked());
  // Install and uninstall need a named program that exists on disk.
  const bool service = !ED_ServiceFileName->text().trimmed().isEmpty() && QFileInfo::exists(ED_ServiceFileName->text().trimmed());
  BT_ServiceInstall->setEnabled(idle && service);
  BT_ServiceUninstall->setEnabled(idle && service);
  // The export templates and the archive path do not depend on Running.
  const bool exports = CX_FTPExport->isChecked();
  const int row = LX_ExportTemplates->currentRow();
  LX_ExportTemplates->setEnabled(exports);
  BT_ExportAdd->setEnabled(exports);
  BT_ExportDelete->setEnabled(exports && row >= 0);
  BT_ExportUp->setEnabled(exports && row > 0);
  BT_ExportDown->setEnabled(exports && row >= 0 && row < LX_ExportTemplates->count() - 1);
  ED_ArchivPath->setEnabled(CB_ActionAfterImport->currentData().toInt() == qint32(TAfterImport::Archive));

  int folder = LX_Folders->currentRow();
  const QString path = ED_Folder->text().trimmed();
  // The list may still show a row that was just deleted from the manager.
  if (folder >= manager_->Folders.Count()) folder = -1;
  // Example: row 0 holds "/data/in"; with the edit showing "/data/in" both Add and Update are off,
  // while "/data/in2" turns both on. With no valid row, any non-empty path can be added.
  const bool folderDiffers = folder < 0 || manager_->Folders.GetItem(folder)->Path != path;
  BT_FolderAdd->setEnabled(idle && !path.isEmpty() && folderDiffers);
  BT_FolderUpdate->setEnabled(idle && folder >= 0 && !path.isEmpty() && folderDiffers);
  BT_FolderDelete->setEnabled(idle && folder >= 0);

  // mailFromEditors copies Enabled from the selected entry, so the check state alone never makes
  // the editors differ from it.
  const TSynMail mail = mailFromEditors();
  const bool mailFilled = mail.MissingFields().isEmpty();
  int mailRow = LV_Mails->indexOfTopLevelItem(LV_Mails->currentItem());
  // As for folders, a row beyond the manager's list counts as no selection.
  if (mailRow >= manager_->Mails.Count()) mailRow = -1;
  const bool mailDiffers = mailRow < 0 || !manager_->Mails.GetItem(mailRow)->IsEqual(mail);
  BT_MailAdd->setEnabled(idle && mailFilled && mailDiffers);
  BT_MailUpdate->setEnabled(idle && mailFilled && mailRow >= 0 && mailDiffers);
  BT_MailDelete->setEnabled(idle && mailRow >= 0);
  for (QWidget* w : QList<QWidget*>{CB_POPHost, CB_POPPort, ED_POPAccount, ED_POPPassword, CX_TestSubject, ED_POPSubject, CX_POPUseTLS})
    w->setEnabled(idle);

  TSynFTP ftp;
  ftpFromEditors(ftp);
  // The raw port text is passed because ftp.Port already holds the fallback number from
  // PortNumberOr.
  const bool ftpFilled = ftp.MissingFields(CB_FTPPort->currentText()).isEmpty();
  int ftpRow = LV_FTPList->indexOfTopLevelItem(LV_FTPList->currentItem());
  if (ftpRow >= manager_->FTPs.Count()) ftpRow = -1;
  const bool ftpDiffers = ftpRow < 0 || !manager_->FTPs.GetItem(ftpRow)->IsEqual(ftp);
  BT_FTPAdd->setEnabled(idle && ftpFilled && ftpDiffers);
  BT_FTPUpdate->setEnabled(idle && ftpFilled && ftpRow >= 0 && ftpDiffers);
  BT_FTPDelete->setEnabled(idle && ftpRow >= 0);
  for (QWidget* w : QList<QWidget*>{CB_FTPHost, CB_FTPPort, ED_FTPAccount, ED_FTPPassword, ED_FTPSubdir, CX_FTPPassive, CX_FTPUseTLS})
    w->setEnabled(idle);
}

// --- Folders ------------------------------------------------------------------------------

void TFM_Kestrel::fillFolders() {
  // The current row is kept across the refill and clamped: with row 4 current and 3 entries left,
  // row 2 becomes current; an empty list gives -1.
  filling_ = true;
  const int current = LX_Folders->currentRow();
  LX_Folders->clear();
  for (int i = 0; i < manager_->Folders.Count(); ++i) {
    const TSynFolder& folder = *manager_->Folders.GetItem(i);
    auto* item = new QListWidgetItem(folder.Path, LX_Folders);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(folder.Enabled ? Qt::Checked : Qt::Unchecked);
    // Grey: switched off, or a folder that does not exist.
    if (!folder.Enabled || !QFileInfo(folder.Path).isDir()) item->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
  }
  filling_ = false;
  // Set after filling_ is cleared, so currentRowChanged reaches folderSelected and loads the edit
  // from the chosen entry.
  LX_Folders->setCurrentRow(LX_Folders->count() == 0 ? -1 : qBound(0, current, LX_Folders->count() - 1));
}

void TFM_Kestrel::folderSelected() {
  const int row = LX_Folders->currentRow();
  // With no valid row the edit keeps its text.
  if (row >= 0 && row < manager_->Folders.Count()) ED_Folder->setText(manager_->Folders.GetItem(row)->Path);
  updateControls();
}

bool TFM_Kestrel::refuseWorkFolder(const QString& path) {
  // A folder that the manager calls its work folder is refused with a message naming WorkPath.
  if (!manager_->IsWorkFolder(path)) return false;
  ShowMessageError(QStringLiteral("Nelze monitorovat pracovní adresář %1.").arg(manager_->WorkPath), this);
  return true;
}

void TFM_Kestrel::addFolder() {
  const QString path = ED_Folder->text().trimmed();
  if (refuseWorkFolder(path)) return;
  // A path already listed is not added again: its entry is selected instead, without a message.
  if (const int listed = manager_->Folders.IndexOfPath(path); listed >= 0) {
    LX_Folders->setCurrentRow(listed);
    return;
  }
  manager_->Folders.Add()->Path = path;
  saveSources();
  fillFolders();
  // Selecting the new last row loads its path into the edit through folderSelected.
  LX_Folders->setCurrentRow(LX_Folders->count() - 1);
}

void TFM_Kestrel::updateFolder() {
  const int row = LX_Folders->currentRow();
  if (row < 0) return;
  const QString path = ED_Folder->text().trimmed();
  if (refuseWorkFolder(path)) return;
  // A path that is already listed is refused with a message instead of creating a duplicate.
  if (manager_->Folders.IndexOfPath(path, row) >= 0) {
    ShowMessageError(QStringLiteral("Adresář již v seznamu existuje."), this);
    return;
  }
  manager_->Folders.GetItem(row)->Path = path;
  saveSources();
  fillFolders();
}

void TFM_Kestrel::deleteFolder() {
  const int row = LX_Folders->currentRow();
  if (row < 0) return;
  manager_->Folders.Delete(row);
  saveSources();
  fillFolders();
  // Selects the row that moved into the deleted place, or the new last one: deleting row 2 of 3
  // selects row 1, deleting row 0 of 3 selects row 0, and an empty list gives -1.
  LX_Folders->setCurrentRow(qMin(row, LX_Folders->count() - 1));
  // With no rows left folderSelected does not touch the edit, so the text is cleared here.
  if (LX_Folders->count() == 0) ED_Folder->clear();
}

// --- Mailboxes ----------------------------------------------------------------------------

void TFM_Kestrel::fillMails() {
  filling_ = true;
  // The current row is kept and clamped as in fillFolders; with no entries nothing is selected and
  // the editors keep their text.
  const int current = LV_Mails->indexOfTopLevelItem(LV_Mails->currentItem());
  LV_Mails->clear();
  for (int i = 0; i < manager_->Mails.Count(); ++i) {
    const TSynMail& mail = *manager_->Mails.GetItem(i);
    // The subject column shows the subject only when it is tested.
    auto* item = new QTreeWidgetItem(LV_Mails, {mail.Host, mail.Account, mail.Port, mail.TestSubject ? mail.Subject : QString()});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, mail.Enabled ? Qt::Checked : Qt::Unchecked);
  }
  filling_ = false;
  if (LV_Mails->topLevelItemCount() > 0)
    LV_Mails->setCurrentItem(LV_Mails->topLevelItem(qBound(0, current, LV_Mails->topLevelItemCount() - 1)));
}

void TFM_Kestrel::mailSelected() {
  const int row = LV_Mails->indexOfTopLevelItem(LV_Mails->currentItem());
  TSynMail mail;
  // With no valid row, the editors get the values of a default-constructed TSynMail.
  if (row >= 0 && row < manager_->Mails.Count()) mail.Assign(*manager_->Mails.GetItem(row));
  CB_POPHost->setEditText(mail.Host);
  CB_POPPort->setEditText(mail.Port);
  ED_POPAccount->setText(mail.Account);
  ED_POPPassword->setText(mail.Password);
  CX_TestSubject->setChecked(mail.TestSubject);
  ED_POPSubject->setText(mail.Subject);
  CX_POPUseTLS->setChecked(mail.UseTLS);
  updateControls();
}

TSynMail TFM_Kestrel::mailFromEditors() const {
  TSynMail mail;
  const int row = LV_Mails->indexOfTopLevelItem(LV_Mails->currentItem());
  // Enabled comes from the selected entry so that IsEqual in updateControls and Assign in
  // updateMail keep the check state. The password is taken untrimmed, unlike the other text
  // fields.
  if (row >= 0 && row < manager_->Mails.Count()) mail.Enabled = manager_->Mails.GetItem(row)->Enabled;
  mail.Host = CB_POPHost->currentText().trimmed();
  mail.Port = CB_POPPort->currentText().trimmed();
  mail.Account = ED_POPAccount->text().trimmed();
  mail.Password = ED_POPPassword->text();
  mail.TestSubject = CX_TestSubject->isChecked();
  mail.Subject = ED_POPSubject->text();
  mail.UseTLS = CX_POPUseTLS->isChecked();
  return mail;
}

void TFM_Kestrel::addMail() {
  TSynMail mail = mailFromEditors();
  // A new mailbox always starts switched on.
  mail.Enabled = true;
  manager_->Mails.Add()->Assign(mail);
  saveSources();
  fillMails();
  // The new entry is last, so selecting the last item loads it into the editors.
  LV_Mails->setCurrentItem(LV_Mails->topLevelItem(LV_Mails->topLevelItemCount() - 1));
}

void TFM_Kestrel::updateMail() {
  const int row = LV_Mails->indexOfTopLevelItem(LV_Mails->currentItem());
  if (row < 0) return;
  // Assign replaces every field, with Enabled carried over from the same entry by mailFromEditors.
  manager_->Mails.GetItem(row)->Assign(mailFromEditors());
  saveSources();
  fillMails();
}

void TFM_Kestrel::deleteMail() {
  const int row = LV_Mails->indexOfTopLevelItem(LV_Mails->currentItem());
  if (row < 0) return;
  manager_->Mails.Delete(row);
  saveSources();
  fillMails();
  if (LV_Mails->topLevelItemCount() == 0) mailSelected();  // the editors take the defaults
}

// --- FTP sources --------------------------------------------------------------------------

void TFM_Kestrel::fillFTPs() {
  // Keeps and clamps the current row in the same way as fillMails.
  filling_ = true;
  const int current = LV_FTPList->indexOfTopLevelItem(LV_FTPList->currentItem());
  LV_FTPList->clear();
  for (int i = 0; i < manager_->FTPs.Count(); ++i) {
    const TSynFTP& ftp = *manager_->FTPs.GetItem(i);
    auto* item = new QTreeWidgetItem(LV_FTPList, {ftp.Host, ftp.Account, QString::number(ftp.Port), ftp.Subdir, yesNo(ftp.Passive)});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, ftp.Enabled ? Qt::Checked : Qt::Unchecked);
  }
  filling_ = false;
  if (LV_FTPList->topLevelItemCount() > 0)
    LV_FTPList->setCurrentItem(LV_FTPList->topLevelItem(qBound(0, current, LV_FTPList->topLevelItemCount() - 1)));
}

void TFM_Kestrel::ftpSelected() {
  const int row = LV_FTPList->indexOfTopLevelItem(LV_FTPList->currentItem());
  TSynFTP ftp;
  if (row >= 0 && row < manager_->FTPs.Count()) ftp.Assign(*manager_->FTPs.GetItem(row));
  CB_FTPHost->setEditText(ftp.Host);
  // The port is shown as a number, so a default-constructed entry shows its default port.
  CB_FTPPort->setEditText(QString::number(ftp.Port));
  ED_FTPAccount->setText(ftp.Account);
  ED_FTPPassword->setText(ftp.Password);
  ED_FTPSubdir->setText(ftp.Subdir);
  CX_FTPPassive->setChecked(ftp.Passive);
  CX_FTPUseTLS->setChecked(ftp.UseTLS);
  updateControls();
}

// Writes into the object passed in; updateFTP passes the manager's own entry, so fields that are
// not set here keep their stored values.
void TFM_Kestrel::ftpFromEditors(TSynFTP& ftp) const {
  const int row = LV_FTPList->indexOfTopLevelItem(LV_FTPList->currentItem());
  if (row >= 0 && row < manager_->FTPs.Count()) ftp.Enabled = manager_->FTPs.GetItem(row)->Enabled;
  ftp.Host = CB_FTPHost->currentText().trimmed();
  // Text that PortNumberOr does not accept is replaced by the fallback 21.
  ftp.Port = PortNumberOr(CB_FTPPort->currentText(), 21);
  ftp.Account = ED_FTPAccount->text().trimmed();
  ftp.Password = ED_FTPPassword->text();
  ftp.Subdir = ED_FTPSubdir->text().trimmed();
  ftp.Passive = CX_FTPPassive->isChecked();
  ftp.UseTLS = CX_FTPUseTLS->isChecked();
}

void TFM_Kestrel::addFTP() {
  TSynFTP ftp;
  ftpFromEditors(ftp);
  // A new FTP source always starts switched on.
  ftp.Enabled = true;
  manager_->FTPs.Add()->Assign(ftp);
  saveSources();
  fillFTPs();
  LV_FTPList->setCurrentItem(LV_FTPList->topLevelItem(LV_FTPList->topLevelItemCount() - 1));
}

void TFM_Kestrel::updateFTP() {
  const int row = LV_FTPList->indexOfTopLevelItem(LV_FTPList->currentItem());
  if (row < 0) return;
  ftpFromEditors(*manager_->FTPs.GetItem(row));
  saveSources();
  fillFTPs();
}

void TFM_Kestrel::deleteFTP() {
  const int row = LV_FTPList->indexOfTopLevelItem(LV_FTPList->currentItem());
  if (row < 0) return;
  manager_->FTPs.Delete(row);
  saveSources();
  fillFTPs();
  if (LV_FTPList->topLevelItemCount() == 0) ftpSelected();
}

// --- Connection tests ---------------------------------------------------------------------

bool TFM_Kestrel::requireFields(const QStringList& missing) {
  // Shows one box per missing field, in order, and returns true only when none are missing.
  for (const QString& caption : missing) ShowMessageError(QStringLiteral("Položka %1 musí být vyplněna.").arg(caption), this);
  return missing.isEmpty();
}

// Each test asks its server on a worker thread (the window stays painted and offers
// "Storno"); the worker owns copies of the settings and the answer.
void TFM_Kestrel::testMail() {
  const TSynMail mail = mailFromEditors();
  if (!requireFields(mail.MissingFields())) return;
  // The error text is shared so that the worker can write it and this thread can read it once
  // RunOffWindowThread returns.
  auto error = std::make_shared<QString>();
  // A false return ends the test without any result message; the mailbox settings are captured by
  // value.
  if (!PellControlUtils::RunOffWindowThread(this, QStringLiteral("Zkouším připojení k poštovnímu účtu %1 ...").arg(mail.Account),
                                            [mail, error](const std::atomic_bool& cancel) { *error = mail.TestConnection(&cancel); }))
    return;
  if (error->isEmpty())
    ShowMessageInfo(QStringLiteral("Připojení k poštovnímu účtu se zdařilo."), this);
  else
    ShowMessageError(*error, this);
}

void TFM_Kestrel::testFTP() {
  // Shared rather than local, because the worker must own the settings for as long as it runs.
  auto source = std::make_shared<TSynFTP>();
  ftpFromEditors(*source);
  if (!requireFields(source->MissingFields(CB_FTPPort->currentText()))) return;
  auto error = std::make_shared<QString>();
  if (!PellControlUtils::RunOffWindowThread(this, QStringLiteral("Zkouším připojení k FTP účtu %1 ...").arg(source->Account),
                                            [source, error](const std::atomic_bool& cancel) {
                                              *error = source->TestConnection(true, &cancel);
                                            }))
    return;
  if (error->isEmpty())
    ShowMessageInfo(QStringLiteral("Připojení k FTP účtu se zdařilo."), this);
  else
    ShowMessageError(*error, this);
}

void TFM_Kestrel::testSMTP() {
  const QString to = CB_Email->currentText().trimmed();
  // Recipient, sender and server are required; an empty port falls back to 25.
  if (!requireFields(BlankFields({{QStringLiteral("Adresát:"), to}, {QStringLiteral("Odesílatel:"), CB_EmailFrom->currentText()},
                                  {QStringLiteral("SMTP server:"), CB_EmailHost->currentText()}})))
    return;
  // A separate mail object is used, so the test never changes the engine's mail settings.
  auto mail = std::make_shared<TPellSendMailObject>();
  mail->EmailFrom = CB_EmailFrom->currentText().trimmed();
  mail->SMTPHost = CB_EmailHost->currentText().trimmed();
  mail->SMTPPort = QString::number(PortNumberOr(CB_EmailPort->currentText(), 25));
  mail->SubjectPrefix = CB_EmailPrefix->currentText();
  auto error = std::make_shared<QString>();
  if (!PellControlUtils::RunOffWindowThread(this, QStringLiteral("Odesílám zkušební zprávu na %1 ...").arg(to),
                                            [mail, to, error](const std::atomic_bool& cancel) {
                                              *error = mail->TestConnection(to, &cancel);
                                            }))
    return;
  if (error->isEmpty())
    ShowMessageInfo(QStringLiteral("Zkušební zpráva byla odeslána na %1.").arg(to), this);
  else
    ShowMessageError(*error, this);
}

// --- Export templates, service, shortcuts -------------------------------------------------

bool TFM_Kestrel::runToEnd(const QStringList& command, const QString& folder, bool elevated,
                           ProcessControl::TRunResult* result) {
  // Output is captured so that runServiceVerb can show it after a failure.
  ProcessControl::TRunOptions options;
  options.Folder = folder;
  options.CaptureOutput = true;
  options.KeepEventsFlowing = true;
  {
    // The wait cursor lasts only for the run; the scope ends before any message box appears.
    const PellControlUtils::TWaitCursor wait;
    *result = elevated ? Elevation::RunElevatedToEnd(command.first(), command.mid(1), options)
                       : ProcessControl::run(command, options);
  }
  // When the program does not start, the user is told here and false is returned; result is filled
  // in either case.
  if (!result->Started) ShowMessageError(QStringLiteral("Nebylo možné spustit aplikaci: %1").arg(command.first()), this);
  return result->Started;
}

void TFM_Kestrel::addExportTemplate() {
  const QString program = manager_->ExportProgramPath();
  TServerMMFile table;
  const bool active = table.Initialize();
  // The answer field in the shared table is cleared before the /PLAN run, so an answer left from
  // an earlier run is not taken as the new one.
  if (active) WriteShortString(table.GetHeader()->PlanParameters, QString());
  ProcessControl::TRunResult tern;
  if (!runToEnd({program, QStringLiteral("/PLAN")}, QFileInfo(program).absolutePath(), false, &tern)) return;
  // Without the shared table the answer is empty, and PlanAnswerTemplate receives an empty string.
  const QString name =
      TKestrelManager::PlanAnswerTemplate(active ? ReadShortString(table.GetHeader()->PlanParameters) : QString());
  // No name, or a template already listed, adds nothing.
  if (name.isEmpty() || manager_->FTPExportParams.Templates.contains(name)) return;
  LX_ExportTemplates->addItem(name);
  controlsToManager();
  updateControls();
}

void TFM_Kestrel::moveExportTemplate(int delta) {
  const int row = LX_ExportTemplates->currentRow();
  const int target = row + delta;
  // delta is -1 or +1; a move past either end does nothing, for example row 0 with delta -1 gives
  // target -1.
  if (row < 0 || target < 0 || target >= LX_ExportTemplates->count()) return;
  QListWidgetItem* item = LX_ExportTemplates->takeItem(row);
  LX_ExportTemplates->insertItem(target, item);
  LX_ExportTemplates->setCurrentRow(target);
  controlsToManager();
}

void TFM_Kestrel::runServiceVerb(const QString& verb) {
  const QString program = ED_ServiceFileName->text().trimmed();
  // Installing a system service needs root: pkexec asks for it.
  ProcessControl::TRunResult result;
  // Elevated whenever the current user id is not 0.
  if (!runToEnd({program, verb}, QFileInfo(program).absolutePath(), FileSystem::CurrentUser() != 0, &result)) return;
  if (!result.Succeeded())
    ShowMessageError(QStringLiteral("%1 %2 skončil s chybou %3.").arg(QFileInfo(program).fileName(), verb).arg(result.End.Exited ? result.End.Code : -1) +
                         QStringLiteral("\n") + QString::fromLocal8Bit(result.Output).trimmed(),
                     this);
}

void TFM_Kestrel::createShortcuts() {
  PellSysUtils::TShortcutKinds places;
  bool autoExecute = false;
  // Does nothing when the shortcut dialog is cancelled.
  if (!ShowShortCutsForm_Execute(places, autoExecute)) return;
  const QString program = QCoreApplication::applicationFilePath();
  // The monitor's window says nothing of the shortcuts it made, as before: what was
  // made is seen in the places chosen.
  (void)PellSysUtils::CreateShortcuts(program, places, autoExecute ? QStringLiteral("/EXECUTE") : QString(),
                                      QFileInfo(program).completeBaseName(), QString());
}

// --- Report, listing, logs ----------------------------------------------------------------

void TFM_Kestrel::addReportLine(const QString& text) {
  // A limit of 0 means no cap. With a limit of 3 and 3 lines present, one line is removed before
  // the new one is added, leaving 3.
  const int limit = manager_->LogMaxRow;
  if (limit > 0) {
    while (LX_Log->count() >= limit) delete LX_Log->takeItem(0);
  }
  LX_Log->addItem(text);
  LX_Log->setCurrentRow(LX_Log->count() - 1);
  // Pumps events so each line is painted even while work keeps this thread busy.
  PumpEvents();
}

void TFM_Kestrel::showFileList(const TSynFileList& files) {
  // A copy of the list is kept in files_; the widget shows base names only, with seen files greyed
  // and the current file in bold.
  files_.Assign(files);
  LX_ImportFiles->clear();
  for (const TSynFile& file : files.Items()) {
    auto* item = new QListWidgetItem(QFileInfo(file.FileName).completeBaseName(), LX_ImportFiles);
    if (file.Seen) item->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
    if (file.Current) {
      QFont bold = item->font();
      bold.setBold(true);
      item->setFont(bold);
    }
  }
}

void TFM_Kestrel::setImporting(bool importing) {
  if (importing) {
    trayTimer_->start();
    return;
  }
  // Stopping resets the animation to its first frame and the base icon.
  trayTimer_->stop();
  trayFrame_ = 0;
  TrayIcon->setIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
}

void TFM_Kestrel::showCsvLog() {
  LB_CsvFile->setText(manager_->LogFileName);
  QFile file(manager_->LogFileName);
  // The log file is decoded as CP1250; a file that cannot be opened shows an empty page.
  ME_Log->setPlainText(file.open(QIODevice::ReadOnly) ? Cp1250::decode(file.readAll()) : QString());
  // Scrolls to the end, where the newest entries are.
  ME_Log->verticalScrollBar()->setValue(ME_Log->verticalScrollBar()->maximum());
}

void TFM_Kestrel::showXmlLog() {
  LB_XmlFile->setText(manager_->XmlLogFileName());
  QString html, error;
  // On failure the error text from the manager is shown in place of the rendered log.
  if (manager_->XmlLogHtml(html, error))
    WB_XML->setHtml(html);
  else
    WB_XML->setPlainText(error);
}

// --- Pages, start, stop, closing ----------------------------------------------------------

void TFM_Kestrel::ShowPage(int page) {
  // The log pages are reloaded just before they are shown; page is a PC_Main index in TPage order.
  if (page == pgCsvLog) showCsvLog();
  if (page == pgXmlLog) showXmlLog();
  PC_Main->setCurrentIndex(page);
}

void TFM_Kestrel::Launch() {
  if (!settingsError_.isEmpty()) {
    ShowMessageError(settingsError_ + QStringLiteral("\nProgram bude ukončen, soubor zůstává beze změny."), this);
    // Deferred with a zero timer so that the exit with code 1 takes effect once the event loop
    // runs; the window is never shown.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
    return;
  }
  // Starting hidden requires ExecuteMode, AutoTray and a visible tray icon; without a tray the
  // window is shown as usual.
  if (manager_->ExecuteMode && manager_->AutoTray && TrayIcon->isVisible()) {
    // No one sees the window: the text log keeps what its box would have said.
    if (!settingsWarning_.isEmpty()) manager_->WriteTextLog(settingsWarning_);
    // Stops firstActivation from starting monitoring a second time.
    firstActivate_ = false;
    // No save first, because the settings widgets were never filled.
    startMonitoring(false);
    return;
  }
  // Before the window, as the error above: monitoring must not start under the box.
  if (!settingsWarning_.isEmpty()) ShowMessageError(settingsWarning_, this);
  show();
}

// Starting from the window saves the edited settings before monitoring begins.
void TFM_Kestrel::Start() { startMonitoring(true); }

void TFM_Kestrel::startMonitoring(bool saveFirst) {
  // With a settings read error monitoring never starts.
  if (!settingsError_.isEmpty()) return;
  if (saveFirst) SaveSettings();
  A_Start->setText(QStringLiteral("&Stop"));
  A_Start->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  // Each run begins with an empty report list and the progress page.
  LX_Log->clear();
  ShowPage(pgProgress);
  manager_->StartMonitoring();
  updateControls();
}

void TFM_Kestrel::Stop() {
  A_Start->setText(QStringLiteral("&Start"));
  A_Start->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  // Stops the manager and then re-enables the editors through updateControls.
  manager_->StopMonitoring();
  updateControls();
}

void TFM_Kestrel::Minimize() {
  SaveSettings();
  hideToTray();
}

void TFM_Kestrel::hideToTray() {
  // A call made while the window is being hidden returns at once; the scope guard clears the flag
  // on every exit.
  if (hiding_) return;
  hiding_ = true;
  const auto done = qScopeGuard([this] { hiding_ = false; });
  // Without a tray the window only goes to the task bar.
  if (TrayIcon->isVisible())
    hide();
  else
    showMinimized();
}

void TFM_Kestrel::Quit() {
  // A running import is aborted only when the user confirms; otherwise nothing closes.
  if (manager_->Template().ImportBusy) {
    if (ShowMessageConfirm(QStringLiteral("Běží zpracování synchronizačního balíku.\nSkutečně ho chcete ukončit ?"),
                           MB_YESNO, true, this) != IDYES)
      return;
    manager_->Abort();
  }
  // Without this, closeEvent would only minimize the window.
  CloseMinimizes = false;
  close();
}

void TFM_Kestrel::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (firstShow_) {
    firstShow_ = false;
    // The first show is where the settings widgets get their values and controlsLoaded_ becomes
    // true.
    controlsFromManager();
    ShowPage(pgOperation);
    // Index 3 is the fourth sheet added, the one built by buildSpecialSheet.
    PC_Settings->setCurrentIndex(3);
    // Without a window manager nothing activates the window until the user clicks
    // into it; monitoring then must not start under the user's hands.
    QTimer::singleShot(0, this, &TFM_Kestrel::firstActivation);
  }
  // Each show rescans the work folder, which refreshes the file list.
  manager_->Template().ScanWorkFolder(false);
}

bool TFM_Kestrel::event(QEvent* event) {
  // Every activation queues firstActivation while firstActivate_ is set; the check inside it lets
  // only the first one act.
  if (event->type() == QEvent::WindowActivate && firstActivate_) QTimer::singleShot(0, this, &TFM_Kestrel::firstActivation);
  return QMainWindow::event(event);
}

void TFM_Kestrel::firstActivation() {
  if (!firstActivate_) return;
  firstActivate_ = false;
  // In execute mode with AutoTray the window is hidden first, then monitoring starts in either
  // execute mode or with AutoStart, without saving.
  if (manager_->ExecuteMode && manager_->AutoTray) hideToTray();
  if (manager_->ExecuteMode || manager_->AutoStart) startMonitoring(false);
}

void TFM_Kestrel::closeEvent(QCloseEvent* event) {
  // When the session ends the window closes without stopping or saving.
  if (EndingSession) {
    event->accept();
    return;
  }
  // An ordinary close saves and hides the window; only Quit, the lost-connection handler and
  // CloseOnRequest clear CloseMinimizes first.
  if (CloseMinimizes) {
    Minimize();
    event->ignore();
    return;
  }
  if (manager_->Running) manager_->Abort();
  // Stop is called even when idle, so the Start action's text and icon are reset.
  Stop();
  if (settingsError_.isEmpty()) {
    controlsToManager();
    // An unasked close logs a failed save; otherwise the user may retry. The close is accepted
    // whatever the outcome.
    writeSettings(closingUnasked_ ? TSaveFailure::Log : TSaveFailure::AskToRetry);
  }
  event->accept();
}

void TFM_Kestrel::CloseOnRequest() {
  // Aborts the work and marks the close as unasked, so a failed save is only logged instead of
  // asking the user.
  manager_->Abort();
  closingUnasked_ = true;
  CloseMinimizes = false;
  close();
}
