/*
 * The Curlew upgrade wizard window, built on TFM_LightWizard. It adds three pages (source profile,
 * destination profile, add-sets holding IČO and DIČ) and copies values between their controls and
 * a TCurlewManager, which holds all conversion state and does the work. The constructor reads the
 * command line into the manager, starts its server and fills the mapped-profile combo. Choosing or
 * browsing a source opens it, derives the destination alias and name from it and refills both
 * add-set lists. Moving forward is gated by DoValidateNaviKey and DoChangingTabSheet, and
 * DoOperation runs the conversion, sets ExitCode and then either returns to the source page or
 * closes the window.
 */
#include "CurlewForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "EventPump.h"
#include "FFBrowseProfil.h"
#include "OspreyClasses.h"
#include "PellControlUtilsQt.h"
#include "PellDialogs.h"
#include "PellSysUtils.h"
#include "PellTessaryConstants.h"
#include "SpecialFolders.h"

using PellControlUtils::Named;

namespace {
const QString kCaption = QStringLiteral("Převod dat z Tessary 4.x na Tessary 5");
const QString kNotOpened = QStringLiteral("Profil se nepodařilo otevřít !");

// Built by a function because the options must exist when the base wizard is constructed, before
// any member of this class.
TFM_LightWizard::TOptions curlewOptions() {
  TFM_LightWizard::TOptions o;
  o.ProgressAlwaysShown = true;
  o.FinishFollowsNext = true;
  o.BoxesOwnedByApplication = true;
  return o;
}

QLabel* boldRed(QWidget* parent, const char* name) {
  auto* label = Named(new QLabel(parent), name);
  label->setStyleSheet(QStringLiteral("font-weight: bold; color: #c00000;"));
  return label;
}
}  // namespace

// An exact case-insensitive match anywhere in the list wins over any prefix match. Only then is
// the first entry tried that starts with text or with its CzechConvert form. With items {"IČO
// firmy", "IČO"} and text "IČO", the first pass returns 1, not 0. No match gives -1.
int FindAddSetItem(const QStringList& items, const QString& text) {
  for (int i = 0; i < items.size(); ++i)
    if (items[i].compare(text, Qt::CaseInsensitive) == 0) return i;
  const QString plain = PellSysUtils::CzechConvert(text);
  for (int i = 0; i < items.size(); ++i)
    if (items[i].startsWith(text, Qt::CaseInsensitive) || items[i].startsWith(plain, Qt::CaseInsensitive)) return i;
  return -1;
}

// mid(10) skips "/PROTOCOL=" and mid(12) skips "/SERVERNAME=", so "/PROTOCOL=2" gives 2 and
// "/PROTOCOL=x" gives 0. A later argument overrides an earlier one, and values with no matching
// argument keep what the caller passed in.
void ReadCurlewCommandLine(const QStringList& arguments, qint32& serverType, QString& serverName) {
  for (const QString& a : arguments) {
    if (a.startsWith(QStringLiteral("/PROTOCOL"), Qt::CaseInsensitive)) {
      bool ok = false;
      serverType = a.mid(10).toInt(&ok);
      if (!ok) serverType = 0;
    } else if (a.startsWith(QStringLiteral("/SERVERNAME"), Qt::CaseInsensitive)) {
      serverName = a.mid(12);
    }
  }
}

// buildPages must run first: SelectMappedProfil below reaches the add-set lists and labels through
// OpenSourceProfil. The command line is read before InitServer, so the server type and name are in
// place when the server starts.
TFM_Upgrade::TFM_Upgrade(const QStringList& arguments, QWidget* parent, std::unique_ptr<TffEngine> oldEngine)
    : TFM_LightWizard(curlewOptions(), parent), manager_(std::make_unique<TCurlewManager>(std::move(oldEngine))) {
  setObjectName(QStringLiteral("FM_Upgrade"));
  setWindowTitle(kCaption);
  setWindowIcon(QIcon(QStringLiteral(":/icons/pellane-curlew.svg")));
  SetPlugFileName(SpecialFolders::programPath());
  buildPages();
  // Keeps the size the layouts ask for, but never less than 560×440.
  resize(std::max(width(), 560), std::max(height(), 440));

  TCurlewManager& m = *manager_;
  ConnectManager(m);
  m.SetOnSmallProgress([this](const QString& text, int max, int position) { ShowSmallProgress(text, max, position); });
  m.OnDebug = [this](const QString& text) { SysErrorMessage(text); };

  ReadCurlewCommandLine(arguments, m.ServerType, m.ServerName);
  m.InitServer();
  // Returns false when the dialog is cancelled or not confirmed, and leaves path untouched in that
  // case.
  BrowseDialog = [this](QString& path) {
    TFM_BrowseProfilFF dialog(this);
    dialog.SystemProfiles = false;
    dialog.Refresh();
    if (dialog.exec() != QDialog::Accepted || !dialog.Confirmed) return false;
    path = dialog.Path;
    return true;
  };

  // Each combo item stores its index into OldProfiles as data, which SelectMappedProfil later
  // uses. Index -1 leaves no profile chosen until the last used one is found.
  m.OldProfiles->LoadFromIni(OldProfileListFile());
  for (int i = 0; i < m.OldProfiles->Count(); ++i) CB_MapProfiles->addItem(m.OldProfiles->GetItem(i)->Name, i);
  CB_MapProfiles->setCurrentIndex(-1);
  // Only a positive LastCP that names a listed profile preselects and opens a profile at start.
  // Otherwise the combo stays empty and the source page starts blank.
  if (TPellBaseProfil* last = m.OldProfiles->LastCP > 0 ? m.OldProfiles->ProfilByProfilNum(m.OldProfiles->LastCP) : nullptr) {
    for (int i = 0; i < m.OldProfiles->Count(); ++i)
      if (m.OldProfiles->GetItem(i) == last) PellControlUtils::ComboBox_SetIndex(CB_MapProfiles, i);
    SelectMappedProfil();
  }
}

TFM_Upgrade::~TFM_Upgrade() = default;

// The body widget, found later by its name "body", gets stretch 1, so it takes the free height
// between the title and the bottom text. The title copies the welcome title's font and style. The
// bottom lines are joined with line breaks and wrapped.
QWidget* TFM_Upgrade::newPage(const char* name, const QString& title, const QStringList& bottom) {
  auto* page = Named(new QWidget, name);
  auto* layout = new QVBoxLayout(page);
  auto* label = new QLabel(title, page);
  label->setFont(LB_TSWelcome->font());
  label->setStyleSheet(LB_TSWelcome->styleSheet());
  layout->addWidget(label);
  auto* body = Named(new QWidget(page), "body");
  layout->addWidget(body, 1);
  auto* text = new QLabel(bottom.join('\n'), page);
  text->setWordWrap(true);
  layout->addWidget(text);
  AddPage(page);
  return page;
}

void TFM_Upgrade::buildPages() {
  buildWelcomeText();
  buildSourcePage();
  buildDestPage();
  buildAddSetPage();
}

void TFM_Upgrade::buildWelcomeText() {
  LB_TSWelcome->setText(QStringLiteral("Převod dat z Tessary4"));
  LB_Welcome->setText(QStringList{
      QStringLiteral("Program slouží k převodu datových profilů z verze Tessary 4.0 a 4.2 na verzi 5."),
      QStringLiteral("Nejdůležitější datovou změnou je zavedení položek IČO a DIČ přímo v údajích firmy."),
      QStringLiteral("Pokud jste ve verzi Tessary4 ukládali IČO a DIČ do dodatků, program vám je umožní přesunout do firmy."),
      QStringLiteral("Pokud používáte Synchronizaci dat, pak je potřeba provést upgrade ve všech pobočkách stejným způsobem. "
                     "Nebo je též možné nejprve profily sesynchronizovat, potom převést pouze jeden a ten pak synchronizací "
                     "rozeslat na jednotlivé pobočky."),
      QStringLiteral("Po převedení dat doporučujeme provést moduly Oprava vazeb a Generování slov.")}
                            .join('\n'));
  LB_Welcome->setWordWrap(true);
  CX_HideWelcome->hide();
}

// The old profile: a mapped one or a browsed path, and what was read from it.
void TFM_Upgrade::buildSourcePage() {
  TS_SourceProfil = newPage("TS_SourceProfil", QStringLiteral("Zdrojová data"),
                            {QStringLiteral("Nalistujte zdrojový profil, který má být převeden do nové verze. "),
                             TCurlewManager::SourceVersionRule(),
                             QStringLiteral("Pokud profil nelze otevřít, pak buď neběží databázový server nebo profil není "
                                            "kompletní nebo je poškozený.")});
  // The layout is installed on the page's body widget, so the rows sit between the title and the
  // explanatory text.
  auto* source = new QFormLayout(TS_SourceProfil->findChild<QWidget*>(QStringLiteral("body")));
  source->addRow(new QLabel(QStringLiteral("<b>Zdrojový profil</b>")));
  CB_MapProfiles = Named(new QComboBox, "CB_MapProfiles");
  source->addRow(QStringLiteral("Namapované profily:"), CB_MapProfiles);
  ED_SourceProfilPath = Named(new QLineEdit, "ED_SourceProfilPath");
  // Read-only, so the path changes only through a mapped profile or the browse button.
  ED_SourceProfilPath->setReadOnly(true);
  SB_BrowseSourceProfil = PellControlUtils::BrowseButton(nullptr, "SB_BrowseSourceProfil", QStringLiteral("Nalistovat soubor"));
  source->addRow(QStringLiteral("Cesta profilu:"), PellControlUtils::BrowseRow(ED_SourceProfilPath, SB_BrowseSourceProfil));
  LB_SourceProfilName = boldRed(nullptr, "LB_SourceProfilName");
  source->addRow(QStringLiteral("Název profilu:"), LB_SourceProfilName);
  LB_SourceProfilNum = new QLabel;
  source->addRow(QStringLiteral("Číslo profilu:"), LB_SourceProfilNum);
  LB_SourceVersion = new QLabel;
  source->addRow(QStringLiteral("Verze dat:"), LB_SourceVersion);
  connect(CB_MapProfiles, &QComboBox::currentIndexChanged, this, [this] { SelectMappedProfil(); });
  // Every change of the path first stores it in SourceProfil, so OpenSourceProfil checks the new
  // path rather than the old one.
  connect(ED_SourceProfilPath, &QLineEdit::textChanged, this, [this] {
    SaveParametersToObject(TS_SourceProfil);
    OpenSourceProfil();
  });
  connect(SB_BrowseSourceProfil, &QToolButton::clicked, this, [this] { browse(); });
}

// The new profile on the local server: its alias and sub-folder.
void TFM_Upgrade::buildDestPage() {
  TS_DestProfil = newPage("TS_DestProfil", QStringLiteral("Cílová data"),
                          {QStringLiteral("Nastavte parametry pro nový profil, který bude vytvořen na místním databázovém "
                                          "serveru. Databázový server musí běžet."),
                           QStringLiteral("Pokud chcete změnit číslo profilu nebo jeho název, proveďte tak až po převodu dat.")});
  auto* dest = new QFormLayout(TS_DestProfil->findChild<QWidget*>(QStringLiteral("body")));
  dest->addRow(new QLabel(QStringLiteral("<b>Cílový profil</b>")));
  LB_DestServerPath = new QLabel;
  dest->addRow(QStringLiteral("Server 5:"), LB_DestServerPath);
  LB_ProfilesPath = new QLabel;
  dest->addRow(QStringLiteral("Adresář profilů:"), LB_ProfilesPath);
  ED_DestAlias = Named(new QLineEdit, "ED_DestAlias");
  dest->addRow(QStringLiteral("Alias profilu:"), ED_DestAlias);
  ED_DestAliasDir = Named(new QLineEdit, "ED_DestAliasDir");
  dest->addRow(QStringLiteral("Podadresář:"), ED_DestAliasDir);
  LB_DestProfilName = boldRed(nullptr, "LB_DestProfilName");
  dest->addRow(QStringLiteral("Název profilu:"), LB_DestProfilName);
  // Typed letters lose their accents; the sub-folder follows the alias.
  connect(ED_DestAlias, &QLineEdit::textEdited, this, [this](const QString& text) {
    const QString plain = PellSysUtils::CzechConvert(text);
    if (plain != text) {
      const int at = ED_DestAlias->cursorPosition();
      PellControlUtils::Edit_SetText(ED_DestAlias, plain);
      ED_DestAlias->setCursorPosition(at);
    }
    PellControlUtils::Edit_SetText(
        ED_DestAliasDir, PellSysUtils::RemoveBadChars(PellSysUtils::CzechConvert(plain), QStringLiteral("\\/:*?\"<>| ")));
  });
}

// The add-sets that hold IČO and DIČ: a column each.
void TFM_Upgrade::buildAddSetPage() {
  TS_AddSet = newPage("TS_AddSet", QStringLiteral("Převod dodatků"),
                      {QStringLiteral("Zvolte dodatky firem, které obsahují IČO a DIČ."),
                       QStringLiteral("Tyto údaje pak budou v nové verzi dostupné přímo u jednotlivých firem."),
                       QStringLiteral("Pokud převod dodatků neprovedete, nenaplní se IČO a DIČ do údajů firmy, ale zůstanou "
                                      "i nadále dostupné ve formě dodatků.")});
  auto* sets = new QGridLayout(TS_AddSet->findChild<QWidget*>(QStringLiteral("body")));
  // Fills one grid column: title in row 0, convert box in row 1, delete box in row 2, list in row
  // 3. Any change to these controls notifies the wizard through OnControlManagerChange. The lists
  // sort themselves, which fillAddSetList relies on.
  const auto column = [this, sets](int at, const QString& title, const char* convert, const QString& convertText,
                                   const char* remove, const char* list, QCheckBox*& cxConvert, QCheckBox*& cxDelete,
                                   QListWidget*& lb) {
    sets->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(title)), 0, at);
    cxConvert = Named(new QCheckBox(convertText), convert);
    cxDelete = Named(new QCheckBox(QStringLiteral("Po převodu dodatek smazat")), remove);
    lb = Named(new QListWidget, list);
    lb->setSortingEnabled(true);
    sets->addWidget(cxConvert, 1, at);
    sets->addWidget(cxDelete, 2, at);
    sets->addWidget(lb, 3, at);
    for (QCheckBox* box : {cxConvert, cxDelete}) connect(box, &QCheckBox::toggled, this, &TFM_LightWizard::OnControlManagerChange);
    connect(lb, &QListWidget::currentRowChanged, this, &TFM_LightWizard::OnControlManagerChange);
  };
  column(0, QStringLiteral("IČO"), "CX_ConvertICO", QStringLiteral("Převést IČO z dodatku"), "CX_DeleteAddSetICO", "LB_ICO",
         CX_ConvertICO, CX_DeleteAddSetICO, LB_ICO);
  column(1, QStringLiteral("DIČ"), "CX_ConvertDIC", QStringLiteral("Převést DIČ z dodatku"), "CX_DeleteAddSetDIC", "LB_DIC",
         CX_ConvertDIC, CX_DeleteAddSetDIC, LB_DIC);
}

// --- Pages --------------------------------------------------------------------------

void TFM_Upgrade::GetPrevNextTabSheet(QWidget* page, QWidget*& previous, QWidget*& next) {
  // A page outside this fixed order gets no neighbour on either side.
  const QList<QWidget*> order{TS_Welcome, TS_SourceProfil, TS_DestProfil, TS_AddSet, TS_Finish};
  const int at = int(order.indexOf(page));
  previous = at > 0 ? order[at - 1] : nullptr;
  next = at >= 0 && at + 1 < order.size() ? order[at + 1] : nullptr;
}

void TFM_Upgrade::DoInitTabSheet(QWidget* page, TPageDirection) {
  // Only the add-set page needs this. Its lists and delete boxes follow the manager's convert
  // flags, which fillAddSetList sets to whether a list has entries.
  if (page != TS_AddSet) return;
  LB_ICO->setEnabled(manager_->ConvertICO);
  CX_DeleteAddSetICO->setEnabled(manager_->ConvertICO);
  LB_DIC->setEnabled(manager_->ConvertDIC);
  CX_DeleteAddSetDIC->setEnabled(manager_->ConvertDIC);
}

void TFM_Upgrade::DoValidateNaviKey(QWidget* page, bool& prevEnabled, bool& nextEnabled) {
  const TCurlewManager& m = *manager_;
  if (page == TS_SourceProfil) {
    // The Prev button is disabled directly, so the source page cannot go back to the welcome page.
    // Next needs a source the manager finds convertible.
    BT_PrevFirst->setEnabled(false);
    nextEnabled = m.SourceConvertible();
  } else if (page == TS_AddSet) {
    nextEnabled = m.AddSetsChosen();
  }
  (void)prevEnabled;
}

namespace {
// The add-set of a list entry, and the entry of an add-set.
TAddSet* addSetOf(QListWidgetItem* item) { return item ? PlObjectOf<TAddSet>(item->data(PlObjectRole)) : nullptr; }
// Signals are blocked so restoring a selection does not report a change through
// OnControlManagerChange. Clearing first leaves no row selected when set is null or not listed.
void selectAddSet(QListWidget* list, const TAddSet* set) {
  const QSignalBlocker block(list);
  list->setCurrentRow(-1);
  for (int i = 0; i < list->count(); ++i)
    if (addSetOf(list->item(i)) == set) list->setCurrentRow(i);
}
}  // namespace

void TFM_Upgrade::LoadParametersFromObject(QWidget* page) {
  TCurlewManager& m = *manager_;
  if (page == TS_SourceProfil) {
    PellControlUtils::Edit_SetText(ED_SourceProfilPath, m.SourceProfil->ProfilPath);
  } else if (page == TS_DestProfil) {
    // Drops one trailing backslash from the server's profile root: "C:\Srv\" is shown as "C:\Srv".
    LB_DestServerPath->setText(m.DBEngine()->GetFullProfilPath(QString()).chopped(
        m.DBEngine()->GetFullProfilPath(QString()).endsWith('\\') ? 1 : 0));
    LB_ProfilesPath->setText(m.ProfilesPath);
    PellControlUtils::Edit_SetText(ED_DestAlias, m.DestProfil->Alias);
    // The sub-folder edit shows only the last folder of AliasPath, while ProfilesPath is shown
    // apart.
    PellControlUtils::Edit_SetText(ED_DestAliasDir, PellSysUtils::LastDirectory(m.DestProfil->AliasPath));
    LB_DestProfilName->setText(m.DestProfil->Name);
  } else if (page == TS_AddSet) {
    PellControlUtils::CheckBox_SetChecked(CX_ConvertICO, m.ConvertICO);
    PellControlUtils::CheckBox_SetChecked(CX_DeleteAddSetICO, m.DeleteAddSetICO);
    PellControlUtils::CheckBox_SetChecked(CX_ConvertDIC, m.ConvertDIC);
    PellControlUtils::CheckBox_SetChecked(CX_DeleteAddSetDIC, m.DeleteAddSetDIC);
    selectAddSet(LB_ICO, m.AddSetICO);
    selectAddSet(LB_DIC, m.AddSetDIC);
  }
  // The page-specific fields are set before the base class loads its own.
  TFM_LightWizard::LoadParametersFromObject(page);
}

void TFM_Upgrade::SaveParametersToObject(QWidget* page) {
  TCurlewManager& m = *manager_;
  if (page == TS_SourceProfil) {
    m.SourceProfil->SetProfilPath(ED_SourceProfilPath->text());
  } else if (page == TS_DestProfil) {
    m.DestProfil->Alias = ED_DestAlias->text();
    // Rebuilt from ProfilesPath and the sub-folder: "/data/profily" and "Firma" give
    // "/data/profily/Firma".
    m.DestProfil->AliasPath = m.ProfilesPath + '/' + ED_DestAliasDir->text();
  } else if (page == TS_AddSet) {
    m.ConvertICO = CX_ConvertICO->isChecked();
    m.DeleteAddSetICO = CX_DeleteAddSetICO->isChecked();
    m.ConvertDIC = CX_ConvertDIC->isChecked();
    m.DeleteAddSetDIC = CX_DeleteAddSetDIC->isChecked();
    m.AddSetICO = addSetOf(LB_ICO->currentItem());
    m.AddSetDIC = addSetOf(LB_DIC->currentItem());
  }
}

// Only forward moves are checked, so going back never triggers a message or blocks.
void TFM_Upgrade::DoChangingTabSheet(QWidget* current, QWidget*&, bool& allow, TPageDirection direction) {
  if (current == TS_AddSet && direction == pdForward) {
    allow = addSetsAccepted();
    return;
  }
  if (current != TS_DestProfil || direction != pdForward) return;
  // Saved first so CheckDestination sees the alias and folder just typed.
  SaveParametersToObject(TS_DestProfil);
  // Also a taken alias or a name that is not one folder stops here.
  const QString error = manager_->CheckDestination();
  if (!error.isEmpty()) {
    UserErrorMessage(error);
    allow = false;
  }
}

// One add-set chosen for both IČO and DIČ: deleted after the IČO step, it would leave
// every DIČ empty, so that is refused; kept, the user is asked whether it is meant.
bool TFM_Upgrade::addSetsAccepted() {
  SaveParametersToObject(TS_AddSet);
  const TCurlewManager& m = *manager_;
  // Nothing to check unless both conversions are on and the same non-null add-set is chosen for
  // both.
  if (!m.ConvertICO || !m.ConvertDIC || !m.AddSetICO || m.AddSetICO != m.AddSetDIC) return true;
  const QString name = m.AddSetICO->DESC;
  if (m.DeleteAddSetICO) {
    UserErrorMessage(QStringLiteral("Dodatek „%1“ je zvolen pro IČO i pro DIČ. Po převodu do IČO se smaže, takže by DIČ "
                                    "zůstalo u všech firem prázdné. Zvolte pro DIČ jiný dodatek nebo dodatek po převodu "
                                    "IČO nemažte.")
                         .arg(name));
    return false;
  }
  // Going on is allowed only on an explicit Yes.
  return ShowMessageConfirm(QStringLiteral("Dodatek „%1“ je zvolen pro IČO i pro DIČ. Opravdu jej chcete převést do obou "
                                           "polí?")
                                .arg(name),
                            MB_YESNO, true, BoxOwner()) == IDYES;
}

void TFM_Upgrade::DoChangeTabSheet(QWidget* page, TPageDirection direction) {
  // Shown on every forward entry to the add-set page, because the lists were preselected by
  // caption only.
  if (page == TS_AddSet && direction == pdForward)
    ShowMessageInfo(QStringLiteral("Zkontrolujte nastavení dodatků pro IČO a DIČ"), BoxOwner());
}

void TFM_Upgrade::SetRegistryPath(TRegRoot& rootKey, QString& path) {
  // Settings are kept under the current user's key named by RegistryServer.
  rootKey = TRegRoot::HKEY_CURRENT_USER;
  path = PellTessaryConstants::RegistryServer;
}

// Closing is allowed at once when nothing runs. During a run, No keeps it running and Yes aborts
// it and lets the window close.
bool TFM_Upgrade::StopProgram() {
  if (!manager_->Running) return true;
  if (ShowMessageConfirm(QStringLiteral("Skutečně chcete ukončit zpracování ?"), MB_YESNO, true, BoxOwner()) != IDYES)
    return false;
  manager_->Abort();
  return true;
}

void TFM_Upgrade::DoLoadHeaderFinishInfo() {
  const TCurlewManager& m = *manager_;
  AddMonitor(QStringLiteral("Vzorový profil: %1").arg(m.SourceProfil->Name));
  AddMonitor(QStringLiteral("Nový profil:"));
  AddMonitor(QStringLiteral("  Jméno profilu: %1").arg(m.DestProfil->Name));
  AddMonitor(QStringLiteral("  Adresář profilu: %1").arg(m.DestProfil->AliasPath));
  // Each add-set line appears only when its conversion is on and a set is chosen, matching what
  // Execute is given.
  if (m.ConvertICO && m.AddSetICO)
    AddMonitor(QStringLiteral("IČO převzít z dodatku: %1%2")
                   .arg(m.AddSetICO->DESC, m.DeleteAddSetICO ? QStringLiteral(" (po převodu dodatek smazat)") : QString()));
  if (m.ConvertDIC && m.AddSetDIC)
    AddMonitor(QStringLiteral("DIČ převzít z dodatku: %1%2")
                   .arg(m.AddSetDIC->DESC, m.DeleteAddSetDIC ? QStringLiteral(" (po převodu dodatek smazat)") : QString()));
  // A blank line ends the header before the run's own monitor lines.
  AddMonitor(QString());
}

bool TFM_Upgrade::DoOperation() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = manager_->Execute();
  QApplication::restoreOverrideCursor();
  // The exit status is 0 on success, 1 after an abort and 9 on any other failure.
  ExitCode = ok ? 0 : manager_->Aborted ? 1 : 9;
  if (ok && !manager_->Aborted &&
      ShowMessageConfirm(QStringLiteral("Převod profilu %1 byl úspěšně proveden.\rPřejete si převést další profil ?")
                             .arg(manager_->SourceProfil->Name),
                         MB_YESNO, true, BoxOwner()) == IDYES) {
    // Deferred to the event loop, so the page change happens after the wizard has received this
    // result. The same applies to close below.
    QTimer::singleShot(0, this, [this] { SetActivePage(TS_SourceProfil, pdForward); });
    return ok;
  }
  QTimer::singleShot(0, this, &QWidget::close);
  return ok;
}

void TFM_Upgrade::ShowSmallProgress(const QString& text, int max, int position) {
  // Both numbers non-negative show as "Firmy (3 z 10)"; a negative one shows the text alone.
  // PumpEvents lets the label repaint during the long Execute.
  LB_Progress->setText(max >= 0 && position >= 0 ? QStringLiteral("%1 (%2 z %3)").arg(text).arg(position).arg(max) : text);
  PumpEvents();
}

// --- Source -----------------------------------------------------------------------------

void TFM_Upgrade::SelectMappedProfil() {
  const QVariant index = CB_MapProfiles->currentData();
  // Data is invalid when no combo item is current, for example after the index was set to -1.
  if (!index.isValid()) return;
  // The manager's SourceProfil takes a copy of the mapped entry's values; the list entry itself is
  // not changed.
  manager_->SourceProfil->Assign(*manager_->OldProfiles->GetItem(index.toInt()));
  LoadActualTabFromObject();
  PellControlUtils::Edit_SetText(ED_SourceProfilPath, manager_->SourceProfil->ProfilPath);
  OpenSourceProfil();
}

void TFM_Upgrade::browse() {
  QString path = ED_SourceProfilPath->text();
  // Cancelling the dialog leaves the path and the combo as they were.
  if (!BrowseDialog || !BrowseDialog(path)) return;
  ED_SourceProfilPath->setText(path);  // stores and opens it
  // The combo is synced to the browsed path: the matching mapped entry, or -1 when the path is not
  // mapped.
  const TUpgradeSourceProfil* entry = manager_->OldProfiles->ProfilByPath(path);
  int at = -1;
  for (int i = 0; entry && i < manager_->OldProfiles->Count(); ++i)
    if (manager_->OldProfiles->GetItem(i) == entry) at = i;
  PellControlUtils::ComboBox_SetIndex(CB_MapProfiles, at);
}

void TFM_Upgrade::OpenSourceProfil() {
  TCurlewManager& m = *manager_;
  for (QLabel* label : {LB_SourceProfilName, LB_SourceProfilNum, LB_SourceVersion}) label->clear();
  // Pumps events so the cleared labels are repainted before the possibly slow open blocks the
  // window.
  PumpEvents();  // the old profile's labels are gone while the new one opens
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = m.CheckSourceProfil();
  QApplication::restoreOverrideCursor();
  if (ok) {
    // On success the destination is derived from the source: the CzechConvert form of the old
    // alias, a folder of that name under ProfilesPath, and the same profile name. Edits made
    // earlier on the destination page are replaced.
    m.DestProfil->Alias = PellSysUtils::CzechConvert(m.SourceProfil->OldAlias);
    m.DestProfil->AliasPath = m.ProfilesPath + '/' + m.DestProfil->Alias;
    m.DestProfil->Name = m.SourceProfil->Name;
    LoadParametersFromObject(TS_DestProfil);
    LB_SourceProfilName->setText(m.SourceProfil->Name);
    LB_SourceProfilNum->setText(QString::number(m.SourceProfil->ProfilNum));
    LB_SourceVersion->setText(QString::number(m.SourceProfil->Version));
  } else {
    LB_SourceProfilName->setText(kNotOpened);
  }
  // The lists are refilled even when opening failed, from whatever the manager's AddSets then
  // holds.
  fillAddSetList(LB_ICO, true, QStringLiteral("IČO"), m.AddSetICO, m.ConvertICO);
  fillAddSetList(LB_DIC, false, QStringLiteral("DIČ"), m.AddSetDIC, m.ConvertDIC);
  // Next on the source page depends on the opened profile, so the buttons are checked again.
  ValidateActualNaviKey();
}

void TFM_Upgrade::fillAddSetList(QListWidget* list, bool withTyp20, const QString& preselect, TAddSet*& chosen,
                                 bool& convert) {
  // ICO lists take type 1 and type 20 add-sets, DIČ lists only type 1. Signals stay blocked while
  // filling so the rebuild reports no selection change.
  const QSignalBlocker block(list);
  list->clear();
  for (const auto& set : manager_->AddSets) {
    if (set->TYP != 1 && !(withTyp20 && set->TYP == 20)) continue;
    auto* item = new QListWidgetItem(set->DESC, list);
    item->setData(PlObjectRole, PlObjectData(set.get()));
  }
  // The preselection looks in the order the user sees: the sorted list's.
  QStringList names;
  for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
  // With sets "Poznámka" (1), "IČO firmy" (20) and "DIČ" (1), the ICO list sorts to DIČ, IČO
  // firmy, Poznámka. "IČO" matches no entry exactly, so the prefix pass picks index 1. The DIČ
  // list holds DIČ and Poznámka, and DIČ matches exactly at 0.
  const int at = FindAddSetItem(names, preselect);
  chosen = at >= 0 ? addSetOf(list->item(at)) : nullptr;
  // Conversion starts on whenever the list has any entry, even when no entry was preselected.
  convert = !names.isEmpty();
}
