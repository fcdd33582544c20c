/*
 * Builds the repair tool's window and keeps its two check lists in step with the repair template
 * and manager. The constructor lays out the operation sheet (profiles on the left, a tab widget on
 * the right) and the server rows of the special settings sheet, then wires the controls. Checking
 * a profile adds or removes it in the template and shows its tables; checking tables writes the
 * checked names into the template's entry for the selected profile. Changes the code itself makes
 * to the lists are made with loading_ set, so the change handlers ignore them and the template is
 * written only from what the user did.
 */
#include "RepairForm.h"

#include <QFormLayout>
#include <QIcon>
#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

#include "PellControlUtilsQt.h"
#include "PellDBClasses.h"

using PellControlUtils::Named;

namespace {

// The label wraps its text to the layout's width; the parent owns it.
QLabel* wrappedText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

TFM_Repair::TFM_Repair(QWidget* parent) : TFM_Osprey(parent) {
  setObjectName(QStringLiteral("TFM_Repair"));
  setWindowTitle(QStringLiteral("Kontrola databází"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/pellane-repair.svg")));

  // connectControls has to come last, because it connects signals of widgets that the builders
  // create.
  buildOperationSplitter();
  buildTablesSheet();
  buildOthersSheet();
  buildSpecialSettings();
  connectControls();
}

// The profiles at the left, the sheets at the right behind a splitter.
void TFM_Repair::buildOperationSplitter() {
  auto* layout = new QVBoxLayout(TS_Operation);
  layout->setContentsMargins(0, 0, 0, 0);
  SP_Operation = Named(new QSplitter(TS_Operation), "SP_Operation");
  layout->addWidget(SP_Operation);
  auto* profilesBox = new QWidget(SP_Operation);
  auto* profilesLayout = new QVBoxLayout(profilesBox);
  profilesLayout->setContentsMargins(0, 0, 0, 0);
  LB_Profiles = Named(new TPlCheckListBox(profilesBox), "LB_Profiles");
  // A profile of the check list: after its check box, the runs with its folder in grey.
  LB_Profiles->setItemDelegate(new TProfilListDelegate(
      LB_Profiles, [](const QVariant& data) -> const TPellBaseDBProfil* { return PlObjectOf<TOspreyProfil>(data); },
      [](const TPellBaseDBProfil& profil) { return profil.AliasPath; }));
  // The & makes F the mnemonic, and setBuddy sends focus to the profile list when it is used.
  auto* profilesTitle = new QLabel(QStringLiteral("Dostupné pro&fily"), profilesBox);
  profilesTitle->setBuddy(LB_Profiles);
  profilesLayout->addWidget(profilesTitle);
  profilesLayout->addWidget(LB_Profiles);
  // The right pane. Its minimum width and setChildrenCollapsible(false) keep both panes visible
  // however far the splitter is dragged, and equal stretch factors share spare width evenly.
  PC_Operation = Named(new QTabWidget(SP_Operation), "PC_Operation");
  PC_Operation->setDocumentMode(true);
  PC_Operation->setMinimumWidth(150);
  SP_Operation->setChildrenCollapsible(false);
  SP_Operation->setStretchFactor(0, 1);
  SP_Operation->setStretchFactor(1, 1);
}

// The tables of the selected profile, with the two actions of their pop-up menu.
void TFM_Repair::buildTablesSheet() {
  TS_Tables = AddOperationSheet(QStringLiteral("Kontrolo&vané tabulky"));
  TS_Tables->setObjectName(QStringLiteral("TS_Tables"));
  auto* tables = new QVBoxLayout(TS_Tables);
  LB_Tables = Named(new TPlCheckListBox(TS_Tables), "LB_Tables");
  // With ActionsContextMenu the list's pop-up menu shows the actions added to the list, here the
  // pair that checks or unchecks every table.
  LB_Tables->setContextMenuPolicy(Qt::ActionsContextMenu);
  PellControlUtils::AddTableCheckActions(LB_Tables, this, AC_SelectAllTables, AC_UnSelectAllTables);
  AC_SelectAllTables->setToolTip(QStringLiteral("Označit všechny tabulky"));
  AC_UnSelectAllTables->setToolTip(QStringLiteral("Zrušit označení všech tabulek"));
  // Stretch 1 gives the list the sheet's spare height, above the help text.
  tables->addWidget(LB_Tables, 1);
  tables->addWidget(wrappedText(QStringLiteral("Zde lze vybrat profily a jejich tabulky, které mají být kontrolovány.\n\n"
                                               "U zvoleného profilu se automaticky zobrazí a označí všechny jeho tabulky.\n"
                                               "Pro hromadné označení/odznačení tabulek použijte volbu z kontextového menu."),
                                TS_Tables));
}

// The clean-up of unused selections.
void TFM_Repair::buildOthersSheet() {
  TS_Others = AddOperationSheet(QStringLiteral("Spe&ciál"));
  TS_Others->setObjectName(QStringLiteral("TS_Others"));
  auto* others = new QVBoxLayout(TS_Others);
  CX_Selections = Named(new TPlCheckBox(QStringLiteral("Zrušit nepoužívané výběry"), TS_Others), "CX_Selections");
  others->addWidget(CX_Selections);
  others->addWidget(wrappedText(
      QStringLiteral("Zaškrtnutím parametru Zrušit nepoužívané výběry se zkontrolují tabulky výběrů všech zvolených profilů.\n"
                     "Tabulky výběrů  (tabulky V1, V2, ...), které nejsou uvedeny v seznamu výběrů (tabulka SelSet), se vymažou."),
      TS_Others));
  // The stretch keeps the check box and its text at the top of the sheet.
  others->addStretch(1);
}

// The framework's special settings sheet gets the server and the system profiles.
void TFM_Repair::buildSpecialSettings() {
  QFormLayout* special = SpecialSheetForm();
  CX_ShowSystemProfiles = Named(new TPlCheckBox(QStringLiteral("Zobrazit systémové profily"), TS_Special), "CX_ShowSystemProfiles");
  // The server's rows share the sheet's label column.
  auto* server = new QLabel(QStringLiteral("Server"), TS_Special);
  QFont bold = server->font();
  bold.setBold(true);
  server->setFont(bold);
  special->addRow(server);
  PellControlUtils::AddServerRows(special, TS_Special, ED_ServerProtocol, ED_ServerName, QStringLiteral("Jméno:"));
  // An empty label puts the check box in the field column, under the server rows.
  special->addRow(QString(), CX_ShowSystemProfiles);
  special->addRow(QString(), wrappedText(QStringLiteral("Zobrazí i systémové profily (alias začíná znakem $), "
                                                        "na kterých se kontrola běžně neprovádí."),
                                         TS_Special));
}

void TFM_Repair::connectControls() {
  // A click makes the profile current and shows its tables. A change of its check box adds it to
  // or removes it from the template, but not while loading_ marks the change as the code's own.
  connect(LB_Profiles, &QListWidget::itemClicked, this, [this] { SelectProfile(LB_Profiles->currentRow()); });
  connect(LB_Profiles, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (!loading_) CheckProfile(LB_Profiles->row(item), item->checkState() == Qt::Checked);
  });
  // tablesChanged ignores changes made under loading_, and CheckAllTables calls it once after
  // setting every item.
  connect(LB_Tables, &QListWidget::itemChanged, this, [this] { tablesChanged(); });
  connect(AC_SelectAllTables, &QAction::triggered, this, [this] { CheckAllTables(true); });
  connect(AC_UnSelectAllTables, &QAction::triggered, this, [this] { CheckAllTables(false); });
  connect(CX_Selections, &QCheckBox::toggled, this, [this] {
    if (loading_) return;
    SaveParametersToTemplate();
    OnControlTemplateChange();
  });
  // The manager's profile list is reloaded with the new setting and the check list refilled. The
  // first profile is then selected, because refilling leaves no current row.
  connect(CX_ShowSystemProfiles, &QCheckBox::toggled, this, [this] {
    if (loading_) return;
    SaveParametersToManager();
    OnControlManagerChange();
    RepairManager()->LoadRepairProfiles(false);
    fillProfiles();
    if (LB_Profiles->count() > 0) SelectProfile(0);
  });
}

void TFM_Repair::DoCreateMainObjects() {
  auto manager = std::make_unique<TRepairManager>();
  // The template is built from the manager, so the manager must exist first; the framework takes
  // both.
  auto edited = std::make_unique<TRepairTemplate>(*manager);
  SetMainObjects(std::move(manager), std::move(edited));
}

void TFM_Repair::FormCreate() {
  // Without a server no profiles are loaded and serverOpen_ stays false, so showTables lists no
  // tables. The first profile is selected only when TemplateParam() is empty.
  if (OpenServer()) {
    serverOpen_ = true;
    RepairManager()->LoadRepairProfiles(true);
    fillProfiles();
    if (TemplateParam().isEmpty() && LB_Profiles->count() > 0) SelectProfile(0);
  }
  InitButtons();
  PC_Operation->setCurrentWidget(TS_Tables);
}

void TFM_Repair::fillProfiles() {
  // Profiles are added unchecked under loading_, and checkProfilesFromTemplate then checks those
  // the template holds, also under loading_, so a refill never adds or removes a template profile.
  // The table list is cleared because no profile is current after the refill.
  loading_ = true;
  LB_Profiles->clear();
  TOspreyProfilList& list = RepairManager()->Profiles();
  for (int i = 0; i < list.Count(); ++i) LB_Profiles->AddCheckItem(list.GetItem(i)->Alias, false, list.GetItem(i));
  loading_ = false;
  LB_Tables->clear();
  checkProfilesFromTemplate();
}

void TFM_Repair::checkProfilesFromTemplate() {
  loading_ = true;
  for (int i = 0; i < LB_Profiles->count(); ++i) {
    // A profile counts as chosen when the template holds one with the same alias.
    const bool chosen = RepairTemplate()->Profiles().ProfilByAlias(LB_Profiles->item(i)->text()) != nullptr;
    LB_Profiles->item(i)->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
  }
  loading_ = false;
}

TPellBaseDBProfil* TFM_Repair::selectedProfile() const {
  return LB_Profiles->GetActualObject<TOspreyProfil>();
}

void TFM_Repair::SelectProfile(int row) {
  // A row out of range, such as 0 on an empty list, is ignored.
  if (row < 0 || row >= LB_Profiles->count()) return;
  LB_Profiles->setCurrentRow(row);
  showTables();
  InitButtons();
}

void TFM_Repair::showTables() {
  loading_ = true;
  LB_Tables->clear();
  TPellBaseDBProfil* profil = selectedProfile();
  // Tables come from the server, so none are listed without one. If the template holds the
  // profile, its stored table names are then checked.
  if (profil && serverOpen_) {
    for (const QString& name : RepairManager()->ProfileTables(*profil)) LB_Tables->AddCheckItem(name, false);
    if (TRepairProfil* chosen = RepairTemplate()->Profiles().ProfilByAlias(profil->Alias))
      LB_Tables->SetCheckedText(chosen->Tables);
  }
  loading_ = false;
  InitActualTabSheet();
}

void TFM_Repair::CheckProfile(int row, bool checked) {
  if (row < 0 || row >= LB_Profiles->count()) return;
  // The state is set under loading_ so the itemChanged handler does not call back into this
  // method.
  loading_ = true;
  LB_Profiles->item(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  loading_ = false;
  // Selecting the row first makes selectedProfile() the profile of Row for the SetChosen call
  // below.
  if (LB_Profiles->currentRow() != row) SelectProfile(row);
  // A profile that joins the template starts with all its tables.
  if (RepairTemplate()->Profiles().SetChosen(*selectedProfile(), checked)) CheckAllTables(true);
  OnControlTemplateChange();
  InitActualTabSheet();
  InitButtons();
}

void TFM_Repair::CheckAllTables(bool checked) {
  loading_ = true;
  // Each item is set under loading_ so it is not written to the template on its own; tablesChanged
  // then stores the whole checked list once.
  for (int i = 0; i < LB_Tables->count(); ++i) LB_Tables->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  loading_ = false;
  tablesChanged();
}

void TFM_Repair::tablesChanged() {
  if (loading_) return;
  TPellBaseDBProfil* profil = selectedProfile();
  if (!profil) return;
  // Only a profile the template holds keeps a table list, so checks on the tables of an unchecked
  // profile are not stored.
  if (TRepairProfil* chosen = RepairTemplate()->Profiles().ProfilByAlias(profil->Alias)) {
    chosen->Tables = LB_Tables->GetCheckedText();
    OnControlTemplateChange();
  }
  InitActualTabSheet();
  InitButtons();
}

void TFM_Repair::InitTabSheet(QWidget* page, int number) {
  TFM_Osprey::InitTabSheet(page, number);
  // Only the operation sheet has controls to enable here. The tables and their actions are enabled
  // only while the current profile is checked, because its table list lives in the template's
  // entry. The selection clean-up is enabled only while the template has at least one table.
  if (page != TS_Operation) return;
  const int row = LB_Profiles->currentRow();
  const bool checked = row >= 0 && LB_Profiles->item(row)->checkState() == Qt::Checked;
  LB_Tables->setEnabled(checked);
  AC_SelectAllTables->setEnabled(checked);
  AC_UnSelectAllTables->setEnabled(checked);
  CX_Selections->setEnabled(RepairTemplate()->TableCount() > 0);
}

void TFM_Repair::InitButtons() {
  TFM_Osprey::InitButtons();
  // With no current profile the run is blocked with a message, and with no profiles at all
  // DisableTemplate is called.
  if (LB_Profiles->currentRow() < 0) BlockRun(QStringLiteral("Vyberte profil, jehož tabulky se mají zkontrolovat."));
  if (RepairManager() && RepairManager()->Profiles().Count() == 0) DisableTemplate();
}

void TFM_Repair::DoChangeTemplate(TOspreyTemplate* tmpl) {
  (void)tmpl;
  // The argument is unused. The check marks are taken from RepairTemplate() again, and the first
  // profile is selected so its tables show the template's checks.
  checkProfilesFromTemplate();
  if (LB_Profiles->count() > 0) SelectProfile(0);
  InitActualTabSheet();
}

void TFM_Repair::LoadParametersFromManager() {
  TFM_Osprey::LoadParametersFromManager();
  CX_ShowSystemProfiles->SetCheckedWithoutChange(RepairManager()->SystemProfiles);
  // The server in the user's words, the protocol by its name.
  ShowConnection(ED_ServerProtocol, ED_ServerName);
  TDBEngine* engine = RepairManager()->DBEngine();
  ED_ServerProtocol->setText(engine->GetProtocolName(engine->ServerType));
}

void TFM_Repair::SaveParametersToManager() {
  TFM_Osprey::SaveParametersToManager();
  RepairManager()->SystemProfiles = CX_ShowSystemProfiles->isChecked();
}

void TFM_Repair::LoadParametersFromTemplate() {
  TFM_Osprey::LoadParametersFromTemplate();
  loading_ = true;
  // Under loading_ the toggled handler returns at once, so loading a template neither saves back
  // into it nor marks it changed.
  CX_Selections->SetCheckedWithoutChange(RepairTemplate()->CheckSelections);
  loading_ = false;
}

void TFM_Repair::SaveParametersToTemplate() {
  TFM_Osprey::SaveParametersToTemplate();
  RepairTemplate()->CheckSelections = CX_Selections->isChecked();
}

void TFM_Repair::DoAfterExecute() {
  // After an aborted run the table list is left as it is; otherwise the selected profile's tables
  // are read again from the server.
  if (!RepairManager()->Aborted) showTables();
}
