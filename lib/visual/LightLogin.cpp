/*
 * Builds the login dialog: a bold title, a grid of labelled profile, name and password fields, and
 * OK/Storno buttons, all inside one frame. ShowLoginDialog fills the profile combo with items that
 * carry their profile objects, preselects one, runs the dialog modally and, on acceptance, reads
 * back the chosen profile, the name and the password. InitButtons runs again whenever the profile
 * selection or the name text changes, so the OK button follows both.
 */
#include "LightLogin.h"
#include "QtPellDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "LightControls.h"
#include "PellBaseClasses.h"
#include "PellControlUtilsQt.h"

using PellControlUtils::Named;

TFM_LightLogin::TFM_LightLogin(bool bordered, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FM_LightLogin"));
  setWindowTitle(QStringLiteral("Přihlášení uživatele"));
  if (!bordered) setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(this);
  // Without a window border the dialog draws its own edge.
  frame->setFrameShape(bordered ? QFrame::NoFrame : QFrame::StyledPanel);
  outer->addWidget(frame);
  auto* layout = new QVBoxLayout(frame);
  auto* title = new QLabel(QStringLiteral("Přihlášení uživatele"), frame);
  QFont bold = title->font();
  bold.setBold(true);
  // The title is 1.2 times the dialog's point size; for example, 9 pt becomes 10.8 pt.
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  title->setFont(bold);
  layout->addWidget(title);
  auto* grid = new QGridLayout;
  CB_Profiles = Named(new QComboBox(frame), "CB_Profiles");
  ED_LogName = Named(new QLineEdit(frame), "ED_LogName");
  ED_LogPass = Named(new QLineEdit(frame), "ED_LogPass");
  ED_LogPass->setEchoMode(QLineEdit::Password);
  // Each row puts the label in column 0 and its field in column 1. The buddy makes the label's &
  // shortcut move focus to the field.
  const auto row = [&](int r, const QString& text, QWidget* field) {
    auto* label = new QLabel(text, frame);
    label->setBuddy(field);
    grid->addWidget(label, r, 0);
    grid->addWidget(field, r, 1);
  };
  row(0, QStringLiteral("&Profil:"), CB_Profiles);
  row(1, QStringLiteral("&Jméno:"), ED_LogName);
  row(2, QStringLiteral("&Heslo:"), ED_LogPass);
  // Only the field column stretches, so extra width goes to the inputs, not to the labels.
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  QDialogButtonBox* buttons = PellControlUtils::Dialog_OkCancel(this, frame, QStringLiteral("&OK"), QStringLiteral("&Storno"));
  BT_OK = buttons->button(QDialogButtonBox::Ok);
  BT_Cancel = buttons->button(QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  connect(CB_Profiles, &QComboBox::currentIndexChanged, this, &TFM_LightLogin::InitButtons);
  connect(ED_LogName, &QLineEdit::textChanged, this, &TFM_LightLogin::InitButtons);
  // As wide as the form always was; as high as its rows, with no gap above the buttons.
  setMinimumWidth(307);
}

void TFM_LightLogin::InitButtons() {
  BT_OK->setEnabled(CB_Profiles->currentIndex() >= 0 && !ED_LogName->text().isEmpty());
}

void TFM_LightLogin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // This runs after the base show. An empty name gets the focus first; otherwise the name is
  // already filled in, so the password gets it.
  if (ED_LogName->text().isEmpty())
    ED_LogName->setFocus();
  else
    ED_LogPass->setFocus();
}

bool ShowLoginDialog(const TPellBaseProfilList& profileList, TPellBaseProfil*& profile, QString& name,
                     QString& password, bool bordered) {
  TFM_LightLogin dialog(bordered, DialogOwner(nullptr));
  for (int i = 0; i < profileList.Count(); ++i)
    dialog.CB_Profiles->addItem(profileList.GetItem(i)->Name, PlObjectData(profileList.GetItem(i)));
  const int index = PellControlUtils::ComboBox_IndexOfObject(dialog.CB_Profiles, profile);
  // When the given profile is not among the items, the first profile is chosen. With an empty list
  // nothing is selected, and OK then stays disabled.
  dialog.CB_Profiles->setCurrentIndex(index >= 0 ? index : (profileList.Count() > 0 ? 0 : -1));
  dialog.ED_LogName->setText(name);
  dialog.ED_LogPass->clear();
  // Neither connected signal fires when the values do not change (no profiles and an empty name),
  // so the button state is set here once explicitly.
  dialog.InitButtons();
  if (dialog.exec() != QDialog::Accepted) return false;
  // The profile is read from the selected item's data, so it is one of the objects in profileList.
  profile = PellControlUtils::ComboBox_ActualObject<TPellBaseProfil>(dialog.CB_Profiles);
  name = dialog.ED_LogName->text();
  password = dialog.ED_LogPass->text();
  return true;
}
