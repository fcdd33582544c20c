// TFM_Wren: the window of the new-profile wizard Wren.
//
// A wizard on TFM_LightWizard: the source of the data, the parts to copy, the
// new profile's name, number and folder, its access rights and its diary
// redirection, then the run of its TWrenManager (WrenClasses.h), which the
// form owns and which decides everything but what is shown. The settings of
// the window live under the user's "\SOFTWARE\PELLANE\Server\" key. GUI
// thread only; the run keeps the event loop going through the manager.
#pragma once

#include <functional>
#include <memory>

#include "LightWizard.h"
#include "WrenClasses.h"

class QCheckBox;
class QComboBox;
class QRadioButton;
class QToolButton;
class QTreeWidget;

namespace WrenTexts {
inline const QString rQueryStopProgram = QStringLiteral("Skutečně chcete ukončit zpracování ?");
}  // namespace WrenTexts

class TFM_Wren : public TFM_LightWizard {
  Q_OBJECT
 public:
  explicit TFM_Wren(QWidget* parent = nullptr);
  ~TFM_Wren() override;

  // For tests: the manager behind the wizard.
  TWrenManager& WrenManager() const { return *manager_; }
  // The page that shows a step of the wizard, and back.
  QWidget* PageOf(WrenPages::TWrenPage page) const;
  WrenPages::TWrenPage StepOf(QWidget* page) const;

  // The profile picker (WrenDialogs.h); tests put their answer here.
  std::function<bool(QString& path)> ListProfilDialog;

  QRadioButton* RB_InstallStandard;
  QRadioButton* RB_InstallCustom;
  QWidget* TS_SourceProfil;
  QRadioButton* RB_EmptyProfil;
  QRadioButton* RB_LocalProfil;
  QRadioButton* RB_RemoteProfil;
  QRadioButton* RB_ExampleProfil;
  QComboBox* CB_LocalProfiles;
  QLineEdit* ED_SrcProfilPath;
  QToolButton* SB_BrowseProfil;
  QWidget* TS_GroupTables;
  QListWidget* LB_GroupTables;
  QAction* AC_CheckAll;
  QAction* AC_UncheckAll;
  QWidget* TS_Wren;
  QLineEdit* ED_ProfilName;
  QLineEdit* ED_ProfilNum;
  QLineEdit* ED_ProfilPath;
  QLabel* LB_SrcProfilInfo;
  QTreeWidget* LV_SrcProfilInfo;
  QWidget* TS_Rights;
  QCheckBox* CX_AccessFirm;
  QCheckBox* CX_AccessPerson;
  QCheckBox* CX_AccessCommon;
  QCheckBox* CX_AccessDiar;
  QCheckBox* CX_AccessNote;
  QCheckBox* CX_AccessTree;
  QCheckBox* CX_ReadOnlyFirm;
  QCheckBox* CX_ReadOnlyPerson;
  QCheckBox* CX_ReadOnlyCommon;
  QCheckBox* CX_ReadOnlyTree;
  QWidget* TS_Redirect;
  QLineEdit* ED_DiarPath;
  QToolButton* SB_DiarPath;

 protected:
  void GetPrevNextTabSheet(QWidget* page, QWidget*& previous, QWidget*& next) override;
  void DoInitTabSheet(QWidget* page, TPageDirection direction) override;
  void DoValidateNaviKey(QWidget* page, bool& prevEnabled, bool& nextEnabled) override;
  void LoadParametersFromObject(QWidget* page) override;
  void SaveParametersToObject(QWidget* page) override;
  bool DoOperation() override;
  void DoChangingTabSheet(QWidget* current, QWidget*& target, bool& allow, TPageDirection direction) override;
  void SetRegistryPath(TRegRoot& rootKey, QString& path) override;
  bool StopProgram() override;
  void DoLoadHeaderFinishInfo() override;

 private:
  QWidget* newPage(const char* name, const QString& title);
  void buildWelcome();
  void buildSource();
  void buildGroups();
  void buildWren();
  void buildRights();
  void buildRedirect();
  void connectManager();
  bool standard() const;
  // The check boxes of the rights page and the settings they show.
  std::vector<std::pair<QCheckBox*, bool TSiteSetData::*>> rightBoxes() const;

  void sourceModeClicked();
  void sourceChanged();
  void browseProfil();
  void setAllGroups(bool checked);
  void profilNameEdited();
  void browseDiarPath();

  std::unique_ptr<TWrenManager> manager_;
};
