/*
 * Fills the source list from the manager's offered profiles and the destination list from sites
 * the window hands over, and turns a click or a stored template into the window's loadSource and
 * loadDest calls. Each list item carries its profile object, which the selection reads back.
 * Choosing a source also chooses the first destination when there is one, so a source click
 * reaches loadDest too.
 */
#include "SynPairForm.h"

#include "PellDateTime.h"

TSynPairForm::TSynPairForm(QWidget* parent, TSynServerManager::TDirection offered)
    : TFM_Osprey(parent), offered_(offered) {}

void TSynPairForm::SetPairLists(TPlListBox* sources, TPlListBox* dests) {
  sources_ = sources;
  dests_ = dests;
  connect(sources_, &QListWidget::itemClicked, this, [this] { SelectSource(sources_->currentRow()); });
  connect(dests_, &QListWidget::itemClicked, this, [this] { SelectDest(dests_->currentRow()); });
}

void TSynPairForm::OpenServerOnce(QLineEdit* protocol, QLineEdit* server) {
  // A failed OpenServer leaves serverOpen_ false, so the next settings load tries to open the
  // server again.
  if (serverOpen_ || !OpenServer()) return;
  serverOpen_ = true;
  ShowConnection(protocol, server);
  fillSources();
  if (sources_->count() > 0) SelectSource(0);
}

void TSynPairForm::fillSources() {
  TSynServerManager* m = SynManager();
  // The manager reloads only the profiles of the offered direction, and the list is rebuilt from
  // them.
  m->LoadOfferedProfiles(offered_);
  sources_->clear();
  for (int i = 0; i < m->SynProfiles().Count(); ++i)
    sources_->AddItemObject(m->SynProfiles().GetItem(i)->Alias, m->SynProfiles().GetItem(i));
}

void TSynPairForm::FillDests(const TSynBaseProfilList& sites) {
  dests_->clear();
  for (int i = 0; i < sites.Count(); ++i) dests_->AddItemObject(sites.GetItem(i)->Name, sites.GetItem(i));
}

void TSynPairForm::SelectSource(int row) {
  // Out-of-range rows, including -1 from an empty list, are ignored.
  if (row < 0 || row >= sources_->count()) return;
  sources_->setCurrentRow(row);
  // loadSource runs before the destination count is read, so the destinations it lists are the
  // ones the first row is taken from.
  loadSource(sources_->GetActualObject<TSynBaseProfil>());
  if (dests_->count() > 0) SelectDest(0);
}

void TSynPairForm::SelectDest(int row) {
  if (row < 0 || row >= dests_->count()) return;
  dests_->setCurrentRow(row);
  // destChosen runs before loadDest, then the template controls are told of the change.
  destChosen();
  loadDest(dests_->GetActualObject<TSynBaseProfil>(), true);
  OnControlTemplateChange();
}

int TSynPairForm::ChooseStoredPair(const QString& sourceAlias, const TSynBaseProfil& dest,
                                   const std::function<QString()>& destMissing) {
  int source = -1;
  // The alias match ignores case; when several items match, the last one wins.
  for (int i = 0; i < sources_->count(); ++i)
    if (sources_->item(i)->text().compare(sourceAlias, Qt::CaseInsensitive) == 0) source = i;
  if (source < 0) {
    UserErrorMessage(TSynBaseProfilList::NotFoundText().arg(sourceAlias));
    return -1;
  }
  sources_->setCurrentRow(source);
  // Unlike SelectSource, no destination is chosen or loaded here, and destChosen is not called;
  // loading it is left to the caller.
  loadSource(sources_->GetActualObject<TSynBaseProfil>());
  int row = -1;
  for (int i = 0; i < dests_->count(); ++i)
    if (PlObjectOf<TSynBaseProfil>(dests_->item(i)->data(PlObjectRole))->ProfilNum == dest.ProfilNum) row = i;
  if (row < 0) {
    const QString why = destMissing ? destMissing() : QString();
    // An empty reason from destMissing falls back to the list's "not found" text with the
    // destination's name.
    UserErrorMessage(why.isEmpty() ? TSynBaseProfilList::NotFoundText().arg(dest.Name) : why);
    return -1;
  }
  dests_->setCurrentRow(row);
  return row;
}

void TSynPairForm::InitButtons() {
  TFM_Osprey::InitButtons();
  if (sources_->currentRow() < 0) BlockRun(QStringLiteral("Vyberte zdrojový profil."));
  if (SynManager() && SynManager()->SynProfiles().Count() == 0) DisableTemplate();
}

QString TSynPairForm::RunDateText(TDateTime date) {
  // A date of 0 or less means the synchronisation never ran.
  return date > 0 ? PellDateTime::formatLogStamp(date) : QStringLiteral("<neproveden>");
}
