/*
 * Builds the template-saving dialog in code and runs it: a name field, three shortcut places in an
 * indented grid, and the auto-start and open-profile options. MyShowModal loads the caller's
 * values into the controls, recomputes OK's state and fixes the size, then copies the controls
 * back only on OK. GetInputTemplateNameWithShortCuts works on copies and reopens a new dialog with
 * the entered values while LightTexts::TemplateNameError reports a problem. The caller's variables
 * therefore change only after an accepted round with no error.
 */
#include "SaveTemplateForm.h"
#include "QtPellDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "LightTexts.h"
#include "PellControlUtilsQt.h"
#include "PellDialogs.h"

using PellControlUtils::Named;
using namespace PellSysUtils;

namespace {

QLabel* boldLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

}  // namespace

TFM_SaveTemplate::TFM_SaveTemplate(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FM_SaveTemplate"));
  setWindowTitle(QStringLiteral("Uložení šablony"));
  auto* layout = new QVBoxLayout(this);
  auto* nameRow = new QHBoxLayout;
  auto* nameLabel = new QLabel(QStringLiteral("Jméno:"), this);
  ED_TemplateName = Named(new QLineEdit(this), "ED_TemplateName");
  nameLabel->setBuddy(ED_TemplateName);
  nameRow->addWidget(nameLabel);
  nameRow->addWidget(ED_TemplateName, 1);
  layout->addLayout(nameRow);
  layout->addWidget(boldLabel(QStringLiteral("Vytvoření zástupce"), this));
  const auto check = [this](const char* name, const QString& text) {
    auto* cx = Named(new QCheckBox(text, this), name);
    return cx;
  };
  CX_Desktop = check("CX_Desktop", QStringLiteral("Plocha"));
  CX_QuickLaunch = check("CX_QuickLaunch", QStringLiteral("Snadné spuštění"));
  CX_StartMenu = check("CX_StartMenu", QStringLiteral("Nabídka Start"));
  CX_AutoExecute = check("CX_AutoExecute", QStringLiteral("Spouštět automaticky"));
  CX_OpenProfil = check("CX_OpenProfil", QStringLiteral("Automaticky otevřít profil"));
  // This desktop has no quick-launch bar: the place stays visible but cannot be chosen.
  CX_QuickLaunch->setEnabled(false);
  CX_QuickLaunch->setToolTip(QStringLiteral("Na tomto systému není k dispozici."));
  auto* places = new QGridLayout;
  places->setContentsMargins(16, 0, 0, 0);
  places->addWidget(CX_Desktop, 0, 0);
  places->addWidget(CX_QuickLaunch, 1, 0);
  places->addWidget(CX_StartMenu, 2, 0);
  layout->addLayout(places);
  layout->addSpacing(6);
  layout->addWidget(CX_AutoExecute);
  layout->addWidget(CX_OpenProfil);
  layout->addStretch(1);
  QDialogButtonBox* buttons = PellControlUtils::Dialog_OkCancel(this, this, QStringLiteral("OK"), QStringLiteral("Storno"));
  BT_OK = buttons->button(QDialogButtonBox::Ok);
  BT_Cancel = buttons->button(QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  // OK's state follows the name and the three places; auto-execute and open-profile do not affect
  // it.
  connect(ED_TemplateName, &QLineEdit::textChanged, this, &TFM_SaveTemplate::initButtons);
  for (QCheckBox* cx : {CX_Desktop, CX_QuickLaunch, CX_StartMenu})
    connect(cx, &QCheckBox::toggled, this, &TFM_SaveTemplate::initButtons);
}

void TFM_SaveTemplate::initButtons() {
  // Example: an empty name with only Desktop checked keeps OK enabled; an empty name with no place
  // checked disables it.
  BT_OK->setEnabled(!ED_TemplateName->text().isEmpty() || CX_Desktop->isChecked() || CX_QuickLaunch->isChecked() ||
                    CX_StartMenu->isChecked());
}

int TFM_SaveTemplate::MyShowModal(QString& name, TShortcutKinds& places, bool& autoExecute, bool& openProfil,
                                  bool showOpenProfil) {
  ED_TemplateName->setText(name);
  CX_Desktop->setChecked(places & ShortcutKindSet(skDesktop));
  CX_QuickLaunch->setChecked(places & ShortcutKindSet(skQuickLaunch));
  CX_StartMenu->setChecked(places & ShortcutKindSet(skStartMenu));
  CX_AutoExecute->setChecked(autoExecute);
  CX_OpenProfil->setChecked(openProfil);
  CX_OpenProfil->setVisible(showOpenProfil);
  // Called directly because setText and setChecked fire the connected signals only when a value
  // actually changes, so loading values equal to the controls' current ones would leave OK's state
  // unset.
  initButtons();
  adjustSize();
  // Hiding the open-profile box lowers the minimum height from 191 to 170.
  setFixedSize(sizeHint().expandedTo(QSize(298, showOpenProfil ? 191 : 170)));
  const int result = exec();
  if (result == QDialog::Accepted) {
    name = ED_TemplateName->text();
    // Only the three places are rebuilt; any other kind in the caller's set is dropped.
    places = (CX_Desktop->isChecked() ? ShortcutKindSet(skDesktop) : 0) |
             (CX_QuickLaunch->isChecked() ? ShortcutKindSet(skQuickLaunch) : 0) |
             (CX_StartMenu->isChecked() ? ShortcutKindSet(skStartMenu) : 0);
    autoExecute = CX_AutoExecute->isChecked();
    openProfil = CX_OpenProfil->isChecked();
  }
  return result;
}

bool GetInputTemplateNameWithShortCuts(QString& name, TShortcutKinds& places, bool& autoExecute, bool& openProfil,
                                       bool showOpenProfil) {
  QString n = name;
  TShortcutKinds p = places;
  bool a = autoExecute, o = openProfil;
  for (;;) {
    // Each round uses a new dialog, shown with the values entered in the previous round.
    TFM_SaveTemplate dialog(DialogOwner(nullptr));
    if (dialog.MyShowModal(n, p, a, o, showOpenProfil) != QDialog::Accepted) return false;
    const QString error = LightTexts::TemplateNameError(n);
    // An empty error text means the name is accepted.
    if (error.isEmpty()) break;
    ShowMessageError(error);
  }
  name = n;
  places = p;
  autoExecute = a;
  openProfil = o;
  return true;
}
