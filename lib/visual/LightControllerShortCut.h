// TFM_LightControllerShortCut: the shortcut dialog of a controller program, with
// the start-up place ("Po spuštění") beside the three usual places.
//
// Modal; created on the stack of ShowLightControllerShortCuts. GUI thread only.
#pragma once

#include "ShortCutForm.h"

class TFM_LightControllerShortCut : public TFM_ShortCut {
  Q_OBJECT
 public:
  explicit TFM_LightControllerShortCut(QWidget* parent = nullptr);
  bool EnabledOK() const override;  // any place, the start-up place included
  void LoadControls_ShortCuts() override;
  void SaveControls() override;

  QCheckBox* CX_AutoRun;
};

// Shows the dialog with the places and "run at once" preset; on OK (with any place
// checked) the variables take the chosen values and the result is true.
bool ShowLightControllerShortCuts(PellSysUtils::TShortcutKinds& places, bool& autoExecute);
