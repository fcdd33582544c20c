/*
 * Runs a monitoring window in front of a TLightControllerManager: a toolbar with Start/Stop and
 * four page buttons, a stack of pages (operation, result, log, settings), a button row and a tray
 * menu, all sharing one set of actions. Initialize must run before the window is first shown: it
 * creates the manager, applies the command-line switches, loads the ini file and copies the
 * settings into the controls. Edits flow back into the manager through OnControlManagerChange, and
 * into the ini file on start, minimize and close. The manager's messages land in the result list
 * through AddMonitor.
 */
#include "LightController.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include "Cp1250.h"
#include "EventPump.h"
#include "LightControllerShortCut.h"
#include "LightImages.h"
#include "LightTexts.h"
#include "PellApplication.h"
#include "PellControlUtilsQt.h"
#include "PellDialogs.h"
#include "PellExceptions.h"
#include "PellMutexes.h"
#include "PellSysUtils.h"
#include "PellTessaryConstants.h"
#include "Shortcuts.h"
#include "SpecialFolders.h"

using PellControlUtils::Named;

using PellControlUtils::CheckBox_SetChecked;
using PellControlUtils::Edit_SetText;

namespace {

QToolButton* makeToolButton(QToolBar* bar, const char* name, QAction* action, bool checkable) {
  // The button takes its text and trigger from the action; checkable page buttons are kept
  // one-at-a-time by showPage.
  auto* button = Named(new QToolButton(bar), name);
  button->setDefaultAction(action);
  button->setCheckable(checkable);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  bar->addWidget(button);
  return button;
}

QLineEdit* makeEdit(QWidget* parent, const char* name) {
  auto* edit = Named(new QLineEdit(parent), name);
  return edit;
}

// A switch of the command line: its text from the sixth character on.
bool switchValue(const QString& argument, const QString& name, QString& value) {
  // The name is a case-insensitive prefix and the value starts after five characters, so a
  // one-character separator after the four-character switch is skipped too; for example,
  // "/ini:a.ini" matches "/INI" and yields "a.ini".
  if (!argument.startsWith(name, Qt::CaseInsensitive)) return false;
  value = argument.mid(5);
  return true;
}

}  // namespace

TFM_LightController::TFM_LightController(QWidget* parent) : QWidget(parent) {
  build();
  // Centres the window on the primary screen's free area, using the size build() gave it; with no
  // screen it stays where it is.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

TFM_LightController::~TFM_LightController() = default;

void TFM_LightController::build() {
  setObjectName(QStringLiteral("FM_LightController"));
  // The actions come first because the toolbar, the buttons and the tray menu bind to them;
  // connectControls runs last because it needs every control.
  buildActions();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(buildToolBar());
  layout->addWidget(buildPages(), 1);
  layout->addLayout(buildButtons());
  buildTrayMenu();
  connectControls();
  resize(584, 462);
}

void TFM_LightController::buildActions() {
  using PellControlUtils::NewAction;
  AC_Start = NewAction(this, "AC_Start", QStringLiteral("Start"));
  AC_Stop = NewAction(this, "AC_Stop", QStringLiteral("Stop"));
  AC_Operation = NewAction(this, "AC_Operation", QStringLiteral("Operace"));
  AC_Result = NewAction(this, "AC_Result", QStringLiteral("Výsledek"));
  AC_Log = NewAction(this, "AC_Log", QStringLiteral("Protokol"));
  AC_Settings = NewAction(this, "AC_Settings", QStringLiteral("Nastavení"));
  AC_TrayOpen = NewAction(this, "AC_TrayOpen", QStringLiteral("Zobrazit"));
  AC_TrayClose = NewAction(this, "AC_TrayClose", QStringLiteral("Ukončit"));
  AC_Close = NewAction(this, "AC_Close", QStringLiteral("Ukončit"));
  AC_Minimize = NewAction(this, "AC_Minimize", QStringLiteral("Minimalizovat"));
  AC_Help = NewAction(this, "AC_Help", QStringLiteral("Nápověda"));
  AC_LogCSV = NewAction(this, "AC_LogCSV", QStringLiteral("CSV"),
                        QStringLiteral("Zobrazit protokol o prováděných akcích ve formátu CSV"));
}

// Start, then the four page buttons.
QToolBar* TFM_LightController::buildToolBar() {
  TB_Main = Named(new QToolBar(this), "TB_Main");
  TB_Start = makeToolButton(TB_Main, "TB_Start", AC_Start, false);
  TB_Main->addSeparator();
  // The four page buttons are checkable; Start is not, as it swaps actions instead.
  TB_Operation = makeToolButton(TB_Main, "TB_Operation", AC_Operation, true);
  TB_Result = makeToolButton(TB_Main, "TB_Result", AC_Result, true);
  TB_Log = makeToolButton(TB_Main, "TB_Log", AC_Log, true);
  TB_Settings = makeToolButton(TB_Main, "TB_Settings", AC_Settings, true);
  return TB_Main;
}

// The pages in the toolbar's order; the operation page is the descendant's.
QStackedWidget* TFM_LightController::buildPages() {
  // Pages are reached by widget pointer, not by index, so the adding order below only matters for
  // the stack's own order.
  PC_Main = Named(new QStackedWidget(this), "PC_Main");
  TS_Operation = Named(new QWidget(PC_Main), "TS_Operation");
  PC_Main->addWidget(TS_Operation);
  PC_Main->addWidget(buildResultPage());
  PC_Main->addWidget(buildLogPage());
  PC_Main->addWidget(buildSettingsPages());
  return PC_Main;
}

QWidget* TFM_LightController::buildResultPage() {
  TS_Result = Named(new QWidget(PC_Main), "TS_Result");
  LX_Log = Named(new QListWidget(TS_Result), "LX_Log");
  (new QVBoxLayout(TS_Result))->addWidget(LX_Log);
  return TS_Result;
}

// The log file's name above its text.
QWidget* TFM_LightController::buildLogPage() {
  TS_Log = Named(new QWidget(PC_Main), "TS_Log");
  auto* logLayout = new QVBoxLayout(TS_Log);
  auto* logRow = new QHBoxLayout;
  logRow->addWidget(new QLabel(QStringLiteral("Protokol"), TS_Log));
  // Read-only; it is refilled with the manager's log file name each time the log page is opened.
  ED_LogFileNameDesc = makeEdit(TS_Log, "ED_LogFileNameDesc");
  ED_LogFileNameDesc->setReadOnly(true);
  logRow->addWidget(ED_LogFileNameDesc, 1);
  logLayout->addLayout(logRow);
  ME_Log = Named(new QPlainTextEdit(TS_Log), "ME_Log");
  ME_Log->setReadOnly(true);
  ME_Log->setLineWrapMode(QPlainTextEdit::NoWrap);
  logLayout->addWidget(ME_Log, 1);
  return TS_Log;
}

// The settings sheets: e-mail, start-up, special.
QTabWidget* TFM_LightController::buildSettingsPages() {
  TS_Settings = Named(new QTabWidget(PC_Main), "TS_Settings");
  TS_Settings->addTab(buildEmailSheet(), QStringLiteral("Nastavení pro e-mail"));
  TS_Settings->addTab(buildRunSheet(), QStringLiteral("Spuštění"));
  TS_Settings->addTab(buildSpecialSheet(), QStringLiteral("Spe&ciál"));
  return TS_Settings;
}

QWidget* TFM_LightController::buildEmailSheet() {
  TS_Email = Named(new QWidget(TS_Settings), "TS_Email");
  auto* email = new QFormLayout(TS_Email);
  ED_EmailFrom = makeEdit(TS_Email, "ED_EmailFrom");
  ED_EmailHost = makeEdit(TS_Email, "ED_EmailHost");
  ED_EmailPort = makeEdit(TS_Email, "ED_EmailPort");
  ED_EmailPort->setMaximumWidth(80);
  email->addRow(QStringLiteral("Od:"), ED_EmailFrom);
  email->addRow(QStringLiteral("SMTP server:"), ED_EmailHost);
  email->addRow(QStringLiteral("Port:"), ED_EmailPort);
  return TS_Email;
}

QWidget* TFM_LightController::buildRunSheet() {
  TS_RunParam = Named(new QWidget(TS_Settings), "TS_RunParam");
  auto* run = new QVBoxLayout(TS_RunParam);
  CX_AutoStart = Named(new QCheckBox(QStringLiteral("Po spuštění automaticky odstartovat i monitorování"), TS_RunParam), "CX_AutoStart");
  CX_AutoTray = Named(new QCheckBox(QStringLiteral("Po spuštění minimializovat do traye"), TS_RunParam), "CX_AutoTray");
  BT_CreateShortCut = Named(new QPushButton(QStringLiteral("Vytvořit zástupce ..."), TS_RunParam), "BT_CreateShortCut");
  run->addWidget(CX_AutoStart);
  run->addWidget(CX_AutoTray);
  run->addWidget(BT_CreateShortCut, 0, Qt::AlignLeft);
  run->addStretch(1);
  return TS_RunParam;
}

// The log file, how long its lines are kept and the pause of the monitoring.
QWidget* TFM_LightController::buildSpecialSheet() {
  TS_Special = Named(new QWidget(TS_Settings), "TS_Special");
  auto* special = new QFormLayout(TS_Special);
  ED_LogFileName = makeEdit(TS_Special, "ED_LogFileName");
  ED_LogFileName->setReadOnly(true);
  // Opens the log file in its associated program; DoInitTabSheet enables it only while idle and
  // with a log name set.
  SB_LogFileName = PellControlUtils::BrowseButton(TS_Special, "SB_LogFileName", QStringLiteral("Otevřít protokol v asociovaném programu"));
  special->addRow(QStringLiteral("Soubor protokolu:"), PellControlUtils::BrowseRow(ED_LogFileName, SB_LogFileName));
  // Each number row has an integer-only edit, its unit label and a stretch; the edit is returned
  // so the caller can keep it.
  const auto numberRow = [this, special](const char* name, const QString& label, const QString& unit) {
    QLineEdit* edit = makeEdit(TS_Special, name);
    edit->setMaximumWidth(60);
    PellControlUtils::Edit_AcceptIntegers(edit);
    auto* row = new QHBoxLayout;
    row->addWidget(edit);
    row->addWidget(new QLabel(unit, TS_Special));
    row->addStretch(1);
    special->addRow(label, row);
    return edit;
  };
  ED_LogMaxDay = numberRow("ED_LogMaxDay", QStringLiteral("Uchovávat záznamy za:"), QStringLiteral("dnů"));
  special->addRow(QString(), new QLabel(QStringLiteral("(0=nekontrolovat)  Kontroluje se v intervalu 24 hodin."),
                                        TS_Special));
  ED_LogMaxRow = numberRow("ED_LogMaxRow", QStringLiteral("Na obrazovce uchovávat:"), QStringLiteral("řádků"));
  auto* pauseRow = new QHBoxLayout;
  CX_TestPause = Named(new QCheckBox(QStringLiteral("Nemonitorovat v čase od"), TS_Special), "CX_TestPause");
  // The pause times are enabled only while TestPause is set and monitoring is idle (see
  // DoInitTabSheet).
  ED_PauseFrom = Named(new QTimeEdit(TS_Special), "ED_PauseFrom");
  ED_PauseFrom->setDisplayFormat(QStringLiteral("H:mm"));
  ED_PauseTo = Named(new QTimeEdit(TS_Special), "ED_PauseTo");
  ED_PauseTo->setDisplayFormat(QStringLiteral("H:mm"));
  pauseRow->addWidget(CX_TestPause);
  pauseRow->addWidget(ED_PauseFrom);
  pauseRow->addWidget(new QLabel(QStringLiteral("do"), TS_Special));
  pauseRow->addWidget(ED_PauseTo);
  pauseRow->addStretch(1);
  special->addRow(pauseRow);
  return TS_Special;
}

// Nápověda on the left; Minimalizovat and Ukončit on the right.
QHBoxLayout* TFM_LightController::buildButtons() {
  auto* buttons = new QHBoxLayout;
  const auto makeButton = [this, buttons](const char* name, QAction* action) {
    auto* button = Named(new QPushButton(this), name);
    PellControlUtils::Button_BindAction(button, action);
    buttons->addWidget(button);
    return button;
  };
  BT_Help = makeButton("BT_Help", AC_Help);
  buttons->addStretch(1);
  BT_Minimize = makeButton("BT_Minimize", AC_Minimize);
  BT_Close = makeButton("BT_Close", AC_Close);
  return buttons;
}

void TFM_LightController::buildTrayMenu() {
  PM_Tray = Named(new QMenu(this), "PM_Tray");
  PM_Tray->addAction(AC_TrayOpen);
  PM_Tray->addAction(AC_Start);
  PM_Tray->addAction(AC_Stop);
  PM_Tray->addSeparator();
  PM_Tray->addAction(AC_TrayClose);
  // Activating the tray icon by double-click opens the window through trayOpen, the same as this
  // default action.
  PM_Tray->setDefaultAction(AC_TrayOpen);
}

void TFM_LightController::connectControls() {
  connect(AC_Start, &QAction::triggered, this, &TFM_LightController::start);
  connect(AC_Stop, &QAction::triggered, this, &TFM_LightController::stop);
  // Leaving the settings page through any of these commits its controls, as showPage does that
  // check.
  connect(AC_Operation, &QAction::triggered, this, [this] { showPage(TS_Operation, TB_Operation); });
  connect(AC_Result, &QAction::triggered, this, [this] { showPage(TS_Result, TB_Result); });
  connect(AC_Log, &QAction::triggered, this, [this] {
    showPage(TS_Log, TB_Log);
    // The log text is reread from the file each time the page opens, so it shows what was written
    // since last time.
    const QString file = manager_ ? manager_->LogFileName : QString();
    ED_LogFileNameDesc->setText(file);
    DoFillLog(file);
  });
  connect(AC_Settings, &QAction::triggered, this, [this] { showPage(TS_Settings, TB_Settings); });
  connect(AC_TrayOpen, &QAction::triggered, this, &TFM_LightController::trayOpen);
  // Both "Ukončit" actions end in QWidget::close, so closeEvent does the stopping and saving for
  // each.
  connect(AC_TrayClose, &QAction::triggered, AC_Close, &QAction::trigger);
  connect(AC_Close, &QAction::triggered, this, &QWidget::close);
  // The settings are saved before the window goes to the tray.
  connect(AC_Minimize, &QAction::triggered, this, [this] {
    SaveToIni();
    MinimizeToTray();
  });
  connect(AC_Help, &QAction::triggered, this, &TFM_LightController::help);
  connect(SB_LogFileName, &QToolButton::clicked, this, &TFM_LightController::openLogFile);
  connect(BT_CreateShortCut, &QPushButton::clicked, this, &TFM_LightController::createShortCuts);
  // textEdited fires only on user typing, but toggled and timeChanged also fire on programmatic
  // changes; LoadParametersFromManager guards against that with loading_ and signal blockers.
  for (QLineEdit* edit : {ED_EmailFrom, ED_EmailHost, ED_EmailPort, ED_LogMaxDay, ED_LogMaxRow})
    connect(edit, &QLineEdit::textEdited, this, &TFM_LightController::OnControlManagerChange);
  for (QCheckBox* box : {CX_AutoStart, CX_AutoTray, CX_TestPause})
    connect(box, &QCheckBox::toggled, this, &TFM_LightController::OnControlManagerChange);
  for (QTimeEdit* time : {ED_PauseFrom, ED_PauseTo})
    connect(time, &QTimeEdit::timeChanged, this, &TFM_LightController::OnControlManagerChange);
}

// --- Creation ----------------------------------------------------------------------

void TFM_LightController::DoCreateMainObjects() { manager_ = std::make_unique<TLightControllerManager>(); }

void TFM_LightController::Initialize(const QStringList& arguments) {
  DoCreateMainObjects();
  // If DoCreateMainObjects leaves manager_ empty, a plain manager is created, so every later call
  // may assume one exists.
  if (!manager_) manager_ = std::make_unique<TLightControllerManager>();
  manager_->SetOnError([this](const QString& text) { SysErrorMessage(text); });
  manager_->SetOnUserError([this](const QString& text) { UserErrorMessage(text); });
  manager_->OnMonitor = [this](const QString& text) { AddMonitor(text); };
  // In the settings home, as every program of the system: the program's own folder
  // is an installation's, not the user's.
  manager_->IniFileName =
      SpecialFolders::programHome() + QLatin1Char('/') + SpecialFolders::programName() + QStringLiteral(".ini");
  // Later switches override earlier ones and the default ini path; any other argument is ignored.
  for (const QString& argument : arguments) {
    QString value;
    if (switchValue(argument, QStringLiteral("/INI"), value))
      manager_->IniFileName = value;
    else if (switchValue(argument, QStringLiteral("/LOG"), value))
      manager_->LogFileName = value;
    else if (argument.compare(QStringLiteral("/EXECUTE"), Qt::CaseInsensitive) == 0)
      manager_->ExecuteMode = true;
  }
  // A failed load or log test is only reported; the window still initialises from whatever the
  // manager holds.
  try {
    manager_->LoadFromIni();
    manager_->TestLog();
  } catch (const EPellException& e) {
    UserErrorMessage(e.Message);
  }
  SetRunButton(AC_Start);
  LoadParametersFromManager();
  SetActivePage(TS_Result);
  TB_Result->setChecked(true);
}

void TFM_LightController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show counts; showing the window again from the tray starts nothing.
  if (activated_ || !manager_) return;
  activated_ = true;
  // After the window is up, as on its first activation.
  QTimer::singleShot(0, this, [this] {
    // With /EXECUTE and AutoTray the window goes straight to the tray; monitoring starts for
    // /EXECUTE or AutoStart, without a save because nothing has changed yet.
    if (manager_->ExecuteMode && manager_->AutoTray) MinimizeToTray();
    if (manager_->ExecuteMode || manager_->AutoStart) startMonitoring(false);
  });
}

// --- Monitoring and pages ------------------------------------------------------------

void TFM_LightController::start() { startMonitoring(true); }

void TFM_LightController::startMonitoring(bool saveFirst) {
  if (saveFirst) SaveToIni();
  SetRunButton(AC_Stop);
  // The result list is cleared so that it holds only this run's messages.
  LX_Log->clear();
  SetActivePage(TS_Result);
  // The page shows when the start is reported (AddMonitor pumps the events).
  try {
    manager_->StartMonitoring();
  } catch (const EPellException& e) {
    UserErrorMessage(e.Message);
  }
  // The settings controls depend on manager_->Running, so their enabled state is refreshed after
  // every start attempt.
  InitActualTabSheet();
}

void TFM_LightController::stop() {
  SetRunButton(AC_Start);
  try {
    manager_->StopMonitoring();
  } catch (const EPellException& e) {
    UserErrorMessage(e.Message);
  }
  InitActualTabSheet();
}

void TFM_LightController::SetRunButton(QAction* action) {
  // One action on the button at a time (two would give it a menu arrow).
  TB_Start->removeAction(action == AC_Start ? AC_Stop : AC_Start);
  TB_Start->setDefaultAction(action);
  AC_Start->setVisible(action == AC_Start);
  AC_Stop->setVisible(action == AC_Stop);
}

void TFM_LightController::SetActivePage(QWidget* page) {
  PC_Main->setCurrentWidget(page);
  InitActualTabSheet();
}

void TFM_LightController::showPage(QWidget* page, QToolButton* button) {
  // Leaving the settings page commits its controls to the manager before the page changes.
  if (PC_Main->currentWidget() == TS_Settings && page != TS_Settings) SaveParametersToManager();
  SetActivePage(page);
  for (QToolButton* b : {TB_Operation, TB_Result, TB_Log, TB_Settings}) b->setChecked(b == button);
}

void TFM_LightController::InitActualTabSheet() { DoInitTabSheet(PC_Main->currentWidget()); }

void TFM_LightController::DoInitTabSheet(QWidget* page) {
  // Only the settings page has controls whose state depends on the manager, and while monitoring
  // runs they are all disabled.
  if (page != TS_Settings || !manager_) return;
  const bool idle = !manager_->Running;
  TS_Email->setEnabled(idle);
  TS_Special->setEnabled(idle);
  for (QWidget* w : std::initializer_list<QWidget*>{CX_TestPause, ED_LogMaxDay, ED_LogMaxRow}) w->setEnabled(idle);
  SB_LogFileName->setEnabled(idle && !manager_->LogFileName.isEmpty());
  ED_PauseFrom->setEnabled(idle && manager_->TestPause);
  ED_PauseTo->setEnabled(idle && manager_->TestPause);
}

void TFM_LightController::LoadParametersFromManager() {
  // While loading_ is set, the change signals from the controls below reach
  // SaveParametersToManager but it returns at once, so half-loaded controls never overwrite the
  // manager.
  loading_ = true;
  Edit_SetText(ED_EmailFrom, manager_->EmailFrom);
  Edit_SetText(ED_EmailHost, manager_->SMTPHost);
  Edit_SetText(ED_EmailPort, QString::number(manager_->SMTPPort));
  CheckBox_SetChecked(CX_AutoStart, manager_->AutoStart);
  CheckBox_SetChecked(CX_AutoTray, manager_->AutoTray);
  Edit_SetText(ED_LogFileName, manager_->LogFileName);
  Edit_SetText(ED_LogMaxDay, QString::number(manager_->LogMaxDay));
  Edit_SetText(ED_LogMaxRow, QString::number(manager_->LogMaxRow));
  CheckBox_SetChecked(CX_TestPause, manager_->TestPause);
  // The time edits are blocked until the function returns, so their timeChanged signals are never
  // sent during the load.
  const QSignalBlocker from(ED_PauseFrom), to(ED_PauseTo);
  ED_PauseFrom->setTime(manager_->PauseFrom);
  ED_PauseTo->setTime(manager_->PauseTo);
  loading_ = false;
}

void TFM_LightController::SaveParametersToManager() {
  if (loading_ || !manager_) return;
  manager_->EmailFrom = ED_EmailFrom->text();
  manager_->SMTPHost = ED_EmailHost->text();
  bool ok = false;
  const int port = ED_EmailPort->text().toInt(&ok);
  // Text that is not an integer falls back to port 25; for example, "" or "abc" give 25, while
  // "587" gives 587.
  manager_->SMTPPort = ok ? port : 25;
  manager_->AutoStart = CX_AutoStart->isChecked();
  manager_->AutoTray = CX_AutoTray->isChecked();
  // Text that is not a number gives 0; a LogMaxRow of 0 means AddMonitor keeps every row, and the
  // label marks 0 days as no check.
  manager_->LogMaxDay = ED_LogMaxDay->text().toInt();
  manager_->LogMaxRow = ED_LogMaxRow->text().toInt();
  manager_->TestPause = CX_TestPause->isChecked();
  manager_->PauseFrom = ED_PauseFrom->time();
  manager_->PauseTo = ED_PauseTo->time();
}

void TFM_LightController::OnControlManagerChange() {
  SaveParametersToManager();
  InitActualTabSheet();
}

bool TFM_LightController::SaveToIni(TSaveFailure onFailure) {
  // Having no manager counts as saved.
  if (!manager_) return true;
  // Only AskToRetry with Retry chosen goes round the loop again; every other outcome returns.
  for (;;) {
    QString error;
    try {
      manager_->SaveToIni();
      return true;
    } catch (const EPellException& e) {
      error = e.Message;
    }
    // The reason alone may not say which file it was.
    QString text = LightTexts::rErrSettingsNotSaved.arg(manager_->IniFileName);
    if (!error.isEmpty()) text += QLatin1Char('\n') + error;
    switch (onFailure) {
      case TSaveFailure::Tell: UserErrorMessage(text); return false;
      case TSaveFailure::Log:
        // Logging avoids a dialog, because an unasked close has nobody to answer one; the text
        // goes to the result list and to stderr.
        AddMonitor(text);
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return false;
      case TSaveFailure::AskToRetry:
        if (ShowMessageConfirm(text + LightTexts::rQuerySettingsRetry, MB_RETRYCANCEL, false, this) != IDRETRY)
          return false;
        break;
    }
  }
}

void TFM_LightController::CloseOnRequest() {
  // Makes closeEvent log a failed save instead of asking the user to retry.
  closingUnasked_ = true;
  close();
}

void TFM_LightController::DoFillLog(const QString& fileName) {
  QFile file(fileName);
  // An empty name or an unreadable file leaves the page empty rather than showing an old text.
  if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly)) {
    ME_Log->clear();
    return;
  }
  // The file is decoded as CP1250 and its CRs are removed, so CRLF lines show as single lines; the
  // view then scrolls to the last line.
  ME_Log->setPlainText(Cp1250::decode(file.readAll()).remove(QLatin1Char('\r')));
  ME_Log->verticalScrollBar()->setValue(ME_Log->verticalScrollBar()->maximum());
}

// --- Report and messages ---------------------------------------------------------------

void TFM_LightController::AddMonitor(const QString& text) {
  // When the limit is reached, the oldest rows are dropped first; for example, with maxRow 3 and
  // three rows, one is removed and the new one makes three again. A limit of 0 or less keeps all
  // rows.
  const int maxRow = manager_ ? manager_->LogMaxRow : 0;
  if (maxRow > 0)
    while (LX_Log->count() >= maxRow) delete LX_Log->takeItem(0);
  LX_Log->addItem(text);
  LX_Log->setCurrentRow(LX_Log->count() - 1);
  // Pumping events lets the list repaint while a long manager call is still running.
  PumpEvents();
}

void TFM_LightController::SysErrorMessage(const QString& text) {
  // System errors reach the user only in debug mode; otherwise they are dropped.
  if (IsDebug()) UserErrorMessage(text);
}

void TFM_LightController::UserErrorMessage(const QString& text) { ShowMessageError(text, this); }

// --- Tray, closing and the small actions -----------------------------------------------

void TFM_LightController::MinimizeToTray() {
  // minimizing_ stops re-entry from the change events that hide() can cause; without a tray the
  // call does nothing and the window stays as it is.
  if (minimizing_ || !ExistsTray()) return;
  minimizing_ = true;
  if (!trayIcon_) {
    // The icon is created once, on first use, with the window's icon, or an image from
    // DM_LightImages when the window has none.
    trayIcon_ = new QSystemTrayIcon(windowIcon().isNull() ? DM_LightImages().Image16(6) : windowIcon(), this);
    trayIcon_->setContextMenu(PM_Tray);
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::DoubleClick) trayOpen();
    });
  }
  trayIcon_->setToolTip(windowTitle());
  trayIcon_->show();
  hide();  // no task-bar entry while in the tray
  minimizing_ = false;
}

void TFM_LightController::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A user's minimize saves the settings, then moves to the tray on a zero timer so the state
  // change can finish first; the minimizing_ check skips the events MinimizeToTray causes itself.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && !minimizing_) {
    SaveToIni();
    QTimer::singleShot(0, this, &TFM_LightController::MinimizeToTray);
  }
}

void TFM_LightController::trayOpen() {
  showNormal();
  ForceForegroundWindow(this);
}

void TFM_LightController::closeEvent(QCloseEvent* event) {
  // Monitoring is stopped through the action, so the Start/Stop button is reset as well.
  if (manager_ && manager_->Running) AC_Stop->trigger();
  SaveToIni(closingUnasked_ ? TSaveFailure::Log : TSaveFailure::AskToRetry);
  if (trayIcon_) trayIcon_->hide();
  // The close is always accepted, even when the settings could not be saved.
  event->accept();
}

void TFM_LightController::help() {
  // Without a help file name the action does nothing.
  if (HelpFileName.isEmpty()) return;
  PellSysUtils::CallHelpFile(HelpFileName);
}

void TFM_LightController::openLogFile() {
  const QString file = manager_ ? manager_->LogFileName : QString();
  if (!PellDialogs().OpenDocument(file))
    UserErrorMessage(QStringLiteral("Soubor %1 se nepodařilo otevřít.").arg(file));
}

void TFM_LightController::createShortCuts() {
  // The dialog starts with the desktop place only and automatic execution on; it can change both
  // and returns false when cancelled.
  PellSysUtils::TShortcutKinds places = PellSysUtils::ShortcutKindSet(PellSysUtils::skDesktop);
  bool autoExecute = true;
  if (!ShowLightControllerShortCuts(places, autoExecute)) return;
  const QString program = SpecialFolders::programPath();
  // Shortcuts run the program with /EXECUTE when automatic execution was chosen, and are named
  // after the program's base file name.
  const int saved = PellSysUtils::CreateShortcuts(program, places, autoExecute ? QStringLiteral("/EXECUTE") : QString(),
                                                  QFileInfo(program).completeBaseName(), QString());
  // One info message is shown per created shortcut; for example, two created shortcuts show it
  // twice.
  for (int i = 0; i < saved; ++i) ShowMessageInfo(PellSysUtils::ShortcutCreatedText, this);
}
