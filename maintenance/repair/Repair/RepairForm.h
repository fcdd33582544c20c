// TFM_Repair: the window of the repair program. The administrator checks the
// profiles to repair, and for the selected profile the tables to rebuild; a
// second sheet switches on the clean-up of unused selections. The window keeps
// the edited template in step with its controls; the work is the template's
// (RepairClasses.h). Owned by the program's main routine; GUI thread only.
#pragma once

#include "OspreyForm.h"
#include "RepairClasses.h"

class QSplitter;

class TFM_Repair : public TFM_Osprey {
  Q_OBJECT
 public:
  explicit TFM_Repair(QWidget* parent = nullptr);

  TRepairManager* RepairManager() const { return static_cast<TRepairManager*>(Manager()); }
  TRepairTemplate* RepairTemplate() const { return static_cast<TRepairTemplate*>(EditTemplate()); }

  // Selecting a profile by hand, as a click does: its tables are shown.
  void SelectProfile(int row);
  // Checking a profile item or all table items, as the user does.
  void CheckProfile(int row, bool checked);
  void CheckAllTables(bool checked);

  QSplitter* SP_Operation;
  TPlCheckListBox *LB_Profiles, *LB_Tables;
  QWidget *TS_Tables, *TS_Others;
  TPlCheckBox *CX_Selections, *CX_ShowSystemProfiles;
  TPlEdit *ED_ServerProtocol, *ED_ServerName;
  QAction *AC_SelectAllTables, *AC_UnSelectAllTables;

 protected:
  void DoCreateMainObjects() override;
  void FormCreate() override;
  void DoChangeTemplate(TOspreyTemplate* tmpl) override;
  void InitButtons() override;
  void InitTabSheet(QWidget* page, int number) override;
  void LoadParametersFromManager() override;
  void SaveParametersToManager() override;
  void LoadParametersFromTemplate() override;
  void SaveParametersToTemplate() override;
  void DoAfterExecute() override;

 private:
  void buildOperationSplitter();
  void buildTablesSheet();
  void buildOthersSheet();
  void buildSpecialSettings();
  void connectControls();
  // Fills LB_Profiles from the manager's profiles and checks those of the template.
  void fillProfiles();
  void checkProfilesFromTemplate();
  void showTables();
  void tablesChanged();
  TPellBaseDBProfil* selectedProfile() const;

  bool serverOpen_ = false;
  bool loading_ = false;
};
