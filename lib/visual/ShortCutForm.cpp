/*
 * Extends the base shortcut dialog with open-profile and auto-execute boxes and wraps it in two
 * entry functions. SaveControls copies the two boxes into fields after the base class's own
 * saving. MyShowModal loads the values, runs the dialog and reads Places and those fields once
 * exec returns with OK.
 */
#include "ShortCutForm.h"
#include "QtPellDialogs.h"

#include <QApplication>
#include <QCheckBox>

using namespace PellSysUtils;

TFM_ShortCut::TFM_ShortCut(QWidget* parent) : TFM_BaseShortCut(parent) {
  setObjectName(QStringLiteral("FM_ShortCut"));
  CX_OpenProfil = AddShortCutCheck("CX_OpenProfil", QStringLiteral("Automaticky otevřít profil"));
  CX_AutoExecute = AddShortCutCheck("CX_AutoExecute", QStringLiteral("Spouštět automaticky"));
}

void TFM_ShortCut::SaveControls() {
  TFM_BaseShortCut::SaveControls();
  AutoExecute = CX_AutoExecute->isChecked();
  OpenProfil = CX_OpenProfil->isChecked();
}

int TFM_ShortCut::MyShowModal(TShortcutKinds& places, bool& autoExecute, bool& openProfil, bool showOpenProfil,
                              bool showAutoExecute) {
  HideTemplatePanel();
  Places = places;
  LoadControls_ShortCuts();
  CX_OpenProfil->setVisible(showOpenProfil);
  CX_OpenProfil->setChecked(openProfil);
  CX_AutoExecute->setVisible(true);
  // The auto-execute box is always shown; ShowAutoExecute only decides whether it is enabled.
  CX_AutoExecute->setEnabled(showAutoExecute);
  CX_AutoExecute->setChecked(autoExecute);
  InitButtons();
  adjustSize();
  const int result = exec();
  if (result == QDialog::Accepted) {
    // Only the three dialog places are returned; any other kind in Places is masked out.
    places = Places & (ShortcutKindSet(skDesktop) | ShortcutKindSet(skQuickLaunch) | ShortcutKindSet(skStartMenu));
    autoExecute = AutoExecute;
    openProfil = OpenProfil;
  }
  return result;
}

bool ShowShortCutsForm_Execute(TShortcutKinds& places, bool& autoExecute) {
  TFM_ShortCut dialog(DialogOwner(nullptr));
  bool openProfil = false;
  // Open-profile is hidden, and its result is discarded.
  return dialog.MyShowModal(places, autoExecute, openProfil, false, true) == QDialog::Accepted;
}

bool ShowShortCutsForm_OpenProfil_Execute(TShortcutKinds& places, bool& openProfil, bool& autoExecute,
                                          bool autoExecuteEnabled) {
  TFM_ShortCut dialog(DialogOwner(nullptr));
  // The argument order differs from this function's own: autoExecute comes before openProfil.
  return dialog.MyShowModal(places, autoExecute, openProfil, true, autoExecuteEnabled) == QDialog::Accepted;
}
