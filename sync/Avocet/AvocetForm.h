// TFM_Avocet: the window of the direct synchronisation program. The
// administrator chooses a source profile of the server and one of its partner
// sites as destination, the directions, the row selection and the tables of
// each direction; the window keeps the edited template in step with its
// controls and works out both sides' events and intervals whenever a template,
// source, destination or filter is chosen. Owned by the program's main routine;
// GUI thread only.
#pragma once


#include "AvocetClasses.h"
#include "SynPairForm.h"

class QLabel;

class TFM_Avocet : public TSynPairForm {
  Q_OBJECT
 public:
  explicit TFM_Avocet(QWidget* parent = nullptr);

  TAvocetManager* AvocetManager() const { return static_cast<TAvocetManager*>(Manager()); }
  TAvocetTemplate* AvocetTemplate() const { return static_cast<TAvocetTemplate*>(EditTemplate()); }

  TPlListBox *LX_Profiles, *LX_DestProfiles;
  TPlCheckListBox *LX_TablesSource, *LX_TablesDest;
  QLabel *LB_SourceProfil, *LB_DestProfil;
  QLabel *LB_LastExportSource, *LB_LastImportSource, *LB_LastExportDest, *LB_LastImportDest;
  TPlCheckBox *CX_EnabledExport, *CX_EnabledImport;
  TPlCheckBox* CX_SelectTables;
  TPlEdit *ED_ServerProtocol, *ED_ServerName, *ED_MaxEmailLength, *ED_SynEventMaxDay;
  QAction *AC_SelectAllTables, *AC_UnSelectAllTables;

  // The pop-up actions on one list (the list that has the focus when triggered).
  void CheckAllTables(TPlCheckListBox* list, bool checked);

 protected:
  void DoCreateMainObjects() override;
  void DoChangeTemplate(TOspreyTemplate* tmpl) override;
  void InitButtons() override;
  void InitTabSheet(QWidget* page, int number) override;
  void LoadParametersFromManager() override;
  void SaveParametersToManager() override;
  void LoadParametersFromTemplate() override;
  void SaveParametersToTemplate() override;
  void DoAfterExecute() override;

 private:
  void buildBasicSheet();
  void buildTablesSheet();
  void buildRowSelectionSheet();
  void buildSpecialSettings();
  void connectControls();
  void loadSource(TSynBaseProfil* profil) override;
  void loadDest(TSynBaseProfil* site, bool checkAll) override;
  void showDirections();
  void fillTables(bool checkAll);
  void filterChanged();
  void showFilter();
  void tablesChanged(TPlCheckListBox* list);

  QString exportCaption_;
  QString importCaption_;
  bool loading_ = false;
};
