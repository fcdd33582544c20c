// The main window of the control panel HeronControl: edits the settings of the e-mail
// import service Heron (Heron.ini in the program's home: the import settings, the
// IMAP accounts and the cluster node), shows the service's state every second and
// installs, uninstalls, starts and stops the service through an elevated copy of
// the program (it never touches the service itself).
//
// The window owns the INI storage and both settings objects from its creation to its
// destruction; closing saves nothing by itself: only the close button ("&Uložit")
// and the service buttons save. The service manager is the caller's; the elevated
// runner is a seam (tests record the verbs). Main thread only.
#pragma once

#include <QListWidget>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "hnCommon.h"
#include "hnService.h"

class QGridLayout;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;
class TPlCheckBox;
class TPlComboBox;
class TPlEdit;
class TPlStorageIni;

namespace PellWinSvc {
class TServiceManager;
}

class TFM_MailSenderControlMain : public QWidget {
  Q_OBJECT
 public:
  // Runs the program elevated with a verb and its argument, without waiting.
  using TElevatedRun = std::function<bool(const QStringList& parameters)>;

  // Settings: Heron.ini in Folder (empty: the program's home). Run empty: the
  // program's own file through pkexec.
  explicit TFM_MailSenderControlMain(PellWinSvc::TServiceManager& manager, TElevatedRun run = {},
                                     const QString& folder = {}, QWidget* parent = nullptr);
  ~TFM_MailSenderControlMain() override;

  // The marked-up text an account line is drawn from: the host in bold, " - ", the
  // user name; "$" in the values stands as it is.
  static QString AccountLineText(const QString& record);

  bool LoadSettings();
  // True only when both the import and the cluster settings reached the file; else
  // why not stays in saveError_.
  bool SaveSettings();
  // The first failed check's text in Error; false then.
  bool CheckSettings(QString& error);
  // The record of the controls that tells whether anything was edited.
  QString SnapshotRecord() const;
  void UpdateCloseButton();
  void UpdateImapButtons();
  void RefreshServiceState();
  // The service named by the cluster settings of the last load or save.
  QString ServiceName() const { return cluster_.GetServiceName(); }
  QString SettingsFile() const;
  // The account records of the list, one per line.
  QStringList Accounts() const;

  void SB_AddIMAPClick();
  void SB_EditIMAPClick();
  void SB_DelIMAPClick();
  void BT_CloseClick();
  void BT_InstallSvcClick();
  void BT_UnInstallSvcClick();
  void BT_ServiceStartClick();
  void BT_ServiceStopClick();
  void OpenLogFolder();
  void ShowAbout();

  TPlEdit* ED_StartupDelay;
  TPlEdit* ED_CheckDelay;
  TPlEdit* ED_RetryDelay;
  TPlComboBox* CB_ProfilPath;
  TPlEdit* ED_MailFilter;
  QListWidget* LX_IMAP;
  QToolButton* SB_AddIMAP;
  QToolButton* SB_EditIMAP;
  QToolButton* SB_DelIMAP;
  TPlEdit* ED_NodeID;
  TPlEdit* ED_NodeCount;
  TPlCheckBox* CX_SaveAttachments;
  TPlEdit* ED_AttachmentPath;
  QToolButton* SB_BrowseAttachmentPath;
  TPlEdit* ED_AttachmentExt;
  TPlEdit* ED_AttachmentCategory;
  QLabel* LB_ServiceStatus;
  QPushButton* BT_InstallSvc;
  QPushButton* BT_UnInstallSvc;
  QPushButton* BT_ServiceStart;
  QPushButton* BT_ServiceStop;
  QPushButton* BT_Close;
  QMenu* PM_Main;
  QTimer* TR_Refresh;

 protected:
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // The window is built in these steps, in the order of its widgets.
  void buildForm();
  void createControls();
  QGridLayout* buildSettingsGrid();
  QGroupBox* buildImapGroup();
  QGroupBox* buildAttachmentGroup();
  QGroupBox* buildServiceGroup();
  void buildPopupMenu();
  void connectControls();
  void FormCreate();
  void setAttachmentControls();
  // Opens the account dialog for a new account (Row -1; with Ctrl the selected
  // account's server is copied) or for the account in Row.
  void editAccount(int row, bool copyServer);
  // The service step: optionally checked, saved and reloaded, then the verb.
  void serviceStep(const QString& verb, const QString& argument, bool check, bool save);
  // The whole-number fields, in the order they are checked: the edit, the setting it
  // holds, the text that refuses it.
  struct TNumberField {
    TPlEdit* edit;
    int* value;
    QString error;
  };
  std::vector<TNumberField> numberFields();
  // The snapshot taken at the last load or save.
  QString snapshot_;
  QString saveError_;

  PellWinSvc::TServiceManager& manager_;
  TElevatedRun run_;
  std::unique_ptr<TPlStorageIni> storage_;
  ThnSettingsCluster cluster_;
  ThnSettings settings_;
};
