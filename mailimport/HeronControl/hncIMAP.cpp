/*
 * Edits one IMAP account record in a fixed-size modal dialog and can fetch the account's folder
 * list from the server. Prepare must come before Fill: Prepare loads the profile's users into
 * CB_Creator, and Fill sets the remaining controls from a record. GetAccountRecord builds the
 * record back from the controls, and CheckText decides whether OK may close the dialog.
 * storedPassword_ keeps the encoded password from Fill, so an unchanged password is written back
 * in its old encoding. LoadFolders contacts the server on a worker thread using copies of the
 * field values, then replaces the list while keeping earlier checks.
 */
#include "hncIMAP.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "BackgroundCall.h"
#include "LightControls.h"
#include "PellControlUtilsQt.h"
#include "PellDebug.h"
#include "PellIMAP.h"
#include "PellPassword.h"
#include "PellSysUtils.h"
#include "PlainLoginHint.h"
#include "hnCommon.h"

using PellControlUtils::Named;

namespace hncIMAP {

QMessageBox::StandardButton Box(QWidget* owner, const QString& text, const QString& caption, QMessageBox::Icon icon,
                                QMessageBox::StandardButtons buttons) {
  // A local modal box: exec blocks until a button is pressed, and its int result is cast back to
  // the StandardButton that closed it.
  QMessageBox box(icon, caption, text, buttons, owner);
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  return QMessageBox::StandardButton(box.exec());
}

}  // namespace hncIMAP

namespace {

const QString kClassName = QStringLiteral("TFM_IMAP");

}  // namespace

TFM_IMAP::TFM_IMAP(QWidget* parent)
    : QDialog(parent),
      ED_TargetHost(Named(new TPlEdit(this), "ED_TargetHost")),
      ED_TargetPort(Named(new TPlEdit(this), "ED_TargetPort")),
      ED_UserName(Named(new TPlEdit(this), "ED_UserName")),
      ED_Password(Named(new TPlEdit(this), "ED_Password")),
      CX_AutoTLS(Named(new TPlCheckBox(QStringLiteral("Auto TLS"), this), "CX_AutoTLS")),
      CX_FullSSL(Named(new TPlCheckBox(QStringLiteral("Full SSL"), this), "CX_FullSSL")),
      CLX_Folders(Named(new TPlCheckListBox(this), "CLX_Folders")),
      BT_LoadFolders(Named(new QPushButton(QStringLiteral("Načíst seznam složek"), this), "BT_LoadFolders")),
      CB_Creator(Named(new TPlComboBox(this), "CB_Creator")),
      CX_MarkUnimported(Named(new TPlCheckBox(QStringLiteral("Označit neimportované zprávy"), this), "CX_MarkUnimported")) {
  setObjectName(QStringLiteral("FM_IMAP"));
  setWindowTitle(QStringLiteral("Nastavení IMAP serveru"));
  ED_Password->setEchoMode(QLineEdit::Password);
  // A new account connects as the service does without the key: TLS from the start.
  CX_FullSSL->setChecked(hnCommon::kDefaultFullSSL);
  CX_AutoTLS->setChecked(hnCommon::kDefaultAutoTLS);
  CX_MarkUnimported->setChecked(hnCommon::kDefaultMarkUnimported);
  CLX_Folders->setMinimumHeight(120);

  auto* grid = new QGridLayout(this);
  int row = 0;
  // Each call takes the current row and then advances it, because row is captured by reference.
  // The field spans columns 1 and 2, so rows of different kinds line up.
  const auto labelled = [&](const QString& caption, QWidget* field) {
    auto* label = new QLabel(caption, this);
    label->setBuddy(field);
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row++, 1, 1, 2);
  };
  labelled(QStringLiteral("Adresa serveru"), ED_TargetHost);
  labelled(QStringLiteral("Port"), ED_TargetPort);
  labelled(QStringLiteral("Jméno uživatele"), ED_UserName);
  labelled(QStringLiteral("Heslo"), ED_Password);
  // While neither is on and the server is another machine, the hint the other windows
  // show beside their TLS settings.
  grid->addWidget(PlainLoginHint::Row({CX_AutoTLS, CX_FullSSL}, ED_TargetHost, QStringLiteral("LB_TLSHint"), this), row++,
                  1, 1, 2);
  auto* foldersLabel = new QLabel(QStringLiteral("Složky"), this);
  foldersLabel->setBuddy(CLX_Folders);
  // AlignTop keeps the caption level with the first line of the taller folder list.
  grid->addWidget(foldersLabel, row, 0, Qt::AlignTop);
  grid->addWidget(CLX_Folders, row++, 1, 1, 2);
  grid->addWidget(BT_LoadFolders, row++, 1, 1, 2, Qt::AlignRight);
  labelled(QStringLiteral("Uživatel v Tessaryu"), CB_Creator);
  grid->addWidget(CX_MarkUnimported, row++, 1, 1, 2);
  // The OK button runs BT_OKClick, which closes the dialog only when CheckText finds nothing
  // wrong.
  QDialogButtonBox* buttons = PellControlUtils::Dialog_OkCancel(this, this, QStringLiteral("&OK"), QStringLiteral("&Storno"),
                                                                [this] { BT_OKClick(); });
  BT_OK = buttons->button(QDialogButtonBox::Ok);
  BT_Close = Named(buttons->button(QDialogButtonBox::Cancel), "BT_Close");
  grid->addWidget(buttons, row, 0, 1, 3);
  grid->setColumnMinimumWidth(1, 160);
  // The dialog takes the size of its layout and cannot be resized.
  grid->setSizeConstraint(QLayout::SetFixedSize);

  connect(BT_LoadFolders, &QPushButton::clicked, this, &TFM_IMAP::LoadFolders);
}

TFM_IMAP::~TFM_IMAP() = default;

bool TFM_IMAP::Prepare(const QString& profilePath, const QString& creator) {
  // On failure the combo box is left as it was, and the caller must not show the dialog.
  if (!users_.Load(profilePath)) return false;
  users_.SaveToComboBox(CB_Creator, creator, true);
  return true;
}

void TFM_IMAP::Fill(const QString& record) {
  // Keys the record lacks show the service's defaults, so that saving keeps how it connects.
  const hnCommon::TAccount account = hnCommon::TAccount::FromRecord(record);
  ED_TargetHost->setText(account.TargetHost);
  ED_TargetPort->setText(account.TargetPort);
  ED_UserName->setText(account.UserName);
  storedPassword_ = account.Password;
  // The edit shows the clear text, while the encoded form is kept for GetAccountRecord's
  // comparison.
  ED_Password->setText(PellPassword::DecodePassword(storedPassword_));
  CX_AutoTLS->setChecked(account.AutoTLS);
  CX_FullSSL->setChecked(account.FullSSL);
  CX_MarkUnimported->setChecked(account.MarkUnimported);
  CLX_Folders->clear();
  // The folder list is replaced, not merged, and every saved folder starts out checked.
  for (const QString& folder : PellSysUtils::FromCommaText(account.Folders)) CLX_Folders->AddCheckItem(folder, true);
}

QString TFM_IMAP::GetAccountRecord() const {
  QString password = storedPassword_;
  // Only a changed password is encoded again. An untouched one keeps its stored encoding exactly.
  if (ED_Password->text() != PellPassword::DecodePassword(storedPassword_))
    password = PellPassword::EncodePassword(ED_Password->text());
  const TPlUser* creator = users_.SelectedUser(CB_Creator);
  hnCommon::TAccount account;
  account.TargetHost = ED_TargetHost->text();
  account.TargetPort = ED_TargetPort->text();
  account.UserName = ED_UserName->text();
  account.Password = password;
  account.AutoTLS = CX_AutoTLS->isChecked();
  account.FullSSL = CX_FullSSL->isChecked();
  account.Folders = PellSysUtils::CommaText(checkedFolders());
  // With no user selected the Creator key is empty. CheckText stops OK in that case.
  account.Creator = creator ? creator->DomName : QString();
  account.MarkUnimported = CX_MarkUnimported->isChecked();
  return account.Record();
}

QString TFM_IMAP::CheckText() const {
  // The warning names the first empty field, top down, so the administrator knows which.
  const std::pair<QString, QString> fields[] = {{ED_TargetHost->text(), QStringLiteral("Adresa serveru")},
                                                {ED_TargetPort->text(), QStringLiteral("Port")},
                                                {ED_UserName->text(), QStringLiteral("Jméno uživatele")},
                                                {ED_Password->text(), QStringLiteral("Heslo")}};
  // Empty means no characters at all, so a field of spaces passes. With the host filled and the
  // port empty, the message names "Port".
  for (const auto& [text, caption] : fields)
    if (text.isEmpty()) return QStringLiteral("Vyplňte editační pole: %1").arg(caption);
  // When no user is selected, the message also says whether the profile has no users at all or
  // only none was chosen.
  if (!users_.SelectedUser(CB_Creator))
    return users_.Count() == 0
               ? QStringLiteral("Vyplňte editační pole: Uživatel v Tessaryu (profil nemá v tabulce USERSET žádného uživatele)")
               : QStringLiteral("Vyplňte editační pole: Uživatel v Tessaryu");
  return checkedFolders().isEmpty() ? QStringLiteral("Vyberte alespoň jednu složku") : QString();
}

// By name, not as the list's delimited text: a folder name may hold the delimiter.
QStringList TFM_IMAP::checkedFolders() const {
  QStringList names;
  // Names come in list order, with their text exactly as shown.
  for (int i = 0; i < CLX_Folders->count(); ++i)
    if (CLX_Folders->item(i)->checkState() == Qt::Checked) names << CLX_Folders->item(i)->text();
  return names;
}

void TFM_IMAP::BT_OKClick() {
  const QString error = CheckText();
  if (error.isEmpty()) {
    accept();
    return;
  }
  // The dialog stays open after the warning, so the administrator can fix the named field.
  hncIMAP::Box(this, error, QStringLiteral("Upozornění"), QMessageBox::Warning);
}

bool TFM_IMAP::LoadFolders() {
  // Taken before the list is cleared, so the new list can restore these checks.
  const QStringList checked = checkedFolders();
  // The server is asked on a worker thread: the dialog stays painted and can cancel.
  auto answer = std::make_shared<PellIMAP::TFolderListing>();
  // The worker gets copies of the field values and never reads the widgets itself.
  const QString user = ED_UserName->text(), password = ED_Password->text(), host = ED_TargetHost->text(),
                port = ED_TargetPort->text();
  const bool fullSSL = CX_FullSSL->isChecked(), autoTLS = CX_AutoTLS->isChecked();
  // When RunOffWindowThread returns false, nothing is logged or shown here and the folder list
  // stays as it was.
  if (!PellControlUtils::RunOffWindowThread(
          this, QStringLiteral("Načítám seznam složek z IMAP serveru %1 ...").arg(host.trimmed()),
          [=](const std::atomic_bool&) { *answer = PellIMAP::ListAccountFolders(user, password, host, fullSSL, autoTLS, port); }))
    return false;
  const PellIMAP::TFolderListing& listing = *answer;
  // The list is replaced only after a successful login. A failure before that leaves the earlier
  // folders and checks in place.
  if (listing.LoggedIn) {
    CLX_Folders->clear();
    for (const QString& folder : listing.Folders)
      CLX_Folders->AddCheckItem(folder, checked.contains(folder, Qt::CaseInsensitive));
  }
  const QString& error = listing.Error;
  // An error can come even after login. The fresh list is then kept, and the error is still logged
  // and shown.
  if (error.isEmpty()) return true;
  // Only the password's length goes into the log, never its text.
  PellDebug::LogErrorParams(error + (listing.Detail.isEmpty() ? QString() : QStringLiteral(": ") + listing.Detail),
                            kClassName, QStringLiteral("LoadFolders"),
                            {QStringLiteral("UserName"), QStringLiteral("PasswordLen"), QStringLiteral("TargetHost"),
                             QStringLiteral("TargetPort"), QStringLiteral("AutoTLS"), QStringLiteral("FullSSL")},
                            {ED_UserName->text(), int(ED_Password->text().size()), ED_TargetHost->text(),
                             ED_TargetPort->text(), CX_AutoTLS->isChecked(), CX_FullSSL->isChecked()});
  hncIMAP::Box(this, error, QStringLiteral("Chyba"), QMessageBox::Critical);
  return false;
}
