/*
 * Fills in the demo tool. The template copies, loads, saves and compares three integers kept in an
 * INI section named after the template, and its Execute counts steps while reporting progress, log
 * and monitor lines. The list and the manager are factories, so every template they create is a
 * demo template bound to the manager. The window adds two spin boxes to the operation page and
 * moves their values to and from the edited template. It also reports each change of these values
 * to OnControlTemplateChange.
 */
#include "DemoForm.h"

#include <QFormLayout>
#include <QThread>

#include "IniFile.h"

// The base part is always copied; the three numbers are copied only from another demo template and
// otherwise keep their values.
void TDemoTemplate::Assign(const TPellBaseTemplate& source) {
  TOspreyTemplate::Assign(source);
  if (auto* demo = dynamic_cast<const TDemoTemplate*>(&source)) {
    Steps = demo->Steps;
    DelayMs = demo->DelayMs;
    Result = demo->Result;
  }
}

// A missing key gives the defaults 3, 0 and 0.
void TDemoTemplate::LoadFromIni(TIniFile& ini) {
  TOspreyTemplate::LoadFromIni(ini);
  Steps = ini.ReadInteger(Name, QStringLiteral("Steps"), 3);
  DelayMs = ini.ReadInteger(Name, QStringLiteral("DelayMs"), 0);
  Result = ini.ReadInteger(Name, QStringLiteral("Result"), 0);
}

void TDemoTemplate::SaveToIni(TIniFile& ini) {
  TOspreyTemplate::SaveToIni(ini);
  ini.WriteInteger(Name, QStringLiteral("Steps"), Steps);
  ini.WriteInteger(Name, QStringLiteral("DelayMs"), DelayMs);
  ini.WriteInteger(Name, QStringLiteral("Result"), Result);
}

// Gives false for any template that is not a demo template, because demo is then null.
bool TDemoTemplate::IsEqual(const TOspreyTemplate& other) const {
  auto* demo = dynamic_cast<const TDemoTemplate*>(&other);
  return TOspreyTemplate::IsEqual(other) && demo && demo->Steps == Steps && demo->DelayMs == DelayMs &&
         demo->Result == Result;
}

// The loop stops after Steps steps or once Aborted is set; Steps of 0 or less runs no step. Result
// is handed back even after an abort. For example, Steps=2 reports progress 1/2 and 2/2 and logs
// Krok 1 z 2 and Krok 2 z 2.
void TDemoTemplate::Execute(int& result) {
  TOspreyTemplate::Execute(result);
  for (int step = 1; step <= Steps && !Manager().Aborted; ++step) {
    Manager().DoProgress(QString(), Steps, step);
    Manager().DoSmallProgress(QStringLiteral("Krok %1").arg(step), Steps, step);
    WriteLog(QStringLiteral("Krok %1 z %2").arg(step).arg(Steps));
    Manager().DoMonitor(QStringLiteral("Krok %1 z %2").arg(step).arg(Steps));
    // Waits in 10 ms slices so that GoOn can end a wait early; DelayMs=25 sleeps three times, 30
    // ms in all.
    for (int waited = 0; waited < DelayMs && Manager().GoOn(); waited += 10) QThread::msleep(10);
  }
  result = Result;
}

std::unique_ptr<TPellBaseTemplate> TDemoTemplateList::CreateTemplate() const {
  return std::make_unique<TDemoTemplate>(OspreyManager());
}

std::unique_ptr<TOspreyTemplateList> TDemoManager::CreateTemplates() { return std::make_unique<TDemoTemplateList>(*this); }

TFM_Demo::TFM_Demo(QWidget* parent) : TFM_Osprey(parent) {
  setObjectName(QStringLiteral("FM_Demo"));
  setWindowTitle(QStringLiteral("Ukázkový nástroj"));
  auto* form = new QFormLayout(TS_Operation);
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  ED_Steps = new QSpinBox(TS_Operation);
  ED_Steps->setObjectName(QStringLiteral("ED_Steps"));
  ED_Steps->setRange(0, 100000);
  ED_DelayMs = new QSpinBox(TS_Operation);
  ED_DelayMs->setObjectName(QStringLiteral("ED_DelayMs"));
  ED_DelayMs->setRange(0, 60000);
  ED_DelayMs->setSuffix(QStringLiteral(" ms"));
  ED_Steps->setMinimumWidth(120);
  ED_DelayMs->setMinimumWidth(120);
  form->addRow(QStringLiteral("Počet kroků:"), ED_Steps);
  form->addRow(QStringLiteral("Čekání po kroku:"), ED_DelayMs);
  connect(ED_Steps, &QSpinBox::valueChanged, this, &TFM_Demo::OnControlTemplateChange);
  connect(ED_DelayMs, &QSpinBox::valueChanged, this, &TFM_Demo::OnControlTemplateChange);
}

// The edited template is bound to the new manager before both are handed over.
void TFM_Demo::DoCreateMainObjects() {
  auto manager = std::make_unique<TDemoManager>();
  auto edited = std::make_unique<TDemoTemplate>(*manager);
  SetMainObjects(std::move(manager), std::move(edited));
}

// The static_cast depends on DoCreateMainObjects having made a demo template. The signal blockers
// keep loading the values from counting as a user change.
void TFM_Demo::LoadParametersFromTemplate() {
  TFM_Osprey::LoadParametersFromTemplate();
  auto* t = static_cast<TDemoTemplate*>(EditTemplate());
  const QSignalBlocker b1(ED_Steps), b2(ED_DelayMs);
  ED_Steps->setValue(t->Steps);
  ED_DelayMs->setValue(t->DelayMs);
}

// The reverse of loading: the spin box values go back into the edited template.
void TFM_Demo::SaveParametersToTemplate() {
  TFM_Osprey::SaveParametersToTemplate();
  auto* t = static_cast<TDemoTemplate*>(EditTemplate());
  t->Steps = ED_Steps->value();
  t->DelayMs = ED_DelayMs->value();
}
