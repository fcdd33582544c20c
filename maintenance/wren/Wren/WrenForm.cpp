/*
 * Builds the window of the new-profile wizard on top of TFM_LightWizard and mirrors each page's
 * controls into the TWrenManager it owns. The base class drives the pages through the hooks here:
 * GetPrevNextTabSheet picks the neighbouring pages from Neighbours through the StepOf and PageOf
 * mapping, LoadParametersFromObject fills a page from the manager and SaveParametersToObject
 * writes it back. DoValidateNaviKey and DoChangingTabSheet gate the Next button and each forward
 * move, and DoOperation runs the manager's Execute and sets ExitCode. Pages are added in the order
 * the constructor builds them.
 */
#include "WrenForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "LightImages.h"
#include "OspreyClasses.h"
#include "PellControlUtilsQt.h"
#include "PellDialogs.h"
#include "PellSysUtils.h"
#include "PellTessaryConstants.h"
#include "SpecialFolders.h"
#include "WrenDialogs.h"

using PellControlUtils::Named;

using namespace WrenPages;

namespace {

// Used both as the window title and as the welcome page heading.
const QString kCaption = QStringLiteral("Tvorba nového profilu");
// Tooltip shared by the source profile browse button and the diary redirect browse button.
const QString kBrowseHint = QStringLiteral("Nalistovat vzdálený profil");

// The items of the local profiles: the small profile image, the name from 20 pixels on.
class TProfilItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The style draws background and selection with text and icon cleared; the image and text are
  // then painted by hand. The image is 2 pixels from the left and centred vertically: in a 24
  // pixel row its top is at row top plus 4. The text starts at 20 pixels, elided on the right, in
  // the highlighted text colour when selected.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    opt.icon = QIcon();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const QRect r = opt.rect;
    DM_LightImages().Image16(2).paint(painter, QRect(r.left() + 2, r.top() + (r.height() - 16) / 2, 16, 16));
    const QRect textRect(r.left() + 20, r.top(), r.width() - 20, r.height());
    painter->save();
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, opt.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
    painter->restore();
  }
  // Adds the 20 pixels taken by the image and keeps rows at least 18 pixels tall so the 16 pixel
  // image fits.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    return {size.width() + 20, std::max(size.height(), 18)};
  }
};

// Indented 20 pixels so it sits under its radio button, with 4 pixels below.
QLabel* explanation(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setContentsMargins(20, 0, 0, 4);
  return label;
}

}  // namespace

// The manager is made before any page is built. The pages are then built in the wizard's order,
// since AddPage appends them, and the window is kept at least 560 by 440 pixels.
TFM_Wren::TFM_Wren(QWidget* parent) : TFM_LightWizard(parent), manager_(std::make_unique<TWrenManager>()) {
  setObjectName(QStringLiteral("FM_Wren"));
  setWindowTitle(kCaption);
  setWindowIcon(QIcon(QStringLiteral(":/icons/pellane-wren.svg")));
  // Both browse handlers call through this member and do nothing when it is empty.
  ListProfilDialog = [this](QString& path) { return ListProfil(path, this); };
  SetPlugFileName(SpecialFolders::programPath());
  buildWelcome();
  buildSource();
  buildGroups();
  buildWren();
  buildRights();
  buildRedirect();
  resize(std::max(width(), 560), std::max(height(), 440));
  // Wired once every page exists and before the manager loads anything.
  connectManager();

  manager_->LoadLocalProfiles();
  // Each item stores its index in LocalProfiles, which SaveParametersToObject uses to find the
  // chosen profile again.
  for (int i = 0; i < manager_->LocalProfiles->Count(); ++i)
    CB_LocalProfiles->addItem(DM_LightImages().Image16(2), manager_->LocalProfiles->GetItem(i)->Name, i);
  // No local profile is preselected; with no choice the item data is invalid and the save treats
  // it as no profile.
  CB_LocalProfiles->setCurrentIndex(-1);
  // A new wizard starts as an empty profile with a proposed number and a folder under Profiles/
  // beside the program.
  manager_->SetSourceMode(smEmpty);
  manager_->ProposeProfilNumber();
  manager_->SetDestFolder(manager_->ExePath + QStringLiteral("Profiles/"));
}

TFM_Wren::~TFM_Wren() = default;

void TFM_Wren::connectManager() {
  TWrenManager& m = *manager_;
  ConnectManager(m);
  // The progress text also goes into LB_Progress besides the base's own display.
  m.SetOnProgress([this](const QString& text, int max, int position) {
    LB_Progress->setText(text);
    ShowProgress(text, max, position);
  });
  // The manager asks for credentials through this, with the wizard window as the dialog's parent.
  m.LoginUser = [this](const TPellBaseDBProfil& profil, QString& name, QString& password, const QString& caption) {
    return LoginUser(profil, name, password, caption, this);
  };
}

// --- Building the pages ----------------------------------------------------------------

QWidget* TFM_Wren::newPage(const char* name, const QString& title) {
  // Every page gets a title label with the font and style sheet of the welcome heading, so all
  // pages look alike.
  auto* page = Named(new QWidget, name);
  auto* layout = new QVBoxLayout(page);
  auto* label = new QLabel(title, page);
  label->setObjectName(QStringLiteral("LB_") + QLatin1String(name));
  label->setFont(LB_TSWelcome->font());
  label->setStyleSheet(LB_TSWelcome->styleSheet());
  layout->addWidget(label);
  AddPage(page);
  return page;
}

void TFM_Wren::buildWelcome() {
  LB_TSWelcome->setText(kCaption);
  LB_Welcome->setText(QStringLiteral(
      "Program umožňuje na daném serveru vytvořit nový datový profil. Nový profil lze naplnit daty z některého již "
      "existujícího profilu nebo může zůstat prázdný. Rovněž lze nastavit parametry profilu, jako je jméno profilu, "
      "přístupová práva, přesměrování apod."));
  // Hidden, but still used below as the place where the two radio buttons are inserted.
  CX_HideWelcome->hide();
  RB_InstallStandard = Named(new QRadioButton(QStringLiteral("Doporučená nastavení"), TS_Welcome), "RB_InstallStandard");
  RB_InstallCustom = Named(new QRadioButton(QStringLiteral("Vlastní nastavení"), TS_Welcome), "RB_InstallCustom");
  RB_InstallStandard->setChecked(true);
  auto* layout = static_cast<QVBoxLayout*>(TS_Welcome->layout());
  // Inserting Custom and then Standard at the same index puts Standard first, both above the
  // hidden check box.
  const int at = layout->indexOf(CX_HideWelcome);
  layout->insertWidget(at, RB_InstallCustom);
  layout->insertWidget(at, RB_InstallStandard);
  // Only Standard's toggled signal is connected; the radios are exclusive, so either choice
  // toggles Standard and reaches the handler.
  connect(RB_InstallStandard, &QRadioButton::toggled, this, &TFM_LightWizard::OnStandardControlChange);
  // "<< Zpět" does the base's step and then shows the welcome page, where the way is chosen.
  connect(AC_PrevFirst, &QAction::triggered, this, [this] { SetActivePage(TS_Welcome, pdBackward); });
}

void TFM_Wren::buildSource() {
  TS_SourceProfil = newPage("TS_SourceProfil", QStringLiteral("Zdrojový profil"));
  auto* layout = static_cast<QVBoxLayout*>(TS_SourceProfil->layout());
  const auto radio = [this](const char* name, const QString& caption) {
    auto* button = Named(new QRadioButton(caption, TS_SourceProfil), name);
    // clicked, not toggled, so only the user's clicks save the mode; the checks set in
    // LoadParametersFromObject do not.
    connect(button, &QRadioButton::clicked, this, &TFM_Wren::sourceModeClicked);
    return button;
  };
  RB_EmptyProfil = radio("RB_EmptyProfil", QStringLiteral("&Prázdný profil"));
  layout->addWidget(RB_EmptyProfil);
  layout->addWidget(explanation(QStringLiteral("Vytvoří se nový profil s prázdnými tabulkami."), TS_SourceProfil));
  RB_LocalProfil = radio("RB_LocalProfil", QStringLiteral("&Místní profil"));
  layout->addWidget(RB_LocalProfil);
  layout->addWidget(explanation(
      QStringLiteral("Do nového profilu se převezmou data ze zvoleného profilu na aktuálním serveru."), TS_SourceProfil));
  CB_LocalProfiles = Named(new QComboBox(TS_SourceProfil), "CB_LocalProfiles");
  CB_LocalProfiles->setItemDelegate(new TProfilItemDelegate(CB_LocalProfiles));
  CB_LocalProfiles->setIconSize(QSize(16, 16));
  auto* local = new QHBoxLayout;
  local->setContentsMargins(20, 0, 0, 4);
  local->addWidget(CB_LocalProfiles, 1);
  layout->addLayout(local);
  RB_RemoteProfil = radio("RB_RemoteProfil", QStringLiteral("&Vzdálený profil"));
  layout->addWidget(RB_RemoteProfil);
  layout->addWidget(explanation(
      QStringLiteral("Do nového profilu se převezmou data ze zvoleného profilu na síťovém serveru."), TS_SourceProfil));
  ED_SrcProfilPath = Named(new QLineEdit(TS_SourceProfil), "ED_SrcProfilPath");
  SB_BrowseProfil = PellControlUtils::BrowseButton(TS_SourceProfil, "SB_BrowseProfil", kBrowseHint);
  QHBoxLayout* remote = PellControlUtils::BrowseRow(ED_SrcProfilPath, SB_BrowseProfil);
  remote->setContentsMargins(20, 0, 0, 4);
  layout->addLayout(remote);
  RB_ExampleProfil = radio("RB_ExampleProfil", QStringLiteral("Pří&klad"));
  layout->addWidget(RB_ExampleProfil);
  layout->addWidget(explanation(QStringLiteral("Do nového profilu se převezmou data z příkladu."), TS_SourceProfil));
  layout->addStretch(1);
  // activated fires only on the user's choice, not on ComboBox_SetIndex when the page is loaded.
  connect(CB_LocalProfiles, &QComboBox::activated, this, &TFM_Wren::sourceChanged);
  connect(ED_SrcProfilPath, &QLineEdit::textEdited, this, &TFM_Wren::sourceChanged);
  connect(SB_BrowseProfil, &QToolButton::clicked, this, &TFM_Wren::browseProfil);
}

void TFM_Wren::buildGroups() {
  TS_GroupTables = newPage("TS_GroupTables", QStringLiteral("Převzít data"));
  auto* layout = static_cast<QVBoxLayout*>(TS_GroupTables->layout());
  layout->addWidget(new QLabel(QStringLiteral("Volitelné části profilu"), TS_GroupTables));
  LB_GroupTables = Named(new QListWidget(TS_GroupTables), "LB_GroupTables");
  // The two check actions below appear in the list's context menu.
  LB_GroupTables->setContextMenuPolicy(Qt::ActionsContextMenu);
  AC_CheckAll = Named(new QAction(QStringLiteral("Označit vše"), LB_GroupTables), "AC_CheckAll");
  AC_UncheckAll = Named(new QAction(QStringLiteral("Odznačit vše"), LB_GroupTables), "AC_UncheckAll");
  LB_GroupTables->addAction(AC_CheckAll);
  LB_GroupTables->addAction(AC_UncheckAll);
  layout->addWidget(LB_GroupTables, 1);
  connect(AC_CheckAll, &QAction::triggered, this, [this] { setAllGroups(true); });
  connect(AC_UncheckAll, &QAction::triggered, this, [this] { setAllGroups(false); });
  // Row i maps to group i, as LoadParametersFromObject fills them in that order; it blocks signals
  // while refilling, so this runs only on the user's changes.
  connect(LB_GroupTables, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    const int row = LB_GroupTables->row(item);
    if (row >= 0 && row < manager_->Groups.Count()) manager_->Groups.GetItem(row)->Checked = item->checkState() == Qt::Checked;
  });
}

void TFM_Wren::buildWren() {
  TS_Wren = newPage("TS_Wren", QStringLiteral("Vlastnosti nového profilu"));
  auto* layout = static_cast<QVBoxLayout*>(TS_Wren->layout());
  auto* form = new QFormLayout;
  const auto edit = [this](const char* name) {
    auto* e = Named(new QLineEdit(TS_Wren), name);
    return e;
  };
  ED_ProfilName = edit("ED_ProfilName");
  ED_ProfilNum = edit("ED_ProfilNum");
  ED_ProfilPath = edit("ED_ProfilPath");
  OnControlKeyPress_Integer(ED_ProfilNum);
  form->addRow(QStringLiteral("Jméno profilu:"), ED_ProfilName);
  form->addRow(QStringLiteral("Číslo profilu:"), ED_ProfilNum);
  form->addRow(QStringLiteral("Cesta k profilu:"), ED_ProfilPath);
  layout->addLayout(form);
  LB_SrcProfilInfo = Named(new QLabel(QStringLiteral("Informace o zdrojovém profilu:"), TS_Wren), "LB_SrcProfilInfo");
  layout->addWidget(LB_SrcProfilInfo);
  LV_SrcProfilInfo = Named(new QTreeWidget(TS_Wren), "LV_SrcProfilInfo");
  LV_SrcProfilInfo->setColumnCount(2);
  LV_SrcProfilInfo->setHeaderHidden(true);
  LV_SrcProfilInfo->setRootIsDecorated(false);
  LV_SrcProfilInfo->setSelectionMode(QAbstractItemView::NoSelection);
  LV_SrcProfilInfo->header()->setStretchLastSection(true);
  layout->addWidget(LV_SrcProfilInfo, 1);
  layout->addStretch(0);
  // Editing the name can also rewrite the path, for an empty profile only.
  connect(ED_ProfilName, &QLineEdit::textEdited, this, &TFM_Wren::profilNameEdited);
  connect(ED_ProfilNum, &QLineEdit::textEdited, this, &TFM_LightWizard::OnControlManagerChange);
  connect(ED_ProfilPath, &QLineEdit::textEdited, this, &TFM_LightWizard::OnControlManagerChange);
}

void TFM_Wren::buildRights() {
  TS_Rights = newPage("TS_Rights", QStringLiteral("Přístupová práva"));
  auto* group = new QGroupBox(QStringLiteral("Přístupová práva pro nový profil"), TS_Rights);
  auto* grid = new QVBoxLayout(group);
  const auto box = [group, grid](const char* name, const QString& caption) {
    auto* b = Named(new QCheckBox(caption, group), name);
    grid->addWidget(b);
    return b;
  };
  CX_AccessFirm = box("CX_AccessFirm", QStringLiteral("Adresář KONTAKTŮ"));
  CX_AccessPerson = box("CX_AccessPerson", QStringLiteral("Adresář OSOB"));
  CX_AccessCommon = box("CX_AccessCommon", QStringLiteral("DODATKY, VAZBY"));
  CX_AccessDiar = box("CX_AccessDiar", QStringLiteral("DIÁŘ"));
  CX_AccessNote = box("CX_AccessNote", QStringLiteral("PROJEKTY"));
  CX_AccessTree = box("CX_AccessTree", QStringLiteral("STROMY"));
  CX_ReadOnlyFirm = box("CX_ReadOnlyFirm", QStringLiteral("Adresář kontaktů POUZE PRO ČTENÍ"));
  CX_ReadOnlyPerson = box("CX_ReadOnlyPerson", QStringLiteral("Adresář osob POUZE PRO ČTENÍ"));
  CX_ReadOnlyCommon = box("CX_ReadOnlyCommon", QStringLiteral("Dodatky, vazby POUZE PRO ČTENÍ"));
  CX_ReadOnlyTree = box("CX_ReadOnlyTree", QStringLiteral("Stromy  POUZE PRO ČTENÍ"));
  auto* layout = static_cast<QVBoxLayout*>(TS_Rights->layout());
  layout->addWidget(group);
  layout->addStretch(1);
}

void TFM_Wren::buildRedirect() {
  TS_Redirect = newPage("TS_Redirect", QStringLiteral("Přesměrování"));
  auto* group = new QGroupBox(QStringLiteral("Přesměrování diáře"), TS_Redirect);
  auto* form = new QFormLayout(group);
  ED_DiarPath = Named(new QLineEdit(group), "ED_DiarPath");
  SB_DiarPath = PellControlUtils::BrowseButton(group, "SB_DiarPath", kBrowseHint);
  form->addRow(QStringLiteral("Cesta:"), PellControlUtils::BrowseRow(ED_DiarPath, SB_DiarPath));
  auto* text = new QLabel(QStringLiteral(
                              "V programu je možno přesměrovat diář. To umožňuje sdílet jeden diář ve více aktivních "
                              "profilech. Přesměrování se aktivuje nalistováním cesty do profilu, ze kterého se bude diář "
                              "sdílet. Toto nastavení je automaticky platné pro všechny uživatele v profilu."),
                          TS_Redirect);
  text->setWordWrap(true);
  auto* layout = static_cast<QVBoxLayout*>(TS_Redirect->layout());
  layout->addWidget(group);
  layout->addWidget(text);
  layout->addStretch(1);
  connect(SB_DiarPath, &QToolButton::clicked, this, &TFM_Wren::browseDiarPath);
}

// Pairs each rights check box with its bool member of TSiteSetData; load and save both walk this
// list, so a new right needs one entry here.
std::vector<std::pair<QCheckBox*, bool TSiteSetData::*>> TFM_Wren::rightBoxes() const {
  return {{CX_AccessFirm, &TSiteSetData::AccessFirm},       {CX_AccessPerson, &TSiteSetData::AccessPerson},
          {CX_AccessCommon, &TSiteSetData::AccessCommon},   {CX_AccessDiar, &TSiteSetData::AccessDiar},
          {CX_AccessNote, &TSiteSetData::AccessNote},       {CX_AccessTree, &TSiteSetData::AccessTree},
          {CX_ReadOnlyFirm, &TSiteSetData::ReadOnlyFirm},   {CX_ReadOnlyPerson, &TSiteSetData::ReadOnlyPerson},
          {CX_ReadOnlyCommon, &TSiteSetData::ReadOnlyCommon}, {CX_ReadOnlyTree, &TSiteSetData::ReadOnlyTree}};
}

// --- Pages and their order --------------------------------------------------------------

QWidget* TFM_Wren::PageOf(TWrenPage page) const {
  // wpNone and any other value give nullptr, which the base sees as no page.
  switch (page) {
    case wpWelcome: return TS_Welcome;
    case wpSource: return TS_SourceProfil;
    case wpGroups: return TS_GroupTables;
    case wpWren: return TS_Wren;
    case wpRights: return TS_Rights;
    case wpRedirect: return TS_Redirect;
    case wpFinish: return TS_Finish;
    default: return nullptr;
  }
}

// A page not in this list, or nullptr, gives wpNone.
TWrenPage TFM_Wren::StepOf(QWidget* page) const {
  for (TWrenPage step : {wpWelcome, wpSource, wpGroups, wpWren, wpRights, wpRedirect, wpFinish})
    if (PageOf(step) == page) return step;
  return wpNone;
}

bool TFM_Wren::standard() const { return RB_InstallStandard->isChecked(); }

void TFM_Wren::GetPrevNextTabSheet(QWidget* page, QWidget*& previous, QWidget*& next) {
  // The neighbours depend on the current step, on Standard or Custom and on the source mode, so
  // pages can be skipped.
  const TNeighbours n = Neighbours(StepOf(page), standard(), manager_->SourceMode);
  previous = PageOf(n.Previous);
  next = PageOf(n.Next);
}

// On the source page only the controls of the chosen kind of source are enabled; on the properties
// page the source information shows only when data are copied, and the name gets focus only when
// coming forward.
void TFM_Wren::DoInitTabSheet(QWidget* page, TPageDirection direction) {
  const int mode = manager_->SourceMode;
  if (page == TS_SourceProfil) {
    CB_LocalProfiles->setEnabled(mode == smLocal);
    ED_SrcProfilPath->setEnabled(mode == smRemote);
    SB_BrowseProfil->setEnabled(mode == smRemote);
  } else if (page == TS_Wren) {
    const bool copy = mode == smLocal || mode == smRemote;
    LB_SrcProfilInfo->setVisible(copy);
    LV_SrcProfilInfo->setVisible(copy);
    if (direction == pdForward) ED_ProfilName->setFocus();
  }
}

// Only these two pages gate Next; on the others nextEnabled keeps the base's value.
void TFM_Wren::DoValidateNaviKey(QWidget* page, bool&, bool& nextEnabled) {
  const TWrenManager& m = *manager_;
  if (page == TS_SourceProfil)
    nextEnabled = m.SourceChosen();
  else if (page == TS_Wren)
    nextEnabled = m.DestinationFilled();
}

void TFM_Wren::LoadParametersFromObject(QWidget* page) {
  TWrenManager& m = *manager_;
  if (page == TS_SourceProfil) {
    const std::pair<QRadioButton*, int> radios[] = {
        {RB_EmptyProfil, smEmpty}, {RB_LocalProfil, smLocal}, {RB_RemoteProfil, smRemote}, {RB_ExampleProfil, smExample}};
    // Exactly the radio of the manager's mode is checked; with smNone none is.
    for (const auto& [button, mode] : radios) PellControlUtils::CheckBox_SetChecked(button, mode == m.SourceMode);
    if (m.SourceMode == smLocal) {
      // The local profile is found by its alias text; if none matches, the combo keeps its choice.
      const int at = CB_LocalProfiles->findText(m.SourceProfil->Alias);
      if (at >= 0) PellControlUtils::ComboBox_SetIndex(CB_LocalProfiles, at);
    }
    if (m.SourceMode == smRemote) PellControlUtils::Edit_SetText(ED_SrcProfilPath, m.SourceProfil->ProfilPath);
  } else if (page == TS_GroupTables) {
    // Blocks itemChanged so that refilling does not write the check states back into the groups.
    const QSignalBlocker block(LB_GroupTables);
    LB_GroupTables->clear();
    for (int i = 0; i < m.Groups.Count(); ++i) {
      auto* item = new QListWidgetItem(m.Groups.GetItem(i)->Name, LB_GroupTables);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(m.Groups.GetItem(i)->Checked ? Qt::Checked : Qt::Unchecked);
    }
  } else if (page == TS_Wren) {
    PellControlUtils::Edit_SetText(ED_ProfilName, m.DestProfil->Name);
    // A number of 0 or less shows as an empty field.
    PellControlUtils::Edit_SetText(ED_ProfilNum, m.DestProfil->ProfilNum > 0 ? QString::number(m.DestProfil->ProfilNum) : QString());
    PellControlUtils::Edit_SetText(ED_ProfilPath, m.DestProfil->AliasPath);
    LV_SrcProfilInfo->clear();
    if (m.SourceMode == smLocal || m.SourceMode == smRemote) {
      for (const TWrenInfoRow& row : m.SourceInfoRows()) new QTreeWidgetItem(LV_SrcProfilInfo, {row.first, row.second});
      LV_SrcProfilInfo->resizeColumnToContents(0);
    }
  } else if (page == TS_Rights) {
    for (const auto& [box, member] : rightBoxes()) PellControlUtils::CheckBox_SetChecked(box, m.DestProfil->SiteSet.*member);
  } else if (page == TS_Redirect) {
    PellControlUtils::Edit_SetText(ED_DiarPath, m.DestProfil->SiteSet.DiarPath);
  }
  // The base's own loading runs after the page's fields are set.
  TFM_LightWizard::LoadParametersFromObject(page);
}

void TFM_Wren::SaveParametersToObject(QWidget* page) {
  TWrenManager& m = *manager_;
  if (page == TS_SourceProfil) {
    // With no radio checked the mode becomes smNone.
    const int mode = RB_EmptyProfil->isChecked()    ? smEmpty
                     : RB_LocalProfil->isChecked()  ? smLocal
                     : RB_RemoteProfil->isChecked() ? smRemote
                     : RB_ExampleProfil->isChecked() ? smExample
                                                     : smNone;
    // Another kind of source is taken and opened anew (on another engine).
    const bool changed = mode != m.SourceMode;
    // A source of another kind is closed before the mode changes, so it is opened again on the
    // next step.
    if (changed) m.SourceProfil->Close();
    m.SetSourceMode(mode);
    if (mode == smLocal) {
      // An invalid item data, as with no choice, gives -1.
      const int index = CB_LocalProfiles->currentData().isValid() ? CB_LocalProfiles->currentData().toInt() : -1;
      if (index >= 0 && index < m.LocalProfiles->Count()) {
        // The profile is taken only when the mode changed or the path differs, so a source already
        // opened stays open when the same profile is kept.
        if (changed || m.SourceProfil->ProfilPath != m.LocalProfiles->GetItem(index)->ProfilPath) {
          m.SourceProfil->Assign(*m.LocalProfiles->GetItem(index));
          m.SourceProfil->Close();
        }
      } else {
        // With no valid choice the source is cleared and closed.
        m.SourceProfil->Clear();
        m.SourceProfil->Close();
      }
    } else if (mode == smRemote && (changed || ED_SrcProfilPath->text().trimmed() != m.SourceProfil->ProfilPath)) {
      m.SourceProfil->Clear();
      m.SourceProfil->SetProfilPath(ED_SrcProfilPath->text().trimmed());
      m.SourceProfil->Close();
    }
  } else if (page == TS_Wren) {
    bool number = false;
    // Text that is not a number, including an empty field, stores 0.
    m.DestProfil->ProfilNum = ED_ProfilNum->text().toInt(&number);
    if (!number) m.DestProfil->ProfilNum = 0;
    m.DestProfil->Name = ED_ProfilName->text();
    m.SetDestFolder(ED_ProfilPath->text());
  } else if (page == TS_Rights) {
    for (const auto& [box, member] : rightBoxes()) m.DestProfil->SiteSet.*member = box->isChecked();
  } else if (page == TS_Redirect) {
    m.DestProfil->SiteSet.DiarPath = ED_DiarPath->text();
  }
}

void TFM_Wren::DoChangingTabSheet(QWidget* current, QWidget*&, bool& allow, TPageDirection direction) {
  // Moving back is always allowed and checks nothing.
  if (direction != pdForward) return;
  TWrenManager& m = *manager_;
  if (current == TS_SourceProfil && (m.SourceMode == smLocal || m.SourceMode == smRemote)) {
    // A copied source is opened only if not yet active; a remote one then also needs a login,
    // asked only after a successful open.
    if (!m.SourceProfil->GetActive()) allow = m.OpenSourceProfil();
    if (allow && m.SourceMode == smRemote) allow = m.Login(windowTitle());
  } else if (current == TS_Wren) {
    // Any error from the destination check is shown and keeps the wizard on the page.
    if (const QString error = m.DestinationPageError(); !error.isEmpty()) {
      UserErrorMessage(error);
      allow = false;
    }
  }
}

void TFM_Wren::SetRegistryPath(TRegRoot& rootKey, QString& path) {
  // Settings are kept under the current user at the server's registry path.
  rootKey = TRegRoot::HKEY_CURRENT_USER;
  path = PellTessaryConstants::RegistryServer;
}

bool TFM_Wren::StopProgram() {
  // Nothing runs, so the program can stop at once.
  if (!manager_->Running) return true;
  // Answering No keeps the run going and refuses the stop.
  if (ShowMessageConfirm(WrenTexts::rQueryStopProgram, MB_YESNO, true, BoxOwner()) != IDYES) return false;
  manager_->Abort();
  return true;
}

void TFM_Wren::DoLoadHeaderFinishInfo() {
  for (const QString& line : manager_->SummaryLines()) AddMonitor(line);
  LX_FinishInfo->setCurrentRow(0);
}

bool TFM_Wren::DoOperation() {
  bool ok = false;
  {
    // The wait cursor lasts only while Execute runs, before any message box appears.
    const PellControlUtils::TWaitCursor wait;
    ok = manager_->Execute();
  }
  // 0 when the profile was made, 1 when stopped, 9 on a failure.
  ExitCode = ok ? 0 : manager_->Aborted ? 1 : 9;
  // A window that stays (after a failure) is closed with "Storno"; one that closes has
  // nothing left to stop, and its last step must not look as if it went on behind the box.
  const bool closes = ok || manager_->Aborted;
  AC_Cancel->setEnabled(!closes);
  if (ok && !manager_->Aborted) {
    LB_Progress->clear();
    ShowMessageInfo(QStringLiteral("Profil se jménem \"%1\" byl vytvořen.").arg(manager_->DestProfil->Name), BoxOwner());
  }
  // The window closes after a run that made the profile or was stopped, once the
  // finish run is over; after a failure it stays on the last page, so that what was
  // entered can be changed (another folder) and run again.
  if (closes) QTimer::singleShot(0, this, &QWidget::close);
  return ok;
}

// --- Handlers -----------------------------------------------------------------------------

void TFM_Wren::sourceModeClicked() {
  // The mode is saved at each click, so the manager and the page's controls follow it at once; the
  // example also sets its own name and folder.
  SaveParametersToObject(TS_SourceProfil);
  if (manager_->SourceMode == smExample) {
    manager_->DestProfil->Name = QStringLiteral("Příklad");
    manager_->SetDestFolder(manager_->ExePath + QStringLiteral("Profiles/Example"));
  }
  // Reinitialises the page, enabling only the controls of the new mode.
  InitActualTabSheet();
}

void TFM_Wren::sourceChanged() {
  // Any change of the source closes the opened one, so DoChangingTabSheet opens it anew.
  manager_->SourceProfil->Close();
  OnControlManagerChange();
}

void TFM_Wren::browseProfil() {
  QString path = ED_SrcProfilPath->text();
  // A cancelled dialog leaves the field and the source as they were.
  if (!ListProfilDialog || !ListProfilDialog(path)) return;
  ED_SrcProfilPath->setText(path);
  sourceChanged();
}

void TFM_Wren::setAllGroups(bool checked) {
  // Each group is set, then the list is refilled from the manager and the page rechecked.
  for (int i = 0; i < manager_->Groups.Count(); ++i) manager_->Groups.GetItem(i)->Checked = checked;
  LoadParametersFromObject(TS_GroupTables);
  InitActualTabSheet();
}

void TFM_Wren::profilNameEdited() {
  // For an empty profile the folder follows the name, derived from the current path and the new
  // name.
  if (manager_->SourceMode == smEmpty)
    PellControlUtils::Edit_SetText(ED_ProfilPath, WrenFolderForName(ED_ProfilPath->text(), ED_ProfilName->text()));
  OnControlManagerChange();
}

void TFM_Wren::browseDiarPath() {
  QString path = ED_DiarPath->text();
  // Uses the same profile dialog; the chosen diary path is saved at once rather than when the page
  // is left.
  if (!ListProfilDialog || !ListProfilDialog(path)) return;
  ED_DiarPath->setText(path);
  SaveParametersToObject(TS_Redirect);
}
