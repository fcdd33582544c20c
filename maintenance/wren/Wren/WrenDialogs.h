// The two small dialogs the new-profile wizard calls: the login of a user of
// the source profile and the choice of a profile on a database server.
//
// Both are modal, created on the stack of their function; GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TPellBaseDBProfil;

// A user name and a password for Profil, in a dialog titled Caption. False when
// the user cancels; on true both texts are filled in.
bool LoginUser(const TPellBaseDBProfil& profil, QString& userName, QString& password, const QString& caption,
               QWidget* parent = nullptr);

// The choice of a profile: protocol, server and one of the server's profiles.
class TFM_ListProfil : public QDialog {
  Q_OBJECT
 public:
  explicit TFM_ListProfil(QWidget* parent = nullptr);
  // Presets protocol, server and profile from a profile path.
  void SetPath(const QString& path);
  // The chosen profile's path; empty when none is chosen.
  QString Path() const;
  // Lists the profiles of the server set in the dialog.
  void LoadProfiles();

  QComboBox* CB_Protocol;
  QLineEdit* ED_Server;
  QPushButton* BT_Load;
  QListWidget* LB_Profiles;
  QLabel* LB_Error;
  QPushButton* BT_OK;

 private:
  void validate();
  QString wanted_;  // the alias to select after loading
};

// Lets the user pick a profile, starting from Path; on true Path holds the
// chosen profile's path.
bool ListProfil(QString& path, QWidget* parent = nullptr);
