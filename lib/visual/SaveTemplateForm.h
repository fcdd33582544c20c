// TFM_SaveTemplate: names a template and chooses where shortcuts to it go.
//
// Shown modally by GetInputTemplateNameWithShortCuts; the caller owns nothing
// afterwards (the dialog lives on the stack of the call). GUI thread only.
#pragma once

#include <QDialog>

#include "Shortcuts.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

class TFM_SaveTemplate : public QDialog {
  Q_OBJECT
 public:
  explicit TFM_SaveTemplate(QWidget* parent = nullptr);
  // One showing with the given values; on OK the variables take the entered ones.
  int MyShowModal(QString& name, PellSysUtils::TShortcutKinds& places, bool& autoExecute, bool& openProfil,
                  bool showOpenProfil);

  QLineEdit* ED_TemplateName;
  QCheckBox* CX_Desktop;
  QCheckBox* CX_QuickLaunch;
  QCheckBox* CX_StartMenu;
  QCheckBox* CX_AutoExecute;
  QCheckBox* CX_OpenProfil;
  QPushButton* BT_OK;
  QPushButton* BT_Cancel;

 private:
  void initButtons();
};

// Asks for a template name and shortcut places. OK is enabled while the name is not
// empty or a place is checked. A name that cannot be a template's name shows the
// reason and the dialog opens again with the entered values; an empty name is
// accepted. True on OK (the variables then take the values; only the desktop,
// quick-launch and start-menu members of Places are kept).
// Only tests call it: the template name with shortcut places; the tools ask for the name alone.
bool GetInputTemplateNameWithShortCuts(QString& name, PellSysUtils::TShortcutKinds& places, bool& autoExecute,
                                       bool& openProfil, bool showOpenProfil);

// The three places the dialogs offer.
constexpr PellSysUtils::TShortcutKinds DialogShortcutPlaces =
    PellSysUtils::ShortcutKindSet(PellSysUtils::skDesktop) | PellSysUtils::ShortcutKindSet(PellSysUtils::skQuickLaunch) |
    PellSysUtils::ShortcutKindSet(PellSysUtils::skStartMenu);
