// The window of the upgrade tool Curlew: a wizard of four working pages (the
// old profile, the new profile, the add-sets moved into IČO and DIČ, the
// summary and the run) on the shared wizard base, with this program's older
// base rules switched on (progress bar always shown, "Dokončit" follows
// "Další >"). It owns one TCurlewManager; GUI thread only.
#pragma once

#include <QStringList>
#include <functional>
#include <memory>

#include "CurlewClasses.h"
#include "LightWizard.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QToolButton;

// The entry equal to Text (without case), else the first that begins with
// Text or with Text without accents (without case); -1 when none.
int FindAddSetItem(const QStringList& items, const QString& text);
// /PROTOCOL=n and /SERVERNAME=name (one separator character after the switch).
void ReadCurlewCommandLine(const QStringList& arguments, qint32& serverType, QString& serverName);

class TFM_Upgrade : public TFM_LightWizard {
  Q_OBJECT
 public:
  explicit TFM_Upgrade(const QStringList& arguments = {}, QWidget* parent = nullptr,
                       std::unique_ptr<TffEngine> oldEngine = nullptr);
  ~TFM_Upgrade() override;

  // The browse dialog; replaced by the tests.
  std::function<bool(QString& path)> BrowseDialog;

  QWidget* TS_SourceProfil;
  QComboBox* CB_MapProfiles;
  QLineEdit* ED_SourceProfilPath;
  QToolButton* SB_BrowseSourceProfil;
  QLabel* LB_SourceProfilName;
  QLabel* LB_SourceProfilNum;
  QLabel* LB_SourceVersion;
  QWidget* TS_DestProfil;
  QLabel* LB_DestServerPath;
  QLabel* LB_ProfilesPath;
  QLineEdit* ED_DestAlias;
  QLineEdit* ED_DestAliasDir;
  QLabel* LB_DestProfilName;
  QWidget* TS_AddSet;
  QCheckBox* CX_ConvertICO;
  QCheckBox* CX_DeleteAddSetICO;
  QListWidget* LB_ICO;
  QCheckBox* CX_ConvertDIC;
  QCheckBox* CX_DeleteAddSetDIC;
  QListWidget* LB_DIC;

  void SelectMappedProfil();
  void OpenSourceProfil();

 protected:
  void GetPrevNextTabSheet(QWidget* page, QWidget*& previous, QWidget*& next) override;
  void DoInitTabSheet(QWidget* page, TPageDirection direction) override;
  void DoValidateNaviKey(QWidget* page, bool& prevEnabled, bool& nextEnabled) override;
  void LoadParametersFromObject(QWidget* page) override;
  void SaveParametersToObject(QWidget* page) override;
  bool DoOperation() override;
  void DoChangingTabSheet(QWidget* current, QWidget*& target, bool& allow, TPageDirection direction) override;
  void DoChangeTabSheet(QWidget* page, TPageDirection direction) override;
  void SetRegistryPath(TRegRoot& rootKey, QString& path) override;
  bool StopProgram() override;
  void DoLoadHeaderFinishInfo() override;
  void ShowSmallProgress(const QString& text, int max, int position) override;

 private:
  QWidget* newPage(const char* name, const QString& title, const QStringList& bottom);
  void buildPages();
  void buildWelcomeText();
  void buildSourcePage();
  void buildDestPage();
  void buildAddSetPage();
  bool addSetsAccepted();
  void fillAddSetList(QListWidget* list, bool withTyp20, const QString& preselect, TAddSet*& chosen, bool& convert);
  void browse();

  std::unique_ptr<TCurlewManager> manager_;
};
