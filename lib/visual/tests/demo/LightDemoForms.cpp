/*
 * Demo forms on the light base classes: a controller and a two-step wizard. The controller's
 * manager owns a template named Demo with a timer. Each tick counts up, writes a monitor line when
 * pause and first monitoring allow it, then writes the test log. The manager extends the base ini
 * load and save with the pause and email sections. The wizard puts a single name page between
 * welcome and finish, keeps the typed name in Name when the page is saved, lists it on the finish
 * page and reports progress 0 to 4 of 4 when run.
 */
#include "LightDemoForms.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "IniFile.h"
#include "PellControlUtilsQt.h"
#include "SpecialFolders.h"

void TDemoControllerTemplate::ExOnTimer() {
  // Ticks counts every tick, including those that write no monitor line.
  ++Ticks;
  if (EnableTime_Pause() && EnableFirstMonitoring()) ControllerManager()->DoMonitor(QStringLiteral("Kontrola %1").arg(Ticks));
  ExOnTimer_TestLog();
}

TDemoControllerManager::TDemoControllerManager() {
  // The template receives the manager by reference, so the manager must outlive it; here the
  // manager owns it.
  Template = std::make_unique<TDemoControllerTemplate>(*this);
  Template->Name = QStringLiteral("Demo");
  Template->InitTimer();
}

void TDemoControllerManager::DoLoadFromIni(TIniFile& ini) {
  TLightControllerManager::DoLoadFromIni(ini);
  LoadFromIni_Pause(ini);
  LoadFromIni_Email(ini);
}

void TDemoControllerManager::DoSaveToIni(TIniFile& ini) {
  TLightControllerManager::DoSaveToIni(ini);
  SaveToIni_Pause(ini);
  SaveToIni_Email(ini);
}

TFM_DemoController::TFM_DemoController(QWidget* parent) : TFM_LightController(parent) {
  setWindowTitle(QStringLiteral("Kontrolor"));
  auto* layout = new QVBoxLayout(TS_Operation);
  layout->addWidget(new QLabel(QStringLiteral("Každou sekundu zapíše řádek do průběžného výpisu."), TS_Operation));
  layout->addStretch(1);
}

// The form's base calls this hook to create its manager, and the controller uses the demo manager.
void TFM_DemoController::DoCreateMainObjects() { manager_ = std::make_unique<TDemoControllerManager>(); }

TFM_DemoWizard::TFM_DemoWizard(QWidget* parent) : TFM_LightWizard(parent) {
  setWindowTitle(QStringLiteral("Průvodce"));
  LB_TSWelcome->setText(QStringLiteral("Průvodce"));
  LB_Welcome->setText(QStringLiteral("Průvodce založí záznam se zadaným jménem."));
  SetPlugFileName(SpecialFolders::programPath());
  TS_Name = new QWidget;
  TS_Name->setObjectName(QStringLiteral("TS_Name"));
  auto* layout = new QVBoxLayout(TS_Name);
  layout->addWidget(new QLabel(QStringLiteral("Jméno:"), TS_Name));
  ED_Name = new QLineEdit(TS_Name);
  ED_Name->setObjectName(QStringLiteral("ED_Name"));
  layout->addWidget(ED_Name);
  layout->addStretch(1);
  AddPage(TS_Name);
  // textEdited fires only on user input, so the Edit_SetText in LoadParametersFromObject does not
  // report a change.
  connect(ED_Name, &QLineEdit::textEdited, this, &TFM_LightWizard::OnControlManagerChange);
}

void TFM_DemoWizard::GetPrevNextTabSheet(QWidget* page, QWidget*& previous, QWidget*& next) {
  if (page == TS_Welcome) next = TS_Name;
  if (page == TS_Name) {
    previous = TS_Welcome;
    next = TS_Finish;
  }
  if (page == TS_Finish) previous = TS_Name;
}

void TFM_DemoWizard::DoValidateNaviKey(QWidget* page, bool&, bool& nextEnabled) {
  // A name of only spaces counts as empty and keeps Next disabled.
  if (page == TS_Name) nextEnabled = !Name.trimmed().isEmpty();
}

void TFM_DemoWizard::LoadParametersFromObject(QWidget* page) {
  if (page == TS_Name) PellControlUtils::Edit_SetText(ED_Name, Name);
  TFM_LightWizard::LoadParametersFromObject(page);
}

void TFM_DemoWizard::SaveParametersToObject(QWidget* page) {
  if (page == TS_Name) Name = ED_Name->text();
}

void TFM_DemoWizard::DoLoadHeaderFinishInfo() { AddMonitor(QStringLiteral("Jméno: %1").arg(Name)); }

bool TFM_DemoWizard::DoOperation() {
  // Five calls, positions 0 through 4 of a maximum of 4, end with the bar full.
  for (int i = 0; i <= 4; ++i) ShowSmallProgress(QStringLiteral("Zakládání"), 4, i);
  AddMonitor(QStringLiteral("Záznam %1 byl založen.").arg(Name));
  return true;
}
