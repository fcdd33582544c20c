/*
 * Builds and runs the main window of a tool program: a toolbar over four pages (operation,
 * progress, CSV and XML log, settings), a template choice above them and the run buttons below.
 * Initialize wires the manager's callbacks and reads the command line and the settings. The first
 * show and first activation then select the named template and, in execute mode, run it through
 * runTemplate. editTemplate_ is a working copy of the selected stored template: the settings
 * controls write into it or into the manager, and comparing it with the stored template decides
 * whether to offer a save. A failed start is recorded once in startEnded_ and startResult_, which
 * ExitCode prefers over the last run's result, and ospreyToolRun drives the whole process from the
 * instance check to the exit code.
 */
#include "OspreyForm.h"

#include "ProgramGuard.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include "CommandLine.h"
#include "Cp1250.h"
#include "IniFile.h"
#include "LightImages.h"
#include "ProfilListDelegate.h"
#include "LightTexts.h"
#include "OspreyClasses.h"
#include "PellDateTime.h"
#include "PellApplication.h"
#include "PellControlUtilsQt.h"
#include "PellDBClasses.h"
#include "PellDBEngines.h"
#include "PellDialogs.h"
#include "PellExceptions.h"
#include "PellMutexes.h"
#include "Registry.h"
#include "PellSysUtils.h"
#include "PellTessaryConstants.h"
#include "PellVelUtils.h"
#include "PellDBTables.h"
#include "ProcessControl.h"
#include "ServerMMFile.h"
#include "ShortCutForm.h"
#include "Shortcuts.h"
#include "SpecialFolders.h"
#include "PlainLoginHint.h"

using PellControlUtils::Named;

using namespace OspreyTexts;
using PellControlUtils::ComboBox_ActualNumber;
using PellControlUtils::ComboBox_SetNumber;

// --- XML log as HTML -------------------------------------------------------------------

namespace {

// The buddy passes the label's & shortcut key to the field, so pressing the key focuses the field.
QLabel* fieldLabel(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

// Editable with NoInsert, so typed text stays as the edit text and never becomes a list item. The
// list itself comes from the history file through LoadHistory.
TPlComboBox* historyCombo(const char* name, QWidget* parent) {
  auto* cb = Named(new TPlComboBox(parent), name);
  cb->setEditable(true);
  cb->setInsertPolicy(QComboBox::NoInsert);
  return cb;
}

// Fixed choices only. fillCombo gives each item its value as item data.
TPlComboBox* listCombo(const char* name, QWidget* parent) {
  auto* cb = Named(new TPlComboBox(parent), name);
  cb->setEditable(false);
  return cb;
}

// Signals are blocked so that refilling does not reach the change handlers (emailModeChanged,
// OnControlTemplateChange) as if the user had made a choice.
void fillCombo(QComboBox* combo, const TPellChoiceList& items) {
  const QSignalBlocker block(combo);
  combo->clear();
  for (const TPellChoiceItem& item : items) combo->addItem(item.Text, item.Value);
}

// Blocked for the same reason: loading a value is not an edit that needs saving.
void setComboText(QComboBox* combo, const QString& text) {
  const QSignalBlocker block(combo);
  combo->setEditText(text);
}

}  // namespace

// --- Construction ---------------------------------------------------------------------

TFM_Osprey::TFM_Osprey(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("FM_Osprey"));
  buildControls();
}

// The close-request handler calls close() on this form, so it is released before the objects that
// the close path would use.
TFM_Osprey::~TFM_Osprey() {
  DebugTrace(QStringLiteral("FormDestroy-zac"));
  closeRequest_.reset();
  // The edited template refers to the manager: it goes first.
  editTemplate_.reset();
  manager_.reset();
  DebugTrace(QStringLiteral("FormDestroy-kon"));
}

// connectActions comes last because it connects controls made by buildPages (through
// buildSettingsPage) and by buildBottomButtons. SetRunButton inside buildBottomButtons needs
// BT_Run, which is made there first.
void TFM_Osprey::buildControls() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* layout = new QVBoxLayout(central);
  buildToolBar();
  layout->addWidget(buildTemplatePanel(central));
  layout->addWidget(buildPages(central), 1);
  layout->addLayout(buildBottomButtons(central));
  buildTrayActions();
  connectActions();
  resize(780, 540);
}

// Each action is owned by the form and carries a name, so code and tests can find it by that name.
QAction* TFM_Osprey::newAction(const char* name, const QString& text, const QIcon& icon) {
  auto* a = new QAction(icon, text, this);
  a->setObjectName(QLatin1String(name));
  return a;
}

// Toolbar with the four pages; the log button drops down its two views.
void TFM_Osprey::buildToolBar() {
  TB_Main = Named(new QToolBar(this), "TB_Main");
  TB_Main->setMovable(false);
  TB_Main->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  addToolBar(Qt::TopToolBarArea, TB_Main);
  const TDM_LightImages& images = DM_LightImages();
  AC_Operation = newAction("AC_Operation", QStringLiteral("Oper&ace"), images.Image16(6));
  AC_Finish = newAction("AC_Finish", QStringLiteral("&Průběh"), images.Image16(8));
  AC_Log = newAction("AC_Log", QStringLiteral("Protoko&l"), images.Image16(9));
  AC_LogCSV = newAction("AC_LogCSV", QStringLiteral("CSV"));
  AC_LogXML = newAction("AC_LogXML", QStringLiteral("XML"));
  AC_Settings = newAction("AC_Settings", QStringLiteral("&Nastavení"), images.Image16(0));
  // These four are checkable so selectToolbarAction can mark the page that is shown. The two log
  // actions stay plain menu entries.
  for (QAction* a : {AC_Operation, AC_Finish, AC_Log, AC_Settings}) a->setCheckable(true);
  auto* logMenu = new QMenu(this);
  logMenu->addAction(AC_LogCSV);
  logMenu->addAction(AC_LogXML);
  AC_Log->setMenu(logMenu);
  TB_Main->addAction(AC_Operation);
  TB_Main->addAction(AC_Finish);
  TB_Main->addAction(AC_Log);
  // With MenuButtonPopup, a click on the button triggers AC_Log (the CSV page), and only the arrow
  // opens the CSV/XML menu.
  if (auto* b = qobject_cast<QToolButton*>(TB_Main->widgetForAction(AC_Log))) b->setPopupMode(QToolButton::MenuButtonPopup);
  TB_Main->addAction(AC_Settings);
}

// The template choice and its buttons.
QWidget* TFM_Osprey::buildTemplatePanel(QWidget* central) {
  // The whole row is disabled during a run and by DisableTemplate.
  PN_Template = Named(new QWidget(central), "PN_Template");
  auto* templateRow = new QHBoxLayout(PN_Template);
  templateRow->setContentsMargins(0, 0, 0, 0);
  CB_Template = listCombo("CB_Template", PN_Template);
  // Keeps the combo about 24 characters wide, however short the template names are.
  CB_Template->setMinimumContentsLength(24);
  CB_Template->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  templateRow->addWidget(fieldLabel(QStringLiteral("Ša&blona:"), CB_Template, PN_Template));
  templateRow->addWidget(CB_Template, 1);
  AC_SaveNewTemplate = newAction("AC_SaveNewTemplate", QStringLiteral("&Přidat"));
  AC_SaveTemplate = newAction("AC_SaveTemplate", QStringLiteral("&Uložit"));
  AC_DelTemplate = newAction("AC_DelTemplate", QStringLiteral("S&mazat"));
  AC_RenameTemplate = newAction("AC_RenameTemplate", QStringLiteral("Př&ejmenovat"));
  AC_ShortCut = newAction("AC_ShortCut", QStringLiteral("Zás&tupce..."));
  for (QAction* a : {AC_SaveNewTemplate, AC_SaveTemplate, AC_DelTemplate, AC_RenameTemplate, AC_ShortCut}) {
    a->setIconText(a->text());  // keeps "..." on the button
    auto* b = new QToolButton(PN_Template);
    // The button's name is the action's name with "AC_" replaced by "BT_", so AC_SaveTemplate
    // gives BT_SaveTemplate.
    b->setObjectName(QStringLiteral("BT_") + a->objectName().mid(3));
    // With a default action the button follows the action's text and enabled state, so InitButtons
    // only has to touch the actions.
    b->setDefaultAction(a);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    templateRow->addWidget(b);
  }
  return PN_Template;
}

// The pages the toolbar switches between.
QStackedWidget* TFM_Osprey::buildPages(QWidget* central) {
  // The order of the pages in the stack does not matter, because SetActivePage and currentPage
  // compare widgets, not indexes.
  PC_Main = Named(new QStackedWidget(central), "PC_Main");
  // Left empty here. AddOperationSheet gives it a tab widget when a tool adds its first sheet.
  TS_Operation = Named(new QWidget(PC_Main), "TS_Operation");
  PC_Main->addWidget(TS_Operation);

  TS_Finish = Named(new QWidget(PC_Main), "TS_Finish");
  auto* finish = new QVBoxLayout(TS_Finish);
  finish->setContentsMargins(0, 0, 0, 0);
  // The monitor: AddMonitor appends each message here and scrolls to it.
  LB_Log = Named(new QListWidget(TS_Finish), "LB_Log");
  finish->addWidget(LB_Log, 1);
  // ShowSmallProgress writes its text here, and ShowProgress drives the bar below.
  LB_Progress = Named(new QLabel(TS_Finish), "LB_Progress");
  LB_Progress->setMinimumWidth(100);
  finish->addWidget(LB_Progress);
  PB_Main = Named(new QProgressBar(TS_Finish), "PB_Main");
  PB_Main->setValue(0);
  finish->addWidget(PB_Main);
  PC_Main->addWidget(TS_Finish);

  TS_LogCSV = Named(new QWidget(PC_Main), "TS_LogCSV");
  auto* csv = new QGridLayout(TS_LogCSV);
  csv->setContentsMargins(0, 0, 0, 0);
  // Read-only, because the log file is chosen by the settings or the command line, not on this
  // page.
  ED_LogFileNameCSV = Named(new QLineEdit(TS_LogCSV), "ED_LogFileNameCSV");
  ED_LogFileNameCSV->setReadOnly(true);
  csv->addWidget(fieldLabel(QStringLiteral("Soubor:"), ED_LogFileNameCSV, TS_LogCSV), 0, 0);
  csv->addWidget(ED_LogFileNameCSV, 0, 1);
  // The log's rows under its own column names, one cell per value.
  GR_LogCSV = Named(new QTableWidget(TS_LogCSV), "GR_LogCSV");
  GR_LogCSV->setEditTriggers(QAbstractItemView::NoEditTriggers);
  GR_LogCSV->setSelectionBehavior(QAbstractItemView::SelectRows);
  GR_LogCSV->verticalHeader()->hide();
  GR_LogCSV->horizontalHeader()->setStretchLastSection(true);
  csv->addWidget(GR_LogCSV, 1, 0, 1, 2);
  PC_Main->addWidget(TS_LogCSV);

  TS_LogXML = Named(new QWidget(PC_Main), "TS_LogXML");
  auto* xml = new QGridLayout(TS_LogXML);
  xml->setContentsMargins(0, 0, 0, 0);
  ED_LogFileNameXML = Named(new QLineEdit(TS_LogXML), "ED_LogFileNameXML");
  ED_LogFileNameXML->setReadOnly(true);
  xml->addWidget(fieldLabel(QStringLiteral("Soubor:"), ED_LogFileNameXML, TS_LogXML), 0, 0);
  xml->addWidget(ED_LogFileNameXML, 0, 1);
  WB_LogXML = Named(new QTextBrowser(TS_LogXML), "WB_LogXML");
  xml->addWidget(WB_LogXML, 1, 0, 1, 2);
  PC_Main->addWidget(TS_LogXML);

  // Built after the three pages above, because buildSettingsPage parents its page to PC_Main.
  TS_Settings = buildSettingsPage();
  PC_Main->addWidget(TS_Settings);
  return PC_Main;
}

// Spustit, Ukončit and Nápověda at the bottom right, why Spustit is disabled at the left.
QHBoxLayout* TFM_Osprey::buildBottomButtons(QWidget* central) {
  // A stretch goes in first, then the hint is inserted at index 0 before it. The hint ends up at
  // the left and the buttons are pushed to the right.
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  AC_Run = newAction("AC_Run", QStringLiteral("&Spustit"), DM_LightImages().Image16(6));
  AC_Cancel = newAction("AC_Cancel", QStringLiteral("&Stop"), DM_LightImages().Image16(7));
  AC_PlanOK = newAction("AC_PlanOK", QStringLiteral("OK"));
  AC_Close = newAction("AC_Close", QStringLiteral("U&končit"));
  AC_Help = newAction("AC_Help", QStringLiteral("&Nápověda"));
  // No text here: SetRunButton gives the button the text, icon and state of whichever action it
  // carries.
  BT_Run = Named(new QPushButton(central), "BT_Run");
  BT_Close = Named(new QPushButton(AC_Close->text(), central), "BT_Close");
  BT_Help = Named(new QPushButton(AC_Help->text(), central), "BT_Help");
  // Why Spustit is disabled, beside it.
  LB_RunHint = Named(new QLabel(central), "LB_RunHint");
  bottom->insertWidget(0, LB_RunHint);
  for (QPushButton* b : {BT_Run, BT_Close, BT_Help}) {
    b->setMinimumWidth(100);
    bottom->addWidget(b);
  }
  // The Close and Help buttons only trigger their actions, so each has a single handler, in
  // connectActions.
  connect(BT_Close, &QPushButton::clicked, AC_Close, &QAction::trigger);
  connect(BT_Help, &QPushButton::clicked, AC_Help, &QAction::trigger);
  // The button starts as Spustit. Initialize switches it to OK in plan mode, and runTemplate
  // switches it to Stop during a run.
  SetRunButton(AC_Run);
  return bottom;
}

// The first two go into the tray icon's menu that minimizeToTray builds.
void TFM_Osprey::buildTrayActions() {
  AC_TrayOpen = newAction("AC_TrayOpen", QStringLiteral("&Zobrazit"));
  AC_TrayClose = newAction("AC_TrayClose", QStringLiteral("U&končit"));
  AC_Minimize = newAction("AC_Minimize", QStringLiteral("&Minimalizovat"));
}

void TFM_Osprey::connectActions() {
  // The toolbar actions only switch pages; SetActivePage does everything else.
  connect(AC_Operation, &QAction::triggered, this, [this] { SetActivePage(TS_Operation); });
  connect(AC_Finish, &QAction::triggered, this, [this] { SetActivePage(TS_Finish); });
  connect(AC_Log, &QAction::triggered, this, [this] { SetActivePage(TS_LogCSV); });
  connect(AC_LogCSV, &QAction::triggered, this, [this] { SetActivePage(TS_LogCSV); });
  connect(AC_LogXML, &QAction::triggered, this, [this] { SetActivePage(TS_LogXML); });
  connect(AC_Settings, &QAction::triggered, this, [this] { SetActivePage(TS_Settings); });
  connect(AC_Run, &QAction::triggered, this, &TFM_Osprey::runTemplate);
  // StopProgram answers true when nothing runs or when the user agreed to stop. A refusal leaves
  // the run going.
  connect(AC_Cancel, &QAction::triggered, this, [this] {
    if (StopProgram() && manager_) manager_->Abort();
  });
  connect(AC_PlanOK, &QAction::triggered, this, &TFM_Osprey::planOK);
  // Closing goes through closeEvent, which asks about a running run and about unsaved edits.
  connect(AC_Close, &QAction::triggered, this, [this] {
    DebugTrace(QStringLiteral("AC_CloseExecute"));
    close();
  });
  connect(AC_Help, &QAction::triggered, this, [] {
    // The help page of program X is XCZ.html.
    PellSysUtils::CallHelpFile(SpecialFolders::programName() + QStringLiteral("CZ.html"));
  });
  connect(AC_TrayOpen, &QAction::triggered, this, &TFM_Osprey::trayOpen);
  // From the tray menu the window may be hidden, but close() still reaches closeEvent.
  connect(AC_TrayClose, &QAction::triggered, this, &QWidget::close);
  connect(AC_Minimize, &QAction::triggered, this, &TFM_Osprey::minimizeWindow);
  connect(AC_SaveNewTemplate, &QAction::triggered, this, &TFM_Osprey::addTemplate);
  connect(AC_SaveTemplate, &QAction::triggered, this, &TFM_Osprey::saveTemplate);
  connect(AC_DelTemplate, &QAction::triggered, this, &TFM_Osprey::deleteTemplate);
  connect(AC_RenameTemplate, &QAction::triggered, this, &TFM_Osprey::renameTemplate);
  connect(AC_ShortCut, &QAction::triggered, this, &TFM_Osprey::createShortcut);
  // Every index change of the template list goes to templateComboChanged, which may put the old
  // index back.
  connect(CB_Template, &QComboBox::currentIndexChanged, this, &TFM_Osprey::templateComboChanged);
  // Manager-level settings (mail server, minimizing, log age) go to OnControlManagerChange. The
  // template's own mail settings, connected below, go to OnControlTemplateChange.
  for (TPlComboBox* cb : {CB_Email, CB_EmailFrom, CB_EmailHost, CB_EmailPort, CB_EmailCharset, CB_EmailPrefix})
    connect(cb, &QComboBox::editTextChanged, this, &TFM_Osprey::OnControlManagerChange);
  connect(CB_MinimizeOnExecute, &QComboBox::currentIndexChanged, this, &TFM_Osprey::OnControlManagerChange);
  connect(CX_MinimizeTray, &QCheckBox::toggled, this, &TFM_Osprey::OnControlManagerChange);
  connect(CX_EmailTLS, &QCheckBox::toggled, this, &TFM_Osprey::OnControlManagerChange);
  connect(ED_LogMaxDay, &QLineEdit::textChanged, this, &TFM_Osprey::OnControlManagerChange);
  // Turning a mail mode on or off may fill in defaults and changes which fields are enabled, so it
  // has a handler of its own.
  connect(CB_EmailModeLog, &QComboBox::currentIndexChanged, this, [this] { emailModeChanged(false); });
  connect(CB_EmailModeSMS, &QComboBox::currentIndexChanged, this, [this] { emailModeChanged(true); });
  for (TPlComboBox* cb : {CB_EmailLog, CB_EmailSMS})
    connect(cb, &QComboBox::editTextChanged, this, &TFM_Osprey::OnControlTemplateChange);
  for (TPlComboBox* cb : {CB_EmailTypeLog, CB_EmailTypeSMS})
    connect(cb, &QComboBox::currentIndexChanged, this, &TFM_Osprey::OnControlTemplateChange);
  for (TPlEdit* ed : {ED_EmailSubjectLog, ED_EmailSubjectSMS})
    connect(ed, &QLineEdit::textChanged, this, &TFM_Osprey::OnControlTemplateChange);
  // The session manager's "log off / shut down" (WM_QUERYENDSESSION): close without questions.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] {
    // closeEvent reads shutdown_: at the end of a session the window closes without questions and
    // without saving the settings.
    DebugTrace(QStringLiteral("WMQueryEndSession"));
    shutdown_ = true;
  });
}

// Four tabs: the mail server, the template's mail sending, the start behaviour, and the special
// tab, whose form a tool extends with its own rows.
QWidget* TFM_Osprey::buildSettingsPage() {
  auto* page = Named(new QWidget(PC_Main), "TS_Settings");
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  PC_Settings = Named(new QTabWidget(page), "PC_Settings");
  pageLayout->addWidget(PC_Settings);

  TS_Email = Named(new QWidget(PC_Settings), "TS_Email");
  auto* email = new QFormLayout(TS_Email);
  email->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  CB_Email = historyCombo("CB_Email", TS_Email);
  CB_EmailFrom = historyCombo("CB_EmailFrom", TS_Email);
  CB_EmailHost = historyCombo("CB_EmailHost", TS_Email);
  CB_EmailPort = historyCombo("CB_EmailPort", TS_Email);
  CB_EmailCharset = historyCombo("CB_EmailCharset", TS_Email);
  CB_EmailPrefix = historyCombo("CB_EmailPrefix", TS_Email);
  email->addRow(QStringLiteral("Komu:"), CB_Email);
  email->addRow(QStringLiteral("Od:"), CB_EmailFrom);
  email->addRow(QStringLiteral("SMTP server:"), CB_EmailHost);
  email->addRow(QStringLiteral("Port:"), CB_EmailPort);
  CX_EmailTLS = Named(new TPlCheckBox(QStringLiteral("Vyžadovat šifrované spojení (STARTTLS)"), TS_Email), "CX_EmailTLS");
  email->addRow(QString(), PlainLoginHint::Row(CX_EmailTLS, CB_EmailHost, QStringLiteral("LB_EmailTLSHint"), TS_Email));
  email->addRow(QStringLiteral("Charset:"), CB_EmailCharset);
  email->addRow(QStringLiteral("Prefix:"), CB_EmailPrefix);
  PC_Settings->addTab(TS_Email, QStringLiteral("Nastavení p&ro e-mail"));

  TS_SendEmail = Named(new QWidget(PC_Settings), "TS_SendEmail");
  auto* send = new QVBoxLayout(TS_SendEmail);
  // Builds one group, for the log or for SMS. The reference parameters set the caller's member
  // pointers, and sms picks the object names.
  const auto mailGroup = [this](const QString& title, const QString& modeLabel, TPlComboBox*& mode,
                                TPlComboBox*& to, TPlEdit*& subject, TPlComboBox*& type, bool sms) {
    auto* box = new QGroupBox(title, TS_SendEmail);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    mode = listCombo(sms ? "CB_EmailModeSMS" : "CB_EmailModeLog", box);
    to = historyCombo(sms ? "CB_EmailSMS" : "CB_EmailLog", box);
    subject = Named(new TPlEdit(box), sms ? "ED_EmailSubjectSMS" : "ED_EmailSubjectLog");
    type = listCombo(sms ? "CB_EmailTypeSMS" : "CB_EmailTypeLog", box);
    // Both groups get the label column of the wider one, so their fields line up.
    const QStringList labels{QStringLiteral("Odeslat protokol:"), QStringLiteral("Odeslat SMS:"),
                             QStringLiteral("E-mail komu:"), QStringLiteral("Předmět:"), QStringLiteral("Typ zprávy:")};
    int labelWidth = 0;
    // labelWidth is the widest of all five texts, not only this group's four, so both groups get
    // the same label column.
    for (const QString& l : labels) labelWidth = std::max(labelWidth, box->fontMetrics().horizontalAdvance(l));
    const auto row = [&](const QString& text, QWidget* field) {
      auto* label = fieldLabel(text, field, box);
      // A few pixels are added beyond the text so the widest label is not cut off.
      label->setMinimumWidth(labelWidth + 4);
      form->addRow(label, field);
    };
    row(modeLabel, mode);
    row(QStringLiteral("E-mail komu:"), to);
    row(QStringLiteral("Předmět:"), subject);
    row(QStringLiteral("Typ zprávy:"), type);
    return box;
  };
  QGroupBox* logGroup = mailGroup(QStringLiteral("Protokol"), QStringLiteral("Odeslat protokol:"), CB_EmailModeLog,
                                  CB_EmailLog, ED_EmailSubjectLog, CB_EmailTypeLog, false);
  // The group's layout is the QFormLayout made inside mailGroup. AddLogMailRow adds a tool's own
  // rows to it.
  logMailForm_ = static_cast<QFormLayout*>(logGroup->layout());
  send->addWidget(logGroup);
  send->addWidget(mailGroup(QStringLiteral("SMS"), QStringLiteral("Odeslat SMS:"), CB_EmailModeSMS, CB_EmailSMS,
                            ED_EmailSubjectSMS, CB_EmailTypeSMS, true));
  send->addStretch(1);
  PC_Settings->addTab(TS_SendEmail, QStringLiteral("&Odeslat e-mail"));

  TS_RunParam = Named(new QWidget(PC_Settings), "TS_RunParam");
  auto* run = new QFormLayout(TS_RunParam);
  CB_MinimizeOnExecute = listCombo("CB_MinimizeOnExecute", TS_RunParam);
  CX_MinimizeTray = Named(new TPlCheckBox(QStringLiteral("Minimializovat do tray"), TS_RunParam), "CX_MinimizeTray");
  run->addRow(QStringLiteral("Při automatickém spuštění:"), CB_MinimizeOnExecute);
  run->addRow(QString(), CX_MinimizeTray);
  PC_Settings->addTab(TS_RunParam, QStringLiteral("Spuštění"));

  TS_Special = Named(new QWidget(PC_Settings), "TS_Special");
  auto* specialPage = new QVBoxLayout(TS_Special);
  // One form for the framework's rows and the tool's own, so all labels share one column.
  specialForm_ = new QFormLayout;
  specialForm_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  specialPage->addLayout(specialForm_);
  specialPage->addStretch(1);
  ED_LogFileName = Named(new TPlEdit(TS_Special), "ED_LogFileName");
  ED_LogFileName->setReadOnly(true);
  ED_LogMaxDay = Named(new TPlEdit(TS_Special), "ED_LogMaxDay");
  ED_LogMaxDay->setAlignment(Qt::AlignRight);
  ED_LogMaxDay->setMaximumWidth(80);
  // Only integers can be typed here, and SaveParametersToManager reads the text with toInt.
  PellControlUtils::Edit_AcceptIntegers(ED_LogMaxDay);
  specialForm_->addRow(fieldLabel(QStringLiteral("Soubor protokolu:"), ED_LogFileName, TS_Special), ED_LogFileName);
  specialForm_->addRow(fieldLabel(QStringLiteral("V souboru uchovávat záznamy za:"), ED_LogMaxDay, TS_Special),
                       WithUnit(ED_LogMaxDay, QStringLiteral("dnů")));
  // A row without a label that explains the value: 0 turns the check off.
  specialForm_->addRow(QString(), new QLabel(QStringLiteral("(0=nekontrolovat)  Kontroluje se v intervalu 24 hodin."), TS_Special));
  PC_Settings->addTab(TS_Special, QStringLiteral("Spe&ciál"));
  return page;
}

// The stretch after the unit keeps a narrow field, such as the 80-pixel days field, from growing.
QHBoxLayout* TFM_Osprey::WithUnit(QWidget* field, const QString& unit) {
  auto* row = new QHBoxLayout;
  row->addWidget(field);
  row->addWidget(new QLabel(unit, field->parentWidget()));
  row->addStretch(1);
  return row;
}

// Adds a tool's extra log-mail field. The caption copies the minimum width of the group's first
// label (the mode row, sized in mailGroup), so the columns line up. The field joins
// logMailFields_, so InitTabSheet enables it together with the log mode.
void TFM_Osprey::AddLogMailRow(const QString& label, QWidget* field) {
  auto* caption = fieldLabel(label, field, field->parentWidget());
  // The label column of the group's own rows.
  if (QLayoutItem* first = logMailForm_->itemAt(0, QFormLayout::LabelRole))
    caption->setMinimumWidth(first->widget()->minimumWidth());
  logMailForm_->addRow(caption, field);
  logMailFields_ << field;
}

// The tab widget is made on the first call, which is when TS_Operation gets its layout. Each call
// adds a tab and hands back the empty page for the tool to fill.
QWidget* TFM_Osprey::AddOperationSheet(const QString& caption) {
  if (!PC_Operation) {
    auto* layout = new QVBoxLayout(TS_Operation);
    layout->setContentsMargins(0, 0, 0, 0);
    PC_Operation = Named(new QTabWidget(TS_Operation), "PC_Operation");
    layout->addWidget(PC_Operation);
  }
  auto* sheet = new QWidget(PC_Operation);
  PC_Operation->addTab(sheet, caption);
  return sheet;
}

// When there is no manager or engine yet, nothing happens and both fields stay as they were.
void TFM_Osprey::ShowConnection(QLineEdit* protocol, QLineEdit* server) {
  TDBEngine* engine = manager_ ? manager_->DBEngine() : nullptr;
  if (!engine) return;
  protocol->setText(engine->GetProtocolCaption(engine->ServerType));
  // The engine names the local server in its own (English) words; the user reads Czech.
  const bool local = engine->ServerType == stLocal || engine->ConnectionType == stShared;
  server->setText(local ? _rLocalServer : engine->GetServerName());
}

// The old working template goes before the manager is replaced, because it refers to the manager.
// Then the new pair is taken over.
void TFM_Osprey::SetMainObjects(std::unique_ptr<TOspreyManager> manager, std::unique_ptr<TOspreyTemplate> editTemplate) {
  editTemplate_.reset();
  manager_ = std::move(manager);
  editTemplate_ = std::move(editTemplate);
}

// --- Start-up ------------------------------------------------------------------------------

void TFM_Osprey::Initialize(const QStringList& parameters) {
  // Create handler.
  LB_Progress->clear();
  // The choice lists are filled with signals blocked, before any setting is loaded into them.
  TPellChoiceList modes, types, smsTypes;
  FillEmailMode(modes);
  FillEmailTypeLog(types, false);
  FillEmailTypeLog(smsTypes, true);
  fillCombo(CB_EmailModeLog, modes);
  fillCombo(CB_EmailModeSMS, modes);
  fillCombo(CB_EmailTypeLog, types);
  fillCombo(CB_EmailTypeSMS, smsTypes);
  // The values 0, 1 and 2 are what firstActivation tests: 1 minimizes to the taskbar, and 2
  // minimizes to the tray, which also makes the start silent.
  fillCombo(CB_MinimizeOnExecute, {{QStringLiteral("standardně otevřít"), 0},
                                   {QStringLiteral("minimalizovat do lišty"), 1},
                                   {QStringLiteral("minimalizovat do tray"), 2}});
  // A tool hook that may create the manager and the working template. Every step below checks
  // manager_, because it can stay null.
  DoCreateMainObjects();

  const QString home = SpecialFolders::programHome();
  const QString program = SpecialFolders::programName();
  if (manager_) {
    // The manager's reports reach the form through these callbacks: errors go to the log, user
    // errors to the monitor and box, and progress to the bar and label.
    manager_->SetOnError([this](const QString& t) { SysErrorMessage(t); });
    manager_->SetOnUserError([this](const QString& t) { UserErrorMessage(t); });
    manager_->SetOnProgress([this](const QString& t, int max, int pos) { ShowProgress(t, max, pos); });
    manager_->SetOnSmallProgress([this](const QString& t, int max, int pos) { ShowSmallProgress(t, max, pos); });
    manager_->OnMonitor = [this](const QString& t) { AddMonitor(t); };
    manager_->SetOnErrorEngine([this](int code, const QString&, const QString&, const QString&, const QString&) {
      EngineErrorHandler(code);
    });
    manager_->SetOnErrorTable([this](int, const QString&, const QString& message, const QString&, const QString&,
                                     const QString&) { TableErrorHandler(message); });
    ConnectEventPump(*manager_);
    // Defaults in the program's home: program X in home H gives H/X.ini and H/X.csv. File names on
    // the command line replace them in DoReadExeParameters, which is why that call comes later.
    manager_->IniFileName = home + QLatin1Char('/') + program + QStringLiteral(".ini");
    manager_->LogFileName = home + QLatin1Char('/') + program + QStringLiteral(".csv");
  }
  // One history file is shared by all tools. It is loaded now so the editable combos have their
  // lists before anything is shown.
  historyFileName_ = home + QStringLiteral("/ServHistory.ini");
  {
    TIniFile history(historyFileName_);
    LoadHistory(history);
  }
  DoReadExeParameters(parameters);
  if (manager_) {
    manager_->WriteNewTask();
    try {
      // A settings file that fails to load is reported, and the start continues. A read error that
      // the manager records is handled just below.
      manager_->LoadFromIni();
    } catch (const EPellException& e) {
      SysErrorMessage(e.Message);
    }
    // In plan mode the run button is OK, which hands the template back to the planner instead of
    // running it.
    SetRunButton(planMode_ ? AC_PlanOK : AC_Run);
    // Settings that could not be read must not be saved over on close.
    if (!manager_->IniReadError.isEmpty()) FailStart(manager_->IniReadError, trError);
    else if (!manager_->IniReadWarning.isEmpty()) UserErrorMessage(manager_->IniReadWarning);
    // Each unknown switch is reported. In execute mode it ends the start with trError (9);
    // otherwise it is only a warning. After the first FailStart, later calls only report.
    for (const QString& unknown : UnknownOspreyParameters(parameters, ToolSwitches())) {
      if (manager_->ExecuteMode)
        FailStart(_rErrUnknownSwitch.arg(unknown), trError);
      else
        UserErrorMessage(_rErrUnknownSwitch.arg(unknown));
    }
  }
  // FormCreate is a tool hook, and a start that has already ended skips it.
  if (!startEnded_) FormCreate();
  // A stop request from the planner (SIGTERM) closes the window as the user would.
  closeRequest_ = std::make_unique<TCloseRequestHandler>([this] { close(); });

  QApplication::setApplicationDisplayName(windowTitle());
  // A silent start is an execute-mode start set to minimize to the tray. Its window is never
  // shown, so the first-show and first-activation steps run here, with their flags set first so
  // that showEvent cannot repeat them.
  silentMode_ = manager_ && manager_->ExecuteMode && manager_->MinimizeOnExecute == 2;
  if (silentMode_) {
    firstShowDone_ = true;
    firstShow();
    firstActivationDone_ = true;
    firstActivation();
  }
}

// A start that ended comes first. Next comes an execute-mode start that never ran a template
// (trError, 9). Otherwise the last run's result is returned. Example: execute mode with a missing
// template gives trNoTemplate (10).
int TFM_Osprey::ExitCode() const {
  if (startEnded_) return startResult_;
  // A template that could not run never ran: for a script that is no success.
  if (!ran_ && manager_ && manager_->ExecuteMode) return trError;
  return lastResult_;
}

// Only the first call records a result and writes it to the task table. Later calls still report
// their text but keep that first result.
void TFM_Osprey::FailStart(const QString& text, int result) {
  UserErrorMessage(text);
  // The window closes at once: started from a desktop, the reason must stay where the
  // user looks (a box, also without a tray) and where a launcher keeps it (stderr).
  if (!NoDisplay() && !text.isEmpty()) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    // UserErrorMessage shows a box only when there is a tray; this box covers an interactive start
    // without one.
    if (!(manager_ && manager_->ExecuteMode) && !ExistsTray()) ShowMessageError(text, this);
  }
  if (startEnded_) return;
  if (manager_) manager_->WriteErrorTask(result);
  startEnded_ = true;
  startResult_ = result;
}

// Ends the start as a success (orSuccess), with the text in the monitor and the log. Like
// FailStart, it makes firstShow close the window, and once the start has ended it does nothing.
void TFM_Osprey::EndStartDone(const QString& text) {
  if (startEnded_) return;
  AddMonitor(text);
  if (editTemplate_) {
    try {
      editTemplate_->WriteLog(text);
    } catch (const EPellException&) {
      // The log line is lost; the run still ends as done.
    }
  }
  if (manager_) manager_->WriteErrorTask(orSuccess);
  startEnded_ = true;
  startResult_ = orSuccess;
}

// Only positive task numbers and time-outs replace the manager's values, and empty file names keep
// the defaults that Initialize set.
void TFM_Osprey::DoReadExeParameters(const QStringList& parameters) {
  const TOspreyParameters p = ParseOspreyParameters(parameters);
  planMode_ = p.Plan;
  templateParam_ = p.TemplateName;
  debugMode_ = p.Debug;
  bool execute = p.Execute;
  // Ctrl held while the program starts: the user wants the window, not the run.
  if (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) execute = false;
  if (!manager_) return;
  if (!p.IniFile.isEmpty()) manager_->IniFileName = p.IniFile;
  if (!p.LogFile.isEmpty()) manager_->LogFileName = p.LogFile;
  manager_->ExecuteMode = execute;
  if (p.TaskNum > 0) manager_->TaskNum = p.TaskNum;
  if (p.TimeOutMin > 0) manager_->TimeOutMin = p.TimeOutMin;
  // The protocol and server name apply only to a database tool's manager.
  if (auto* db = dynamic_cast<TOspreyDBManager*>(manager_.get())) {
    if (p.HasProtocol) db->Protocol = p.Protocol;
    if (p.HasServerName) db->ServerName = p.ServerName;
  }
}

// Runs its own loop until closeEvent sets closed_, and returns at once if the window was already
// closed. WaitForMoreEvents keeps the loop from spinning.
void TFM_Osprey::ShowModal() {
  if (closed_) return;
  show();
  QEventLoop loop;
  while (!closed_) loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// firstShow runs at once, and only on the first show. firstActivation is queued so it runs after
// the window has come up.
void TFM_Osprey::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!firstShowDone_) {
    firstShowDone_ = true;
    firstShow();
  }
  if (!firstActivationDone_) {
    firstActivationDone_ = true;
    // Runs once the window is up, as the activation follows the show.
    QTimer::singleShot(0, this, &TFM_Osprey::firstActivation);
  }
}

// If the start has already ended, this only queues the close; a silent start is closed by
// ospreyToolRun instead. Otherwise the controls get the manager's settings and the template list
// is filled.
void TFM_Osprey::firstShow() {
  if (startEnded_) {
    if (!silentMode_) QTimer::singleShot(0, this, &QWidget::close);
    return;
  }
  if (!manager_) return;
  LoadParametersFromManager();
  manager_->TestLog();
  FillTemplates();
  SetActivePage(TS_Operation);
  if (PC_Settings->isTabVisible(PC_Settings->indexOf(TS_Email))) PC_Settings->setCurrentWidget(TS_Special);
}

// Selects the template named on the command line without the save question: the combo's signals
// are blocked and ChangeTemplate is called directly. lastTemplateIndex_ is set so that a later
// Storno returns here.
void TFM_Osprey::firstActivation() {
  if (startEnded_) {
    // A start that failed while the window was shown (the server would not open) never runs.
    if (!silentMode_ && !closed_) QTimer::singleShot(0, this, &QWidget::close);
    return;
  }
  if (closed_ || !manager_) return;
  if (!templateParam_.isEmpty()) {
    TOspreyTemplate* found = (manager_->Templates().FindTemplate(templateParam_));
    if (found) {
      {
        const QSignalBlocker block(CB_Template);
        CB_Template->setCurrentIndex(CB_Template->FindObject(found));
        lastTemplateIndex_ = CB_Template->currentIndex();
      }
      ChangeTemplate();
      InitButtons();
      if (!silentMode_ && BT_Run->isEnabled() && BT_Run->isVisible()) BT_Run->setFocus();
    } else {
      const QString& ini = manager_->IniFileName;
      // There are two messages: the template is missing from an existing ini, or the ini itself is
      // missing.
      const QString text = QFileInfo::exists(ini) ? _rErrTemplateNotExists.arg(templateParam_, ini)
                                                  : _rErrIniMissing.arg(ini, templateParam_);
      // In execute mode a missing template ends the start with trNoTemplate (10). Interactively,
      // the message is shown, the result goes to the task table, and the window stays usable.
      if (manager_->ExecuteMode) {
        FailStart(text, trNoTemplate);
        // With a display the window stays open with the message; without one no
        // one would ever close it.
        if (NoDisplay()) QTimer::singleShot(0, this, &QWidget::close);
      } else {
        UserErrorMessage(text);
        manager_->WriteErrorTask(trNoTemplate);
      }
      return;
    }
  }
  if (manager_->ExecuteMode) {
    // Mode 1 minimizes to the taskbar, but only when a tray exists. Mode 2 hides the window into
    // the tray.
    if (manager_->MinimizeOnExecute == 1) {
      if (ExistsTray()) showMinimized();
    } else if (manager_->MinimizeOnExecute == 2) {
      minimizeToTray();
    }
    // A template that cannot run is a failed run for whoever started it: the
    // planner reads the result in the task table, a script the exit status.
    // Its result mails go out as a failed run's do.
    if (!AC_Run->isEnabled()) {
      // The template's own reason first: an earlier user error may only be a remark.
      const QString reason = LB_RunHint->text().isEmpty() ? lastUserError_ : LB_RunHint->text();
      FailStart(reason, trError);
      if (editTemplate_) {
        // The reason ends the mail's log, also when it was said before.
        QStringList& log = editTemplate_->MailSettings().GetLog();
        // The reason is appended with a time stamp, unless the log's last line already ends with
        // it.
        if (log.isEmpty() || !log.last().endsWith(reason))
          log << QStringLiteral("%1  %2").arg(PellDateTime::formatLogStamp(PellDateTime::now()), reason);
        editTemplate_->SendEmails(false);
      }
      // Without a display nobody could close the window. A silent start is closed by ospreyToolRun
      // instead.
      if (NoDisplay() && !silentMode_) QTimer::singleShot(0, this, &QWidget::close);
      return;
    }
    // Takes the same path as pressing Spustit, which is runTemplate.
    AC_Run->trigger();
  }
}

// --- Run ----------------------------------------------------------------------------------

void TFM_Osprey::runTemplate() {
  // Nothing happens while a run is going, which also stops a second trigger from re-entering.
  if (!manager_ || !editTemplate_ || manager_->Running) return;
  // With 0 or IDNO the run goes ahead; IDNO runs the unsaved edits and reverts them afterwards.
  // IDYES saves first, and IDCANCEL stops.
  const int answer = SaveChangedTemplate();
  if (answer == IDCANCEL) return;
  if (answer == IDYES) saveTemplate();
  // The settings controls go to the manager and to the ini before the run starts.
  SaveParametersToManager();
  SaveMainToIni();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // During the run the button carries Stop, and the guard below gives the old action back.
  SetRunButton(AC_Cancel);
  LB_Log->clear();
  PB_Main->setValue(0);
  SetActivePage(TS_Finish);
  TB_Main->setEnabled(false);
  PN_Template->setEnabled(false);
  QString failure;
  lastUserError_.clear();
  // ExitCode reads ran_: a run that was started counts, whatever its result.
  ran_ = true;
  {
    // Every way out of the run gives the controls and the cursor back.
    const auto restoreControls = qScopeGuard([this] {
      // Never left busy: a finished run shows a full bar, a failed one an empty bar.
      PB_Main->setRange(0, std::max(PB_Main->maximum(), 1));
      // The guard runs at the end of the block, after an exception has set lastResult_ to trError,
      // so the bar always shows the final result.
      PB_Main->setValue(lastResult_ == 0 ? PB_Main->maximum() : 0);
      LB_Progress->clear();
      SetRunButton(planMode_ ? AC_PlanOK : AC_Run);
      TB_Main->setEnabled(true);
      PN_Template->setEnabled(true);
      QApplication::restoreOverrideCursor();
    });
    try {
      // Execute's return value is the run's result. An exception is caught here and reported only
      // after the controls are back.
      lastResult_ = manager_->Execute(editTemplate_.get());
    } catch (const EPellException& e) {
      failure = e.Message;
    } catch (const std::exception& e) {
      failure = QString::fromLocal8Bit(e.what());
    }
    // Example: an EPellException gives trError (9), and its message is reported below.
    if (!failure.isEmpty()) lastResult_ = trError;
  }
  // An exception ends the run as the application's handler would: reported, not swallowed.
  if (!failure.isEmpty()) UserErrorMessage(failure);
  // A log that could not be written failed the run; standard error has it already,
  // the window says it where the user looks.
  if (const QString logError = manager_->LogWriteError; !logError.isEmpty() && logError != lastUserError_) {
    lastUserError_ = logError;
    AddMonitor(logError);
    // A box appears only for an interactive start with a tray, as in UserErrorMessage.
    if (!manager_->ExecuteMode && ExistsTray()) ShowMessageError(logError, this);
  }
  // A failed run that only the log explains (a database error) says why on
  // standard error too, where a script or cron looks without a display.
  if (failure.isEmpty() && lastResult_ != orSuccess && lastResult_ != orCancelled && lastUserError_.isEmpty() &&
      NoDisplay() && !manager_->LastErrorText.isEmpty())
    std::fprintf(stderr, "%s\n", manager_->LastErrorText.toLocal8Bit().constData());
  // In execute mode the window closes after the run, which ends the program. A silent start is
  // closed by ospreyToolRun.
  if (manager_->ExecuteMode && !silentMode_) close();
  // With IDNO the run used edits the user declined to save, so the stored template is loaded back.
  if (answer == IDNO) ReloadTemplate();
  DoAfterExecute();
}

// Example: template Daily gives /TEMPLATE="Daily", the arguments that planOK hands to the planner
// through the table header.
QString TFM_Osprey::GetPlanExeParameters(TOspreyTemplate* tmpl) {
  return QStringLiteral("%1=\"%2\"").arg(QStringLiteral("/TEMPLATE"), tmpl->Name);
}

// Plan mode's OK writes the selected template's arguments into the header's PlanParameters, cut to
// 255 CP1250 bytes by WriteShortString. Without a template or an active table nothing is written,
// and the window closes either way.
void TFM_Osprey::planOK() {
  if (manager_) {
    if (TOspreyTemplate* t = ActualTemplate()) {
      manager_->InitMMFile();
      if (TServerMMFile* table = manager_->MMFile())
        if (TServerMemoryHeader* header = table->GetHeader())
          WriteShortString(header->PlanParameters, GetPlanExeParameters(t));
    }
  }
  close();
}

// --- Messages and progress -------------------------------------------------------------

void TFM_Osprey::UserErrorMessage(const QString& text) {
  // A failure reported by several layers in the same words is one line.
  if (text.isEmpty() || text == lastUserError_) return;
  // Remembered so that the next identical text is dropped. runTemplate clears it at the start of
  // each run.
  lastUserError_ = text;
  // Without a display this is where a script or cron sees what went wrong.
  if (NoDisplay()) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  // The log line comes first, then the monitor. A log that cannot be written does not stop the
  // other reports.
  if (editTemplate_) {
    try {
      editTemplate_->WriteLog(text);
    } catch (const EPellException&) {
      // The log line is lost; the monitor and the box still tell the user.
    }
  }
  AddMonitor(text);
  // The box appears only for an interactive start with a tray. In execute mode the monitor, the
  // log and, without a display, stderr carry the message.
  if (manager_ && !manager_->ExecuteMode && ExistsTray()) ShowMessageError(text, this);
}

// Internal errors go to the log only, plus a box in debug mode with a tray. They never reach the
// monitor.
void TFM_Osprey::SysErrorMessage(const QString& text) {
  if (editTemplate_) {
    try {
      editTemplate_->WriteLog(text);
    } catch (const EPellException&) {
    }
  }
  if (debugMode_ && ExistsTray()) ShowMessageError(text, this);
}

// A negative value leaves that part of the bar as it was. The position is clamped: with a maximum
// of 100, position 120 shows as 100.
void TFM_Osprey::ShowProgress(const QString&, int max, int position) {
  if (max >= 0) PB_Main->setMaximum(max);
  if (position >= 0) PB_Main->setValue(std::min(position, PB_Main->maximum()));
  PumpEvents();
}

// With both numbers, the label gets the record counter (position, then maximum) before the text;
// otherwise it shows the text alone.
void TFM_Osprey::ShowSmallProgress(const QString& text, int max, int position) {
  if (max >= 0 && position >= 0)
    LB_Progress->setText(_rProgressRecord.arg(position).arg(max) + QLatin1Char(' ') + text);
  else
    LB_Progress->setText(text);
  PumpEvents();
}

// Example: 45 and "Copy" give "(45%) Copy", while a negative percent shows the text alone. Unlike
// the other progress methods, it does not pump events.
void TFM_Osprey::ShowSmallProgressPercent(const QString& text, int percent) {
  LB_Progress->setText(percent >= 0 ? QStringLiteral("(%1%) %2").arg(percent).arg(text) : text);
}

// Selecting the new line scrolls the monitor to it.
void TFM_Osprey::AddMonitor(const QString& text) {
  LB_Log->addItem(text);
  LB_Log->setCurrentRow(LB_Log->count() - 1);
  PumpEvents();
}

// Opens the database of a database tool; any other manager gives false with no message. A failure
// ends the start in execute mode. Interactively it is reported, and trError goes to the task
// table.
bool TFM_Osprey::OpenServer() {
  auto* db = dynamic_cast<TOspreyDBManager*>(manager_.get());
  if (!db) return false;
  if (db->DBEngine() && db->DBEngine()->OpenCorrect()) return true;
  // A run that cannot reach its profiles is a failed run, never a success.
  if (manager_->ExecuteMode) {
    FailStart(_rErrLocalServer, trError);
  } else {
    UserErrorMessage(_rErrLocalServer);
    manager_->WriteErrorTask(trError);
  }
  return false;
}

// Only engine error 2 is acted on, and only once; vQuitMode also mutes the table errors. The close
// is queued so that the engine's call returns first.
void TFM_Osprey::EngineErrorHandler(int code) {
  if (vQuitMode || code != 2) return;
  vQuitMode = true;
  // Without a display no box can come: the message goes out now, as the run may
  // end (and the program with it) before the queued close is handled.
  if (NoDisplay()) {
    // serverLostSaid_ stops serverLost from saying the same thing a second time.
    serverLostSaid_ = true;
    UserErrorMessage(_rServerLost_CloseProgram);
  }
  QMetaObject::invokeMethod(this, &TFM_Osprey::serverLost, Qt::QueuedConnection);
}

// Once the server is lost, the table errors that follow from it are not reported.
void TFM_Osprey::TableErrorHandler(const QString& message) {
  if (!vQuitMode) UserErrorMessage(message);
}

// Runs from the queue: it aborts any run, then closes. closeEvent still asks its questions unless
// the session is ending.
void TFM_Osprey::serverLost() {
  if (!serverLostSaid_) UserErrorMessage(_rServerLost_CloseProgram);
  if (manager_) manager_->Abort();
  close();
}

// Debug mode only: appends a time-stamped CRLF line in CP1250 to X_test.txt in the program home. A
// file that cannot be opened is skipped.
void TFM_Osprey::DebugTrace(const QString& step) {
  if (!debugMode_) return;
  QFile f(SpecialFolders::programHome() + QLatin1Char('/') + SpecialFolders::programName() + QStringLiteral("_test.txt"));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  const QString line = QStringLiteral("%1  %2\r\n")
                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")), step);
  f.write(Cp1250::encode(line));
}

// --- Minimising, tray, closing -----------------------------------------------------------

void TFM_Osprey::changeEvent(QEvent* event) {
  // Minimizing with MinimizeTray set sends the window to the tray, unless the tray icon is already
  // shown. The step is queued so the hide follows the state change.
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && manager_ && manager_->MinimizeTray &&
      !(trayIcon_ && trayIcon_->isVisible())) {
    SaveParametersToManager();
    QTimer::singleShot(0, this, &TFM_Osprey::minimizeToTray);
  }
}

// With MinimizeTray the window goes to the tray. Otherwise it goes to the taskbar, and only when a
// tray exists.
void TFM_Osprey::minimizeWindow() {
  SaveParametersToManager();
  if (manager_ && manager_->MinimizeTray)
    minimizeToTray();
  else if (ExistsTray())
    showMinimized();
}

// Does nothing without a tray. The icon and its menu are made on the first call and reused later;
// they take the window icon, or a built-in image when the window has none.
void TFM_Osprey::minimizeToTray() {
  if (!ExistsTray()) return;
  if (!trayIcon_) {
    trayIcon_ = new QSystemTrayIcon(windowIcon().isNull() ? DM_LightImages().Image16(6) : windowIcon(), this);
    trayMenu_ = new QMenu(this);
    trayMenu_->addAction(AC_TrayOpen);
    trayMenu_->addAction(AC_TrayClose);
    trayMenu_->setDefaultAction(AC_TrayOpen);
    trayIcon_->setContextMenu(trayMenu_);
    // A double-click opens the window, and so does the menu's default entry.
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::DoubleClick) trayOpen();
    });
  }
  trayIcon_->setToolTip(windowTitle());
  trayIcon_->show();
  hide();
}

// Shows and raises the window, then removes the tray icon.
void TFM_Osprey::trayOpen() {
  showNormal();
  ForceForegroundWindow(this);
  if (trayIcon_) trayIcon_->hide();
}

// Returns true when nothing runs. With a tray the user is asked, and answering No returns false;
// without a tray the run is aborted without asking.
bool TFM_Osprey::StopProgram() {
  if (!manager_ || !manager_->Running) return true;
  if (ExistsTray() && ShowMessageConfirm(_rQueryStopProgram, MB_YESNO, true, this) != IDYES) return false;
  manager_->Abort();
  return true;
}

// When closed_ is set, repeated requests are accepted. When closing_ is set, a close that arrives
// while the questions are open, such as a second click or a stop request, is ignored. When
// shutdown_ is set, both the questions and the saving are skipped.
void TFM_Osprey::closeEvent(QCloseEvent* event) {
  if (closed_) {
    event->accept();
    return;
  }
  if (closing_) {  // a second request while the first one asks
    event->ignore();
    return;
  }
  DebugTrace(QStringLiteral("FormCloseQuery"));
  if (!shutdown_) {
    closing_ = true;
    // The save question is asked only when StopProgram allows it, and a Storno to either question
    // keeps the window open.
    const bool may = StopProgram();
    int answer = 0;
    if (may) answer = SaveChangedTemplate();
    closing_ = false;
    if (!may || answer == IDCANCEL) {
      event->ignore();
      return;
    }
    if (answer == IDYES)
      saveTemplate();
    else if (answer == IDNO)
      ReloadTemplate();
  }
  DebugTrace(QStringLiteral("FormClose"));
  if (!shutdown_) {
    SaveParametersToManager();
    // AskToRetry offers Retry when the settings file cannot be written.
    SaveMainToIni(TSaveFailure::AskToRetry);
  }
  // Setting closed_ ends ShowModal's loop.
  closed_ = true;
  if (trayIcon_) trayIcon_->hide();
  event->accept();
}

// --- Templates ------------------------------------------------------------------------------

TOspreyTemplate* TFM_Osprey::ActualTemplate() const {
  // Returns the template object of the selected entry, or null for the first entry (the new
  // template).
  return CB_Template->GetActualObject<TOspreyTemplate>();
}

void TFM_Osprey::FillTemplates() { FillTemplates(QString()); }

// Entry 0 is the new-template entry with no object, and the stored templates follow, sorted by
// locale. The selection goes by name, ignoring case; failing that, it goes to the previous index
// within range, so index 5 with only three entries gives 2.
void TFM_Osprey::FillTemplates(const QString& select) {
  if (!manager_) return;
  TOspreyTemplate* actual = ActualTemplate();
  const QString selectName = !select.isEmpty() ? select : (actual ? actual->Name : QString());
  const int selectIndex = CB_Template->currentIndex();
  {
    // Blocked so that templateComboChanged asks no save question. ChangeTemplate and InitButtons
    // run once afterwards.
    const QSignalBlocker block(CB_Template);
    CB_Template->clear();
    CB_Template->AddItemObject<TOspreyTemplate>(_rNewPluginTemplate, nullptr);
    QList<TOspreyTemplate*> templates;
    for (int i = 0; i < manager_->Templates().Count(); ++i)
      templates << manager_->Templates().GetItem(i);
    std::sort(templates.begin(), templates.end(), [](TOspreyTemplate* a, TOspreyTemplate* b) {
      return QString::localeAwareCompare(a->Name, b->Name) < 0;
    });
    for (TOspreyTemplate* t : templates) CB_Template->AddItemObject(t->Name, t);
    int index = -1;
    // If names differ only in case, the last match wins.
    if (!selectName.isEmpty())
      for (int i = 1; i < CB_Template->count(); ++i)
        if (CB_Template->itemText(i).compare(selectName, Qt::CaseInsensitive) == 0) index = i;
    if (index < 0) index = std::max(0, std::min(selectIndex, CB_Template->count() - 1));
    CB_Template->setCurrentIndex(index);
    lastTemplateIndex_ = index;
  }
  ChangeTemplate();
  InitButtons();
}

// The working copy takes the stored template's settings. For the new-template entry only the name
// is cleared, so its other settings stay as they were.
void TFM_Osprey::ChangeTemplate() {
  if (!editTemplate_) return;
  TOspreyTemplate* actual = ActualTemplate();
  if (actual)
    editTemplate_->Assign(*actual);
  else
    editTemplate_->Name.clear();
  LoadParametersFromTemplate();
  DoChangeTemplate(actual);
  // The XML page is built for each template name, so a page that is shown is rebuilt.
  if (currentPage() == TS_LogXML) loadXmlPage();
  InitButtons();
}

// Drops the edits: the working copy takes the stored template again. Nothing happens for a name
// that is not in the store.
void TFM_Osprey::ReloadTemplate() {
  if (!manager_ || !editTemplate_) return;
  auto* stored = (manager_->Templates().FindTemplate(editTemplate_->Name));
  if (!stored) return;
  editTemplate_->Assign(*stored);
  LoadParametersFromTemplate();
  InitButtons();  // nothing is left to save
}

// Returns false for the new-template entry (empty name) and for a name the store does not have.
bool TFM_Osprey::TemplateChanged() {
  if (!manager_ || !editTemplate_ || editTemplate_->Name.isEmpty()) return false;
  auto* stored = (manager_->Templates().FindTemplate(editTemplate_->Name));
  return stored && !editTemplate_->IsEqual(*stored);
}

// A result of 0 means no question was asked: there is no named template, the start is in execute
// mode, or the template panel is disabled during a run. Otherwise the controls are written into
// the working copy, and a copy that differs brings up the Yes/No/Storno question.
int TFM_Osprey::SaveChangedTemplate() {
  if (!manager_ || !editTemplate_ || editTemplate_->Name.isEmpty() || manager_->ExecuteMode ||
      !PN_Template->isEnabled())
    return 0;
  SaveParametersToTemplate();
  if (!TemplateChanged()) return 0;
  return ShowMessageConfirm(_rQueryTemplateSave.arg(editTemplate_->Name), MB_YESNOCANCEL, true, this);
}

void TFM_Osprey::templateComboChanged(int index) {
  // The edited settings still belong to the template selected before.
  const int answer = SaveChangedTemplate();
  if (answer == IDCANCEL) {
    // Storno: back to the template being edited, nothing lost.
    const QSignalBlocker block(CB_Template);
    CB_Template->setCurrentIndex(lastTemplateIndex_);
    return;
  }
  // saveTemplate would store the newly selected entry (ActualTemplate), so here the edited
  // template is found by its own name and stored directly.
  if (answer == IDYES) {
    if (auto* stored = (manager_->Templates().FindTemplate(editTemplate_->Name))) {
      stored->Assign(*editTemplate_);
      try {
        manager_->SaveTemplateToIni(stored);
      } catch (const EPellException& e) {
        UserErrorMessage(e.Message);
      }
    }
  } else if (answer == IDNO) {
    // With No, the previous template's edits are dropped.
    ReloadTemplate();
  }
  // ChangeTemplate then loads the new selection into the working copy.
  lastTemplateIndex_ = index;
  InitButtons();
  ChangeTemplate();
}

// Asks until the name passes TemplateNameError or the user cancels (empty result). A refused name
// is offered again for correction.
QString TFM_Osprey::GetInputTemplateName(const QString& name) {
  QString proposed = name;
  for (;;) {
    const QString entered = PellSysUtils::InputTemplateName(proposed);
    if (entered.isEmpty()) return {};
    const QString error = LightTexts::TemplateNameError(entered);
    if (error.isEmpty()) return entered;
    ShowMessageError(error, this);
    proposed = entered;
  }
}

// Returns whether the manager stored the change.
bool TFM_Osprey::reportTemplateChange(const TTemplateChange& change) {
  // A taken name is the user's choice to correct; a failed write goes to the log as well.
  if (change.NameTaken)
    ShowMessageError(change.Error, this);
  else
    UserErrorMessage(change.Error);
  return change.Stored;
}

// Creates a new template from the current settings under a name the user gives, then refills the
// list with it selected.
void TFM_Osprey::addTemplate() {
  if (!manager_ || !editTemplate_) return;
  const QString name = GetInputTemplateName(editTemplate_->GetNewTemplateName());
  if (name.isEmpty()) return;
  SaveParametersToTemplate();
  if (!reportTemplateChange(manager_->AddTemplate(name, *editTemplate_))) return;
  SaveMainToIni();
  FillTemplates(name);
  ShowMessageInfo(_rInfoTemplateSaved.arg(name), this);
}

void TFM_Osprey::saveTemplate() {
  TOspreyTemplate* stored = ActualTemplate();
  if (!manager_ || !stored) return;
  SaveParametersToTemplate();
  // The working copy takes the stored name first, so Assign does not rename the stored template.
  editTemplate_->Name = stored->Name;
  stored->Assign(*editTemplate_);
  try {
    manager_->SaveTemplateToIni(stored);
  } catch (const EPellException& e) {
    UserErrorMessage(e.Message);
    return;
  }
  SaveMainToIni();
  ShowMessageInfo(_rInfoTemplateSaved.arg(stored->Name), this);
  // Save turns off, because the copy now equals the stored template.
  InitButtons();
}

void TFM_Osprey::renameTemplate() {
  TOspreyTemplate* stored = ActualTemplate();
  if (!manager_ || !stored) return;
  const QString newName = GetInputTemplateName(stored->Name);
  // The same name, ignoring case, is not a rename.
  if (newName.isEmpty() || newName.compare(stored->Name, Qt::CaseInsensitive) == 0) return;
  SaveParametersToTemplate();
  if (!reportTemplateChange(manager_->RenameTemplate(stored, newName, *editTemplate_))) return;
  SaveMainToIni();
  FillTemplates(newName);
}

void TFM_Osprey::deleteTemplate() {
  TOspreyTemplate* stored = ActualTemplate();
  if (!manager_ || !stored) return;
  // Deleting is not undone: "Ne" is the default answer.
  if (ShowMessageConfirm(_rQueryTemplateDelete.arg(stored->Name), MB_YESNO, false, this) != IDYES) return;
  const QString shortcutName = ShortcutName(stored->Name);
  const int index = CB_Template->currentIndex();
  const int count = CB_Template->count();
  // The entry to select afterwards is found before deleting: the one below, or else the one above.
  // Entry 0 is the new-template entry, so a next index of 0 means no name. From [new, A, B],
  // deleting B selects A; from [new, A], deleting A leaves the new-template entry.
  int next = index + 1 < count ? index + 1 : index - 1;
  if (next < 0 && count > 1) next = 0;
  const QString nextName = next > 0 ? CB_Template->itemText(next) : QString();
  try {
    manager_->DeleteTemplate(stored);
  } catch (const EPellException& e) {
    UserErrorMessage(e.Message);
    return;
  }
  {
    const QSignalBlocker block(CB_Template);
    // The combo moves off the deleted template's entry before the list is rebuilt.
    CB_Template->setCurrentIndex(0);
  }
  // How many went is not shown: a shortcut left behind names a template that is gone,
  // which the tool says when it is started from it.
  (void)PellSysUtils::DeleteShortcuts(SpecialFolders::programPath(), shortcutName);
  // The working copy's name is cleared, so it no longer matches any stored template.
  editTemplate_->Name.clear();
  FillTemplates(nextName);
}

// Example: window title Tool and template Daily give "Tool - Daily". deleteTemplate finds the
// template's shortcuts by this name.
QString TFM_Osprey::ShortcutName(const QString& templateName) const {
  return QStringLiteral("%1 - %2").arg(windowTitle(), templateName);
}

void TFM_Osprey::createShortcut() {
  TOspreyTemplate* stored = ActualTemplate();
  if (!stored) return;
  PellSysUtils::TShortcutKinds places = 0;
  bool autoExecute = false;
  // The places and the auto-execute choice come from the shortcut dialog, and a cancelled dialog
  // creates nothing.
  if (!ShowShortCutsForm_Execute(places, autoExecute)) return;
  // Example: Daily with auto-execute gives /TEMPLATE="Daily" /EXECUTE.
  const QString arguments = QStringLiteral("%1=\"%2\"%3")
                                .arg(QStringLiteral("/TEMPLATE"), stored->Name,
                                     autoExecute ? QStringLiteral(" /EXECUTE") : QString());
  const int saved =
      PellSysUtils::CreateShortcuts(SpecialFolders::programPath(), places, arguments, ShortcutName(stored->Name), QString());
  // Shows one info box for each shortcut created.
  for (int i = 0; i < saved; ++i) ShowMessageInfo(PellSysUtils::ShortcutCreatedText, this);
}

// Save is enabled only when the copy differs from the stored template. Run is enabled when the
// template gives no EmptyReason, and the hint shows that reason otherwise.
void TFM_Osprey::InitButtons() {
  TOspreyTemplate* stored = ActualTemplate();
  AC_SaveNewTemplate->setEnabled(true);
  AC_SaveTemplate->setEnabled(stored && editTemplate_ && !editTemplate_->IsEqual(*stored));
  AC_RenameTemplate->setEnabled(stored);
  AC_DelTemplate->setEnabled(stored);
  AC_ShortCut->setEnabled(stored);
  CB_Template->setEnabled(true);
  const QString blocked = editTemplate_ ? editTemplate_->EmptyReason() : QString();
  AC_Run->setEnabled(editTemplate_ && blocked.isEmpty());
  LB_RunHint->setText(blocked);
  // The button follows AC_Run only while it carries it; during a run it carries Stop instead.
  if (BT_Run->property("action").value<QAction*>() == AC_Run) BT_Run->setEnabled(AC_Run->isEnabled());
}

// InitButtons enables the combo again but not the panel.
void TFM_Osprey::DisableTemplate() {
  for (QAction* a : {AC_SaveNewTemplate, AC_SaveTemplate, AC_DelTemplate, AC_RenameTemplate, AC_ShortCut})
    a->setEnabled(false);
  CB_Template->setEnabled(false);
  PN_Template->setEnabled(false);
}

// The first reason stays, so a later one does not replace the hint. InitButtons resets both.
void TFM_Osprey::BlockRun(const QString& reason) {
  AC_Run->setEnabled(false);
  if (LB_RunHint->text().isEmpty()) LB_RunHint->setText(reason);
}

// The carried action is kept in the "action" property, which InitButtons reads. The old click and
// enabled links are removed first, so only the new action is triggered and followed.
void TFM_Osprey::SetRunButton(QAction* action) {
  BT_Run->disconnect();
  QObject::disconnect(runButtonFollows_);
  BT_Run->setProperty("action", QVariant::fromValue(action));
  BT_Run->setText(action->text());
  BT_Run->setIcon(action->icon());
  BT_Run->setEnabled(action->isEnabled());
  connect(BT_Run, &QPushButton::clicked, action, &QAction::trigger);
  // The button is the action's: whoever enables or disables the action later (a
  // tool's own rules after the framework's) changes the button too.
  runButtonFollows_ = connect(action, &QAction::enabledChanged, BT_Run, &QPushButton::setEnabled);
}

// --- Settings pages -----------------------------------------------------------------------

void TFM_Osprey::LoadParametersFromManager() {
  if (!manager_) return;
  setComboText(CB_Email, manager_->Email);
  setComboText(CB_EmailFrom, manager_->EmailFrom);
  setComboText(CB_EmailHost, manager_->SMTPHost);
  setComboText(CB_EmailPort, manager_->SMTPPort);
  PellControlUtils::CheckBox_SetChecked(CX_EmailTLS, manager_->SMTPTLS);
  PlainLoginHint::Refresh(TS_Email);
  setComboText(CB_EmailCharset, manager_->Charset);
  setComboText(CB_EmailPrefix, manager_->SubjectPrefix);
  ComboBox_SetNumber(CB_MinimizeOnExecute, manager_->MinimizeOnExecute);
  PellControlUtils::CheckBox_SetChecked(CX_MinimizeTray, manager_->MinimizeTray);
  ED_LogFileName->SetTextWithoutChange(manager_->LogFileName);
  ED_LogMaxDay->SetTextWithoutChange(QString::number(manager_->LogMaxDay));
  // Set last. From here on the change handlers and SaveParametersToManager take effect, so
  // controls that are still empty never overwrite the manager's settings.
  parametersLoaded_ = true;
}

void TFM_Osprey::SaveParametersToManager() {
  if (!manager_ || !parametersLoaded_) return;
  manager_->Email = CB_Email->currentText();
  manager_->EmailFrom = CB_EmailFrom->currentText();
  manager_->SMTPHost = CB_EmailHost->currentText();
  manager_->SMTPPort = CB_EmailPort->currentText();
  manager_->SMTPTLS = CX_EmailTLS->isChecked();
  manager_->Charset = CB_EmailCharset->currentText();
  manager_->SubjectPrefix = CB_EmailPrefix->currentText();
  // Without a choice, the tray value msMinimizeTray is stored.
  manager_->MinimizeOnExecute = quint8(ComboBox_ActualNumber(CB_MinimizeOnExecute, msMinimizeTray));
  manager_->MinimizeTray = CX_MinimizeTray->isChecked();
  // toInt gives 0 for empty or non-numeric text, which means no check.
  manager_->LogMaxDay = ED_LogMaxDay->text().toInt();
}

// Also sets which mail fields are enabled for the modes, through InitActualTabSheet.
void TFM_Osprey::LoadParametersFromTemplate() {
  if (!editTemplate_) return;
  const TPellSendMailObject& mail = editTemplate_->MailSettings();
  ComboBox_SetNumber(CB_EmailModeLog, mail.EmailModeLog);
  setComboText(CB_EmailLog, mail.EmailLog);
  ED_EmailSubjectLog->SetTextWithoutChange(mail.EmailSubjectLog);
  ComboBox_SetNumber(CB_EmailTypeLog, mail.EmailTypeLog);
  ComboBox_SetNumber(CB_EmailModeSMS, mail.EmailModeSMS);
  setComboText(CB_EmailSMS, mail.EmailSMS);
  ED_EmailSubjectSMS->SetTextWithoutChange(mail.EmailSubjectSMS);
  ComboBox_SetNumber(CB_EmailTypeSMS, mail.EmailTypeSMS);
  InitActualTabSheet();
}

void TFM_Osprey::SaveParametersToTemplate() {
  if (!editTemplate_) return;
  TPellSendMailObject& mail = editTemplate_->MailSettings();
  // An empty choice is stored as -1 (its byte), which reads back as the default kind.
  const auto mode = [](QComboBox* cb) { return TEmailSendCondition(quint8(ComboBox_ActualNumber(cb, -1))); };
  const auto type = [](QComboBox* cb) { return TEmailTypeLog(quint8(ComboBox_ActualNumber(cb, -1))); };
  mail.EmailModeLog = mode(CB_EmailModeLog);
  mail.EmailLog = CB_EmailLog->currentText();
  mail.EmailSubjectLog = ED_EmailSubjectLog->text();
  mail.EmailTypeLog = type(CB_EmailTypeLog);
  mail.EmailModeSMS = mode(CB_EmailModeSMS);
  mail.EmailSMS = CB_EmailSMS->currentText();
  mail.EmailSubjectSMS = ED_EmailSubjectSMS->text();
  mail.EmailTypeSMS = type(CB_EmailTypeSMS);
}

void TFM_Osprey::emailModeChanged(bool sms) {
  if (!editTemplate_ || !manager_) return;
  SaveParametersToTemplate();
  // The edits go into the copy first. When FillMailDefaults filled in defaults for the mode just
  // chosen, the controls are loaded back from the copy.
  if (editTemplate_->FillMailDefaults(sms)) LoadParametersFromTemplate();
  InitActualTabSheet();
  InitButtons();
}

void TFM_Osprey::OnControlTemplateChange() {
  // Ignored until the first load, so filling the controls is not taken as an edit.
  if (!parametersLoaded_) return;
  SaveParametersToTemplate();
  InitButtons();
}

void TFM_Osprey::OnControlManagerChange() {
  if (!parametersLoaded_) return;
  SaveParametersToManager();
  InitButtons();
}

// Only the settings page changes: the mail-server fields are always enabled. The log and SMS
// fields, including the tool's extra log fields, are enabled only when their mode value is above
// 0.
void TFM_Osprey::InitTabSheet(QWidget* page, int) {
  if (page == TS_Settings) {
    for (QWidget* w : std::initializer_list<QWidget*>{CB_Email, CB_EmailFrom, CB_EmailHost, CB_EmailPort, CX_EmailTLS,
                                                      CB_EmailCharset, CB_EmailPrefix})
      w->setEnabled(true);
    const bool log = ComboBox_ActualNumber(CB_EmailModeLog, 0) > 0;
    const bool sms = ComboBox_ActualNumber(CB_EmailModeSMS, 0) > 0;
    for (QWidget* w : std::initializer_list<QWidget*>{CB_EmailLog, ED_EmailSubjectLog, CB_EmailTypeLog}) w->setEnabled(log);
    for (QWidget* w : logMailFields_) w->setEnabled(log);
    for (QWidget* w : std::initializer_list<QWidget*>{CB_EmailSMS, ED_EmailSubjectSMS, CB_EmailTypeSMS}) w->setEnabled(sms);
  }
  TS_Operation->setEnabled(true);
}

QWidget* TFM_Osprey::currentPage() const { return PC_Main->currentWidget(); }

void TFM_Osprey::InitActualTabSheet() { InitTabSheet(currentPage(), 0); }

void TFM_Osprey::selectToolbarAction(QAction* pressed) {
  for (QAction* a : {AC_Operation, AC_Finish, AC_Log, AC_Settings}) a->setChecked(a == pressed);
}

// Leaving the settings page stores its values in the manager.
void TFM_Osprey::SetActivePage(QWidget* page) {
  if (currentPage() == TS_Settings && page != TS_Settings) SaveParametersToManager();
  PC_Main->setCurrentWidget(page);
  // Both log pages mark AC_Log.
  selectToolbarAction(page == TS_Operation  ? AC_Operation
                      : page == TS_Finish   ? AC_Finish
                      : page == TS_Settings ? AC_Settings
                                            : AC_Log);
  InitActualTabSheet();
  InitButtons();
  // The log pages are read anew on each visit.
  if (page == TS_LogCSV) loadCsvPage();
  if (page == TS_LogXML) loadXmlPage();
}

// An empty or unreadable file leaves the grid empty. A read error is reported, and the rows read
// so far stay.
void TFM_Osprey::loadCsvPage() {
  const QString file = manager_ ? manager_->LogFileName : QString();
  ED_LogFileNameCSV->setText(file);
  GR_LogCSV->clear();
  GR_LogCSV->setRowCount(0);
  TOspreyLog log;
  try {
    if (file.isEmpty() || !log.OpenRead(file)) return;
    // The columns come from the log's header, so values beyond it are dropped.
    GR_LogCSV->setColumnCount(int(log.Header.size()));
    GR_LogCSV->setHorizontalHeaderLabels(log.Header);
    while (!log.GetEof()) {
      log.ReadData();
      const int row = GR_LogCSV->rowCount();
      GR_LogCSV->insertRow(row);
      for (int c = 0; c < log.Values.size() && c < GR_LogCSV->columnCount(); ++c)
        GR_LogCSV->setItem(row, c, new QTableWidgetItem(log.Values.at(c)));
    }
  } catch (const EPellException& e) {
    UserErrorMessage(e.Message);
  }
  GR_LogCSV->resizeColumnsToContents();
  GR_LogCSV->scrollToBottom();
}

void TFM_Osprey::loadXmlPage() {
  if (!manager_) return;
  const QString csv = manager_->LogFileName;
  const QFileInfo info(csv);
  // The XML sits beside the CSV with the .xml extension: H/X.csv gives H/X.xml. It is converted
  // anew for the selected template's name, and a conversion error is shown in place of the page.
  const QString xml = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".xml");
  ED_LogFileNameXML->setText(xml);
  TOspreyTemplate* actual = ActualTemplate();
  try {
    ConvertCsvToXml(csv, xml, actual ? actual->Name : QString());
  } catch (const EPellException& e) {
    WB_LogXML->setPlainText(e.Message);
    return;
  }
  QFile f(xml);
  // The file is read as CP1250 and shown as HTML. A file that cannot be opened gives an empty
  // page.
  WB_LogXML->setHtml(f.open(QIODevice::ReadOnly) ? XmlLogToHtml(Cp1250::decode(f.readAll())) : QString());
}

// Does nothing after a failed start, so settings that could not be read are not saved over. It
// repeats while the user chooses Retry.
bool TFM_Osprey::SaveMainToIni(TSaveFailure onFailure) {
  if (startEnded_ || !manager_) return true;
  for (;;) {
    // file names the one that failed, either the main ini or the history file.
    QString file = manager_->IniFileName;
    QString error;
    try {
      manager_->SaveToIni();
      file = historyFileName_;
      TIniFile history(historyFileName_);
      SaveHistory(history);
      // The combos are loaded back from the file just written, so they show the lists as stored.
      LoadHistory(history);
      return true;
    } catch (const EPellException& e) {
      error = e.Message;
    }
    // The reason alone may not say which file it was.
    QString text = LightTexts::rErrSettingsNotSaved.arg(file);
    if (!error.isEmpty()) text += QLatin1Char('\n') + error;
    // A start is unattended in execute mode or without a display. Its failure goes to stderr, and
    // the same text is reported only once.
    const bool unattended = manager_->ExecuteMode || NoDisplay();
    // An unattended run saves at its start and at its end: one failure, one report.
    if (unattended && text == reportedSaveFailure_) return false;
    reportedSaveFailure_ = text;
    if (editTemplate_) {
      try {
        editTemplate_->WriteLog(text);
      } catch (const EPellException&) {
        // The box or standard error below still says it.
      }
    }
    if (unattended) {
      std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
      return false;
    }
    // Tell shows the error once. AskToRetry offers Retry and tries again when it is chosen.
    if (onFailure == TSaveFailure::Tell) {
      ShowMessageError(text, this);
      return false;
    }
    if (ShowMessageConfirm(text + LightTexts::rQuerySettingsRetry, MB_RETRYCANCEL, false, this) != IDRETRY)
      return false;
  }
}

// The three e-mail address combos share the Email list.
void TFM_Osprey::LoadHistory(TIniFile& ini) {
  CB_Email->LoadHistory(ini, QStringLiteral("Email"));
  CB_EmailLog->LoadHistory(ini, QStringLiteral("Email"));
  CB_EmailSMS->LoadHistory(ini, QStringLiteral("Email"));
  CB_EmailFrom->LoadHistory(ini, QStringLiteral("EmailFrom"));
  CB_EmailHost->LoadHistory(ini, QStringLiteral("SMTPHost"));
  CB_EmailPort->LoadHistory(ini, QStringLiteral("SMTPPort"));
  CB_EmailCharset->LoadHistory(ini, QStringLiteral("Charset"));
  CB_EmailPrefix->LoadHistory(ini, QStringLiteral("SubjectPrefix"));
}

void TFM_Osprey::SaveHistory(TIniFile& ini) {
  CB_Email->SaveHistory(ini, QStringLiteral("Email"));
  CB_EmailLog->SaveHistory(ini, QStringLiteral("Email"));
  CB_EmailSMS->SaveHistory(ini, QStringLiteral("Email"));
  CB_EmailFrom->SaveHistory(ini, QStringLiteral("EmailFrom"));
  CB_EmailHost->SaveHistory(ini, QStringLiteral("SMTPHost"));
  CB_EmailPort->SaveHistory(ini, QStringLiteral("SMTPPort"));
  CB_EmailCharset->SaveHistory(ini, QStringLiteral("Charset"));
  CB_EmailPrefix->SaveHistory(ini, QStringLiteral("SubjectPrefix"));
}

// --- Program start ------------------------------------------------------------------------

namespace {

// --version and --help answer before anything else; --help builds a form only to list its
// switches. After that come the settings home, the single-instance check, Initialize and the
// form's loop.
int ospreyToolRun(int argc, char** argv, const QString& programName,
                  const std::function<std::unique_ptr<TFM_Osprey>()>& create) {
  TPellApplication application(argc, argv);
  QApplication::setApplicationName(programName);
  const QStringList parameters = CommandLine::processArguments();
  if (parameters.contains(QStringLiteral("--version"))) {
    std::printf("%s %s\n", programName.toLocal8Bit().constData(), PellSysUtils::ProgramVersion().toLocal8Bit().constData());
    return 0;
  }
  if (parameters.contains(QStringLiteral("--help"))) {
    const std::unique_ptr<TFM_Osprey> form = create();
    const QString text = OspreyHelpText(programName, form->windowTitle(), form->ToolSwitches(), form->IgnoredSwitches());
    std::printf("%s", text.toLocal8Bit().constData());
    return 0;
  }
  // 9 is the value of trError.
  if (!SettingsHomeUsable()) return 9;  // the run's failure, as the planner keeps it
  const QString windowClass = QStringLiteral("TFM_") + programName;
  // If another instance is running, this start ends. The reason goes to stderr and, for a planner
  // task, to the planner's log, and the exit code is kExitOtherInstance.
  if (!CheckInstance(QStringLiteral("Pellane") + programName, windowClass)) {
    const QString reason = QStringLiteral("Program %1 již běží; toto spuštění končí.").arg(programName);
    std::fprintf(stderr, "%s\n", reason.toLocal8Bit().constData());
    // A run of the planner's ends here too: its log says why.
    ReportEndBeforeRun(ParseOspreyParameters(parameters).TaskNum, reason);
    return kExitOtherInstance;
  }
  std::unique_ptr<TFM_Osprey> form = create();
  TFM_Osprey* window = form.get();
  // Registers the window under its class, with a callback that brings it to the front.
  InstanceWindowCreated(windowClass, [window] { ForceForegroundWindow(window); });
  form->Initialize(parameters);
  // The machine registry holds the profiles' aliases and the package password: a file
  // that cannot be read looks like an empty one, so say which file and why.
  if (const QString unreadable = TRegistry::RootReadError(TRegRoot::HKEY_LOCAL_MACHINE); !unreadable.isEmpty())
    form->UserErrorMessage(unreadable);
  // An interactive or plan start with no display would wait for ever.
  if (NoDisplay() && !(form->Manager() && form->Manager()->ExecuteMode)) form->FailStart(form->NoDisplayText(), trError);
  // A silent start is never shown. Its close still goes through closeEvent, and no loop is needed.
  if (form->SilentMode())
    form->close();
  else
    form->ShowModal();
  // The exit code is read before the form is destroyed.
  const int status = form->ExitCode();
  form.reset();
  return status;
}

}  // namespace

// trError (9) is the exit code given when a failure escapes the run.
int OspreyToolMain(int argc, char** argv, const QString& programName,
                   const std::function<std::unique_ptr<TFM_Osprey>()>& create) {
  // A failure nobody caught is the run's failure, as the planner keeps it.
  return ProgramGuard::RunGuarded(programName, trError, [&] { return ospreyToolRun(argc, argv, programName, create); });
}

// --- Profile lists of the database tools --------------------------------------------------

QString TFM_Osprey::GetFullProfilDescription(const TPellBaseProfil& profil) {
  // Example: Main with number 3 and path /d gives "Main (3) /d"; with number 0 it gives "Main /d".
  return QStringLiteral("%1%2 %3")
      .arg(profil.Name, profil.ProfilNum > 0 ? QStringLiteral(" (%1)").arg(profil.ProfilNum) : QString(),
           profil.ProfilPath);
}

// The list takes the delegate as its child, and profilOf tells the delegate each item's profile.
void TFM_Osprey::SetProfilDelegate(QListWidget* list, TProfilOfItem profilOf) {
  list->setItemDelegate(new TProfilListDelegate(list, std::move(profilOf)));
}
