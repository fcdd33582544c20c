// TFM_LightLogin: logging in to a profile (profile, user name, password).
//
// Modal; created on the stack of ShowLoginDialog. The profiles stay owned by the
// list passed in. GUI thread only.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class TPellBaseProfil;
class TPellBaseProfilList;

class TFM_LightLogin : public QDialog {
  Q_OBJECT
 public:
  TFM_LightLogin(bool bordered, QWidget* parent = nullptr);
  void InitButtons();

  QComboBox* CB_Profiles;
  QLineEdit* ED_LogName;
  QLineEdit* ED_LogPass;
  QPushButton* BT_OK;
  QPushButton* BT_Cancel;

 protected:
  void showEvent(QShowEvent* event) override;
};

// Fills the profiles (each item carries its profile), selects Profile or else the
// first one, shows Name and an empty password. OK is enabled while a profile is
// selected and the name is not empty. True on OK; the variables then take the values.
// Only tests call it: the shared login dialog; no program of the system asks for a login yet.
bool ShowLoginDialog(const TPellBaseProfilList& profileList, TPellBaseProfil*& profile, QString& name,
                     QString& password, bool bordered);
