// TFM_Restore: the window of the restore program. The administrator picks a
// backup from the journal tree (or an archive file from disk), the tables and
// the target profile (an existing one or a new one by name), and runs it. The
// template panel is hidden: a restore is never stored nor run unattended
// (/EXECUTE is ignored). Owned by the program's main routine; GUI thread only.
#pragma once

#include "OspreyForm.h"
#include "RestoreClasses.h"

class QLabel;
class QPlainTextEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class TFM_Restore : public TFM_Osprey {
  Q_OBJECT
 public:
  explicit TFM_Restore(QWidget* parent = nullptr);

  TRestoreManager* RestoreManager() const { return static_cast<TRestoreManager*>(Manager()); }
  TRestoreTemplate* RestoreTemplate() const { return static_cast<TRestoreTemplate*>(EditTemplate()); }
  QList<TOspreySwitch> ToolSwitches() const override;
  // A restore is never stored nor run unattended: the planner's switches do nothing.
  QStringList IgnoredSwitches() const override;
  QString NoDisplayText() const override;

  // The journal tree anew; the "Nalistovat zálohu" node selected.
  void FillJournal();
  // Fills the date, the table list and Tables from the template's archive.
  void ExamineArchive();

  QTreeWidget* TV_BackupList;
  QTreeWidgetItem *TN_Browse = nullptr, *TN_Profiles = nullptr;
  QLabel *LB_BackupDateTime, *LB_BackupProfilName;
  TPlEdit* ED_ArchivFileName;
  QToolButton* SB_ArchivFileName;
  TPlCheckListBox* LB_Tables;
  TPlComboBox* CB_DestProfil;
  TPlEdit* ED_DestProfil;
  QPlainTextEdit* ME_PasswordsDef;
  TPlEdit *ED_ArchivPathDef, *ED_ServerProtocol, *ED_ServerName;
  TPlCheckBox* CX_SelectTables;
  QAction *AC_SelectAllTables, *AC_UnSelectAllTables;
  QWidget* TS_RestoreSettings;

 protected:
  void DoCreateMainObjects() override;
  void DoReadExeParameters(const QStringList& parameters) override;
  void FormCreate() override;
  void InitButtons() override;
  void LoadParametersFromManager() override;
  void SaveParametersToManager() override;
  void DoAfterExecute() override;

 private:
  void buildBackupTree();
  void buildRestoreSheet(QWidget* sheet);
  void buildSettingsSheet();
  void buildSpecialSettings();
  void connectControls();
  void nodeSelected(QTreeWidgetItem* node);
  void fillDestProfiles();
  void destChanged();
  void checkAllTables(bool checked);
  void browseArchive();

  QString fileParam_;
  bool loading_ = false;
};
