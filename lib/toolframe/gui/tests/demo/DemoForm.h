// A small tool on TFM_Osprey, used by the tests and the screenshot script only.
//
// Its template counts Steps steps, waiting DelayMs between them, writes one log
// line per step and ends with Result (0 success, 9 failure). The operation page
// shows the two numbers. Everything lives on the GUI thread; the window owns the
// manager and the edited template.
#pragma once

#include <QSpinBox>

#include "OspreyClasses.h"
#include "OspreyForm.h"

class TDemoTemplate : public TOspreyTemplate {
 public:
  explicit TDemoTemplate(TOspreyManager& manager) : TOspreyTemplate(manager) {}
  void Assign(const TPellBaseTemplate& source) override;
  void LoadFromIni(TIniFile& ini) override;
  void SaveToIni(TIniFile& ini) override;
  bool IsEqual(const TOspreyTemplate& other) const override;
  bool IsEmpty() const override { return Steps <= 0; }
  QString GetNewTemplateName() const override { return QStringLiteral("Nová ukázka"); }
  void Execute(int& result) override;

  int Steps = 3;
  int DelayMs = 0;
  int Result = 0;
};

class TDemoTemplateList : public TOspreyTemplateList {
 public:
  explicit TDemoTemplateList(TOspreyManager& manager) : TOspreyTemplateList(manager) {}
  std::unique_ptr<TPellBaseTemplate> CreateTemplate() const override;
};

class TDemoManager : public TOspreyManager {
 public:
  std::unique_ptr<TOspreyTemplateList> CreateTemplates() override;
};

class TFM_Demo : public TFM_Osprey {
  Q_OBJECT
 public:
  explicit TFM_Demo(QWidget* parent = nullptr);

  QSpinBox* ED_Steps;
  QSpinBox* ED_DelayMs;

 protected:
  void DoCreateMainObjects() override;
  void LoadParametersFromTemplate() override;
  void SaveParametersToTemplate() override;
};
