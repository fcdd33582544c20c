// TSynFilterControls: the row selection of the synchronisation windows (the
// mode, how many packages to skip, the two dates and the "od data" line) and how
// it moves to and from a profile's FilterTime, Skip, DateFrom and DateTo. The
// export and direct-synchronisation windows inherit it beside their frame, so the
// controls stay their own fields; the widgets belong to the window's sheet. GUI
// thread only.
#pragma once

#include <QDateTimeEdit>
#include <QLabel>
#include <QSpinBox>
#include <functional>
#include <initializer_list>

#include "LightControls.h"
#include "TernProfiles.h"

class TSynFilterControls {
 public:
  TPlComboBox* CB_FilterTime = nullptr;
  QSpinBox* ED_SkipExportes = nullptr;
  QDateTimeEdit* ED_DateFrom = nullptr;
  QDateTimeEdit* ED_DateTo = nullptr;
  QLabel* LB_DateFrom = nullptr;

 protected:
  // Makes the controls on Sheet; Modes: the modes offered, in their order.
  void BuildFilterControls(QWidget* sheet, std::initializer_list<TTernFilterTime> modes);
  // Runs Changed whenever the user changes any of them.
  void ConnectFilterControls(QObject* context, const std::function<void()>& changed);
  // Shows the profile's selection; a date not set yet shows as today.
  void LoadFilterControls(const TTernProfil& profil);
  // The mode and the skip; in manual mode the whole days from and to, the last one
  // ending no later than now when NotAfterNow.
  void SaveFilterControls(TTernProfil& profil, bool notAfterNow) const;
  // The "od data" line: where the selection starts (0: at the profile's beginning).
  void ShowFilterStart(TDateTime from, bool visible);
};
