/*
 * Adds a start-up place check box to the shortcut dialog and maps it onto the skStartUp bit of
 * Places, beside the places the base dialog handles. ShowLightControllerShortCuts runs the dialog
 * modally and writes back the places and the run-at-once choice.
 */
#include "LightControllerShortCut.h"

#include <QApplication>
#include <QCheckBox>

using namespace PellSysUtils;

TFM_LightControllerShortCut::TFM_LightControllerShortCut(QWidget* parent) : TFM_ShortCut(parent) {
  setObjectName(QStringLiteral("FM_LightControllerShortCut"));
  CX_AutoRun = AddShortCutCheck("CX_AutoRun", QStringLiteral("Po spuštění"));
}

bool TFM_LightControllerShortCut::EnabledOK() const { return TFM_ShortCut::EnabledOK() || CX_AutoRun->isChecked(); }

void TFM_LightControllerShortCut::LoadControls_ShortCuts() {
  TFM_ShortCut::LoadControls_ShortCuts();
  // Places must be set before this call, as ShowLightControllerShortCuts does.
  CX_AutoRun->setChecked(Places & ShortcutKindSet(skStartUp));
}

void TFM_LightControllerShortCut::SaveControls() {
  TFM_ShortCut::SaveControls();
  if (CX_AutoRun->isChecked()) Places |= ShortcutKindSet(skStartUp);
}

bool ShowLightControllerShortCuts(TShortcutKinds& places, bool& autoExecute) {
  TFM_LightControllerShortCut dialog(QApplication::activeWindow());
  dialog.HideTemplatePanel();
  dialog.Places = places;
  dialog.LoadControls_ShortCuts();
  dialog.CX_OpenProfil->setVisible(false);
  dialog.CX_AutoExecute->setChecked(autoExecute);
  dialog.InitButtons();
  dialog.adjustSize();
  // A cancel, or OK with no place chosen, leaves both variables unchanged and returns false.
  if (dialog.exec() != QDialog::Accepted || dialog.Places == 0) return false;
  places = dialog.Places;
  autoExecute = dialog.AutoExecute;
  return true;
}
