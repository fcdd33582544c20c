// TFM_Tern: the window of the export program. The administrator chooses the
// source profile, the partner site, the tables, the row selection and the
// sending; the window keeps the edited template in step with its controls and
// prepares the export engine (events, package file name, interval) whenever a
// template, source, destination or filter is chosen. Owned by the program's
// main routine; GUI thread only.
#pragma once

#include <QDateTimeEdit>
#include <QSpinBox>

#include "OspreyForm.h"
#include "TernClasses.h"

class QLabel;
class QToolButton;

class TFM_Tern : public TFM_Osprey {
  Q_OBJECT
 public:
  explicit TFM_Tern(QWidget* parent = nullptr);

  TTernManager* TernManager() const { return static_cast<TTernManager*>(Manager()); }
  TTernTemplate* TernTemplate() const { return static_cast<TTernTemplate*>(EditTemplate()); }

  TPlListBox *LB_Profiles, *LB_DestProfiles;
  TPlCheckListBox* LB_Tables;
  QLabel *LB_SourceProfil, *LB_DestProfil, *LB_LastExportImport, *LB_DateFrom;
  TPlComboBox *CB_FilterTime, *CB_SynEvents;
  QSpinBox* ED_SkipExportes;
  QDateTimeEdit *ED_DateFrom, *ED_DateTo;
  TPlEdit* ED_ZIPFileName;
  TPlCheckBox *CX_SendDataEmail, *CX_SendDataFTP, *CX_FTPPassive, *CX_SelectTables;
  TPlEdit *ED_DataEmail, *ED_FTPSubdir;
  TPlEdit *ED_ExportPathDef, *ED_DaysDeleted, *ED_SynEventMaxDay, *ED_FTPUserName, *ED_FTPLogPass;
  TPlCheckBox* CX_SaveUnicode;
  TPlEdit *ED_DaysLog, *ED_ServerProtocol, *ED_ServerName;
  TPlComboBox *CB_FTPHost, *CB_FTPPort;
  QPushButton* BT_ConnectFTP;
  QToolButton *SB_BrowseZIPFile, *SB_BrowseExportPath;
  QAction *AC_SelectAllTables, *AC_UnSelectAllTables;

  // Selecting by hand, as a click does.
  void SelectSource(int row);
  void SelectDest(int row);

 protected:
  void DoCreateMainObjects() override;
  void DoChangeTemplate(TOspreyTemplate* tmpl) override;
  void InitButtons() override;
  void LoadParametersFromManager() override;
  void SaveParametersToManager() override;
  void LoadParametersFromTemplate() override;
  void SaveParametersToTemplate() override;
  void LoadHistory(TIniFile& ini) override;
  void SaveHistory(TIniFile& ini) override;

 private:
  void fillSources();
  void loadSource(TSynBaseProfil* profil);
  void loadDest(TSynBaseProfil* site, bool checkAll);
  void fillTables(bool checkAll);
  void filterChanged();
  void showFilter();
  void connectFTP();
  void browseZIPFile();
  void browseExportPath();
  void checkAllTables(bool checked);
  void showPackProgress(const QString& fileName, int count, int position);

  bool serverOpen_ = false;
  bool loading_ = false;
};
