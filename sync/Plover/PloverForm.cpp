/*
 * The import window builds its sheets and settings rows, connects their controls and moves values
 * between three places: the manager (program-wide settings such as default folders), the edited
 * template's import profile (the package, the action after import, the chosen tables) and the
 * widgets. ShowPackage reads the package named by the profile and fills the labels and the table
 * check list. The loading_ flag is set around every programmatic change of the combo or the list,
 * so their handlers then neither change the profile nor flag the template as changed. The /FILE
 * switch is caught in DoReadExeParameters and later written into the profile by
 * LoadParametersFromManager and DoChangeTemplate.
 */
#include "PloverForm.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "PellControlUtilsQt.h"
#include "PellDBClasses.h"
#include "PellSysUtils.h"

using PellControlUtils::Named;

TFM_Plover::TFM_Plover(QWidget* parent) : TFM_Osprey(parent) {
  setObjectName(QStringLiteral("TFM_Plover"));
  setWindowTitle(QStringLiteral("Synchronizace - příjem dat"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/pellane-plover.svg")));
  buildBasicSheet();
  buildAfterImportSheet();

  // How many days of Synchro.log the protocol mail carries (protocol-mail sheet).
  ED_DaysLog = Named(new TPlEdit(TS_SendEmail), "ED_DaysLog");
  AddLogMailRow(QStringLiteral("Počet dní:"), ED_DaysLog);

  buildSpecialSettings();
  // Runs last, because every control it connects must already exist.
  connectControls();
}

// The package, what it holds and the tables to import.
void TFM_Plover::buildBasicSheet() {
  QWidget* basic = AddOperationSheet(QStringLiteral("&Základní"));
  auto* page = new QVBoxLayout(basic);
  auto* form = new QFormLayout;
  ED_ZIPFileName = Named(new TPlEdit(basic), "ED_ZIPFileName");
  SB_BrowseZIPFile = PellControlUtils::BrowseButton(basic, "SB_BrowseZIPFile");
  form->addRow(QStringLiteral("Synchronizační balík:"), PellControlUtils::BrowseRow(ED_ZIPFileName, SB_BrowseZIPFile));
  LB_SourceProfil = new QLabel(basic);
  LB_DestProfil = new QLabel(basic);
  LB_DateFromTo = new QLabel(basic);
  LB_VersionInfo = new QLabel(basic);
  form->addRow(QStringLiteral("Z profilu:"), LB_SourceProfil);
  form->addRow(QStringLiteral("Pro profil:"), LB_DestProfil);
  form->addRow(QStringLiteral("Data od/do:"), LB_DateFromTo);
  form->addRow(QStringLiteral("Verze dat:"), LB_VersionInfo);
  page->addLayout(form);
  auto* box = new QGroupBox(QStringLiteral("Importované tabulky"), basic);
  auto* boxLayout = new QVBoxLayout(box);
  LB_Tables = PellControlUtils::NewTableCheckList(box, "LB_Tables");
  // connectControls connects AC_SelectAllTables and AC_UnSelectAllTables, so this call has to run
  // before it.
  PellControlUtils::AddTableCheckActions(LB_Tables, LB_Tables, AC_SelectAllTables, AC_UnSelectAllTables);
  boxLayout->addWidget(LB_Tables);
  // Stretch factor 1 gives the table box all the spare height of the page.
  page->addWidget(box, 1);
}

// What happens to the package after the import.
void TFM_Plover::buildAfterImportSheet() {
  QWidget* special = AddOperationSheet(QStringLiteral("Spe&ciál"));
  auto* specialPage = new QVBoxLayout(special);
  auto* after = new QFormLayout;
  CB_ActionAfterImport = Named(new TPlComboBox(special), "CB_ActionAfterImport");
  // Each item carries its TAfterImport value as qint32; SaveParametersToTemplate reads it back,
  // with Rename when nothing is chosen.
  CB_ActionAfterImport->AddItemValue(QStringLiteral("přejmenovat"), qint32(TAfterImport::Rename));
  CB_ActionAfterImport->AddItemValue(QStringLiteral("smazat"), qint32(TAfterImport::Delete));
  CB_ActionAfterImport->AddItemValue(QStringLiteral("archivovat"), qint32(TAfterImport::Archive));
  after->addRow(QStringLiteral("Soubor po zpracování:"), CB_ActionAfterImport);
  PN_ArchivPath = new QWidget(special);
  ED_ArchivPath = Named(new TPlEdit(PN_ArchivPath), "ED_ArchivPath");
  SB_BrowseArchivPath = PellControlUtils::BrowseButton(PN_ArchivPath, "SB_BrowseArchivPath");
  QHBoxLayout* archiveRow = PellControlUtils::BrowseRow(ED_ArchivPath, SB_BrowseArchivPath);
  archiveRow->setContentsMargins(0, 0, 0, 0);
  PN_ArchivPath->setLayout(archiveRow);
  // The panel is the field of its own row, so it lines up with the combo above.
  after->addRow(new QLabel(QStringLiteral("Adresář archivu:"), special), PN_ArchivPath);
  specialPage->addLayout(after);
  specialPage->addStretch(1);
  // Hidden at first; LoadParametersFromTemplate and the combo handler show it only while the
  // action is Archive.
  PN_ArchivPath->hide();
}

// Settings of the program, below the framework's own on the special sheet.
void TFM_Plover::buildSpecialSettings() {
  QFormLayout* settings = SpecialSheetForm();
  PellControlUtils::AddServerRows(settings, TS_Special, ED_ServerProtocol, ED_ServerName);
  ED_MaxEmailLength = Named(new TPlEdit(TS_Special), "ED_MaxEmailLength");
  ED_MaxEmailLength->setMaximumWidth(100);
  CX_SelectTables = Named(new TPlCheckBox(QStringLiteral("Povolit výběr tabulek"), TS_Special), "CX_SelectTables");
  ED_ImportPathDef = Named(new TPlEdit(TS_Special), "ED_ImportPathDef");
  ED_ArchivPathDef = Named(new TPlEdit(TS_Special), "ED_ArchivPathDef");
  settings->addRow(QStringLiteral("Max.délka e-mailu:"), WithUnit(ED_MaxEmailLength, QStringLiteral("bytů")));
  settings->addRow(QString(), CX_SelectTables);
  SB_BrowseImportPathDef = PellControlUtils::BrowseButton(TS_Special, "SB_BrowseImportPathDef");
  settings->addRow(QStringLiteral("Adresář pro synchr.balík:"), PellControlUtils::BrowseRow(ED_ImportPathDef, SB_BrowseImportPathDef));
  SB_BrowseArchivPathDef = PellControlUtils::BrowseButton(TS_Special, "SB_BrowseArchivPathDef");
  settings->addRow(QStringLiteral("Adresář archivu:"), PellControlUtils::BrowseRow(ED_ArchivPathDef, SB_BrowseArchivPathDef));
}

void TFM_Plover::connectControls() {
  // The widgets are saved first, so ShowPackage reads the new FileName from the profile; only then
  // is the template flagged as changed.
  connect(ED_ZIPFileName, &QLineEdit::editingFinished, this, [this] {
    SaveParametersToTemplate();
    ShowPackage(true);
    OnControlTemplateChange();
  });
  connect(CB_ActionAfterImport, &QComboBox::currentIndexChanged, this, [this] {
    // While LoadParametersFromTemplate sets the combo, this handler does nothing, so loading
    // neither fills the path nor flags a change.
    if (loading_) return;
    // Choosing Archive with an empty path fills in the manager's default archive folder without
    // raising an edit signal.
    if (CB_ActionAfterImport->GetObjectValue() == qint32(TAfterImport::Archive) && ED_ArchivPath->text().isEmpty())
      ED_ArchivPath->SetTextWithoutChange(PloverManager()->ArchivPath);
    PN_ArchivPath->setVisible(CB_ActionAfterImport->GetObjectValue() == qint32(TAfterImport::Archive));
    OnControlTemplateChange();
  });
  // textEdited comes only from user typing, not from SetTextWithoutChange, so loading values does
  // not flag the template.
  connect(ED_ArchivPath, &QLineEdit::textEdited, this, &TFM_Plover::OnControlTemplateChange);
  connect(ED_DaysLog, &QLineEdit::textEdited, this, &TFM_Plover::OnControlTemplateChange);
  connect(SB_BrowseZIPFile, &QToolButton::clicked, this, &TFM_Plover::browseZIPFile);
  connect(SB_BrowseArchivPath, &QToolButton::clicked, this,
          [this] { browseDirectory(ED_ArchivPath, QStringLiteral("Adresář archivu"), false); });
  connect(SB_BrowseImportPathDef, &QToolButton::clicked, this,
          [this] { browseDirectory(ED_ImportPathDef, QStringLiteral("Adresář pro synchr.balík"), true); });
  connect(SB_BrowseArchivPathDef, &QToolButton::clicked, this,
          [this] { browseDirectory(ED_ArchivPathDef, QStringLiteral("Adresář archivu"), true); });
  connect(AC_SelectAllTables, &QAction::triggered, this, [this] { checkAllTables(true); });
  connect(AC_UnSelectAllTables, &QAction::triggered, this, [this] { checkAllTables(false); });
  // itemChanged also fires while ShowPackage fills the list and while checkAllTables checks items;
  // loading_ drops those, so the profile is updated only for a click by the user.
  connect(LB_Tables, &QListWidget::itemChanged, this, [this] {
    if (loading_) return;
    PloverTemplate()->ImportProfile()->SelectedTables = LB_Tables->GetCheckedText();
    OnControlTemplateChange();
  });
}

void TFM_Plover::DoCreateMainObjects() {
  // The template is built against the manager, and InitProfiles runs before ImportProfile is used
  // to take the manager's database engine.
  auto manager = std::make_unique<TPloverManager>();
  auto edited = std::make_unique<TPloverTemplate>(*manager);
  edited->InitProfiles();
  edited->ImportProfile()->SetDBEngine(*manager->DBEngine());
  SetMainObjects(std::move(manager), std::move(edited));
}

QList<TOspreySwitch> TFM_Plover::ToolSwitches() const {
  return {{QStringLiteral("/FILE"), QStringLiteral("=soubor"), QStringLiteral("balík, který se má importovat")}};
}

void TFM_Plover::DoReadExeParameters(const QStringList& parameters) {
  TFM_Osprey::DoReadExeParameters(parameters);
  // Each parameter that yields a file name replaces the previous one, so the last /FILE counts.
  for (const QString& p : parameters) {
    const QString file = PloverFileSwitch(p);
    if (!file.isEmpty()) fileSwitch_ = file;
  }
  // An unattended run claims its package before its start reads the package
  // (the table list): a run slowed down after its start still has the package
  // it found, and a run started later leaves it.
  TPloverManager* m = PloverManager();
  // Only an unattended run with a package claims it; when another run holds the claim, this run
  // ends at once with a text naming the package.
  if (m && m->ExecuteMode && !fileSwitch_.isEmpty() &&
      m->StartClaim.ClaimNext(fileSwitch_) == TStartGuard::TState::HeldElsewhere)
    EndStartDone(PackageTakenText(fileSwitch_));
}

void TFM_Plover::LoadParametersFromManager() {
  TFM_Osprey::LoadParametersFromManager();
  TPloverManager* m = PloverManager();
  ED_MaxEmailLength->SetTextWithoutChange(QString::number(m->MaxEmail));
  CX_SelectTables->SetCheckedWithoutChange(m->SelectTables);
  ED_ImportPathDef->SetTextWithoutChange(m->ImportPath);
  ED_ArchivPathDef->SetTextWithoutChange(m->ArchivPath);
  // The server is opened once per window; serverOpen_ also gates ShowPackage, which needs the
  // server to read a package.
  if (!serverOpen_ && OpenServer()) {
    serverOpen_ = true;
    ShowConnection(ED_ServerProtocol, ED_ServerName);
    m->LoadOfferedProfiles(TSynServerManager::TDirection::Import);
  }
  // A /FILE package overrides the template's file name, and the widgets are reloaded to show it.
  if (!fileSwitch_.isEmpty()) {
    PloverTemplate()->ImportProfile()->FileName = fileSwitch_;
    LoadParametersFromTemplate();
  }
}

void TFM_Plover::SaveParametersToManager() {
  TFM_Osprey::SaveParametersToManager();
  TPloverManager* m = PloverManager();
  // toInt gives 0 for text that is not a number.
  m->MaxEmail = ED_MaxEmailLength->text().toInt();
  m->SelectTables = CX_SelectTables->isChecked();
  m->ImportPath = ED_ImportPathDef->text();
  m->ArchivPath = ED_ArchivPathDef->text();
}

void TFM_Plover::DoChangeTemplate(TOspreyTemplate* tmpl) {
  TPloverTemplate* t = PloverTemplate();
  // A newly chosen template takes the /FILE package only when it names none of its own; a null
  // template is skipped.
  if (tmpl && t->ImportProfile()->FileName.isEmpty() && !fileSwitch_.isEmpty()) {
    t->ImportProfile()->FileName = fileSwitch_;
    LoadParametersFromTemplate();
  }
}

void TFM_Plover::LoadParametersFromTemplate() {
  TFM_Osprey::LoadParametersFromTemplate();
  TPloverProfil* p = PloverTemplate()->ImportProfile();
  // Guards the combo handler and the list while the values are set.
  loading_ = true;
  ED_ZIPFileName->SetTextWithoutChange(p->FileName);
  CB_ActionAfterImport->SetObjectValue(qint32(p->ActionAfterImport));
  ED_ArchivPath->SetTextWithoutChange(p->ArchivPath);
  PN_ArchivPath->setVisible(p->ActionAfterImport == TAfterImport::Archive);
  ED_DaysLog->SetTextWithoutChange(QString::number(PloverTemplate()->DaysLog));
  loading_ = false;
  // Called after loading_ is cleared; it sets the flag around its own list filling.
  ShowPackage(true);
}

void TFM_Plover::SaveParametersToTemplate() {
  TFM_Osprey::SaveParametersToTemplate();
  TPloverProfil* p = PloverTemplate()->ImportProfile();
  p->FileName = ED_ZIPFileName->text();
  p->ActionAfterImport = TAfterImport(CB_ActionAfterImport->GetObjectValueDef(qint32(TAfterImport::Rename)));
  p->ArchivPath = ED_ArchivPath->text();
  p->SelectedTables = LB_Tables->GetCheckedText();
  // Text that is not a number is stored as 0 days.
  PloverTemplate()->DaysLog = ED_DaysLog->text().toInt();
}

void TFM_Plover::ShowPackage(bool report) {
  TPloverTemplate* t = PloverTemplate();
  TPloverProfil* p = t->ImportProfile();
  // Everything is cleared first, so an early return below never leaves the previous package's data
  // on show.
  for (QLabel* l : {LB_SourceProfil, LB_DestProfil, LB_DateFromTo, LB_VersionInfo}) l->clear();
  loading_ = true;
  LB_Tables->clear();
  loading_ = false;
  // Without an open server or a package name the window stays empty.
  if (!serverOpen_ || p->FileName.isEmpty()) return;
  const QList<TPloverTemplate::TPackageTable> tables = t->PackageTables(report);
  // Hands the profiles read from the package to the stored template as well, when there is one.
  if (auto* stored = static_cast<TPloverTemplate*>(ActualTemplate())) stored->TakePackageProfiles(*t);
  TSynBaseProfil* s = t->Sender();
  // A profile number of 0 or less leaves its label empty.
  if (s->ProfilNum > 0) LB_SourceProfil->setText(QStringLiteral("%1 (%2)").arg(s->Name).arg(s->ProfilNum));
  if (p->ProfilNum > 0) LB_DestProfil->setText(QStringLiteral("%1 (%2)").arg(p->Name).arg(p->ProfilNum));
  // Shown when either date is set; for example DateFrom 0 with a DateTo gives "od vzniku profilu /
  // <DateTo>", and both 0 leave the label empty.
  if (p->DateFrom > 0 || p->DateTo > 0)
    LB_DateFromTo->setText(QStringLiteral("%1 / %2").arg(
        p->DateFrom > 0 ? PellDateTime::formatDateTime(p->DateFrom) : QStringLiteral("od vzniku profilu"),
        PellDateTime::formatDateTime(p->DateTo)));
  if (p->DataVersion > 0) LB_VersionInfo->setText(QString::number(p->DataVersion));
  loading_ = true;
  for (const TPloverTemplate::TPackageTable& table : tables) {
    QListWidgetItem* item = LB_Tables->AddCheckItem(table.Name, table.Accepted);
    // A table that cannot be chosen still shows its Accepted state but cannot be toggled;
    // checkAllTables skips it too.
    if (!table.Choosable) item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
  }
  loading_ = false;
}

void TFM_Plover::browseZIPFile() {
  QString fileName = ED_ZIPFileName->text();
  QString initialDir;
  // Without a package folder the dialog starts where every file dialog does (the
  // home folder), not at the root.
  if (fileName.isEmpty() && !PloverManager()->ImportPath.trimmed().isEmpty()) {
    initialDir = PloverManager()->ImportPath;
    // The start folder is handed over with a trailing '/', so it names the folder itself.
    if (!initialDir.endsWith(QLatin1Char('/'))) initialDir += QLatin1Char('/');
  }
  // fileName is both the start and the result; a cancelled dialog returns false and leaves the
  // edit and the profile untouched.
  if (!PellSysUtils::OpenDialogExecute(fileName, QStringLiteral("Synchronizační balík (*.xpk)|*.xpk"), QStringLiteral("xpk"),
                                       initialDir))
    return;
  // Setting the text this way raises no editingFinished, so saving, showing the package and
  // flagging the change are done here explicitly.
  ED_ZIPFileName->SetTextWithoutChange(fileName);
  SaveParametersToTemplate();
  ShowPackage(true);
  OnControlTemplateChange();
}

void TFM_Plover::browseDirectory(TPlEdit* edit, const QString& title, bool manager) {
  QString dir = edit->text();
  if (!PellSysUtils::BrowseDirectoryExecute(dir, title, this)) return;
  edit->SetTextWithoutChange(dir);
  // The default folders belong to the manager's settings; the archive path of the package belongs
  // to the template.
  if (manager)
    OnControlManagerChange();
  else
    OnControlTemplateChange();
}

void TFM_Plover::checkAllTables(bool checked) {
  // Only the tables the sender may import here can be chosen, and only when choice is allowed.
  loading_ = true;
  for (int i = 0; i < LB_Tables->count(); ++i) {
    QListWidgetItem* item = LB_Tables->item(i);
    if (item->flags() & Qt::ItemIsUserCheckable) item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  }
  loading_ = false;
  // The profile is updated once, after the loop, since the per-item signals were dropped while
  // loading_ was set.
  PloverTemplate()->ImportProfile()->SelectedTables = LB_Tables->GetCheckedText();
  OnControlTemplateChange();
}
