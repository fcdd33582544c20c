// TFM_Tern: the window of the export program. The administrator chooses the
// source profile, the partner site, the tables, the row selection and the
// sending; the window keeps the edited template in step with its controls and
// prepares the export engine (events, package file name, interval) whenever a
// template, source, destination or filter is chosen. Owned by the program's
// main routine; GUI thread only.
#pragma once


#include "SynPairForm.h"
#include "TernClasses.h"

class QFormLayout;
class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QToolButton;

// The partner's events as the filter offers them: each item draws the event's
// DATE_2, then, from the width of "31.12.2005 23:59:59" and 2 pixels on, its type
// text in the grey-text colour unless the item is selected; the closed box draws
// its current item the same way. The box is never narrower than its widest item.
class TSynEventComboBox : public TPlComboBox {
  Q_OBJECT
 public:
  explicit TSynEventComboBox(QWidget* parent = nullptr);
  // One item: the event's index in Events, its DATE_2 and its type.
  void AddEvent(int index, TDateTime date2, int dataTyp);
  // Where the type text starts, from the item's left text edge.
  int TypeOffset() const;
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class TFM_Tern : public TSynPairForm {
  Q_OBJECT
 public:
  explicit TFM_Tern(QWidget* parent = nullptr);

  TTernManager* TernManager() const { return static_cast<TTernManager*>(Manager()); }
  TTernTemplate* TernTemplate() const { return static_cast<TTernTemplate*>(EditTemplate()); }

  TPlListBox *LB_Profiles, *LB_DestProfiles;
  TPlCheckListBox* LB_Tables;
  QLabel *LB_SourceProfil, *LB_DestProfil, *LB_LastExportImport;
  TSynEventComboBox* CB_SynEvents;
  QLabel *LB_DateFromCaption, *LB_DateToCaption;
  TPlEdit* ED_ZIPFileName;
  TPlCheckBox *CX_SendDataEmail, *CX_SendDataFTP, *CX_FTPPassive, *CX_SelectTables;
  TPlEdit *ED_DataEmail, *ED_FTPSubdir;
  TPlEdit *ED_ExportPathDef, *ED_DaysDeleted, *ED_SynEventMaxDay, *ED_FTPUserName, *ED_FTPLogPass;
  TPlCheckBox* CX_SaveUnicode;
  TPlCheckBox* CX_FTPTLS;
  TPlEdit *ED_DaysLog, *ED_ServerProtocol, *ED_ServerName;
  TPlComboBox *CB_FTPHost, *CB_FTPPort;
  QPushButton* BT_ConnectFTP;
  QToolButton *SB_BrowseZIPFile, *SB_BrowseExportPath;
  QAction *AC_SelectAllTables, *AC_UnSelectAllTables;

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
  void DoAfterExecute() override;

 private:
  QHBoxLayout* buildProfileLists(QWidget* basic);
  QFormLayout* buildPairInfo(QWidget* basic);
  void buildRowSelection(QWidget* basic, QFormLayout* info);
  void buildSending(QWidget* basic, QFormLayout* info);
  void buildSpecialSettings();
  void connectControls();
  void loadSource(TSynBaseProfil* profil) override;
  void loadDest(TSynBaseProfil* site, bool checkAll) override;
  void destChosen() override;
  // Loads the destination of Row again, keeping the template's tables.
  void reloadDest(int row);
  void fillTables(bool checkAll);
  void filterChanged();
  void showFilter();
  void connectFTP();
  void browseZIPFile();
  void browseExportPath();
  void checkAllTables(bool checked);
  void showPackProgress(const QString& fileName, int count, int position);

  QStackedWidget* filterDetail_ = nullptr;  // the event combo or the two dates
  QFormLayout* infoForm_ = nullptr;
  bool loading_ = false;
};
