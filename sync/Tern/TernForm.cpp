/*
 * Runs the export window: it builds the basic sheet (source, destination and table lists, pair
 * info, row selection, sending options) and the program's own settings on the special sheet. It
 * keeps these controls in step with two objects: a manager that holds the program settings, and an
 * edited template that holds the pair's settings. loadSource takes a source profile and fills the
 * partner sites; loadDest then fills the event list, the tables and the controls from the
 * template. User edits flow back through SaveParametersToTemplate and OnControlTemplateChange. The
 * loading_ flag is set while controls are filled in code, so their change handlers do not write
 * half-loaded state back. A combo box and its delegate draw each past synchronisation event as a
 * date column followed by a grey type text at a fixed offset.
 */
#include "TernForm.h"

#include <QApplication>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "BackgroundCall.h"
#include "IniFile.h"
#include "PellDBClasses.h"
#include "PellDialogs.h"
#include "PellSysUtils.h"
#include "PellControlUtilsQt.h"
#include "PellVelUtils.h"
#include "SynBaseClasses.h"
#include "SynPackage.h"
#include "PlainLoginHint.h"

using PellControlUtils::Named;

namespace {

// AddEvent stores the date and type strings under these roles, beside the combined display text,
// so drawSynEvent can place them in two columns.
constexpr int kEventDateRole = Qt::UserRole + 1;
constexpr int kEventTypeRole = Qt::UserRole + 2;

// Draws one event: the date, then the type text at Offset, grey unless selected.
void drawSynEvent(QPainter* painter, const QRect& rect, const QModelIndex& index, int offset, bool selected,
                  const QPalette& palette) {
  // The painter is shared with the view or the box, so pen changes are undone before returning.
  painter->save();
  // Both columns are inset 3 pixels from each side of the cell.
  const QRect r = rect.adjusted(3, 0, -3, 0);
  painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, index.data(kEventDateRole).toString());
  // The type uses the disabled text colour (grey), except on a selected row, where the highlighted
  // text colour keeps it readable on the highlight.
  painter->setPen(selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Disabled, QPalette::Text));
  painter->drawText(r.adjusted(offset, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data(kEventTypeRole).toString());
  painter->restore();
}

// Paints the popup rows of TSynEventComboBox; it takes the box's TypeOffset so the popup columns
// line up with the closed box.
class TSynEventDelegate : public QStyledItemDelegate {
 public:
  explicit TSynEventDelegate(TSynEventComboBox* box) : QStyledItemDelegate(box), box_(box) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // With the text cleared, the style draws only the background, selection and focus;
    // drawSynEvent then draws both columns, and the combined text is not drawn underneath them.
    opt.text.clear();
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, view);
    drawSynEvent(painter, opt.rect, index, box_->TypeOffset(), opt.state & QStyle::State_Selected, opt.palette);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QFontMetrics fm(option.font);
    // Row width is offset + type width + 8; for example, an offset of 120 and a type of 80 pixels
    // give 208. The height comes from the base hint.
    size.setWidth(box_->TypeOffset() + fm.horizontalAdvance(index.data(kEventTypeRole).toString()) + 8);
    return size;
  }

 private:
  // The box is also the delegate's QObject parent, so it exists for as long as the delegate does.
  TSynEventComboBox* box_;
};

}  // namespace

TSynEventComboBox::TSynEventComboBox(QWidget* parent) : TPlComboBox(parent) {
  // The box parents the delegate and so deletes it.
  setItemDelegate(new TSynEventDelegate(this));
}

// The item value is index, the event's position in the source's Events list; filterChanged reads
// it back with GetObjectValue to pick the event's date.
void TSynEventComboBox::AddEvent(int index, TDateTime date2, int dataTyp) {
  const QString date = PellDateTime::formatLogStamp(date2), type = SynEventTypeToStr(dataTyp);
  AddItemValue(QStringLiteral("%1  %2").arg(date, type), index);
  // count() - 1 is the item AddItemValue has just appended.
  setItemData(count() - 1, date, kEventDateRole);
  setItemData(count() - 1, type, kEventTypeRole);
  // Asks the layout to query sizeHint again after the item is added.
  updateGeometry();
}

// The width of a fixed sample stamp plus 2 pixels, so every type text starts at the same x
// whatever digits the actual dates have.
int TSynEventComboBox::TypeOffset() const {
  return fontMetrics().horizontalAdvance(QStringLiteral("31.12.2005 23:59:59")) + 2;
}

QSize TSynEventComboBox::sizeHint() const {
  // The longest type text of any event after the date column, plus the box's frame and arrow.
  int widest = 0;
  // Every type code from 0 through setSentByFtp is measured, so the width does not depend on which
  // events are loaded.
  for (int type = 0; type <= setSentByFtp; ++type)
    widest = std::max(widest, fontMetrics().horizontalAdvance(SynEventTypeToStr(type)));
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  // sizeFromContents adds the style's frame and arrow to the two columns plus 6 pixels; expandedTo
  // keeps at least the base combo box hint.
  const QSize content(TypeOffset() + widest + 6, fontMetrics().height());
  return style()->sizeFromContents(QStyle::CT_ComboBox, &opt, content, this).expandedTo(TPlComboBox::sizeHint());
}

// The layout can never squeeze the box below the width the columns need.
QSize TSynEventComboBox::minimumSizeHint() const { return sizeHint(); }

// Draws the closed box: the frame and arrow with currentText cleared, then both columns in the
// edit field. With no current item (index -1) only the frame is drawn.
void TSynEventComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  opt.currentText.clear();
  painter.drawComplexControl(QStyle::CC_ComboBox, opt);
  if (currentIndex() < 0) return;
  const QRect edit = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
  // The closed box always uses the unselected colours: the date in normal text colour, the type in
  // grey.
  drawSynEvent(&painter, edit, model()->index(currentIndex(), modelColumn(), rootModelIndex()), TypeOffset(),
               false, palette());
}

// The export direction goes to the pair base form. buildPairInfo must run before buildRowSelection
// and buildSending, which add rows to its form, and it stores infoForm_, which showFilter needs.
TFM_Tern::TFM_Tern(QWidget* parent) : TSynPairForm(parent, TSynServerManager::TDirection::Export) {
  setObjectName(QStringLiteral("TFM_Tern"));
  setWindowTitle(QStringLiteral("Synchronizace - odeslání dat"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/pellane-tern.svg")));

  QWidget* basic = AddOperationSheet(QStringLiteral("&Základní"));
  auto* page = new QVBoxLayout(basic);
  // The stretch of 1 gives the three lists the spare height of the sheet.
  page->addLayout(buildProfileLists(basic), 1);
  QFormLayout* info = buildPairInfo(basic);
  buildRowSelection(basic, info);
  buildSending(basic, info);
  page->addLayout(info);

  // How many days of Synchro.log the protocol mail carries (protocol-mail sheet).
  ED_DaysLog = Named(new TPlEdit(TS_SendEmail), "ED_DaysLog");
  AddLogMailRow(QStringLiteral("Počet dní:"), ED_DaysLog);

  // Signals are connected last, once every control pointer they use has been created.
  buildSpecialSettings();
  connectControls();
}

// The source, destination and table lists side by side, each in its group.
QHBoxLayout* TFM_Tern::buildProfileLists(QWidget* basic) {
  auto* lists = new QHBoxLayout;
  LB_Profiles = Named(new TPlListBox(basic), "LB_Profiles");
  LB_DestProfiles = Named(new TPlListBox(basic), "LB_DestProfiles");
  // Both lists draw their profiles by name and number; the partner sites are rows of
  // the source's database, never opened, so that list shows none as closed.
  LB_DestProfiles->setProperty("Tag", 1);
  ListBoxProfilesDrawItem<TSynBaseProfil>(LB_Profiles);
  ListBoxProfilesDrawItem<TSynBaseProfil>(LB_DestProfiles);
  SetPairLists(LB_Profiles, LB_DestProfiles);
  // The two select and unselect actions made here are connected to checkAllTables in
  // connectControls.
  LB_Tables = PellControlUtils::NewTableCheckList(basic, "LB_Tables");
  PellControlUtils::AddTableCheckActions(LB_Tables, LB_Tables, AC_SelectAllTables, AC_UnSelectAllTables);
  // Each list is wrapped in a titled group box, placed left to right in this order.
  for (auto [title, widget] : {std::pair<const char*, QWidget*>{"Zdrojový profil", LB_Profiles},
                               {"Cílový profil", LB_DestProfiles}, {"Exportované tabulky", LB_Tables}}) {
    auto* box = new QGroupBox(QString::fromUtf8(title), basic);
    auto* l = new QVBoxLayout(box);
    l->addWidget(widget);
    lists->addWidget(box);
  }
  return lists;
}

// The chosen pair and what it last did.
QFormLayout* TFM_Tern::buildPairInfo(QWidget* basic) {
  auto* info = new QFormLayout;
  LB_SourceProfil = new QLabel(basic);
  LB_DestProfil = new QLabel(basic);
  LB_LastExportImport = new QLabel(basic);
  info->addRow(QStringLiteral("Z profilu:"), LB_SourceProfil);
  info->addRow(QStringLiteral("Pro profil:"), LB_DestProfil);
  info->addRow(QStringLiteral("Poslední export / import:"), LB_LastExportImport);
  // Kept so that showFilter can hide the detail row.
  infoForm_ = info;
  return info;
}

// The row selection: the mode, then the chosen event or the two dates on a row below it.
void TFM_Tern::buildRowSelection(QWidget* basic, QFormLayout* info) {
  // BuildFilterControls provides the mode list, the skip box, the start label and both date edits
  // used below, so it has to run first.
  BuildFilterControls(basic, {tftSinceLastSync, tftSinceChosenSync, tftManual, tftEverything});
  // The mode list keeps the width of its longest entry whatever the row shows beside it.
  CB_FilterTime->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  CB_FilterTime->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  CB_SynEvents = Named(new TSynEventComboBox(basic), "CB_SynEvents");
  LB_DateFromCaption = new QLabel(QStringLiteral("&od:"), basic);
  LB_DateToCaption = new QLabel(QStringLiteral("d&o:"), basic);
  // The buddies send the &o and &d mnemonics to the date edits.
  LB_DateFromCaption->setBuddy(ED_DateFrom);
  LB_DateToCaption->setBuddy(ED_DateTo);
  auto* filter = new QHBoxLayout;
  filter->addWidget(CB_FilterTime);
  filter->addWidget(ED_SkipExportes);
  filter->addWidget(LB_DateFrom, 1);
  info->addRow(QStringLiteral("Výběr dat:"), filter);
  // The chosen event or the two dates, on a row of their own below the mode.
  filterDetail_ = new QStackedWidget(basic);
  // Page 0 is the event list and page 1 is the date row; showFilter selects pages by these
  // indexes.
  filterDetail_->addWidget(CB_SynEvents);
  auto* dates = new QWidget(filterDetail_);
  auto* dateRow = new QHBoxLayout(dates);
  dateRow->setContentsMargins(0, 0, 0, 0);
  dateRow->addWidget(LB_DateFromCaption);
  dateRow->addWidget(ED_DateFrom);
  dateRow->addSpacing(12);
  dateRow->addWidget(LB_DateToCaption);
  dateRow->addWidget(ED_DateTo);
  dateRow->addStretch(1);
  filterDetail_->addWidget(dates);
  // A row with an empty label, so that showFilter can hide the whole row with setRowVisible.
  info->addRow(QString(), filterDetail_);
}

// The package file and how it is sent, below the row selection.
void TFM_Tern::buildSending(QWidget* basic, QFormLayout* info) {
  ED_ZIPFileName = Named(new TPlEdit(basic), "ED_ZIPFileName");
  SB_BrowseZIPFile = PellControlUtils::BrowseButton(basic, "SB_BrowseZIPFile");
  info->addRow(QStringLiteral("Synchronizační balík:"), PellControlUtils::BrowseRow(ED_ZIPFileName, SB_BrowseZIPFile));
  CX_SendDataEmail = Named(new TPlCheckBox(QStringLiteral("Odeslat e-mailem na:"), basic), "CX_SendDataEmail");
  ED_DataEmail = Named(new TPlEdit(basic), "ED_DataEmail");
  // The check box serves as the row label. The handlers in connectControls keep e-mail and FTP
  // sending mutually exclusive.
  info->addRow(CX_SendDataEmail, ED_DataEmail);
  CX_SendDataFTP = Named(new TPlCheckBox(QStringLiteral("Odeslat na FTP do adresáře:"), basic), "CX_SendDataFTP");
  ED_FTPSubdir = Named(new TPlEdit(basic), "ED_FTPSubdir");
  CX_FTPPassive = Named(new TPlCheckBox(QStringLiteral("Pasivní režim"), basic), "CX_FTPPassive");
  auto* ftpRow = new QHBoxLayout;
  ftpRow->addWidget(ED_FTPSubdir, 1);
  ftpRow->addWidget(CX_FTPPassive);
  info->addRow(CX_SendDataFTP, ftpRow);
}

// Settings of the program, below the framework's own on the special sheet.
void TFM_Tern::buildSpecialSettings() {
  // The controls are parented to the special sheet and appended as rows to the framework's form
  // for that sheet.
  QWidget* ownSpecial = TS_Special;
  QFormLayout* special = SpecialSheetForm();
  ED_ExportPathDef = Named(new TPlEdit(ownSpecial), "ED_ExportPathDef");
  CX_SaveUnicode = Named(new TPlCheckBox(QStringLiteral("Ukládat data v Unicode"), ownSpecial), "CX_SaveUnicode");
  CX_SelectTables = Named(new TPlCheckBox(QStringLiteral("Povolit výběr tabulek"), ownSpecial), "CX_SelectTables");
  ED_DaysDeleted = Named(new TPlEdit(ownSpecial), "ED_DaysDeleted");
  ED_SynEventMaxDay = Named(new TPlEdit(ownSpecial), "ED_SynEventMaxDay");
  ED_FTPUserName = Named(new TPlEdit(ownSpecial), "ED_FTPUserName");
  ED_FTPLogPass = Named(new TPlEdit(ownSpecial), "ED_FTPLogPass");
  ED_FTPLogPass->setEchoMode(QLineEdit::Password);
  CB_FTPHost = Named(new TPlComboBox(ownSpecial), "CB_FTPHost");
  // Editable, so a host or port that is not in the stored history can be typed in; LoadHistory
  // fills the lists.
  CB_FTPHost->setEditable(true);
  CB_FTPPort = Named(new TPlComboBox(ownSpecial), "CB_FTPPort");
  CB_FTPPort->setEditable(true);
  CX_FTPTLS = Named(new TPlCheckBox(QStringLiteral("Vyžadovat šifrované spojení (TLS)"), ownSpecial), "CX_FTPTLS");
  BT_ConnectFTP = Named(new QPushButton(QStringLiteral("Test připojení"), ownSpecial), "BT_ConnectFTP");
  SB_BrowseExportPath = PellControlUtils::BrowseButton(ownSpecial, "SB_BrowseExportPath");
  // The server rows come first, then this program's settings.
  PellControlUtils::AddServerRows(special, ownSpecial, ED_ServerProtocol, ED_ServerName);
  special->addRow(QStringLiteral("Adresář pro synchr.balík:"), PellControlUtils::BrowseRow(ED_ExportPathDef, SB_BrowseExportPath));
  special->addRow(QString(), CX_SaveUnicode);
  special->addRow(QString(), CX_SelectTables);
  special->addRow(QStringLiteral("Historie smazaných (dní):"), ED_DaysDeleted);
  special->addRow(QStringLiteral("Historie synchronizací (dní):"), ED_SynEventMaxDay);
  special->addRow(QStringLiteral("FTP účet:"), ED_FTPUserName);
  special->addRow(QStringLiteral("Heslo:"), ED_FTPLogPass);
  special->addRow(QStringLiteral("FTP server:"), CB_FTPHost);
  special->addRow(QStringLiteral("Port:"), CB_FTPPort);
  // The setting is off unless switched on: the hint says what that costs.
  special->addRow(QString(), PlainLoginHint::Row(CX_FTPTLS, CB_FTPHost, QStringLiteral("LB_FTPTLSHint"), ownSpecial));
  special->addRow(QString(), BT_ConnectFTP);
}

void TFM_Tern::connectControls() {
  // fillTables clears the list and sets checks, which fires itemChanged; the loading_ guard stops
  // that half-filled list from overwriting Tables.
  connect(LB_Tables, &QListWidget::itemChanged, this, [this] {
    if (loading_) return;
    TernTemplate()->Source()->Tables = LB_Tables->GetCheckedText();
    OnControlTemplateChange();
  });
  // Both a change of filter mode or dates and the choice of another event lead to filterChanged.
  ConnectFilterControls(this, [this] { filterChanged(); });
  connect(CB_SynEvents, &QComboBox::currentIndexChanged, this, [this] { filterChanged(); });
  // Turning e-mail on turns FTP off without firing its signal, and fills an empty address with the
  // template's default.
  connect(CX_SendDataEmail, &QCheckBox::toggled, this, [this](bool on) {
    if (loading_) return;
    if (on) {
      CX_SendDataFTP->SetCheckedWithoutChange(false);
      if (ED_DataEmail->text().isEmpty()) ED_DataEmail->SetTextWithoutChange(TernTemplate()->DefaultDataEmail());
    }
    OnControlTemplateChange();
  });
  connect(CX_SendDataFTP, &QCheckBox::toggled, this, [this](bool on) {
    if (loading_) return;
    if (on) CX_SendDataEmail->SetCheckedWithoutChange(false);
    OnControlTemplateChange();
  });
  // textEdited fires only on user typing; clearing the address also unticks e-mail sending.
  connect(ED_DataEmail, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (text.isEmpty()) CX_SendDataEmail->SetCheckedWithoutChange(false);
    OnControlTemplateChange();
  });
  for (TPlEdit* e : {ED_ZIPFileName, ED_FTPSubdir})
    connect(e, &QLineEdit::textEdited, this, &TFM_Tern::OnControlTemplateChange);
  connect(CX_FTPPassive, &QCheckBox::toggled, this, &TFM_Tern::OnControlTemplateChange);
  connect(ED_DaysLog, &QLineEdit::textEdited, this, &TFM_Tern::OnControlTemplateChange);
  // A program setting, written straight into the manager; InitButtons then re-evaluates whether
  // the table list is enabled.
  connect(CX_SelectTables, &QCheckBox::toggled, this, [this] {
    TernManager()->SelectTables = CX_SelectTables->isChecked();
    InitButtons();
  });
  connect(BT_ConnectFTP, &QPushButton::clicked, this, &TFM_Tern::connectFTP);
  connect(SB_BrowseZIPFile, &QToolButton::clicked, this, &TFM_Tern::browseZIPFile);
  connect(SB_BrowseExportPath, &QToolButton::clicked, this, &TFM_Tern::browseExportPath);
  connect(AC_SelectAllTables, &QAction::triggered, this, [this] { checkAllTables(true); });
  connect(AC_UnSelectAllTables, &QAction::triggered, this, [this] { checkAllTables(false); });
}

// The template is built from the manager before ownership moves into SetMainObjects; moving a
// unique_ptr does not move the object, so the manager the template refers to stays in place.
void TFM_Tern::DoCreateMainObjects() {
  auto manager = std::make_unique<TTernManager>();
  auto edited = std::make_unique<TTernTemplate>(*manager);
  edited->InitProfiles();
  edited->Source()->SetDBEngine(*manager->DBEngine());
  // Packing progress from the source profile is forwarded to the window's progress bars.
  edited->Source()->OnPackProgress = [this](const QString& fileName, int count, int position) {
    showPackProgress(fileName, count, position);
  };
  SetMainObjects(std::move(manager), std::move(edited));
}

// The base loads first; then the manager's fields fill the controls without change signals.
// Refresh runs after the TLS box and host are set, so the hint reflects them.
void TFM_Tern::LoadParametersFromManager() {
  TFM_Osprey::LoadParametersFromManager();
  TTernManager* m = TernManager();
  ED_ExportPathDef->SetTextWithoutChange(m->ExportPath);
  CX_SaveUnicode->SetCheckedWithoutChange(m->Unicode);
  CX_SelectTables->SetCheckedWithoutChange(m->SelectTables);
  ED_DaysDeleted->SetTextWithoutChange(QString::number(m->DaysDeleted));
  ED_SynEventMaxDay->SetTextWithoutChange(QString::number(m->SynEventMaxDay));
  ED_FTPUserName->SetTextWithoutChange(m->FTPUserName);
  ED_FTPLogPass->SetTextWithoutChange(m->FTPLogPass);
  CB_FTPHost->setCurrentText(m->FTPHost);
  CB_FTPPort->setCurrentText(QString::number(m->FTPPort));
  CX_FTPTLS->SetCheckedWithoutChange(m->FTPTLS);
  PlainLoginHint::Refresh(this);
  OpenServerOnce(ED_ServerProtocol, ED_ServerName);
}

void TFM_Tern::SaveParametersToManager() {
  TFM_Osprey::SaveParametersToManager();
  TTernManager* m = TernManager();
  // An empty path falls back to the manager's DefaultExportPath.
  m->ExportPath = ED_ExportPathDef->text().isEmpty() ? m->DefaultExportPath() : ED_ExportPathDef->text();
  m->Unicode = CX_SaveUnicode->isChecked();
  // toInt yields 0 for empty or non-numeric text, here and for SynEventMaxDay.
  m->DaysDeleted = ED_DaysDeleted->text().toInt();
  m->SynEventMaxDay = ED_SynEventMaxDay->text().toInt();
  m->FTPUserName = ED_FTPUserName->text();
  m->FTPLogPass = ED_FTPLogPass->text();
  m->FTPHost = CB_FTPHost->currentText();
  // 21 is passed as the alternative for port text that PortNumberOr does not accept.
  m->FTPPort = PortNumberOr(CB_FTPPort->currentText(), 21);
  m->FTPTLS = CX_FTPTLS->isChecked();
}

// The editable host and port lists keep their history under the keys FTPHost and FTPPort, after
// the base history.
void TFM_Tern::LoadHistory(TIniFile& ini) {
  TFM_Osprey::LoadHistory(ini);
  CB_FTPHost->LoadHistory(ini, QStringLiteral("FTPHost"));
  CB_FTPPort->LoadHistory(ini, QStringLiteral("FTPPort"));
}

void TFM_Tern::SaveHistory(TIniFile& ini) {
  TFM_Osprey::SaveHistory(ini);
  CB_FTPHost->SaveHistory(ini, QStringLiteral("FTPHost"));
  CB_FTPPort->SaveHistory(ini, QStringLiteral("FTPPort"));
}

// Takes the chosen profile into the template with the manager's DB engine, loads its partner sites
// into the manager's Sites and lists them as destinations.
void TFM_Tern::loadSource(TSynBaseProfil* profil) {
  TTernManager* m = TernManager();
  TernTemplate()->TakeSource(*profil, *m->DBEngine());
  m->LoadSites(TernTemplate()->Source(), &m->Sites);
  FillDests(m->Sites);
  InitButtons();
}

// Copies the site into the template's Dest and prepares the run. It then fills the pair labels,
// the event list, the tables and, last, the controls from the template.
void TFM_Tern::loadDest(TSynBaseProfil* site, bool checkAll) {
  TTernTemplate* t = TernTemplate();
  t->Dest()->Assign(*site);
  t->PrepareRun();
  LB_SourceProfil->setText(GetFullProfilDescription(*t->Source()));
  LB_DestProfil->setText(GetFullProfilDescription(*t->Dest()));
  LB_LastExportImport->setText(
      QStringLiteral("%1 / %2").arg(RunDateText(t->Source()->EventDate(0)), RunDateText(t->Source()->LastImportDate)));
  // Filling the list fires currentIndexChanged; loading_ keeps filterChanged from acting on a
  // half-filled list.
  loading_ = true;
  CB_SynEvents->clear();
  for (int i = 0; i < t->Source()->Events.Count(); ++i) {
    const TSynEvent* e = t->Source()->Events.GetItem(i);
    CB_SynEvents->AddEvent(i, e->Date2, e->DataTyp);
  }
  loading_ = false;
  fillTables(checkAll);
  LoadParametersFromTemplate();
}

// Lists the tables the source exports that Dest also accepts. The checks come from Tables, which
// is then re-read, so names that are not shown drop out. For example, Tables holding A, B and X
// with A, B and C shown leaves only A and B checked and stored.
void TFM_Tern::fillTables(bool checkAll) {
  TTernTemplate* t = TernTemplate();
  loading_ = true;
  LB_Tables->clear();
  QStringList tables;
  t->Source()->GetExportTables(tables, true);
  QStringList shown;
  for (const QString& table : tables) {
    if (t->Dest()->IsExportTable(table)) shown << table;
  }
  for (const QString& table : shown) LB_Tables->AddCheckItem(table, false);
  // With checkAll, every shown table becomes the selection before the checks are applied.
  if (checkAll) t->Source()->Tables = shown.join(QLatin1Char(','));
  LB_Tables->SetCheckedText(t->Source()->Tables);
  t->Source()->Tables = LB_Tables->GetCheckedText();
  loading_ = false;
}

void TFM_Tern::destChosen() {
  // A new pair gets its default package name in the same folder.
  TTernProfil* src = TernTemplate()->Source();
  // Keeps only the folder of the current package name, with a trailing slash: /data/old.xpk
  // becomes /data/. An empty name stays empty.
  if (!src->FileName.isEmpty()) src->FileName = QFileInfo(src->FileName).absolutePath() + QLatin1Char('/');
}

// Does nothing without a template or an open server, or when ChooseStoredPair returns a negative
// row.
void TFM_Tern::DoChangeTemplate(TOspreyTemplate* tmpl) {
  if (!tmpl || !ServerOpen()) return;
  auto* stored = static_cast<TTernTemplate*>(tmpl);
  // The stored tables and file name are read before Assign and written back after it, so the
  // stored template's values are the ones kept whatever Assign does to them.
  const QString tables = stored->Source()->Tables;
  const QString fileName = stored->Source()->FileName;
  const int dest = ChooseStoredPair(stored->Source()->Alias, *stored->Dest());
  if (dest < 0) return;
  // The stored template keeps its own settings; only the profiles are taken over.
  TTernTemplate* t = TernTemplate();
  t->Assign(*stored);
  // The DB engine is set again after Assign, as in DoCreateMainObjects.
  t->Source()->SetDBEngine(*TernManager()->DBEngine());
  t->Source()->FileName = fileName;
  t->Source()->Tables = tables;
  reloadDest(dest);
}

// The selection held before the reload is written back after loadDest and the list is refilled, so
// those tables end up checked again.
void TFM_Tern::reloadDest(int row) {
  TTernProfil* src = TernTemplate()->Source();
  const QString tables = src->Tables;
  loadDest(TernManager()->Sites.GetItem(row), false);
  src->Tables = tables;
  fillTables(false);
}

void TFM_Tern::DoAfterExecute() {
  // The run wrote the partner's newest event: the events, the interval and the
  // last-export line are read again, as at the next choice of the template.
  if (!ServerOpen() || TernManager()->ExecuteMode) return;
  const int dest = LB_DestProfiles->currentRow();
  // The range check skips the reload when no destination is selected (-1) or the row is outside
  // Sites.
  if (dest >= 0 && dest < TernManager()->Sites.Count()) reloadDest(dest);
  InitButtons();
}

// The guard ignores the signals fired while loadDest or LoadParametersFromTemplate fill the
// controls.
void TFM_Tern::filterChanged() {
  if (loading_) return;
  SaveParametersToTemplate();
  TTernProfil* src = TernTemplate()->Source();
  if (src->FilterTime == tftSinceChosenSync) {
    const int index = CB_SynEvents->GetObjectValue();
    // In chosen-sync mode the interval runs from the chosen event's date to now; with no event
    // chosen (-1), event 0 is used.
    src->DateFrom = src->EventDate(index < 0 ? 0 : index);
    src->DateTo = PellDateTime::now();
  }
  // The controls are reloaded after ComputeInterval so they show the computed dates.
  src->ComputeInterval();
  LoadParametersFromTemplate();
  OnControlTemplateChange();
}

void TFM_Tern::showFilter() {
  const int mode = CB_FilterTime->GetObjectValue();
  // The skip box is shown only in the since-last-sync mode.
  ED_SkipExportes->setVisible(mode == tftSinceLastSync);
  // The detail row: the chosen synchronisation's list or the manual dates.
  const bool detail = mode == tftSinceChosenSync || mode == tftManual;
  // Page 0 (the event list) is shown for since-chosen-sync mode and page 1 (the dates) for manual
  // mode; the other modes hide the row.
  if (detail) filterDetail_->setCurrentIndex(mode == tftSinceChosenSync ? 0 : 1);
  infoForm_->setRowVisible(filterDetail_, detail);
  // The filter start is shown only for the two modes whose start comes from a past
  // synchronisation.
  ShowFilterStart(TernTemplate()->Source()->DateFrom, mode == tftSinceLastSync || mode == tftSinceChosenSync);
}

void TFM_Tern::LoadParametersFromTemplate() {
  TFM_Osprey::LoadParametersFromTemplate();
  TTernTemplate* t = TernTemplate();
  TTernProfil* src = t->Source();
  // Set loaded in code, so the change handlers do not mark the template changed while it is being
  // filled.
  loading_ = true;
  LoadFilterControls(*src);
  ED_ZIPFileName->SetTextWithoutChange(src->FileName);
  CX_SendDataEmail->SetCheckedWithoutChange(src->SendDataEmail);
  ED_DataEmail->SetTextWithoutChange(t->DataEmail);
  CX_SendDataFTP->SetCheckedWithoutChange(src->SendDataFTP);
  ED_FTPSubdir->SetTextWithoutChange(t->FTPSubdir);
  CX_FTPPassive->SetCheckedWithoutChange(t->FTPPassive);
  ED_DaysLog->SetTextWithoutChange(QString::number(t->DaysLog));
  loading_ = false;
  // Runs after loading so the visible rows match the loaded mode.
  showFilter();
}

void TFM_Tern::SaveParametersToTemplate() {
  TFM_Osprey::SaveParametersToTemplate();
  TTernTemplate* t = TernTemplate();
  TTernProfil* src = t->Source();
  SaveFilterControls(*src, false);
  src->FileName = ED_ZIPFileName->text();
  src->SendDataEmail = CX_SendDataEmail->isChecked();
  t->DataEmail = ED_DataEmail->text();
  src->SendDataFTP = CX_SendDataFTP->isChecked();
  t->FTPSubdir = ED_FTPSubdir->text();
  t->FTPPassive = CX_FTPPassive->isChecked();
  // Text that is not numeric stores 0 days.
  t->DaysLog = ED_DaysLog->text().toInt();
}

void TFM_Tern::InitButtons() {
  TSynPairForm::InitButtons();
  // The table list is enabled only with a source selected and table choice allowed in the
  // settings.
  const bool select = LB_Profiles->currentRow() >= 0 && CX_SelectTables->isChecked();
  LB_Tables->setEnabled(select);
}

void TFM_Tern::connectFTP() {
  // Account, host and port must be filled; blank or whitespace-only text counts as empty, and the
  // message names the first empty field before stopping.
  const std::pair<QLineEdit*, QString> required[] = {{ED_FTPUserName, QStringLiteral("FTP účet")},
                                                     {CB_FTPHost->lineEdit(), QStringLiteral("FTP server")},
                                                     {CB_FTPPort->lineEdit(), QStringLiteral("Port")}};
  for (const auto& [edit, caption] : required) {
    if (edit->text().trimmed().isEmpty()) {
      ShowMessageError(QStringLiteral("Položka %1 musí být vyplněna.").arg(caption));
      return;
    }
  }
  auto account = std::make_shared<TSynFtpParam>();
  // The account starts from the manager's setup and is then overwritten with the unsaved control
  // values, so the test uses what is on screen.
  TernManager()->SetUpFtpAccount(*account);
  account->Account = ED_FTPUserName->text();
  account->Password = ED_FTPLogPass->text();
  account->Host = CB_FTPHost->currentText();
  account->Port = PortNumberOr(CB_FTPPort->currentText(), 21);
  account->Passive = CX_FTPPassive->isChecked();
  account->UseTLS = CX_FTPTLS->isChecked();
  // The server is asked on a worker thread: the window stays painted and can cancel.
  auto error = std::make_shared<QString>();
  if (!PellControlUtils::RunOffWindowThread(this, QStringLiteral("Zkouším připojení k FTP účtu %1 ...").arg(account->Account),
                                            [account, error](const std::atomic_bool& cancel) {
                                              *error = account->TestConnection(false, &cancel);
                                            }))
    return;
  // An empty error string means the connection succeeded.
  if (error->isEmpty())
    ShowMessageInfo(QStringLiteral("Připojení k FTP účtu se zdařilo."));
  else
    ShowMessageError(*error);
}

void TFM_Tern::browseZIPFile() {
  QString fileName = ED_ZIPFileName->text();
  // Without a name, the dialog starts at ExportPath plus a slash and the default package name with
  // PackageExt; for example, /exp and pkg give /exp/pkg followed by the extension.
  if (fileName.isEmpty()) {
    fileName = TernManager()->ExportPath;
    if (!fileName.endsWith(QLatin1Char('/'))) fileName += QLatin1Char('/');
    // The name the run gives a package without one, to keep or to change.
    const QString name = TernTemplate()->Source()->DefaultPackageName();
    if (!name.isEmpty()) fileName += name + SynPackage::PackageExt;
  }
  if (!PellSysUtils::SaveDialogExecute(fileName, QStringLiteral("Synchronizační balík (*.xpk)|*.xpk"),
                                       QStringLiteral("xpk")))
    return;
  ED_ZIPFileName->SetTextWithoutChange(fileName);
  // Written to the template directly, since SetTextWithoutChange does not fire textEdited.
  TernTemplate()->Source()->FileName = fileName;
  OnControlTemplateChange();
}

void TFM_Tern::browseExportPath() {
  QString dir = ED_ExportPathDef->text();
  if (!PellSysUtils::BrowseDirectoryExecute(dir, QStringLiteral("Adresář pro synchr.balík"), this)) return;
  ED_ExportPathDef->SetTextWithoutChange(dir);
  // The path is a program setting, so the manager, not the template, is marked changed.
  OnControlManagerChange();
}

void TFM_Tern::checkAllTables(bool checked) {
  // The same rule as for a single check box: only a chosen source with table choice allowed.
  if (!PellControlUtils::CheckListBox_CheckAll(LB_Tables, checked)) return;
  TernTemplate()->Source()->Tables = LB_Tables->GetCheckedText();
  OnControlTemplateChange();
}

void TFM_Tern::showPackProgress(const QString& fileName, int count, int position) {
  // An empty name with -1, -1 ends the packing: the small progress is cleared.
  const QString name = QFileInfo(fileName).fileName();
  ShowSmallProgress(name.isEmpty() ? QString() : QStringLiteral("Komprimuji tabulku %1").arg(name), -1, -1);
  ShowProgress(QString(), count, position);
}
