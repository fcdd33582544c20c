// TFM_Plover: the window of the import program. It shows the chosen package
// (sender, destination, window, data version and its tables), the action after
// the import and the program's settings, and runs the import template. Owned by
// the program's main routine; GUI thread only.
#pragma once

#include "OspreyForm.h"
#include "PloverClasses.h"

class QLabel;
class QToolButton;

class TFM_Plover : public TFM_Osprey {
  Q_OBJECT
 public:
  QList<TOspreySwitch> ToolSwitches() const override;
  explicit TFM_Plover(QWidget* parent = nullptr);

  TPloverManager* PloverManager() const { return static_cast<TPloverManager*>(Manager()); }
  TPloverTemplate* PloverTemplate() const { return static_cast<TPloverTemplate*>(EditTemplate()); }

  TPlEdit* ED_ZIPFileName;
  QLabel *LB_SourceProfil, *LB_DestProfil, *LB_DateFromTo, *LB_VersionInfo;
  TPlCheckListBox* LB_Tables;
  TPlComboBox* CB_ActionAfterImport;
  QWidget* PN_ArchivPath;
  TPlEdit *ED_ArchivPath, *ED_MaxEmailLength, *ED_ImportPathDef, *ED_ArchivPathDef, *ED_DaysLog;
  TPlEdit *ED_ServerProtocol, *ED_ServerName;
  TPlCheckBox* CX_SelectTables;
  QToolButton *SB_BrowseZIPFile, *SB_BrowseArchivPath, *SB_BrowseImportPathDef, *SB_BrowseArchivPathDef;
  QAction *AC_SelectAllTables, *AC_UnSelectAllTables;

  // Shows the package named in ED_ZIPFileName.
  void ShowPackage(bool report);

 protected:
  void DoCreateMainObjects() override;
  void DoReadExeParameters(const QStringList& parameters) override;
  void DoChangeTemplate(TOspreyTemplate* tmpl) override;
  void LoadParametersFromManager() override;
  void SaveParametersToManager() override;
  void LoadParametersFromTemplate() override;
  void SaveParametersToTemplate() override;

 private:
  void buildBasicSheet();
  void buildAfterImportSheet();
  void buildSpecialSettings();
  void connectControls();
  void browseZIPFile();
  void browseDirectory(TPlEdit* edit, const QString& title, bool manager);
  void checkAllTables(bool checked);

  QString fileSwitch_;
  bool serverOpen_ = false;
  bool loading_ = false;
};
