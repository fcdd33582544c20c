/*
 * Builds the dialog that picks where shortcuts go: an optional template-name panel on top, three
 * place check boxes, and an OK/Storno row. The boxes mirror the bit set Places:
 * LoadControls_ShortCuts copies its bits into the boxes, and done copies the boxes back into
 * Places only when the dialog is accepted, so cancelling leaves Places unchanged. Every toggle of
 * a box reruns InitButtons, which enables OK only while at least one place is checked.
 */
#include "BaseShortCutForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "PellControlUtilsQt.h"

using PellControlUtils::Named;
using namespace PellSysUtils;

TFM_BaseShortCut::TFM_BaseShortCut(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FM_BaseShortCut"));
  setWindowTitle(QStringLiteral("Vytvoření zástupce"));
  auto* layout = new QVBoxLayout(this);

  // The name row and the bold heading share this frame, so HideTemplatePanel can remove both with
  // one hide.
  PL_Template = Named(new QFrame(this), "PL_Template");
  auto* templateLayout = new QVBoxLayout(PL_Template);
  templateLayout->setContentsMargins(0, 0, 0, 0);
  auto* nameRow = new QHBoxLayout;
  auto* nameLabel = new QLabel(QStringLiteral("Jméno:"), PL_Template);
  ED_TemplateName = Named(new QLineEdit(PL_Template), "ED_TemplateName");
  nameLabel->setBuddy(ED_TemplateName);
  nameRow->addWidget(nameLabel);
  nameRow->addWidget(ED_TemplateName, 1);
  templateLayout->addLayout(nameRow);
  auto* title = new QLabel(QStringLiteral("Vytvoření zástupce"), PL_Template);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  templateLayout->addWidget(title);
  layout->addWidget(PL_Template);

  PL_ShortCuts = Named(new QFrame(this), "PL_ShortCuts");
  auto* placesLayout = new QVBoxLayout(PL_ShortCuts);
  placesLayout->setContentsMargins(16, 0, 0, 0);
  // AddShortCutCheck adds each box through PL_ShortCuts->layout(), so placesLayout must already be
  // installed on PL_ShortCuts before these calls.
  CX_Desktop = AddShortCutCheck("CX_Desktop", QStringLiteral("Plocha"));
  CX_QuickLaunch = AddShortCutCheck("CX_QuickLaunch", QStringLiteral("Snadné spuštění"));
  CX_StartMenu = AddShortCutCheck("CX_StartMenu", QStringLiteral("Nabídka Start"));
  // This desktop has no quick-launch bar: the place stays visible but cannot be chosen.
  CX_QuickLaunch->setEnabled(false);
  CX_QuickLaunch->setToolTip(QStringLiteral("Na tomto systému není k dispozici."));
  layout->addWidget(PL_ShortCuts);
  layout->addStretch(1);

  PL_Buttons = Named(new QFrame(this), "PL_Buttons");
  auto* buttons = new QHBoxLayout(PL_Buttons);
  buttons->setContentsMargins(0, 0, 0, 0);
  QDialogButtonBox* box = PellControlUtils::Dialog_OkCancel(this, PL_Buttons, QStringLiteral("OK"), QStringLiteral("Storno"));
  BT_OK = box->button(QDialogButtonBox::Ok);
  BT_Cancel = box->button(QDialogButtonBox::Cancel);
  buttons->addWidget(box);
  layout->addWidget(PL_Buttons);
  // HideTemplatePanel lowers this minimum height by 50, so the two numbers must change together.
  setMinimumSize(298, 172);
}

QCheckBox* TFM_BaseShortCut::AddShortCutCheck(const char* name, const QString& text) {
  auto* cx = Named(new QCheckBox(text, PL_ShortCuts), name);
  PL_ShortCuts->layout()->addWidget(cx);
  // setChecked also emits toggled when the state changes, so LoadControls_ShortCuts updates OK as
  // well as the user does.
  connect(cx, &QCheckBox::toggled, this, &TFM_BaseShortCut::InitButtons);
  return cx;
}

bool TFM_BaseShortCut::EnabledOK() const {
  return CX_Desktop->isChecked() || CX_QuickLaunch->isChecked() || CX_StartMenu->isChecked();
}

void TFM_BaseShortCut::LoadControls_ShortCuts() {
  // Each box reflects one bit; for example, Places holding desktop and start menu checks the first
  // and third boxes. A disabled box can still be checked here, and then it counts in EnabledOK.
  CX_Desktop->setChecked(Places & ShortcutKindSet(skDesktop));
  CX_QuickLaunch->setChecked(Places & ShortcutKindSet(skQuickLaunch));
  CX_StartMenu->setChecked(Places & ShortcutKindSet(skStartMenu));
}

void TFM_BaseShortCut::SaveControls() {
  // Places is rebuilt from the three boxes alone, so any other bit it held is dropped; with
  // nothing checked it becomes 0.
  Places = (CX_Desktop->isChecked() ? ShortcutKindSet(skDesktop) : 0) |
           (CX_QuickLaunch->isChecked() ? ShortcutKindSet(skQuickLaunch) : 0) |
           (CX_StartMenu->isChecked() ? ShortcutKindSet(skStartMenu) : 0);
}

void TFM_BaseShortCut::InitButtons() { BT_OK->setEnabled(EnabledOK()); }

void TFM_BaseShortCut::HideTemplatePanel() {
  PL_Template->hide();
  setMinimumSize(298, 172 - 50);
}

void TFM_BaseShortCut::done(int result) {
  // Only an accepted dialog writes Places; any other result returns with it untouched.
  if (result == QDialog::Accepted) SaveControls();
  QDialog::done(result);
}
