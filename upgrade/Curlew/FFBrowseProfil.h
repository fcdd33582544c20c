// The dialog "Nalistovat profil...": the choice of an old profile by protocol,
// server and alias. It owns its own old-engine connection, made before its
// first refresh. Modal; GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

#include "FFObject.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

class TFM_BrowseProfilFF : public QDialog {
  Q_OBJECT
 public:
  // Engine: the old engine to browse (the stand-in when none is given).
  explicit TFM_BrowseProfilFF(QWidget* parent = nullptr, std::unique_ptr<TffEngine> engine = nullptr);
  ~TFM_BrowseProfilFF() override;

  // Lists the servers of the chosen protocol again and chooses the first.
  void Refresh();

  bool SystemProfiles = false;  // offer only "$" aliases instead of all others
  bool Confirmed = false;
  QString Path;

  QComboBox* CB_Protocol;
  QListWidget* LB_Server;
  QListWidget* LB_Alias;
  QLineEdit* ED_Path;
  QPushButton* BT_OK;
  QPushButton* BT_Cancel;
  QPushButton* BT_Refresh;
  QPushButton* BT_Help;

 private:
  void serverChosen();
  void aliasChosen();

  std::unique_ptr<TffEngine> engine_;
  QString protocolWord_ = QStringLiteral("IPXSPX");
  QString server_, alias_;
};
