// TFM_PlanSettings: the planner's global settings ([MAIN] of Planner.ini) on four
// pages, and installing or removing the planner service. The dialog's controls hold
// the edited copy; "O&K" writes them into the manager (the window then saves
// [MAIN]). The service program ("Lapwing" beside the planner) is run with
// "/install" or "/uninstall" as root, through pkexec unless the planner already runs
// as root; RunService is the seam tests replace. Mail combos keep their history in
// ServHistory.ini under the key's name. GUI thread.
#pragma once

#include <QDialog>
#include <functional>

#include "PlanProcess.h"

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TPlanManager;
class TPlComboBox;

class TFM_PlanSettings : public QDialog {
  Q_OBJECT
 public:
  TFM_PlanSettings(TPlanManager& manager, const QString& historyFile, QWidget* parent = nullptr);

  void accept() override;
  // Runs the service program with "/install" or "/uninstall"; false (with the error
  // shown) when it could not run or failed.
  bool InstallService(bool install);
  void UpdateServiceButtons();

  std::function<TPlanProcessResult(const QString&, const QStringList&, const QString&)> RunService = RunElevatedAndWait;

  QTabWidget* PC_Settings;
  QWidget *TS_Server, *TS_Email, *TS_Special, *TS_Service;
  QLineEdit* ED_PluginIni;
  QToolButton* SB_PluginIni;
  QSpinBox* SE_LogMaxDay;
  TPlComboBox *CB_Email, *CB_EmailFrom, *CB_SMTPHost, *CB_SMTPPort, *CB_Charset, *CB_SubjectPrefix;
  QSpinBox* SE_CheckInterval;
  QCheckBox* CX_AutoStart;
  TPlComboBox* CB_MinimizeOnStart;
  QCheckBox* CX_MinimizeTray;
  QLineEdit* ED_ServiceFile;
  QToolButton* SB_ServiceFile;
  QPushButton *BT_Install, *BT_Uninstall;
  QDialogButtonBox* BB_Buttons;

 private:
  void buildServerPage();
  void buildEmailPage();
  void buildSpecialPage();
  void buildServicePage();
  void loadPages();
  void connectControls();

  TPlanManager& manager_;
  QString historyFile_;
};
