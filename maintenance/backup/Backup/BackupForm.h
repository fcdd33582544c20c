// TFM_Backup: the window of the backup program. The administrator picks a
// profile, its tables, the archive folder, name, numbering and password; the
// journal page lists the archives made so far (per profile, newest first; a file
// that is gone is struck through) and starts Restore for the chosen one. The
// window keeps the edited template in step with its controls; the run itself is
// the template's. Owned by the program's main routine; GUI thread only.
#pragma once

#include "BackupClasses.h"
#include "OspreyForm.h"

class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class TFM_Backup : public TFM_Osprey {
  Q_OBJECT
 public:
  explicit TFM_Backup(QWidget* parent = nullptr);

  TBackupManager* BackupManager() const { return static_cast<TBackupManager*>(Manager()); }
  TBackupTemplate* BackupTemplate() const { return static_cast<TBackupTemplate*>(EditTemplate()); }

  // Selecting a profile by hand, as a click does.
  void SelectProfile(int row);
  // The journal tree anew from BackupList.ini.
  void FillJournal();
  // The archive of the journal node chosen in the tree; empty for none.
  QString SelectedArchive() const;

  TPlListBox* LB_Profiles;
  TPlCheckListBox* LB_Tables;
  QTabWidget* PC_Backup;
  QWidget *TS_Tables, *TS_Special, *TS_BackupList, *TS_BackupSettings;
  TPlEdit *ED_Password, *ED_ArchivPath, *ED_ArchivName;
  TPlComboBox* CB_ArchivSuffix;
  QPushButton *BT_Default, *BT_Restore;
  QTreeWidget* TV_BackupList;
  TPlEdit *ED_ArchivPathDef, *ED_PasswordDef, *ED_ServerProtocol, *ED_ServerName;
  TPlCheckBox *CX_ShowSystemProfiles, *CX_SelectTables;
  QToolButton *SB_ArchivPath, *SB_ArchivPathDef;
  QAction *AC_SelectAllTables, *AC_UnSelectAllTables;

 protected:
  void DoCreateMainObjects() override;
  void FormCreate() override;
  void DoChangeTemplate(TOspreyTemplate* tmpl) override;
  void InitButtons() override;
  void LoadParametersFromManager() override;
  void SaveParametersToManager() override;
  void LoadParametersFromTemplate() override;
  void SaveParametersToTemplate() override;
  void DoAfterExecute() override;

 private:
  void buildProfileList();
  void buildTablesSheet();
  void buildArchiveSheet();
  void buildJournalSheet();
  void buildSettingsSheet();
  void buildSpecialSettings();
  void connectControls();
  void fillProfiles();
  // The selected profile's tables; with CheckAll every one of them is chosen.
  void loadProfile(bool checkAll);
  void setDefaults();
  void checkAllTables(bool checked);
  void startRestore();
  void browse(TPlEdit* edit, bool manager);

  bool serverOpen_ = false;
  bool loading_ = false;
};
