/*
 * Builds and runs the main window of the Backup program on the TFM_Osprey base. The constructor
 * adds three operation sheets (tables, archive settings and archive journal) and a settings tab,
 * then connects their signals. The controls mirror two objects owned by the base: a TBackupManager
 * with program-wide defaults and a TBackupTemplate for the backup being edited. The
 * Load/SaveParameters pairs copy values between the widgets and those objects, and user edits
 * report back through OnControlTemplateChange or OnControlManagerChange. FormCreate loads the
 * journal, fills the numbering combo and, once the server opens, the profile list. The loading_
 * flag silences the table-list handler while the code refills that list itself.
 */
#include "BackupForm.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "BackupWidgets.h"
#include "PellControlUtilsQt.h"
#include "PellSysUtils.h"
#include "SpecialFolders.h"

using PellControlUtils::Named;

namespace {

// Data role that holds the archive file name on journal rows. Profile header rows lack it, so
// SelectedArchive gives an empty string for them.
constexpr int kArchiveRole = Qt::UserRole + 1;

}  // namespace

TFM_Backup::TFM_Backup(QWidget* parent) : TFM_Osprey(parent) {
  setObjectName(QStringLiteral("TFM_Backup"));
  setWindowTitle(QStringLiteral("Zálohování dat"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/pellane-backup.svg")));

  TS_Tables = AddOperationSheet(QStringLiteral("Zál&ohované tabulky"));
  TS_Special = AddOperationSheet(QStringLiteral("Spe&ciál"));
  TS_BackupList = AddOperationSheet(QStringLiteral("Seznam zálo&h"));
  // PC_Backup refers to the base's operation tab widget, so that connectControls can watch its tab
  // changes to refresh the journal.
  PC_Backup = PC_Operation;
  buildProfileList();
  buildTablesSheet();
  buildArchiveSheet();
  buildJournalSheet();
  buildSettingsSheet();
  buildSpecialSettings();
  // Must run last, because every widget it connects has to exist by then.
  connectControls();
}

// The profile list stands beside the three sheets of the operation page.
void TFM_Backup::buildProfileList() {
  auto* profiles = new QGroupBox(QStringLiteral("Dostupné pro&fily"), TS_Operation);
  LB_Profiles = Named(new TPlListBox(profiles), "LB_Profiles");
  ListBoxProfilesDrawItem<TOspreyProfil>(LB_Profiles);
  (new QVBoxLayout(profiles))->addWidget(LB_Profiles);
  BackupWidgets::PutBesideSheets(TS_Operation, PC_Operation, profiles);
}

void TFM_Backup::buildTablesSheet() {
  LB_Tables = PellControlUtils::NewTableCheckList(TS_Tables, "LB_Tables");
  // Both check-all actions are attached to the same list they act on.
  PellControlUtils::AddTableCheckActions(LB_Tables, LB_Tables, AC_SelectAllTables, AC_UnSelectAllTables);
  (new QVBoxLayout(TS_Tables))->addWidget(LB_Tables);
}

// The archive of the template: password, folder, name and numbering.
void TFM_Backup::buildArchiveSheet() {
  auto* special = new QFormLayout(TS_Special);
  ED_Password = Named(new TPlEdit(TS_Special), "ED_Password");
  ED_Password->setEchoMode(QLineEdit::Password);
  ED_ArchivPath = Named(new TPlEdit(TS_Special), "ED_ArchivPath");
  SB_ArchivPath = PellControlUtils::BrowseButton(TS_Special, "SB_ArchivPath");
  ED_ArchivName = Named(new TPlEdit(TS_Special), "ED_ArchivName");
  CB_ArchivSuffix = Named(new TPlComboBox(TS_Special), "CB_ArchivSuffix");
  CB_ArchivSuffix->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  BT_Default = Named(new QPushButton(QStringLiteral("Obnov&it výchozí"), TS_Special), "BT_Default");
  special->addRow(QStringLiteral("Heslo:"), ED_Password);
  special->addRow(QStringLiteral("Adresář zálohy:"), PellControlUtils::BrowseRow(ED_ArchivPath, SB_ArchivPath));
  special->addRow(QStringLiteral("Jméno zálohy:"), ED_ArchivName);
  special->addRow(QStringLiteral("Číslování zálohy:"), CB_ArchivSuffix);
  auto* defaults = new QHBoxLayout;
  defaults->addStretch(1);
  defaults->addWidget(BT_Default);
  special->addRow(defaults);
}

// The archives made so far, and the button that restores the chosen one.
void TFM_Backup::buildJournalSheet() {
  auto* list = new QVBoxLayout(TS_BackupList);
  TV_BackupList = Named(new QTreeWidget(TS_BackupList), "TV_BackupList");
  TV_BackupList->setHeaderHidden(true);
  BT_Restore = Named(new QPushButton(QStringLiteral("Obnov&it ..."), TS_BackupList), "BT_Restore");
  list->addWidget(TV_BackupList, 1);
  auto* restoreRow = new QHBoxLayout;
  restoreRow->addStretch(1);
  restoreRow->addWidget(BT_Restore);
  list->addLayout(restoreRow);
}

// The program's defaults for new templates, first of the settings pages.
void TFM_Backup::buildSettingsSheet() {
  TS_BackupSettings = Named(new QWidget(PC_Settings), "TS_BackupSettings");
  // Inserted at index 0, so the backup defaults become the first settings tab, ahead of any the
  // base adds.
  PC_Settings->insertTab(0, TS_BackupSettings, QStringLiteral("Zálohování"));
  auto* settings = new QFormLayout(TS_BackupSettings);
  ED_ArchivPathDef = Named(new TPlEdit(TS_BackupSettings), "ED_ArchivPathDef");
  SB_ArchivPathDef = PellControlUtils::BrowseButton(TS_BackupSettings, "SB_ArchivPathDef");
  ED_PasswordDef = Named(new TPlEdit(TS_BackupSettings), "ED_PasswordDef");
  ED_PasswordDef->setEchoMode(QLineEdit::Password);
  settings->addRow(QStringLiteral("Adresář zálohy:"), PellControlUtils::BrowseRow(ED_ArchivPathDef, SB_ArchivPathDef));
  settings->addRow(QStringLiteral("Heslo:"), ED_PasswordDef);
}

// The server and the switches, below the framework's own on the special sheet.
void TFM_Backup::buildSpecialSettings() {
  QFormLayout* server = SpecialSheetForm();
  // The server rows go on the base class's TS_Special, not on this class's sheet of the same name,
  // hence the qualification.
  PellControlUtils::AddServerRows(server, TFM_Osprey::TS_Special, ED_ServerProtocol, ED_ServerName);
  CX_ShowSystemProfiles = Named(new TPlCheckBox(QStringLiteral("Zobrazit systémové profily"), TFM_Osprey::TS_Special),
                                "CX_ShowSystemProfiles");
  CX_SelectTables = Named(new TPlCheckBox(QStringLiteral("Povolit výběr tabulek"), TFM_Osprey::TS_Special), "CX_SelectTables");
  server->addRow(QString(), CX_ShowSystemProfiles);
  server->addRow(QString(), CX_SelectTables);
}

void TFM_Backup::connectControls() {
  // A click goes through SelectProfile, which saves the previous profile's edits first.
  connect(LB_Profiles, &QListWidget::itemClicked, this, [this] { SelectProfile(LB_Profiles->currentRow()); });
  connect(LB_Tables, &QListWidget::itemChanged, this, [this] {
    // Ignored while loadProfile adds and checks items. Otherwise each programmatic change would
    // rewrite the template's tables and mark the template changed.
    if (loading_) return;
    BackupTemplate()->Profil.Tables = LB_Tables->GetCheckedText();
    OnControlTemplateChange();
  });
  connect(AC_SelectAllTables, &QAction::triggered, this, [this] { checkAllTables(true); });
  connect(AC_UnSelectAllTables, &QAction::triggered, this, [this] { checkAllTables(false); });
  // textEdited fires only for user edits, not for programmatic setText, so loading values does not
  // count as a change. InitButtons reruns because the archive name decides whether the run is
  // blocked.
  for (TPlEdit* e : {ED_Password, ED_ArchivPath, ED_ArchivName})
    connect(e, &QLineEdit::textEdited, this, [this] {
      OnControlTemplateChange();
      InitButtons();
    });
  connect(CB_ArchivSuffix, &QComboBox::activated, this, [this] {
    OnControlTemplateChange();
    InitButtons();
  });
  connect(BT_Default, &QPushButton::clicked, this, [this] {
    setDefaults();
    OnControlTemplateChange();
  });
  connect(SB_ArchivPath, &QToolButton::clicked, this, [this] { browse(ED_ArchivPath, false); });
  connect(SB_ArchivPathDef, &QToolButton::clicked, this, [this] { browse(ED_ArchivPathDef, true); });
  // The journal is reread each time its sheet is shown, so archives made in the meantime appear.
  connect(PC_Backup, &QTabWidget::currentChanged, this, [this] {
    if (PC_Backup->currentWidget() == TS_BackupList) FillJournal();
  });
  connect(TV_BackupList, &QTreeWidget::currentItemChanged, this, [this] { InitButtons(); });
  connect(BT_Restore, &QPushButton::clicked, this, &TFM_Backup::startRestore);
  // These two edits change the program defaults held by the manager, not the template.
  for (TPlEdit* e : {ED_ArchivPathDef, ED_PasswordDef}) connect(e, &QLineEdit::textEdited, this, &TFM_Backup::OnControlManagerChange);
  connect(CX_SelectTables, &QCheckBox::toggled, this, [this] {
    // The flag goes straight to the manager, and InitButtons then enables or disables the table
    // list from the checkbox.
    BackupManager()->SelectTables = CX_SelectTables->isChecked();
    InitButtons();
  });
  connect(CX_ShowSystemProfiles, &QCheckBox::toggled, this, [this] {
    // The new choice is stored in the manager and the ini before the list is refilled.
    // DoChangeTemplate then looks for the template's profile in the new list, or reports it
    // missing.
    SaveParametersToManager();
    SaveMainToIni();
    fillProfiles();
    DoChangeTemplate(BackupTemplate());
  });
}

void TFM_Backup::DoCreateMainObjects() {
  auto manager = std::make_unique<TBackupManager>();
  // The template is made from its manager, and both are moved into the base, which owns them from
  // then on.
  auto edited = std::make_unique<TBackupTemplate>(*manager);
  SetMainObjects(std::move(manager), std::move(edited));
}

void TFM_Backup::FormCreate() {
  TBackupManager* m = BackupManager();
  m->SetOnSmallProgress([this](const QString& text, int count, int position) {
    // Turns count and position into a percent; a count of zero or less passes -1. For example,
    // position 30 of count 120 gives 3000 / 120 = 25.
    ShowSmallProgressPercent(text, count > 0 ? position * 100 / count : -1);
  });
  m->Journal.FileName = QDir(SpecialFolders::programHome()).filePath(BackupTexts::JournalFile);
  m->Journal.LoadFromIni();
  loading_ = true;
  CB_ArchivSuffix->clear();
  // Each numbering name carries its index as the item value, which SaveParametersToTemplate stores
  // as ArchivSuffix.
  for (int i = 0; i < BackupTexts::SuffixNames().size(); ++i) CB_ArchivSuffix->AddItemValue(BackupTexts::SuffixNames()[i], i);
  loading_ = false;
  // When the server does not open, serverOpen_ stays false, the profile list stays empty, and
  // DoChangeTemplate and DoAfterExecute do nothing.
  if (OpenServer()) {
    serverOpen_ = true;
    ShowConnection(ED_ServerProtocol, ED_ServerName);
    fillProfiles();
    // With no template given as a parameter, the first profile is chosen and passed with checkAll
    // set.
    if (TemplateParam().isEmpty() && LB_Profiles->count() > 0) {
      LB_Profiles->setCurrentRow(0);
      loadProfile(true);
    }
  }
  // Without a template parameter the archive fields get their defaults, even when no server
  // opened.
  if (TemplateParam().isEmpty()) setDefaults();
  InitButtons();
  PC_Backup->setCurrentWidget(TS_Tables);
}

void TFM_Backup::fillProfiles() {
  TBackupManager* m = BackupManager();
  m->LoadOfferedProfiles();
  LB_Profiles->clear();
  // Each row keeps a pointer to the manager's profile object, which loadProfile reads back through
  // GetActualObject.
  for (int i = 0; i < m->Profiles().Count(); ++i) LB_Profiles->AddItemObject(m->Profiles().GetItem(i)->Alias, m->Profiles().GetItem(i));
}

void TFM_Backup::loadProfile(bool checkAll) {
  // Does nothing while no row is selected.
  auto* profil = LB_Profiles->GetActualObject<TOspreyProfil>();
  if (!profil) return;
  TBackupTemplate* t = BackupTemplate();
  const QStringList tables = BackupManager()->ProfileTables(*profil);
  // A choice made in the list passes true; reselecting a stored template passes false.
  t->ChooseProfil(*profil, tables, checkAll);
  loading_ = true;
  LB_Tables->clear();
  for (const QString& table : tables) LB_Tables->AddCheckItem(table, false);
  // Every table is added unchecked, and then the template's saved list decides which are checked;
  // loading_ keeps the itemChanged handler from writing back in between.
  LB_Tables->SetCheckedText(t->Profil.Tables);
  loading_ = false;
  InitButtons();
}

void TFM_Backup::SelectProfile(int row) {
  if (row < 0 || row >= LB_Profiles->count()) return;
  LB_Profiles->setCurrentRow(row);
  // The old profile's edits reach the template before it switches to the new profile.
  SaveParametersToTemplate();
  loadProfile(true);
  // A template not given as a parameter takes the profile name as its archive name; for example,
  // choosing profile FIRMA names the archive FIRMA.
  if (TemplateParam().isEmpty()) BackupTemplate()->ArchivName = BackupTemplate()->Profil.ProfilName;
  LoadParametersFromTemplate();
  OnControlTemplateChange();
}

void TFM_Backup::DoChangeTemplate(TOspreyTemplate* tmpl) {
  // Skipped before the server has opened, because the profile list is empty then.
  if (!tmpl || !serverOpen_) return;
  const QString alias = static_cast<TBackupTemplate*>(tmpl)->Profil.ProfilName;
  for (int i = 0; i < LB_Profiles->count(); ++i) {
    // Names match regardless of case, and the first match wins.
    if (LB_Profiles->item(i)->text().compare(alias, Qt::CaseInsensitive) != 0) continue;
    LB_Profiles->setCurrentRow(i);
    loadProfile(false);
    return;
  }
  UserErrorMessage(QStringLiteral("Profil %1 nenalezen v seznamu profilů.").arg(alias));
}

void TFM_Backup::setDefaults() {
  // The current edits are saved first so that SetDefaults starts from the template as shown; the
  // controls then reread it.
  SaveParametersToTemplate();
  BackupTemplate()->SetDefaults();
  LoadParametersFromTemplate();
  InitButtons();
}

void TFM_Backup::LoadParametersFromManager() {
  TFM_Osprey::LoadParametersFromManager();
  TBackupManager* m = BackupManager();
  CX_ShowSystemProfiles->SetCheckedWithoutChange(m->SystemProfiles);
  CX_SelectTables->SetCheckedWithoutChange(m->SelectTables);
  ED_PasswordDef->SetTextWithoutChange(m->Password);
  ED_ArchivPathDef->SetTextWithoutChange(m->ArchivPath);
}

void TFM_Backup::SaveParametersToManager() {
  TFM_Osprey::SaveParametersToManager();
  TBackupManager* m = BackupManager();
  m->SystemProfiles = CX_ShowSystemProfiles->isChecked();
  m->SelectTables = CX_SelectTables->isChecked();
  m->Password = ED_PasswordDef->text();
  m->ArchivPath = TBackupToolManager::ArchivPathOrDefault(ED_ArchivPathDef->text());
}

void TFM_Backup::LoadParametersFromTemplate() {
  TFM_Osprey::LoadParametersFromTemplate();
  TBackupTemplate* t = BackupTemplate();
  // Only the template's first password is shown and edited on this sheet.
  ED_Password->SetTextWithoutChange(t->FirstPassword());
  ED_ArchivPath->SetTextWithoutChange(t->ArchivPath);
  ED_ArchivName->SetTextWithoutChange(t->ArchivName);
  CB_ArchivSuffix->SetObjectValue(t->ArchivSuffix);
}

void TFM_Backup::SaveParametersToTemplate() {
  TFM_Osprey::SaveParametersToTemplate();
  TBackupTemplate* t = BackupTemplate();
  t->SetFirstPassword(ED_Password->text());
  t->ArchivPath = ED_ArchivPath->text();
  t->ArchivName = ED_ArchivName->text();
  // -1 when the combo has no chosen value.
  t->ArchivSuffix = CB_ArchivSuffix->GetObjectValueDef(-1);
}

void TFM_Backup::InitButtons() {
  TFM_Osprey::InitButtons();
  // After the base's part, returns when no manager exists yet.
  if (!BackupManager()) return;
  const bool selected = LB_Profiles->currentRow() >= 0;
  // Only one reason is given: a missing profile takes precedence over an empty archive file name.
  if (!selected)
    BlockRun(QStringLiteral("Vyberte profil, který se má zálohovat."));
  else if (BackupTemplate()->ArchiveFileName().isEmpty())
    BlockRun(BackupTexts::NoArchiveName);
  if (LB_Profiles->count() == 0) DisableTemplate();
  // Tables can be chosen only for a selected profile, and only while table selection is allowed in
  // the settings.
  LB_Tables->setEnabled(selected && CX_SelectTables->isChecked());
  // Restore needs a journal row that carries an archive name, not a profile header.
  BT_Restore->setEnabled(!SelectedArchive().isEmpty());
}

void TFM_Backup::DoAfterExecute() {
  // Skipped without a server or in execute mode. Otherwise the tables are reloaded and the journal
  // refreshed, so the new archive shows.
  if (!serverOpen_ || BackupManager()->ExecuteMode) return;
  loadProfile(false);
  FillJournal();
}

void TFM_Backup::checkAllTables(bool checked) {
  // Stops when CheckListBox_CheckAll returns false; otherwise the template takes the new checked
  // list.
  if (!PellControlUtils::CheckListBox_CheckAll(LB_Tables, checked)) return;
  BackupTemplate()->Profil.Tables = LB_Tables->GetCheckedText();
  OnControlTemplateChange();
}

void TFM_Backup::FillJournal() {
  TBackupList& journal = BackupManager()->Journal;
  TV_BackupList->clear();
  // LoadByProfile groups journal indexes by profile. Each group becomes a header row, named from
  // its first entry, with one child row per archive.
  for (const QList<int>& run : journal.LoadByProfile()) {
    auto* profile = new QTreeWidgetItem(TV_BackupList, {journal.GetItem(run.first())->ProfilName});
    profile->setExpanded(true);
    for (int i : run) {
      const TBackupItem* item = journal.GetItem(i);
      // The row shows the date, two spaces and the name, while the name alone is stored under
      // kArchiveRole for the restore.
      auto* node = new QTreeWidgetItem(profile, {PellDateTime::formatDateTime(item->DateTime) + QStringLiteral("  ") + item->ArchivName});
      node->setData(0, kArchiveRole, item->ArchivName);
      BackupWidgets::MarkMissingArchive(node, item->ArchivName);
    }
  }
  InitButtons();
}

QString TFM_Backup::SelectedArchive() const {
  const QTreeWidgetItem* item = TV_BackupList->currentItem();
  return item ? item->data(0, kArchiveRole).toString() : QString();
}

void TFM_Backup::startRestore() {
  const QString archive = SelectedArchive();
  // A header row or an empty selection gives no archive, so nothing starts.
  if (archive.isEmpty()) return;
  // Starts the Restore program from this program's folder, with the archive quoted in /FILE= and
  // the program home as its working folder.
  PellSysUtils::ExecuteFile(QCoreApplication::applicationDirPath() + QStringLiteral("/Restore"),
                            QStringLiteral("/FILE=\"%1\"").arg(archive), SpecialFolders::programHome(), true);
}

void TFM_Backup::browse(TPlEdit* edit, bool manager) {
  QString dir = edit->text();
  // Cancelling the dialog leaves the edit unchanged.
  if (!PellSysUtils::BrowseDirectoryExecute(dir, QStringLiteral("Adresář zálohy"), this)) return;
  edit->SetTextWithoutChange(dir);
  // The default path changes the manager. The template path also reruns InitButtons, as typing in
  // that field does.
  if (manager) {
    OnControlManagerChange();
  } else {
    OnControlTemplateChange();
    InitButtons();
  }
}
