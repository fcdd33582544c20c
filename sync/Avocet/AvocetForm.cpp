/*
 * Builds the direct synchronisation window on the pair form: a basic sheet with the local and
 * network profile lists, a tables sheet with one check list per direction, a row-selection sheet
 * and extra rows on the special sheet. loadSource and loadDest take a chosen profile into the
 * edited template, refresh the labels and table lists from it and reload the controls. Edits flow
 * back through SaveParametersToTemplate, directly into a side's Tables, or into the manager for
 * the special settings. While the form fills controls itself, loading_ is set, so their change
 * handlers do not write half-loaded values back.
 */
#include "AvocetForm.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

#include "PellControlUtilsQt.h"
#include "PellDBClasses.h"
#include "PellSysUtils.h"

using PellControlUtils::Named;

namespace {

QGroupBox* boxed(const QString& title, QWidget* widget, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  auto* l = new QVBoxLayout(box);
  l->addWidget(widget);
  return box;
}

}  // namespace

// The sheets are built before connectControls because it connects to the widgets they create. The
// info labels are cleared so that nothing shows until a pair is loaded.
TFM_Avocet::TFM_Avocet(QWidget* parent) : TSynPairForm(parent, TSynServerManager::TDirection::Either) {
  setObjectName(QStringLiteral("TFM_Avocet"));
  setWindowTitle(QStringLiteral("Přímá synchronizace"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/pellane-avocet.svg")));
  buildBasicSheet();
  buildTablesSheet();
  buildRowSelectionSheet();
  buildSpecialSettings();
  connectControls();
  for (QLabel* l : {LB_SourceProfil, LB_DestProfil, LB_LastExportSource, LB_LastImportSource, LB_LastExportDest,
                    LB_LastImportDest})
    l->clear();
}

// Profiles, what each side last did, and the directions.
void TFM_Avocet::buildBasicSheet() {
  QWidget* basic = AddOperationSheet(QStringLiteral("&Základní"));
  auto* page = new QVBoxLayout(basic);
  LX_Profiles = Named(new TPlListBox(basic), "LX_Profiles");
  LX_DestProfiles = Named(new TPlListBox(basic), "LX_DestProfiles");
  SetPairLists(LX_Profiles, LX_DestProfiles);
  auto* lists = new QHBoxLayout;
  lists->addWidget(boxed(QStringLiteral("Místní profil"), LX_Profiles, basic));
  lists->addWidget(boxed(QStringLiteral("Síťový profil"), LX_DestProfiles, basic));
  page->addLayout(lists, 1);
  auto* info = new QGridLayout;
  LB_SourceProfil = Named(new QLabel(basic), "LB_SourceProfil");
  LB_DestProfil = Named(new QLabel(basic), "LB_DestProfil");
  LB_LastExportSource = Named(new QLabel(basic), "LB_LastExportSource");
  LB_LastImportSource = Named(new QLabel(basic), "LB_LastImportSource");
  LB_LastExportDest = Named(new QLabel(basic), "LB_LastExportDest");
  LB_LastImportDest = Named(new QLabel(basic), "LB_LastImportDest");
  info->addWidget(new QLabel(QStringLiteral("Místní profil:"), basic), 0, 0);
  info->addWidget(LB_SourceProfil, 0, 1, 1, 3);
  info->addWidget(new QLabel(QStringLiteral("Poslední export:"), basic), 1, 0);
  info->addWidget(LB_LastExportSource, 1, 1);
  info->addWidget(new QLabel(QStringLiteral("Poslední import:"), basic), 1, 2);
  info->addWidget(LB_LastImportSource, 1, 3);
  info->addWidget(new QLabel(QStringLiteral("Síťový profil:"), basic), 2, 0);
  info->addWidget(LB_DestProfil, 2, 1, 1, 3);
  info->addWidget(new QLabel(QStringLiteral("Poslední export:"), basic), 3, 0);
  info->addWidget(LB_LastExportDest, 3, 1);
  info->addWidget(new QLabel(QStringLiteral("Poslední import:"), basic), 3, 2);
  info->addWidget(LB_LastImportDest, 3, 3);
  info->setColumnStretch(1, 1);
  info->setColumnStretch(3, 1);
  page->addLayout(info);
  CX_EnabledExport = Named(new TPlCheckBox(QStringLiteral("Exportovat data z místního profilu do síťového"), basic), "CX_EnabledExport");
  CX_EnabledImport = Named(new TPlCheckBox(QStringLiteral("Exportovat data ze síťového profilu do místního"), basic), "CX_EnabledImport");
  // The captions set here are kept so showDirections can restore them whenever no pair is
  // selected.
  exportCaption_ = CX_EnabledExport->text();
  importCaption_ = CX_EnabledImport->text();
  page->addWidget(CX_EnabledExport);
  page->addWidget(CX_EnabledImport);
}

// The tables of each direction.
void TFM_Avocet::buildTablesSheet() {
  QWidget* tables = AddOperationSheet(QStringLiteral("Tabulk&y"));
  auto* tablesPage = new QHBoxLayout(tables);
  LX_TablesSource = PellControlUtils::NewTableCheckList(tables, "LX_TablesSource");
  LX_TablesDest = PellControlUtils::NewTableCheckList(tables, "LX_TablesDest");
  // One pair of actions for both lists: they act on the one that has the focus.
  PellControlUtils::AddTableCheckActions(LX_TablesSource, this, AC_SelectAllTables, AC_UnSelectAllTables);
  // The network list gets the same two action objects as the local list. One pair of actions thus
  // serves both lists, and connectControls picks the target by focus.
  LX_TablesDest->addActions({AC_SelectAllTables, AC_UnSelectAllTables});
  tablesPage->addWidget(boxed(QStringLiteral("Z místního profilu do síťového"), LX_TablesSource, tables));
  tablesPage->addWidget(boxed(QStringLiteral("Ze síťového profilu do místního"), LX_TablesDest, tables));
}

// The row selection.
void TFM_Avocet::buildRowSelectionSheet() {
  QWidget* filter = AddOperationSheet(QStringLiteral("&Výběr dat"));
  auto* filterForm = new QFormLayout(filter);
  // Only these three time modes are offered. showFilter later decides which of the controls placed
  // in the row below are visible.
  BuildFilterControls(filter, {tftSinceLastSync, tftManual, tftEverything});
  auto* row = new QHBoxLayout;
  row->addWidget(CB_FilterTime);
  row->addWidget(ED_SkipExportes);
  row->addWidget(ED_DateFrom);
  row->addWidget(ED_DateTo);
  row->addStretch(1);
  filterForm->addRow(QStringLiteral("Výběr dat:"), row);
  filterForm->addRow(QString(), LB_DateFrom);
}

// Settings of the program, below the framework's own on the special sheet.
void TFM_Avocet::buildSpecialSettings() {
  QWidget* ownSpecial = TS_Special;
  QFormLayout* special = SpecialSheetForm();
  PellControlUtils::AddServerRows(special, ownSpecial, ED_ServerProtocol, ED_ServerName);
  CX_SelectTables = Named(new TPlCheckBox(QStringLiteral("Povolit výběr tabulek"), ownSpecial), "CX_SelectTables");
  ED_MaxEmailLength = Named(new TPlEdit(ownSpecial), "ED_MaxEmailLength");
  ED_SynEventMaxDay = Named(new TPlEdit(ownSpecial), "ED_SynEventMaxDay");
  special->addRow(QString(), CX_SelectTables);
  special->addRow(QStringLiteral("Max. délka e-mailu:"), ED_MaxEmailLength);
  special->addRow(QStringLiteral("Historie synchronizací (dní):"), ED_SynEventMaxDay);
}

// The direction boxes save into the template at once unless loading_ is set. CX_SelectTables
// writes straight into the manager and refreshes the buttons, which enable or disable the table
// lists. The two edits report a manager change on each keystroke.
void TFM_Avocet::connectControls() {
  connect(LX_TablesSource, &QListWidget::itemChanged, this, [this] { tablesChanged(LX_TablesSource); });
  connect(LX_TablesDest, &QListWidget::itemChanged, this, [this] { tablesChanged(LX_TablesDest); });
  for (TPlCheckBox* box : {CX_EnabledExport, CX_EnabledImport})
    connect(box, &QCheckBox::toggled, this, [this] {
      if (loading_) return;
      SaveParametersToTemplate();
      OnControlTemplateChange();
    });
  ConnectFilterControls(this, [this] { filterChanged(); });
  connect(CX_SelectTables, &QCheckBox::toggled, this, [this] {
    AvocetManager()->SelectTables = CX_SelectTables->isChecked();
    InitButtons();
  });
  for (TPlEdit* e : {ED_MaxEmailLength, ED_SynEventMaxDay})
    connect(e, &QLineEdit::textEdited, this, &TFM_Avocet::OnControlManagerChange);
  // The actions act on the list that has the focus.
  auto focused = [this] { return LX_TablesDest->hasFocus() ? LX_TablesDest : LX_TablesSource; };
  // When neither list has the focus, the local list is the one acted on.
  connect(AC_SelectAllTables, &QAction::triggered, this, [this, focused] { CheckAllTables(focused(), true); });
  connect(AC_UnSelectAllTables, &QAction::triggered, this, [this, focused] { CheckAllTables(focused(), false); });
}

// The template is built against the manager, so the manager is made first. The local side uses
// DBEngine and the network side DestEngine. User errors from the network side go to
// UserErrorMessage. Both objects are then handed over with SetMainObjects.
void TFM_Avocet::DoCreateMainObjects() {
  auto manager = std::make_unique<TAvocetManager>();
  auto edited = std::make_unique<TAvocetTemplate>(*manager);
  edited->InitProfiles();
  edited->Source()->SetDBEngine(*manager->DBEngine());
  edited->Dest()->SetDBEngine(*manager->DestEngine());
  edited->Dest()->SetOnUserError([this](const QString& text) { UserErrorMessage(text); });
  SetMainObjects(std::move(manager), std::move(edited));
}

void TFM_Avocet::LoadParametersFromManager() {
  TFM_Osprey::LoadParametersFromManager();
  TAvocetManager* m = AvocetManager();
  CX_SelectTables->SetCheckedWithoutChange(m->SelectTables);
  ED_MaxEmailLength->SetTextWithoutChange(QString::number(m->MaxEmail));
  ED_SynEventMaxDay->SetTextWithoutChange(QString::number(m->SynEventMaxDay));
  OpenServerOnce(ED_ServerProtocol, ED_ServerName);
}

void TFM_Avocet::SaveParametersToManager() {
  TFM_Osprey::SaveParametersToManager();
  TAvocetManager* m = AvocetManager();
  m->MaxEmail = ED_MaxEmailLength->text().toInt();  // not a number: 0
  m->SynEventMaxDay = ED_SynEventMaxDay->text().toInt();
}

// The alias goes into the engine before TakeSource. The network profile list is then filled from
// the manager's SourceSites as loaded for this source.
void TFM_Avocet::loadSource(TSynBaseProfil* profil) {
  TAvocetManager* m = AvocetManager();
  m->DBEngine()->ProfilName = profil->Alias;
  AvocetTemplate()->TakeSource(*profil, *m->DBEngine());
  m->LoadDestSites(AvocetTemplate()->Source());
  FillDests(m->SourceSites);
  showDirections();
  InitButtons();
}

// Assign copies the whole site into the network side, which would replace its chosen tables, so
// they are saved and put back. The engine is set again afterwards. PrepareRun runs before the
// labels read dates from both sides. With checkAll true, every offered table on both sides becomes
// selected.
void TFM_Avocet::loadDest(TSynBaseProfil* site, bool checkAll) {
  TAvocetTemplate* t = AvocetTemplate();
  TTernProfil* src = t->Source();
  TTernProfil* dest = t->Dest();
  const QString tables = dest->Tables;
  dest->Assign(*site);
  dest->Tables = tables;
  dest->SetDBEngine(*AvocetManager()->DestEngine());
  t->PrepareRun();
  LB_SourceProfil->setText(GetFullProfilDescription(*src));
  LB_DestProfil->setText(GetFullProfilDescription(*dest));
  LB_LastExportSource->setText(RunDateText(src->EventDate(0)));
  LB_LastImportSource->setText(RunDateText(src->LastImportDate));
  LB_LastExportDest->setText(RunDateText(dest->EventDate(0)));
  LB_LastImportDest->setText(RunDateText(dest->LastImportDate));
  AvocetManager()->LoadSites(dest, &AvocetManager()->DestSites);
  showDirections();
  fillTables(checkAll);
  LoadParametersFromTemplate();
}

// A pair needs a current row in both lists. With local "A" and network "B", the boxes read
// "Exportovat data z profilu A do B" and "… z profilu B do A". Without a pair, the built-in
// captions come back.
void TFM_Avocet::showDirections() {
  const bool pair = LX_Profiles->currentRow() >= 0 && LX_DestProfiles->currentRow() >= 0;
  const QString source = AvocetTemplate()->Source()->Name, dest = AvocetTemplate()->Dest()->Name;
  const QString text = QStringLiteral("Exportovat data z profilu %1 do %2");
  CX_EnabledExport->setText(pair ? text.arg(source, dest) : exportCaption_);
  CX_EnabledImport->setText(pair ? text.arg(dest, source) : importCaption_);
}

// For each side, the offered tables are those it exports, filtered by AllowedTables against the
// other side. Tables is read back from the list, so it holds exactly what the list shows checked.
// loading_ keeps itemChanged from reaching tablesChanged while the lists are rebuilt.
void TFM_Avocet::fillTables(bool checkAll) {
  TAvocetTemplate* t = AvocetTemplate();
  loading_ = true;
  for (auto [list, side, other] : {std::tuple{LX_TablesSource, t->Source(), t->Dest()},
                                   std::tuple{LX_TablesDest, t->Dest(), t->Source()}}) {
    list->clear();
    QStringList synchronised;
    side->GetExportTables(synchronised, true);
    const QStringList shown = TAvocetTemplate::AllowedTables(synchronised.join(QLatin1Char(',')), *side, *other, nullptr);
    for (const QString& table : shown) list->AddCheckItem(table, false);
    if (checkAll) side->Tables = shown.join(QLatin1Char(','));
    list->SetCheckedText(side->Tables);
    side->Tables = list->GetCheckedText();
  }
  loading_ = false;
}

void TFM_Avocet::tablesChanged(TPlCheckListBox* list) {
  if (loading_) return;
  TTernProfil* side = list == LX_TablesSource ? AvocetTemplate()->Source() : AvocetTemplate()->Dest();
  side->Tables = list->GetCheckedText();
  OnControlTemplateChange();
}

// The side's selection is stored only when the helper returns true.
void TFM_Avocet::CheckAllTables(TPlCheckListBox* list, bool checked) {
  if (!PellControlUtils::CheckListBox_CheckAll(list, checked)) return;
  tablesChanged(list);
}

// Nothing happens without a template and an open server. ChooseStoredPair returns an index into
// SourceSites, or a negative value, which leaves the form unchanged. The callback gives the reason
// a profile is not offered. After Assign, the engines are set again, and loadDest runs with
// checkAll false so the stored table choice stays.
void TFM_Avocet::DoChangeTemplate(TOspreyTemplate* tmpl) {
  if (!tmpl || !ServerOpen()) return;
  auto* stored = static_cast<TAvocetTemplate*>(tmpl);
  const int dest = ChooseStoredPair(stored->Source()->Alias, *stored->Dest(), [this, stored] {
    return AvocetManager()->NotOfferedReason(AvocetTemplate()->Source(), *stored->Dest());
  });
  if (dest < 0) return;
  // The stored template keeps its own settings; the profiles come from the lists.
  TAvocetTemplate* t = AvocetTemplate();
  t->Assign(*stored);
  t->Source()->SetDBEngine(*AvocetManager()->DBEngine());
  t->Dest()->SetDBEngine(*AvocetManager()->DestEngine());
  loadDest(AvocetManager()->SourceSites.GetItem(dest), false);
}

// The controls go into the template, PrepareRun recomputes from them, and the controls are
// reloaded to show the result. Because LoadParametersFromTemplate sets loading_, the reload does
// not call back into this method.
void TFM_Avocet::filterChanged() {
  if (loading_) return;
  SaveParametersToTemplate();
  AvocetTemplate()->PrepareRun();
  LoadParametersFromTemplate();
  OnControlTemplateChange();
}

// Since Last Sync shows the skip edit, Manual shows both date edits, and Everything shows none of
// the three.
void TFM_Avocet::showFilter() {
  const int mode = CB_FilterTime->GetObjectValue();
  ED_SkipExportes->setVisible(mode == tftSinceLastSync);
  ED_DateFrom->setVisible(mode == tftManual);
  ED_DateTo->setVisible(mode == tftManual);
  ShowFilterStart(AvocetTemplate()->Source()->DateFrom, mode == tftSinceLastSync);
}

// loading_ is set so the toggled handlers and filterChanged ignore the values being put in.
// showFilter runs after that, once the mode is in place.
void TFM_Avocet::LoadParametersFromTemplate() {
  TFM_Osprey::LoadParametersFromTemplate();
  TAvocetTemplate* t = AvocetTemplate();
  TTernProfil* src = t->Source();
  loading_ = true;
  LoadFilterControls(*src);
  CX_EnabledExport->SetCheckedWithoutChange(t->EnabledDirection1);
  CX_EnabledImport->SetCheckedWithoutChange(t->EnabledDirection2);
  loading_ = false;
  showFilter();
}

// Filter values are stored on the local side only. EnabledDirection1 is local-to-network,
// EnabledDirection2 the reverse.
void TFM_Avocet::SaveParametersToTemplate() {
  TFM_Osprey::SaveParametersToTemplate();
  TAvocetTemplate* t = AvocetTemplate();
  TTernProfil* src = t->Source();
  SaveFilterControls(*src, true);
  t->ShareSelection();
  t->EnabledDirection1 = CX_EnabledExport->isChecked();
  t->EnabledDirection2 = CX_EnabledImport->isChecked();
}

// The table lists and both actions are enabled only when both profiles are chosen and table
// selection is allowed.
void TFM_Avocet::InitButtons() {
  TSynPairForm::InitButtons();
  const bool select =
      LX_Profiles->currentRow() >= 0 && LX_DestProfiles->currentRow() >= 0 && CX_SelectTables->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(LX_TablesSource), static_cast<QWidget*>(LX_TablesDest)}) w->setEnabled(select);
  AC_SelectAllTables->setEnabled(select);
  AC_UnSelectAllTables->setEnabled(select);
}

// Filter visibility is refreshed each time the operation page is set up.
void TFM_Avocet::InitTabSheet(QWidget* page, int number) {
  TFM_Osprey::InitTabSheet(page, number);
  if (page == TS_Operation) showFilter();
}

// After a run, reloading the network profile refreshes the last export and import dates.
void TFM_Avocet::DoAfterExecute() {
  ReloadTemplate();
  // A pair without a stored template still shows what the run did.
  if (!ActualTemplate() && LX_DestProfiles->currentRow() >= 0)
    loadDest(LX_DestProfiles->GetActualObject<TSynBaseProfil>(), false);
}
