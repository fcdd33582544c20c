// The IMAP account dialog of the control panel: edits one account record of Heron.ini
// (server, port, login, password, TLS switches, folders, the CRM user who becomes
// the creator of the imported rows, marking unimported messages) and reads the
// account's folder list from the server on request.
//
// The dialog owns the user list of the profile it was prepared with and keeps the
// stored (encoded) password of the account it was filled from, so that an untouched
// password is written back exactly as it was. Main thread only.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include "PellTessaryUsers.h"

class QPushButton;
class TPlCheckBox;
class TPlCheckListBox;
class TPlComboBox;
class TPlEdit;

namespace hncIMAP {

// The panel's message box: Text with Caption, Icon and Buttons, on top of other
// windows; the button pressed.
QMessageBox::StandardButton Box(QWidget* owner, const QString& text, const QString& caption, QMessageBox::Icon icon,
                                QMessageBox::StandardButtons buttons = QMessageBox::Ok);

}  // namespace hncIMAP

class TFM_IMAP : public QDialog {
  Q_OBJECT
 public:
  explicit TFM_IMAP(QWidget* parent = nullptr);
  ~TFM_IMAP() override;

  // Loads the users of the profile and offers them, Creator (a DomName) selected;
  // false when the users cannot be read.
  bool Prepare(const QString& profilePath, const QString& creator);
  // Shows the account record (the creator was chosen by Prepare).
  void Fill(const QString& record);
  // The account record of the controls: TargetHost, TargetPort, UserName, Password,
  // AutoTLS, FullSSL, Folders, Creator, MarkUnimported. The password is encoded anew
  // only when it differs from the stored one's clear text.
  QString GetAccountRecord() const;
  // The first failed check on OK ("Vyplňte editační pole", "Vyberte alespoň jednu
  // složku"); empty when the account may be taken.
  QString CheckText() const;
  // Reads the folder list from the server, keeping the checks of the folders that
  // are still there; false (logged and shown) when a step failed.
  bool LoadFolders();

  TPlEdit* ED_TargetHost;
  TPlEdit* ED_TargetPort;
  TPlEdit* ED_UserName;
  TPlEdit* ED_Password;
  TPlCheckBox* CX_AutoTLS;
  TPlCheckBox* CX_FullSSL;
  TPlCheckListBox* CLX_Folders;
  QPushButton* BT_LoadFolders;
  TPlComboBox* CB_Creator;
  TPlCheckBox* CX_MarkUnimported;
  QPushButton* BT_OK;
  QPushButton* BT_Close;

 private:
  void BT_OKClick();
  QStringList checkedFolders() const;

  TPlUserList users_;
  QString storedPassword_;  // as the account held it; empty for a new account
};
