/*
 * Builds the two small modal dialogs the wizard calls, each on the stack of its function:
 * LoginUser asks for a user name and a password for a profile, and ListProfil lets the user pick a
 * protocol, a server and one of that server's profiles. ListProfil presets TFM_ListProfil from the
 * current path through SetPath. It loads the server's list at once only when a path was given, and
 * returns the full path stored in the chosen item. LoadProfiles opens a temporary engine on the
 * chosen protocol and server and offers only aliases that hold a SITESET table. validate keeps OK
 * enabled only while a row is selected.
 */
#include "WrenDialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "LightImages.h"
#include "PellControlUtilsQt.h"
#include "PellDBClasses.h"

using PellControlUtils::Named;

namespace {

// Gives the dialog its OK and Storno buttons, captioned in Czech like the dialog texts.
QDialogButtonBox* okCancel(QDialog* dialog) {
  return PellControlUtils::Dialog_OkCancel(dialog, dialog, QStringLiteral("OK"), QStringLiteral("Storno"));
}

}  // namespace

// The heading shows the profile's Name, or its ProfilPath when the name is empty, and the user
// field starts with the passed userName. Both out-parameters are written only on accept, so a
// cancel leaves them as they were.
bool LoginUser(const TPellBaseDBProfil& profil, QString& userName, QString& password, const QString& caption,
               QWidget* parent) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("FM_LoginUser"));
  dialog.setWindowTitle(caption);
  auto* layout = new QVBoxLayout(&dialog);
  auto* profile = new QLabel(QStringLiteral("Přihlášení k profilu %1").arg(profil.Name.isEmpty() ? profil.ProfilPath : profil.Name),
                             &dialog);
  profile->setObjectName(QStringLiteral("LB_Profil"));
  layout->addWidget(profile);
  auto* form = new QFormLayout;
  auto* name = Named(new QLineEdit(userName, &dialog), "ED_LogName");
  auto* pass = Named(new QLineEdit(&dialog), "ED_LogPass");
  pass->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("Uživatel:"), name);
  form->addRow(QStringLiteral("Heslo:"), pass);
  layout->addLayout(form);
  QDialogButtonBox* buttons = okCancel(&dialog);
  layout->addWidget(buttons);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  // OK is disabled while the user name is empty, both at start and on every edit; an empty
  // password is accepted.
  ok->setEnabled(!name->text().isEmpty());
  QObject::connect(name, &QLineEdit::textChanged, ok, [ok](const QString& text) { ok->setEnabled(!text.isEmpty()); });
  // At least 320 pixels wide, whatever the size hint says; the height follows the hint.
  dialog.resize(std::max(dialog.sizeHint().width(), 320), dialog.sizeHint().height());
  if (dialog.exec() != QDialog::Accepted) return false;
  userName = name->text();
  password = pass->text();
  return true;
}

// --- Choosing a profile --------------------------------------------------------------

TFM_ListProfil::TFM_ListProfil(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FM_ListProfil"));
  setWindowTitle(QStringLiteral("Vzdálený profil"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  CB_Protocol = Named(new QComboBox(this), "CB_Protocol");
  // Each item carries its server type as data, which SetPath finds with findData and LoadProfiles
  // hands to the engine.
  for (const auto& [name, type] : {std::pair{"TCPIP", stTcpIp}, {"PIPE", stPipe}, {"SHARED", stShared}, {"DIRECT", stDirect}})
    CB_Protocol->addItem(QLatin1String(name), int(type));
  auto* server = new QHBoxLayout;
  ED_Server = Named(new QLineEdit(this), "ED_Server");
  ED_Server->setPlaceholderText(QStringLiteral("Pellane@server"));
  BT_Load = Named(new QPushButton(QStringLiteral("&Načíst"), this), "BT_Load");
  server->addWidget(ED_Server, 1);
  server->addWidget(BT_Load);
  form->addRow(QStringLiteral("Protokol:"), CB_Protocol);
  form->addRow(QStringLiteral("Server:"), server);
  layout->addLayout(form);
  LB_Profiles = Named(new QListWidget(this), "LB_Profiles");
  layout->addWidget(LB_Profiles, 1);
  LB_Error = Named(new QLabel(this), "LB_Error");
  LB_Error->setWordWrap(true);
  LB_Error->hide();
  layout->addWidget(LB_Error);
  QDialogButtonBox* buttons = okCancel(this);
  BT_OK = buttons->button(QDialogButtonBox::Ok);
  layout->addWidget(buttons);
  connect(BT_Load, &QPushButton::clicked, this, &TFM_ListProfil::LoadProfiles);
  connect(LB_Profiles, &QListWidget::currentRowChanged, this, &TFM_ListProfil::validate);
  connect(LB_Profiles, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  // DIRECT needs no server name, so the field is disabled for it; a list loaded for the previous
  // protocol is dropped, because its paths belong to that protocol.
  connect(CB_Protocol, &QComboBox::currentIndexChanged, this, [this] {
    ED_Server->setEnabled(CB_Protocol->currentData().toInt() != stDirect);
    LB_Profiles->clear();
  });
  // Run once here so that OK starts disabled, the list still being empty.
  validate();
  resize(420, 320);
}

void TFM_ListProfil::validate() { BT_OK->setEnabled(LB_Profiles->currentItem() != nullptr); }

// A temporary engine splits the path into server, type and alias. A type with no combo item leaves
// the protocol as it was, and a DIRECT path leaves the server field untouched. The alias is only
// remembered here; LoadProfiles selects it.
void TFM_ListProfil::SetPath(const QString& path) {
  TDBEngine engine;
  QString server, alias;
  int type = stNone;
  engine.ParseProfilPath(path, server, type, alias);
  const int index = CB_Protocol->findData(type);
  if (index >= 0) CB_Protocol->setCurrentIndex(index);
  if (type != stDirect) ED_Server->setText(server);
  wanted_ = alias;
}

// Returns the full profile path kept in the item's UserRole, not the alias shown in the list.
QString TFM_ListProfil::Path() const {
  const QListWidgetItem* item = LB_Profiles->currentItem();
  return item ? item->data(Qt::UserRole).toString() : QString();
}

void TFM_ListProfil::LoadProfiles() {
  LB_Profiles->clear();
  LB_Error->hide();
  TDBEngine engine;
  QString error;
  // Engine errors are caught into a string instead of being shown; a later error overwrites an
  // earlier one.
  engine.OnError = [&error](const QString& text) { error = text; };
  engine.SetServerType(CB_Protocol->currentData().toInt());
  engine.SetServerName(ED_Server->text().trimmed());
  if (engine.Open()) {
    QStringList aliases;
    engine.GetAliasNames(aliases, false);
    for (const QString& alias : aliases) {
      // Aliases without a SITESET table are skipped, so only profiles of this kind are offered.
      if (!engine.AliasHoldsTable(alias, QStringLiteral("SITESET"))) continue;
      auto* item = new QListWidgetItem(DM_LightImages().Image16(2), alias, LB_Profiles);
      item->setData(Qt::UserRole, engine.GetFullProfilPath(alias));
      // Compared without case against the alias from SetPath; if several match, the last one stays
      // selected.
      if (alias.compare(wanted_, Qt::CaseInsensitive) == 0) LB_Profiles->setCurrentItem(item);
    }
  }
  if (!error.isEmpty() || LB_Profiles->count() == 0) {
    // Only the text after the last carriage return is shown: an error "Chyba\rSpojení odmítnuto"
    // shows "Spojení odmítnuto".
    LB_Error->setText(error.isEmpty() ? QStringLiteral("Server nenabízí žádný profil.")
                                      : QStringLiteral("Profily serveru nelze načíst: %1").arg(error.section('\r', -1)));
    LB_Error->show();
  }
  validate();
}

// With an empty path the list stays empty until the user presses Načíst. False on cancel or when
// nothing is chosen; path is then unchanged.
bool ListProfil(QString& path, QWidget* parent) {
  TFM_ListProfil dialog(parent);
  dialog.SetPath(path);
  if (!path.isEmpty()) dialog.LoadProfiles();
  if (dialog.exec() != QDialog::Accepted || dialog.Path().isEmpty()) return false;
  path = dialog.Path();
  return true;
}
