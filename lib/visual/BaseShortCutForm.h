// TFM_BaseShortCut: chooses the places of shortcuts (desktop, quick launch, start
// menu), with an optional template-name panel; the base of TFM_ShortCut.
//
// Modal, owned by whoever creates it (usually the stack of a Show... call).
#pragma once

#include <QDialog>

#include "Shortcuts.h"

class QCheckBox;
class QFrame;
class QLineEdit;
class QPushButton;

class TFM_BaseShortCut : public QDialog {
  Q_OBJECT
 public:
  explicit TFM_BaseShortCut(QWidget* parent = nullptr);

  // Whether any place is checked.
  virtual bool EnabledOK() const;
  // The check boxes from the places.
  virtual void LoadControls_ShortCuts();
  // The places from the check boxes.
  virtual void SaveControls();
  void InitButtons();
  // Hides the template panel and makes the dialog shorter by its height.
  void HideTemplatePanel();
  void done(int result) override;

  PellSysUtils::TShortcutKinds Places = 0;

  QFrame* PL_Template;
  QFrame* PL_ShortCuts;
  QFrame* PL_Buttons;
  QLineEdit* ED_TemplateName;
  QCheckBox* CX_Desktop;
  QCheckBox* CX_QuickLaunch;
  QCheckBox* CX_StartMenu;
  QPushButton* BT_OK;
  QPushButton* BT_Cancel;

 protected:
  // Adds a check box below the places on PL_ShortCuts.
  QCheckBox* AddShortCutCheck(const char* name, const QString& text);
};
