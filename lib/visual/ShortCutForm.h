// TFM_ShortCut: the shortcut places plus "open the profile" and "run at once".
//
// Modal; created on the stack of the Show... routines below. GUI thread only.
#pragma once

#include "BaseShortCutForm.h"

class TFM_ShortCut : public TFM_BaseShortCut {
  Q_OBJECT
 public:
  explicit TFM_ShortCut(QWidget* parent = nullptr);
  void SaveControls() override;
  // Shows the dialog without the template panel, the two extra boxes visible as
  // asked; on OK the variables take the values. Returns the modal result.
  int MyShowModal(PellSysUtils::TShortcutKinds& places, bool& autoExecute, bool& openProfil, bool showOpenProfil,
                  bool showAutoExecute);

  QCheckBox* CX_OpenProfil;
  QCheckBox* CX_AutoExecute;
  bool OpenProfil = false;
  bool AutoExecute = false;
};

// Places and "run at once"; OK is enabled while a place is checked.
bool ShowShortCutsForm_Execute(PellSysUtils::TShortcutKinds& places, bool& autoExecute);
// The same with "open the profile"; "run at once" enabled only when AutoExecuteEnabled.
bool ShowShortCutsForm_OpenProfil_Execute(PellSysUtils::TShortcutKinds& places, bool& openProfil, bool& autoExecute,
                                          bool autoExecuteEnabled);
