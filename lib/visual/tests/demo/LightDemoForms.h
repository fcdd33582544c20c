// A small controller and a small wizard on the base forms, for the tests, the
// demonstration program and the screenshots. No program of the system derives
// from the controller form; this one shows and checks how a descendant uses it.
#pragma once

#include "LightController.h"
#include "LightWizard.h"

// Counts its ticks; while monitoring may work (pause window and start delay) each
// tick writes "Kontrola <n>" to the running report; the daily purge covers the text log.
class TDemoControllerTemplate : public TLightControllerTemplate {
 public:
  using TLightControllerTemplate::TLightControllerTemplate;
  void ExOnTimer() override;
  int Ticks = 0;
};

class TDemoControllerManager : public TLightControllerManager {
 public:
  TDemoControllerManager();
  void DoLoadFromIni(TIniFile& ini) override;
  void DoSaveToIni(TIniFile& ini) override;
  void DoTestLog(const QDate& date) override { TestLog_Txt(date); }
};

class TFM_DemoController : public TFM_LightController {
  Q_OBJECT
 public:
  explicit TFM_DemoController(QWidget* parent = nullptr);

 protected:
  void DoCreateMainObjects() override;
};

// Welcome, one page with a name, the finish page; the operation lists the name.
class TFM_DemoWizard : public TFM_LightWizard {
  Q_OBJECT
 public:
  explicit TFM_DemoWizard(QWidget* parent = nullptr);
  QWidget* TS_Name;
  class QLineEdit* ED_Name;
  QString Name;

 protected:
  void GetPrevNextTabSheet(QWidget* page, QWidget*& previous, QWidget*& next) override;
  void DoValidateNaviKey(QWidget* page, bool& prevEnabled, bool& nextEnabled) override;
  void LoadParametersFromObject(QWidget* page) override;
  void SaveParametersToObject(QWidget* page) override;
  void DoLoadHeaderFinishInfo() override;
  bool DoOperation() override;
};
