/*
 * Edits the planner manager's settings on four tabs: the plug-in registry and log age, the mail
 * settings, the check interval and the window at start, and the service program. The constructor
 * builds the pages, fills them from the manager and only then connects the controls. The mail
 * combos take their values and their history while they are built. Nothing reaches the manager
 * until accept copies every control back and, when there is a history file, saves each mail
 * combo's history; Cancel leaves the manager as it was. The install and uninstall buttons act at
 * once, whether or not the dialog ends with OK.
 */
#include "PlanSettingsForm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "IniFile.h"
#include "LightControls.h"
#include "PellControlUtilsQt.h"
#include "PellDialogs.h"
#include "PellSysUtils.h"
#include "PlanFormParts.h"
#include "PlannerClasses.h"

using namespace PlanFormParts;

namespace {

// The mail combos and the [MAIN] keys they edit (also their history sections).
struct TMailField {
  // A pointer to the dialog member that holds the combo, so one table both creates the combos and
  // reads them back in accept.
  TPlComboBox* TFM_PlanSettings::*Combo;
  // A pointer to the manager's string that the combo edits.
  QString TPlanManager::*Value;
  // The key also gives the combo its object name, CB_ followed by the key, which matches the
  // member's name (CB_SMTPHost for "SMTPHost").
  const char* Key;
  // The row's label, read as UTF-8.
  const char* Label;
};
// The order of this table is the order of the rows on the mail tab.
const TMailField kMailFields[] = {
    {&TFM_PlanSettings::CB_Email, &TPlanManager::Email, "Email", "Komu:"},
    {&TFM_PlanSettings::CB_EmailFrom, &TPlanManager::EmailFrom, "EmailFrom", "Od:"},
    {&TFM_PlanSettings::CB_SMTPHost, &TPlanManager::SMTPHost, "SMTPHost", "SMTP server:"},
    {&TFM_PlanSettings::CB_SMTPPort, &TPlanManager::SMTPPort, "SMTPPort", "Port:"},
    {&TFM_PlanSettings::CB_Charset, &TPlanManager::Charset, "Charset", "Charset:"},
    {&TFM_PlanSettings::CB_SubjectPrefix, &TPlanManager::SubjectPrefix, "SubjectPrefix", "Prefix:"},
};

}  // namespace

TFM_PlanSettings::TFM_PlanSettings(TPlanManager& manager, const QString& historyFile, QWidget* parent)
    : QDialog(parent), manager_(manager), historyFile_(historyFile) {
  setObjectName(QStringLiteral("TFM_PlanSettings"));
  setWindowTitle(QStringLiteral("Nastavení plánovače úloh"));
  auto* layout = new QVBoxLayout(this);
  PC_Settings = Named(new QTabWidget(this), "PC_Settings");
  layout->addWidget(PC_Settings);
  buildServerPage();
  buildEmailPage();
  buildSpecialPage();
  buildServicePage();
  BB_Buttons = PellControlUtils::Dialog_OkCancel(this, this, QStringLiteral("O&K"), QStringLiteral("&Storno"));
  layout->addWidget(BB_Buttons);
  // Filling comes before connecting, so setting the service path does not fire textChanged;
  // loadPages updates the buttons itself instead.
  loadPages();
  connectControls();
}

// The plug-in registry and how long the log is kept.
void TFM_PlanSettings::buildServerPage() {
  TS_Server = Named(new QWidget(PC_Settings), "TS_Server");
  auto* server = new QFormLayout(TS_Server);
  server->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  ED_PluginIni = Named(new QLineEdit(TS_Server), "ED_PluginIni");
  SB_PluginIni = PellControlUtils::BrowseButton(TS_Server, "SB_PluginIni", kChooseFileHint);
  SE_LogMaxDay = Named(new QSpinBox(TS_Server), "SE_LogMaxDay");
  // A value of 0 keeps the log without a limit, as the row's text says; the upper bound only caps
  // the field.
  SE_LogMaxDay->setRange(0, 99999);
  // With stretch on, the path field takes the row's width and its browse button stays at its
  // natural size.
  server->addRow(QStringLiteral("Seznam modulů:"), row(TS_Server, {ED_PluginIni, SB_PluginIni}, true));
  server->addRow(QStringLiteral("Uchovávat protokol:"),
                 row(TS_Server, {SE_LogMaxDay, text(QStringLiteral("dnů (0 = bez omezení)"))}));
  PC_Settings->addTab(TS_Server, QStringLiteral("Se&rver a protokol"));
}

// The mail settings, each combo with its history.
void TFM_PlanSettings::buildEmailPage() {
  TS_Email = Named(new QWidget(PC_Settings), "TS_Email");
  auto* email = new QFormLayout(TS_Email);
  email->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  // One history file is opened for all six combos; with no file name the combos get no history,
  // only the manager's value.
  const TIniFile history(historyFile_);
  for (const TMailField& f : kMailFields) {
    auto* cb = new TPlComboBox(TS_Email);
    cb->setObjectName(QStringLiteral("CB_") + QLatin1String(f.Key));
    cb->setEditable(true);
    // With NoInsert, pressing Enter does not add the typed text as an item of the list.
    cb->setInsertPolicy(QComboBox::NoInsert);
    if (!historyFile_.isEmpty()) cb->LoadHistory(history, QLatin1String(f.Key));
    // This is set after the history is loaded, so the edit text ends up as the manager's value
    // whatever loading selected.
    cb->setEditText(manager_.*f.Value);
    // Stores the combo in the dialog member that the table names.
    this->*f.Combo = cb;
    email->addRow(QString::fromUtf8(f.Label), cb);
  }
  PC_Settings->addTab(TS_Email, QStringLiteral("&Odeslat e-mail"));
}

// The check interval and the window at start.
void TFM_PlanSettings::buildSpecialPage() {
  TS_Special = Named(new QWidget(PC_Settings), "TS_Special");
  auto* special = new QFormLayout(TS_Special);
  SE_CheckInterval = Named(new QSpinBox(TS_Special), "SE_CheckInterval");
  // The interval is at least one second; 86400 is one day in seconds.
  SE_CheckInterval->setRange(1, 86400);
  CX_AutoStart = Named(new QCheckBox(QStringLiteral("Po spuštění automaticky odstartovat"), TS_Special), "CX_AutoStart");
  CB_MinimizeOnStart = Named(new TPlComboBox(TS_Special), "CB_MinimizeOnStart");
  // The item values 0 to 2 are what accept stores in MinimizeOnStart.
  CB_MinimizeOnStart->AddItemValue(QStringLiteral("standardně otevřít"), 0);
  CB_MinimizeOnStart->AddItemValue(QStringLiteral("minimalizovat do lišty"), 1);
  CB_MinimizeOnStart->AddItemValue(QStringLiteral("minimalizovat do tray"), 2);
  CX_MinimizeTray = Named(new QCheckBox(QStringLiteral("Minimializovat do tray"), TS_Special), "CX_MinimizeTray");
  special->addRow(QStringLiteral("Kontrolovat úlohy po:"), row(TS_Special, {SE_CheckInterval, text(QStringLiteral("sekund"))}));
  special->addRow(QString(), CX_AutoStart);
  special->addRow(QStringLiteral("Po spuštění:"), CB_MinimizeOnStart);
  special->addRow(QString(), CX_MinimizeTray);
  PC_Settings->addTab(TS_Special, QStringLiteral("Spe&ciál"));
}

// The service program and its install buttons.
void TFM_PlanSettings::buildServicePage() {
  TS_Service = Named(new QWidget(PC_Settings), "TS_Service");
  auto* service = new QFormLayout(TS_Service);
  service->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  ED_ServiceFile = Named(new QLineEdit(TS_Service), "ED_ServiceFile");
  SB_ServiceFile = PellControlUtils::BrowseButton(TS_Service, "SB_ServiceFile", kChooseFileHint);
  BT_Install = Named(new QPushButton(QStringLiteral("&Instalovat servis"), TS_Service), "BT_Install");
  BT_Uninstall = Named(new QPushButton(QStringLiteral("O&dinstalovat servis"), TS_Service), "BT_Uninstall");
  service->addRow(QStringLiteral("Program servisu:"), row(TS_Service, {ED_ServiceFile, SB_ServiceFile}, true));
  service->addRow(QString(), row(TS_Service, {BT_Install, BT_Uninstall}));
  PC_Settings->addTab(TS_Service, QStringLiteral("Se&rvis"));
}

// The pages from the settings (the mail combos took theirs when they were made).
void TFM_PlanSettings::loadPages() {
  showPath(ED_PluginIni, manager_.PluginIni);
  SE_LogMaxDay->setValue(manager_.LogMaxDay);
  SE_CheckInterval->setValue(manager_.CheckInterval);
  CX_AutoStart->setChecked(manager_.AutoStart);
  CB_MinimizeOnStart->SetObjectValue(manager_.MinimizeOnStart);
  CX_MinimizeTray->setChecked(manager_.MinimizeTray);
  // The service path does not come from the settings: the field proposes the file Lapwing in the
  // planner's own folder.
  showPath(ED_ServiceFile, QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Lapwing")));
  UpdateServiceButtons();
}

void TFM_PlanSettings::connectControls() {
  // Each change of the path, typed or browsed, checks it again, so the buttons follow whether the
  // file exists.
  connect(ED_ServiceFile, &QLineEdit::textChanged, this, &TFM_PlanSettings::UpdateServiceButtons);
  connect(BT_Install, &QPushButton::clicked, this, [this] { InstallService(true); });
  connect(BT_Uninstall, &QPushButton::clicked, this, [this] { InstallService(false); });
  connect(SB_PluginIni, &QToolButton::clicked, this, [this] {
    // The current text seeds the file dialog, which opens in that file's folder; the field changes
    // only when the call returns true.
    QString file = ED_PluginIni->text();
    if (PellSysUtils::OpenDialogExecute(file, QStringLiteral("Ini soubory (*.ini)|*.ini"), QStringLiteral("ini"),
                                        QFileInfo(file).absolutePath(), nullptr))
      ED_PluginIni->setText(file);
  });
  connect(SB_ServiceFile, &QToolButton::clicked, this, [this] {
    QString file = ED_ServiceFile->text();
    if (PellSysUtils::OpenDialogExecute(file, QStringLiteral("Všechny soubory (*)|*"), QString(),
                                        QFileInfo(file).absolutePath(), nullptr))
      ED_ServiceFile->setText(file);
  });
}

void TFM_PlanSettings::UpdateServiceButtons() {
  // isFile is false both for a missing path and for a folder, so the buttons stay disabled until
  // the field names an existing file.
  const bool exists = QFileInfo(ED_ServiceFile->text()).isFile();
  BT_Install->setEnabled(exists);
  BT_Uninstall->setEnabled(exists);
}

bool TFM_PlanSettings::InstallService(bool install) {
  const QString program = ED_ServiceFile->text();
  // The service program gets /install or /uninstall as its only argument, with the planner's
  // folder as the working folder.
  const TPlanProcessResult result =
      RunService(program, {install ? QStringLiteral("/install") : QStringLiteral("/uninstall")},
                 QCoreApplication::applicationDirPath());
  // When the program did not start there is no output, so only its path is reported.
  if (!result.Started) {
    ShowMessageError(QStringLiteral("Nebylo možné spustit aplikaci: %1").arg(program), this);
    return false;
  }
  // Success needs a normal end with exit code 0; a killed run or any other code falls through to
  // the error.
  if (result.Finished && result.ExitCode == 0) return true;
  QString text = install ? QStringLiteral("Servis se nepodařilo nainstalovat.")
                         : QStringLiteral("Servis se nepodařilo odinstalovat.");
  // The program's captured output goes on a new line after the message to explain the failure.
  if (!result.Output.isEmpty()) text += QLatin1Char('\n') + result.Output;
  ShowMessageError(text, this);
  return false;
}

void TFM_PlanSettings::accept() {
  // Each field is copied without further checks: the spin box ranges are the only limits, and the
  // plug-in path is taken as typed.
  manager_.PluginIni = ED_PluginIni->text();
  manager_.LogMaxDay = SE_LogMaxDay->value();
  manager_.CheckInterval = SE_CheckInterval->value();
  manager_.AutoStart = CX_AutoStart->isChecked();
  // The combo's selected item value is stored, with 0 given as the default.
  manager_.MinimizeOnStart = CB_MinimizeOnStart->GetObjectValueDef(0);
  manager_.MinimizeTray = CX_MinimizeTray->isChecked();
  // For an editable combo currentText is the edit text, so a typed value that is not in the
  // history is kept.
  for (const TMailField& f : kMailFields) manager_.*f.Value = (this->*f.Combo)->currentText();
  // The history is saved only when there is a history file name, the same condition under which it
  // was loaded.
  if (!historyFile_.isEmpty()) {
    TIniFile history(historyFile_);
    for (const TMailField& f : kMailFields) (this->*f.Combo)->SaveHistory(history, QLatin1String(f.Key));
  }
  // The dialog closes as Accepted only after the manager holds the new values, so they are in
  // place once exec returns.
  QDialog::accept();
}
