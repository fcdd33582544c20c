/*
 * Builds the restore window on the framework's sheets and keeps the edited restore template, the
 * backup tree and the controls in step. The constructor creates the widgets and connects them.
 * FormCreate prepares the manager's callbacks and journal path, opens the server, loads the
 * profiles and fills the tree. Selecting a tree node goes through nodeSelected, which chooses the
 * archive and target on the template, refills the target combo and, via ExamineArchive, the table
 * list. The loading_ flag is set while code refills the tree, table list, combo or password memo,
 * so that their change signals do not write back into the template. After every change InitButtons
 * runs and blocks the run with the template's refusal text.
 */
#include "RestoreForm.h"

#include <QInputDialog>
#include <QLineEdit>

#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "BackupWidgets.h"
#include "PellControlUtilsQt.h"
#include "PellDBClasses.h"
#include "PellSysUtils.h"
#include "SpecialFolders.h"

using PellControlUtils::Named;

namespace {

// Set on each backup node in FillJournal and read in nodeSelected. The roots and the profile nodes
// carry no value here, so an invalid QVariant means no journal backup was chosen.
constexpr int kJournalRole = Qt::UserRole + 1;  // the journal item's index, on backup nodes
// Example: a window 780 wide caps the password dialog at 740. Any window narrower than 400 still
// allows 360.
constexpr int kBoxMargin = 20;  // the password box keeps this far inside the window on each side
// Always item 0 of CB_DestProfil. Choosing it shows ED_DestProfil, where the new profile's name is
// typed.
const QString kNewProfile = QStringLiteral("<nový profil>");

}  // namespace

TFM_Restore::TFM_Restore(QWidget* parent) : TFM_Osprey(parent) {
  setObjectName(QStringLiteral("TFM_Restore"));
  setWindowTitle(QStringLiteral("Obnova dat"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/pellane-restore.svg")));
  PN_Template->hide();

  QWidget* sheet = AddOperationSheet(QStringLiteral("Zálohované tabulky"));
  buildBackupTree();
  buildRestoreSheet(sheet);
  buildSettingsSheet();
  buildSpecialSettings();
  // Runs after every builder, because it connects signals of the widgets they create.
  connectControls();
}

// The journal's backups beside the sheet.
void TFM_Restore::buildBackupTree() {
  auto* backups = new QGroupBox(QStringLiteral("&Dostupné zálohy"), TS_Operation);
  TV_BackupList = Named(new QTreeWidget(backups), "TV_BackupList");
  TV_BackupList->setHeaderHidden(true);
  (new QVBoxLayout(backups))->addWidget(TV_BackupList);
  BackupWidgets::PutBesideSheets(TS_Operation, PC_Operation, backups);
}

// The chosen backup, its file and tables, and the target profile.
void TFM_Restore::buildRestoreSheet(QWidget* sheet) {
  auto* form = new QFormLayout(sheet);
  LB_BackupDateTime = Named(new QLabel(sheet), "LB_BackupDateTime");
  LB_BackupProfilName = Named(new QLabel(sheet), "LB_BackupProfilName");
  ED_ArchivFileName = Named(new TPlEdit(sheet), "ED_ArchivFileName");
  SB_ArchivFileName = PellControlUtils::BrowseButton(sheet, "SB_ArchivFileName", QStringLiteral("Nalistovat soubor se zálohou"));
  QHBoxLayout* fileRow = PellControlUtils::BrowseRow(ED_ArchivFileName, SB_ArchivFileName);
  LB_Tables = PellControlUtils::NewTableCheckList(sheet, "LB_Tables");
  PellControlUtils::AddTableCheckActions(LB_Tables, LB_Tables, AC_SelectAllTables, AC_UnSelectAllTables);
  CB_DestProfil = Named(new TPlComboBox(sheet), "CB_DestProfil");
  ED_DestProfil = Named(new TPlEdit(sheet), "ED_DestProfil");
  ED_DestProfil->setPlaceholderText(QStringLiteral("<zde zadejte jméno profilu>"));
  auto* destRow = new QHBoxLayout;
  destRow->addWidget(CB_DestProfil, 1);
  destRow->addWidget(ED_DestProfil, 1);
  form->addRow(QStringLiteral("Datum:"), LB_BackupDateTime);
  form->addRow(QStringLiteral("Profil:"), LB_BackupProfilName);
  form->addRow(QStringLiteral("Soubor:"), fileRow);
  form->addRow(QStringLiteral("Tabulky:"), LB_Tables);
  form->addRow(QStringLiteral("Obnovit do:"), destRow);
}

// The passwords tried in turn and the archive folder, first of the settings pages.
void TFM_Restore::buildSettingsSheet() {
  TS_RestoreSettings = Named(new QWidget(PC_Settings), "TS_RestoreSettings");
  // Inserting at index 0 makes this the first settings page, ahead of the framework's own pages.
  PC_Settings->insertTab(0, TS_RestoreSettings, QStringLiteral("Obnova dat"));
  auto* settings = new QFormLayout(TS_RestoreSettings);
  ME_PasswordsDef = Named(new QPlainTextEdit(TS_RestoreSettings), "ME_PasswordsDef");
  // The passwords are typed blind: the text has the colour of the background.
  QPalette hidden = ME_PasswordsDef->palette();
  hidden.setColor(QPalette::Text, hidden.color(QPalette::Base));
  // The highlighted text takes the highlight colour, so a selection does not reveal the passwords
  // either.
  hidden.setColor(QPalette::HighlightedText, hidden.color(QPalette::Highlight));
  ME_PasswordsDef->setPalette(hidden);
  // Without a context menu, the text cannot be copied out through it.
  ME_PasswordsDef->setContextMenuPolicy(Qt::NoContextMenu);
  ED_ArchivPathDef = Named(new TPlEdit(TS_RestoreSettings), "ED_ArchivPathDef");
  settings->addRow(QStringLiteral("Seznam hesel:"), ME_PasswordsDef);
  settings->addRow(QStringLiteral("Adresář archivu:"), ED_ArchivPathDef);
}

// The server and the table-list switch, below the framework's own on the special sheet.
void TFM_Restore::buildSpecialSettings() {
  QFormLayout* special = SpecialSheetForm();
  PellControlUtils::AddServerRows(special, TS_Special, ED_ServerProtocol, ED_ServerName);
  CX_SelectTables = Named(new TPlCheckBox(QStringLiteral("Povolit výběr tabulek"), TS_Special), "CX_SelectTables");
  special->addRow(QString(), CX_SelectTables);
}

void TFM_Restore::connectControls() {
  connect(TV_BackupList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) {
    // FillJournal clears and rebuilds the tree with loading_ set and then calls nodeSelected
    // itself, so the current-item changes during the rebuild are skipped.
    if (!loading_) nodeSelected(node);
  });
  connect(ED_ArchivFileName, &QLineEdit::textEdited, this, [this](const QString& text) {
    RestoreTemplate()->ArchivFileName = text;
    // fileParam_ is the browse node's file name, so a typed name survives until another node is
    // selected.
    fileParam_ = text;
    ExamineArchive();
  });
  connect(SB_ArchivFileName, &QToolButton::clicked, this, &TFM_Restore::browseArchive);
  connect(LB_Tables, &QListWidget::itemChanged, this, [this] {
    // ExamineArchive adds checked items one by one; each add fires itemChanged, and Tables is read
    // once after the refill instead.
    if (loading_) return;
    RestoreTemplate()->Tables = LB_Tables->GetCheckedText();
    InitButtons();
  });
  connect(AC_SelectAllTables, &QAction::triggered, this, [this] { checkAllTables(true); });
  connect(AC_UnSelectAllTables, &QAction::triggered, this, [this] { checkAllTables(false); });
  // activated fires only on a user's choice, not on the setCurrentIndex in fillDestProfiles.
  connect(CB_DestProfil, &QComboBox::activated, this, &TFM_Restore::destChanged);
  connect(ED_DestProfil, &QLineEdit::textEdited, this, [this](const QString& text) {
    RestoreTemplate()->ProfilName = text.trimmed();
    InitButtons();
  });
  connect(ME_PasswordsDef, &QPlainTextEdit::textChanged, this, [this] {
    // setPlainText in LoadParametersFromManager also emits textChanged; loading_ keeps that from
    // counting as a user change.
    if (!loading_) OnControlManagerChange();
  });
  connect(ED_ArchivPathDef, &QLineEdit::textEdited, this, &TFM_Restore::OnControlManagerChange);
  connect(CX_SelectTables, &QCheckBox::toggled, this, [this] {
    RestoreManager()->SelectTables = CX_SelectTables->isChecked();
    InitButtons();
  });
}

QList<TOspreySwitch> TFM_Restore::ToolSwitches() const {
  return {{QStringLiteral("/FILE"), QStringLiteral("=soubor"), QStringLiteral("záloha, která se má obnovit")}};
}

QStringList TFM_Restore::IgnoredSwitches() const {
  return {QStringLiteral("/PLAN"), QStringLiteral("/TEMPLATE"), QStringLiteral("/EXECUTE"), QStringLiteral("/TASKNUM"),
          QStringLiteral("/TIMEOUTMIN")};
}

QString TFM_Restore::NoDisplayText() const {
  return QStringLiteral("Restore: obnova ze zálohy potřebuje displej a obsluhu; bez nich ji nelze spustit.");
}

void TFM_Restore::DoCreateMainObjects() {
  auto manager = std::make_unique<TRestoreManager>();
  // The edited template is built on the manager. Both go to the framework, and RestoreManager()
  // and RestoreTemplate() cast them back.
  auto edited = std::make_unique<TRestoreTemplate>(*manager);
  SetMainObjects(std::move(manager), std::move(edited));
}

// "/FILE", one separator and the name: the last one wins. A restore never runs
// unattended, so /EXECUTE only opens the window.
void TFM_Restore::DoReadExeParameters(const QStringList& parameters) {
  TFM_Osprey::DoReadExeParameters(parameters);
  // Held on the form until FormCreate puts it in the template. nodeSelected also reuses it for the
  // browse node.
  fileParam_ = TRestoreManager::FileParameter(parameters);
  if (RestoreManager()) RestoreManager()->ExecuteMode = false;
}

void TFM_Restore::FormCreate() {
  TRestoreManager* m = RestoreManager();
  LB_BackupDateTime->clear();
  LB_BackupProfilName->clear();
  m->SetOnSmallProgress([this](const QString& text, int count, int position) {
    // Example: 2 of 8 gives 25. A count of 0 passes -1 instead of dividing by zero.
    ShowSmallProgressPercent(text, count > 0 ? position * 100 / count : -1);
  });
  m->Journal.FileName = QDir(SpecialFolders::programHome()).filePath(BackupTexts::JournalFile);
  RestoreTemplate()->ArchivFileName = fileParam_;
  // An archive tool asks for the password it was not given.
  m->OnAskPassword = [this](const QString& archive, QString& password) {
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("ID_ArchivePassword"));
    dialog.setWindowTitle(QStringLiteral("Heslo archivu"));
    dialog.setLabelText(QStringLiteral("Archiv %1 je chráněn heslem, které není uloženo.\n%2\n\nHeslo archivu:")
                            .arg(archive, RestoreTexts::WherePasswords));
    dialog.setTextEchoMode(QLineEdit::Password);
    // The explanation is long: it wraps, so that the box stays within the window.
    if (auto* label = dialog.findChild<QLabel*>()) label->setWordWrap(true);
    dialog.setMaximumWidth(qMax(360, width() - 2 * kBoxMargin));
    // On cancel the password stays untouched and false is returned. checkArchive retries only with
    // a non-empty password.
    if (dialog.exec() != QDialog::Accepted) return false;
    password = dialog.textValue();
    return true;
  };
  if (OpenServer()) {
    ShowConnection(ED_ServerProtocol, ED_ServerName);
    // Profiles are loaded only when the server opens. Otherwise the list stays empty and
    // InitButtons disables the template.
    m->LoadProfiles();
  }
  fillDestProfiles();
  FillJournal();
  InitButtons();
}

void TFM_Restore::FillJournal() {
  TBackupList& journal = RestoreManager()->Journal;
  // Each run lists the journal indices of one profile. Its node takes the name of the run's first
  // item.
  const QList<QList<int>> runs = journal.LoadByProfile();
  loading_ = true;
  TV_BackupList->clear();
  // clear() deleted the previous items, so TN_Browse and TN_Profiles are created anew on each
  // fill.
  TN_Browse = new QTreeWidgetItem(TV_BackupList, {QStringLiteral("Nalistovat zálohu")});
  TN_Profiles = new QTreeWidgetItem(TV_BackupList, {QStringLiteral("Zálohované profily")});
  for (const QList<int>& run : runs) {
    auto* profile = new QTreeWidgetItem(TN_Profiles, {journal.GetItem(run.first())->ProfilName});
    for (int i : run) {
      const TBackupItem* item = journal.GetItem(i);
      auto* node = new QTreeWidgetItem(profile, {PellDateTime::formatDateTime(item->DateTime)});
      node->setData(0, kJournalRole, i);
      node->setToolTip(0, item->ArchivName);
      BackupWidgets::MarkMissingArchive(node, item->ArchivName);
    }
  }
  TN_Profiles->setExpanded(true);
  loading_ = false;
  TV_BackupList->setCurrentItem(TN_Browse);
  // The explicit call covers the case where setCurrentItem emits no change. When it does emit,
  // nodeSelected runs twice with the same result.
  nodeSelected(TN_Browse);
}

void TFM_Restore::nodeSelected(QTreeWidgetItem* node) {
  TRestoreTemplate* t = RestoreTemplate();
  // Any other node forgets the /FILE or typed name. Returning to the browse node then shows an
  // empty file.
  if (node != TN_Browse) fileParam_.clear();
  const QVariant index = node ? node->data(0, kJournalRole) : QVariant();
  // Profile nodes, the roots and a null node carry no index. They take ChooseFile with fileParam_,
  // which is empty for all but the browse node.
  if (index.isValid())
    t->ChooseBackup(*RestoreManager()->Journal.GetItem(index.toInt()));
  else
    t->ChooseFile(fileParam_);
  ED_ArchivFileName->SetTextWithoutChange(t->ArchivFileName);
  // ChooseBackup sets ProfilName, so the combo selects the matching alias. ChooseFile clears it,
  // so the combo selects the new-profile item.
  fillDestProfiles();
  ExamineArchive();
  // Only a backup of the journal names its profile; an archive browsed to names none.
  LB_BackupProfilName->setText(index.isValid() ? t->ProfilName : QString());
  InitButtons();
}

void TFM_Restore::ExamineArchive() {
  TRestoreTemplate* t = RestoreTemplate();
  LB_BackupDateTime->setText(t->ArchiveDateText());
  const QStringList entries = t->ArchiveEntries();
  loading_ = true;
  LB_Tables->clear();
  for (const QString& entry : entries) LB_Tables->AddCheckItem(entry, true);
  loading_ = false;
  // Every entry is checked, so Tables holds them all. A missing file gives no entries and an empty
  // Tables, which EmptyReason refuses.
  t->Tables = LB_Tables->GetCheckedText();
  InitButtons();
}

void TFM_Restore::fillDestProfiles() {
  TRestoreTemplate* t = RestoreTemplate();
  TOspreyProfilList& profiles = RestoreManager()->Profiles();
  loading_ = true;
  CB_DestProfil->clear();
  CB_DestProfil->addItem(kNewProfile);
  // An empty name selects item 0, and an alias matching case-insensitively selects its index plus
  // one for the leading item. Example: with aliases A and FIRMA, the name "firma" gives 2. A name
  // with no match leaves -1, so no item is current.
  int selected = t->ProfilName.isEmpty() ? 0 : -1;
  for (int i = 0; i < profiles.Count(); ++i) {
    CB_DestProfil->addItem(profiles.GetItem(i)->Alias);
    if (profiles.GetItem(i)->Alias.compare(t->ProfilName, Qt::CaseInsensitive) == 0) selected = i + 1;
  }
  CB_DestProfil->setCurrentIndex(selected);
  loading_ = false;
  ED_DestProfil->setVisible(CB_DestProfil->currentIndex() == 0);
  ED_DestProfil->SetTextWithoutChange(CB_DestProfil->currentIndex() == 0 ? t->ProfilName : QString());
}

void TFM_Restore::destChanged() {
  TRestoreTemplate* t = RestoreTemplate();
  const bool newProfile = CB_DestProfil->currentIndex() == 0;
  // A new profile clears the name, so StartRefusal blocks the run until a name is typed.
  t->ProfilName = newProfile ? QString() : CB_DestProfil->currentText();
  ED_DestProfil->setVisible(newProfile);
  ED_DestProfil->SetTextWithoutChange(QString());
  InitButtons();
}

void TFM_Restore::InitButtons() {
  TFM_Osprey::InitButtons();
  if (!RestoreManager()) return;
  // Only the browse node lets a file be typed or browsed; a journal backup fixes its archive.
  const bool browsing = TV_BackupList->currentItem() == TN_Browse;
  ED_ArchivFileName->setEnabled(browsing);
  SB_ArchivFileName->setEnabled(browsing);
  // Without CX_SelectTables the list stays disabled and every entry ExamineArchive checked is
  // restored.
  LB_Tables->setEnabled(CX_SelectTables->isChecked());
  // The base enables the run first; a refusal then blocks it with that text as the reason.
  if (const QString refusal = RestoreTemplate()->StartRefusal(); !refusal.isEmpty()) BlockRun(refusal);
  if (RestoreManager()->Profiles().Count() == 0) DisableTemplate();
}

void TFM_Restore::LoadParametersFromManager() {
  TFM_Osprey::LoadParametersFromManager();
  TRestoreManager* m = RestoreManager();
  loading_ = true;
  // The archive path and the checkbox are set by calls that themselves avoid signalling a change;
  // the memo needs loading_ instead.
  ME_PasswordsDef->setPlainText(m->PasswordsText());
  loading_ = false;
  ED_ArchivPathDef->SetTextWithoutChange(m->ArchivPath);
  CX_SelectTables->SetCheckedWithoutChange(m->SelectTables);
}

void TFM_Restore::SaveParametersToManager() {
  TFM_Osprey::SaveParametersToManager();
  TRestoreManager* m = RestoreManager();
  // Splits on newlines and drops empty lines: "a\n\nb\n" gives a and b.
  m->SetPasswordsText(ME_PasswordsDef->toPlainText());
  m->ArchivPath = TBackupToolManager::ArchivPathOrDefault(ED_ArchivPathDef->text());
  m->SelectTables = CX_SelectTables->isChecked();
}

void TFM_Restore::DoAfterExecute() {
  // A restore into a new profile adds an alias, so the profiles are reloaded and the combo
  // refilled. The new name then matches ProfilName and is selected.
  RestoreManager()->LoadProfiles();
  fillDestProfiles();
  InitButtons();
}

void TFM_Restore::checkAllTables(bool checked) {
  // When CheckListBox_CheckAll returns false, Tables and the buttons are left as they are.
  if (!PellControlUtils::CheckListBox_CheckAll(LB_Tables, checked)) return;
  RestoreTemplate()->Tables = LB_Tables->GetCheckedText();
  InitButtons();
}

void TFM_Restore::browseArchive() {
  QString fileName = ED_ArchivFileName->text();
  if (!PellSysUtils::OpenDialogExecute(fileName, QStringLiteral("Záloha databází (*.bkz)|*.bkz"), QStringLiteral("bkz"),
                                       fileName.isEmpty() ? RestoreManager()->ArchivPath : QString()))
    return;
  ED_ArchivFileName->SetTextWithoutChange(fileName);
  RestoreTemplate()->ArchivFileName = fileName;
  // Follows the same steps as a typed name: template, fileParam_, then the archive's date and
  // tables.
  fileParam_ = fileName;
  ExamineArchive();
}
