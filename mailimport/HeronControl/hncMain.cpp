/*
 * This is the service control panel window. It edits Heron.ini through settings_ and cluster_,
 * which are bound to one INI storage, and it keeps a list of IMAP account records edited with
 * TFM_IMAP. The constructor builds the form first, and then FormCreate sets up logging, attaches
 * the storage, loads the controls and starts a one-second timer. That timer, and each activation
 * of the window, reads the service state through manager_ and enables controls by ruleOf. Service
 * buttons may save the settings, then hand a verb and a name to run_, which by default runs this
 * program elevated. A snapshot of the control values decides whether the close button reads
 * "Zavřít" or "Uložit".
 */
#include "hncMain.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Elevation.h"
#include "IniFile.h"
#include "LightControls.h"
#include "PellControlUtilsQt.h"
#include "PellCotx.h"
#include "PellDebug.h"
#include "PellDialogs.h"
#include "PellHighlighter.h"
#include "PellProgramFolder.h"
#include "PellSettings.h"
#include "PellTessaryProfiles.h"
#include "PellTessaryUsers.h"
#include "PellWinSvc.h"
#include "SpecialFolders.h"
#include "hncIMAP.h"
#include "ztFileInfo.h"

using PellControlUtils::Named;

namespace {

const QString kClassName = QStringLiteral("TFM_MailSenderControlMain");
const QString kCRLF = QStringLiteral("\r\n");
// The service program the elevated copy installs; it is found beside the panel.
const QString kServiceProgram = QStringLiteral("Heron");

// The text is trimmed, so "12 " gives 12, while "" or "1.5" gives false. *value is written only on
// success.
bool isInteger(const QString& text, int* value = nullptr) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (ok && value) *value = v;
  return ok;
}

// Which controls a service state enables.
struct TStateRule {
  // Start, stop, install and uninstall enable the matching service buttons. Node enables NodeID
  // and NodeCount. Profile enables the profile and the three delays.
  bool start, stop, install, uninstall, node, profile;
};

TStateRule ruleOf(int state) {
  using namespace PellWinSvc;
  switch (state) {
    // The service is not installed: only install, plus the node and profile fields that the
    // installation will use.
    case ssNotInstalled: return {false, false, true, false, true, true};
    // The service is stopped: start, uninstall and the profile fields. The node fields stay locked
    // while the service is installed.
    case ssStopped: return {true, false, false, true, false, true};
    case ssStartPending:
    case ssRunning:
    // The service is running or on its way there: only stop. Every setting the service reads at
    // start is locked.
    case ssContinuePending: return {false, true, false, false, false, false};
    case ssStopPending:
    case ssPausePending:
    case ssPaused: return {true, false, false, false, false, true};
    // This also covers ssNoManager and any value outside the enum. RefreshServiceState opens the
    // fields again when the manager was not reached.
    default: return {false, false, false, false, false, false};  // no service manager
  }
}

// Draws each account line as highlighted text: the host in bold, then the user.
class TAccountDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& p = option.palette;
    painter->save();
    // The whole background is painted here, so the default item painting is not used at all.
    painter->fillRect(option.rect, selected ? p.highlight() : p.base());
    painter->setPen(selected ? p.highlightedText().color() : p.text().color());
    PellHighlighter::THlPainterCanvas canvas(*painter);
    // The 2-pixel indent matches the 4 extra pixels that sizeHint adds.
    PellHighlighter::Draw(TFM_MailSenderControlMain::AccountLineText(index.data().toString()), &canvas,
                          option.rect.adjusted(2, 0, 0, 0));
    painter->restore();
  }
  // The line as drawn (the item's text is the whole record, far wider).
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const hnCommon::TAccount account = hnCommon::TAccount::FromRecord(index.data().toString());
    QFont bold = PellHighlighter::TFonts::Default().fontA;
    bold.setBold(true);
    const QFontMetrics regular(PellHighlighter::TFonts::Default().fontA);
    // The same split as AccountLineText: the host in the bold font, then " - " and the user in the
    // regular font.
    const int width = QFontMetrics(bold).horizontalAdvance(account.TargetHost) +
                      regular.horizontalAdvance(QStringLiteral(" - ") + account.UserName);
    return {width + 4, regular.height() + 4};
  }
};

}  // namespace

TFM_MailSenderControlMain::TFM_MailSenderControlMain(PellWinSvc::TServiceManager& manager, TElevatedRun run,
                                                     const QString& folder, QWidget* parent)
    : QWidget(parent),
      manager_(manager),
      run_(std::move(run)),
      storage_(std::make_unique<TPlStorageIni>(
          QDir(folder.isEmpty() ? SpecialFolders::programHome() : folder).filePath(QStringLiteral("Heron.ini")), true)) {
  // Tests can pass their own runner. Otherwise this program is started elevated with the verb and
  // the name.
  if (!run_)
    run_ = [](const QStringList& parameters) {
      return Elevation::RunElevated(QCoreApplication::applicationFilePath(), parameters, 0);
    };
  // FormCreate needs the controls and TR_Refresh that buildForm creates.
  buildForm();
  FormCreate();
}

TFM_MailSenderControlMain::~TFM_MailSenderControlMain() {
  // The settings are detached before the storage goes.
  settings_.SetStorage(nullptr, false, false);
  cluster_.SetStorage(nullptr, false, false);
}

void TFM_MailSenderControlMain::buildForm() {
  setObjectName(QStringLiteral("FM_MailSenderControlMain"));
  setWindowTitle(QStringLiteral("Ovládací panel služby"));
  createControls();
  auto* main = new QVBoxLayout(this);
  main->addLayout(buildSettingsGrid());
  // The stretch factor 1 gives the account list any extra height.
  main->addWidget(buildImapGroup(), 1);
  main->addWidget(buildAttachmentGroup());
  main->addWidget(buildServiceGroup());
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(BT_Close);
  main->addLayout(bottom);
  buildPopupMenu();
  TR_Refresh = Named(new QTimer(this), "TR_Refresh");
  TR_Refresh->setInterval(1000);
  connect(TR_Refresh, &QTimer::timeout, this, &TFM_MailSenderControlMain::RefreshServiceState);
  connectControls();
  // This sets the enabled state for the box as it is now. If loading leaves the box unchecked,
  // setChecked emits no toggled signal, so this call is the only one that disables the attachment
  // fields.
  setAttachmentControls();
}

// The controls, created on the window; the groups built below take theirs over.
void TFM_MailSenderControlMain::createControls() {
  ED_StartupDelay = Named(new TPlEdit(this), "ED_StartupDelay");
  ED_CheckDelay = Named(new TPlEdit(this), "ED_CheckDelay");
  ED_RetryDelay = Named(new TPlEdit(this), "ED_RetryDelay");
  CB_ProfilPath = Named(new TPlComboBox(this), "CB_ProfilPath");
  CB_ProfilPath->setEditable(true);
  CB_ProfilPath->setMinimumContentsLength(36);
  ED_MailFilter = Named(new TPlEdit(this), "ED_MailFilter");
  LX_IMAP = Named(new QListWidget(this), "LX_IMAP");
  LX_IMAP->setItemDelegate(new TAccountDelegate(LX_IMAP));
  const auto toolButton = [this](const char* name, const QString& text, const QString& hint) {
    auto* b = Named(new QToolButton(this), name);
    b->setText(text);
    b->setToolTip(hint);
    return b;
  };
  SB_AddIMAP = toolButton("SB_AddIMAP", QStringLiteral("Přidat"), QStringLiteral("Přidat IMAP server"));
  SB_EditIMAP = toolButton("SB_EditIMAP", QStringLiteral("Opravit"), QStringLiteral("Opravit nastavení vybraného IMAP serveru"));
  SB_DelIMAP = toolButton("SB_DelIMAP", QStringLiteral("Smazat"), QStringLiteral("Smazat vybraný IMAP server"));
  ED_NodeID = Named(new TPlEdit(this), "ED_NodeID");
  ED_NodeCount = Named(new TPlEdit(this), "ED_NodeCount");
  CX_SaveAttachments = Named(new TPlCheckBox(QStringLiteral("Ukládat přílohy"), this), "CX_SaveAttachments");
  ED_AttachmentPath = Named(new TPlEdit(this), "ED_AttachmentPath");
  SB_BrowseAttachmentPath = PellControlUtils::BrowseButton(this, "SB_BrowseAttachmentPath", QStringLiteral("Vybrat adresář"));
  ED_AttachmentExt = Named(new TPlEdit(this), "ED_AttachmentExt");
  ED_AttachmentCategory = Named(new TPlEdit(this), "ED_AttachmentCategory");
  LB_ServiceStatus = Named(new QLabel(this), "LB_ServiceStatus");
  LB_ServiceStatus->setWordWrap(true);  // a state that cannot be read comes with its reason
  BT_InstallSvc = Named(new QPushButton(QStringLiteral("Instalovat službu"), this), "BT_InstallSvc");
  BT_UnInstallSvc = Named(new QPushButton(QStringLiteral("Odinstalovat službu"), this), "BT_UnInstallSvc");
  BT_ServiceStart = Named(new QPushButton(QStringLiteral("Spustit službu"), this), "BT_ServiceStart");
  BT_ServiceStop = Named(new QPushButton(QStringLiteral("Zastavit službu"), this), "BT_ServiceStop");
  BT_Close = Named(new QPushButton(QStringLiteral("&Zavřít"), this), "BT_Close");
  for (TPlEdit* e : {ED_StartupDelay, ED_CheckDelay, ED_RetryDelay, ED_MailFilter, ED_NodeID, ED_NodeCount})
    e->setMaximumWidth(70);
}

// The profile, the delays, the mail age and the cluster node, one labelled row each.
QGridLayout* TFM_MailSenderControlMain::buildSettingsGrid() {
  auto* settings = new QGridLayout;
  int row = 0;
  // The caption's buddy is the first field. The trailing stretch keeps the fields and their units
  // to the left.
  const auto labelled = [&](const QString& caption, std::initializer_list<QWidget*> fields) {
    auto* label = new QLabel(caption, this);
    label->setBuddy(*fields.begin());
    settings->addWidget(label, row, 0);
    auto* line = new QHBoxLayout;
    for (QWidget* field : fields) line->addWidget(field);
    line->addStretch();
    settings->addLayout(line, row++, 1);
  };
  const auto unit = [this](const QString& text) { return new QLabel(text, this); };
  labelled(QStringLiteral("Profil"), {CB_ProfilPath});
  labelled(QStringLiteral("Prodleva před startem"), {ED_StartupDelay, unit(QStringLiteral("[s]"))});
  labelled(QStringLiteral("Prodleva mezi vyhledáváním změn"), {ED_CheckDelay, unit(QStringLiteral("[s]"))});
  labelled(QStringLiteral("Prodleva po chybě"), {ED_RetryDelay, unit(QStringLiteral("[s]"))});
  labelled(QStringLiteral("Importovat e-maily přijaté do"), {ED_MailFilter, unit(QStringLiteral("dnů"))});
  labelled(QStringLiteral("Uzel clusteru / počet uzlů"), {ED_NodeID, unit(QStringLiteral("/")), ED_NodeCount});
  return settings;
}

// The account list with its add, edit and delete buttons.
QGroupBox* TFM_MailSenderControlMain::buildImapGroup() {
  auto* imap = new QGroupBox(QStringLiteral("  Nastavení IMAP"), this);
  auto* imapLayout = new QHBoxLayout(imap);
  // The widget is moved under the group box, so the box owns it and shows it inside its frame.
  LX_IMAP->setParent(imap);
  imapLayout->addWidget(LX_IMAP);
  auto* imapButtons = new QVBoxLayout;
  for (QToolButton* b : {SB_AddIMAP, SB_EditIMAP, SB_DelIMAP}) {
    b->setParent(imap);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    imapButtons->addWidget(b);
  }
  imapButtons->addStretch();
  imapLayout->addLayout(imapButtons);
  LX_IMAP->setMinimumHeight(90);
  return imap;
}

// Whether and where attachments are saved, of which types, under which category.
QGroupBox* TFM_MailSenderControlMain::buildAttachmentGroup() {
  auto* attachments = new QGroupBox(QStringLiteral("Přílohy"), this);
  auto* attachmentLayout = new QGridLayout(attachments);
  CX_SaveAttachments->setParent(attachments);
  attachmentLayout->addWidget(CX_SaveAttachments, 0, 0, 1, 3);
  const QList<std::pair<QString, QWidget*>> attachmentRows = {{QStringLiteral("Adresář příloh"), ED_AttachmentPath},
                                                               {QStringLiteral("Typy příloh"), ED_AttachmentExt},
                                                               {QStringLiteral("Kategorie přílohy"), ED_AttachmentCategory}};
  for (int i = 0; i < attachmentRows.size(); ++i) {
    auto* label = new QLabel(attachmentRows[i].first, attachments);
    attachmentRows[i].second->setParent(attachments);
    label->setBuddy(attachmentRows[i].second);
    attachmentLayout->addWidget(label, i + 1, 0);
    // The path row spans one column to leave column 2 free for the browse button placed below. The
    // other rows span two columns.
    attachmentLayout->addWidget(attachmentRows[i].second, i + 1, 1, 1, i == 0 ? 1 : 2);
  }
  SB_BrowseAttachmentPath->setParent(attachments);
  attachmentLayout->addWidget(SB_BrowseAttachmentPath, 1, 2);
  return attachments;
}

// The service's state and its four buttons.
QGroupBox* TFM_MailSenderControlMain::buildServiceGroup() {
  auto* service = new QGroupBox(QStringLiteral("Služba"), this);
  auto* serviceLayout = new QGridLayout(service);
  for (QWidget* w : std::initializer_list<QWidget*>{LB_ServiceStatus, BT_InstallSvc, BT_UnInstallSvc, BT_ServiceStart,
                                                    BT_ServiceStop})
    w->setParent(service);
  serviceLayout->addWidget(LB_ServiceStatus, 0, 0, 1, 2);
  serviceLayout->addWidget(BT_InstallSvc, 1, 0);
  serviceLayout->addWidget(BT_UnInstallSvc, 1, 1);
  serviceLayout->addWidget(BT_ServiceStart, 2, 0);
  serviceLayout->addWidget(BT_ServiceStop, 2, 1);
  return service;
}

// The pop-up menu: the log folder and the program's information.
void TFM_MailSenderControlMain::buildPopupMenu() {
  PM_Main = Named(new QMenu(this), "PM_Main");
  connect(PM_Main->addAction(QStringLiteral("Otevřít složku protokolů")), &QAction::triggered, this,
          &TFM_MailSenderControlMain::OpenLogFolder);
  connect(PM_Main->addAction(QStringLiteral("O programu")), &QAction::triggered, this,
          &TFM_MailSenderControlMain::ShowAbout);
}

void TFM_MailSenderControlMain::connectControls() {
  for (TPlEdit* e : {ED_StartupDelay, ED_CheckDelay, ED_RetryDelay, ED_MailFilter, ED_NodeID, ED_NodeCount,
                     ED_AttachmentPath, ED_AttachmentExt, ED_AttachmentCategory})
    connect(e, &QLineEdit::textChanged, this, &TFM_MailSenderControlMain::UpdateCloseButton);
  connect(CB_ProfilPath, &QComboBox::currentTextChanged, this, &TFM_MailSenderControlMain::UpdateCloseButton);
  // Each item shows a profile's name, and its data holds the profile's path. Picking an item puts
  // that path into the edit, and currentText then holds the path that gets saved and checked. An
  // item with empty data leaves the text as shown.
  connect(CB_ProfilPath, &QComboBox::activated, this, [this](int index) {
    const QString path = CB_ProfilPath->itemData(index).toString();
    if (!path.isEmpty()) CB_ProfilPath->setEditText(path);
  });
  connect(CX_SaveAttachments, &QCheckBox::toggled, this, [this] {
    setAttachmentControls();
    UpdateCloseButton();
  });
  connect(LX_IMAP, &QListWidget::currentRowChanged, this, &TFM_MailSenderControlMain::UpdateImapButtons);
  // A click on the row that is already current selects it without changing the row.
  connect(LX_IMAP, &QListWidget::itemSelectionChanged, this, &TFM_MailSenderControlMain::UpdateImapButtons);
  connect(LX_IMAP, &QListWidget::itemDoubleClicked, this, &TFM_MailSenderControlMain::SB_EditIMAPClick);
  connect(SB_AddIMAP, &QToolButton::clicked, this, &TFM_MailSenderControlMain::SB_AddIMAPClick);
  connect(SB_EditIMAP, &QToolButton::clicked, this, &TFM_MailSenderControlMain::SB_EditIMAPClick);
  connect(SB_DelIMAP, &QToolButton::clicked, this, &TFM_MailSenderControlMain::SB_DelIMAPClick);
  connect(SB_BrowseAttachmentPath, &QToolButton::clicked, this, [this] {
    const QString dir = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Vyhledejte nebo vytvořte složku pro ukládání příloh e-mailů"), ED_AttachmentPath->text());
    // The dialog returns an empty string on cancel, which leaves the field untouched.
    if (!dir.isEmpty() && QFileInfo(dir).isDir()) ED_AttachmentPath->setText(QDir::toNativeSeparators(dir));
  });
  connect(BT_Close, &QPushButton::clicked, this, &TFM_MailSenderControlMain::BT_CloseClick);
  connect(BT_InstallSvc, &QPushButton::clicked, this, &TFM_MailSenderControlMain::BT_InstallSvcClick);
  connect(BT_UnInstallSvc, &QPushButton::clicked, this, &TFM_MailSenderControlMain::BT_UnInstallSvcClick);
  connect(BT_ServiceStart, &QPushButton::clicked, this, &TFM_MailSenderControlMain::BT_ServiceStartClick);
  connect(BT_ServiceStop, &QPushButton::clicked, this, &TFM_MailSenderControlMain::BT_ServiceStopClick);
}

void TFM_MailSenderControlMain::FormCreate() {
  const qint64 start = PellDebug::GetTickCounter();
  QString folder;
  // Logging goes to a file only when the log folder can be obtained. SetLogTargets(0) first clears
  // any earlier targets.
  if (PellProgramFolder::GetProgramFolder(TPlPath::PublicDocuments, hnCommon::LogSubFolder(), true, folder)) {
    PellDebug::SetLogTargets(0);
    PellDebug::SetLogTargets(PellDebug::ltFile, folder, QString(), 0);
    PellDebug::LogProjectInfo();
    PellDebug::CleanupLogFolder();
  }
  // Both objects must be attached before LoadSettings reads them.
  settings_.SetStorage(storage_.get(), false, false);
  cluster_.SetStorage(storage_.get(), false, false);
  LoadSettings();
  // Read as CP1250 with its letters changed: the user is told where to look.
  if (const QString warning = TIniFile(SettingsFile()).ReadWarning(); !warning.isEmpty())
    hncIMAP::Box(this, warning, QStringLiteral("Upozornění"), QMessageBox::Warning);
  UpdateCloseButton();
  // Right after loading, no account row is selected, so edit and delete start disabled.
  UpdateImapButtons();
  TR_Refresh->start();
  PellDebug::LogInfoParams(QString(), kClassName, QStringLiteral("FormCreate"), {QStringLiteral("ElapsedTime")},
                           {PellDebug::ElapsedTimeText(start)});
}

QString TFM_MailSenderControlMain::SettingsFile() const { return storage_->FileName(); }

QString TFM_MailSenderControlMain::AccountLineText(const QString& record) {
  using PellHighlighter::Escape;
  const hnCommon::TAccount account = hnCommon::TAccount::FromRecord(record);
  // Escape keeps the characters of the host and user from being read as markup. The $B1 and $B0
  // codes turn bold on and off around the host.
  return QStringLiteral("$B1") + Escape(account.TargetHost) + QStringLiteral("$B0 - ") + Escape(account.UserName);
}

QStringList TFM_MailSenderControlMain::Accounts() const {
  QStringList records;
  // Each item's text is a whole account record, listed in the order shown.
  for (int i = 0; i < LX_IMAP->count(); ++i) records << LX_IMAP->item(i)->text();
  return records;
}

bool TFM_MailSenderControlMain::LoadSettings() {
  // Loading stops at the first part that fails. The controls are still filled from whatever the
  // objects then hold.
  const bool ok = settings_.Load() && cluster_.Load();
  for (const TNumberField& field : numberFields()) field.edit->setText(QString::number(*field.value));
  CX_SaveAttachments->setChecked(settings_.SaveAttachment);
  ED_AttachmentPath->setText(settings_.AttachmentPath);
  ED_AttachmentExt->setText(settings_.AttachmentExt);
  ED_AttachmentCategory->setText(settings_.AttachmentCategory);
  TPlProfileList profiles;
  profiles.LoadFromTessaryIni();
  CB_ProfilPath->clear();
  // The list names the profiles as the CRM client does; the field holds the chosen
  // one's path, which is what the service connects to.
  for (int i = 0; i < profiles.Count(); ++i) {
    const TPlProfile* profile = profiles.Item(i);
    // A profile with a blank name is listed by its path. The tooltip always shows the path.
    CB_ProfilPath->addItem(profile->Name.trimmed().isEmpty() ? profile->Path : profile->Name, profile->Path);
    CB_ProfilPath->setItemData(i, profile->Path, Qt::ToolTipRole);
  }
  // The combo box is editable, so a stored path that matches no listed profile still appears as
  // text.
  CB_ProfilPath->setCurrentText(settings_.ConnectionString);
  LX_IMAP->clear();
  LX_IMAP->addItems(settings_.ImapAccountList());
  // The snapshot is taken after every control is filled, so the button goes back to "Zavřít".
  snapshot_ = SnapshotRecord();
  return ok;
}

bool TFM_MailSenderControlMain::SaveSettings() {
  // A number that is not one keeps the setting as it was.
  for (const TNumberField& field : numberFields()) isInteger(field.edit->text(), field.value);
  settings_.ConnectionString = CB_ProfilPath->currentText();
  settings_.SetImapAccountList(Accounts());
  settings_.SaveAttachment = CX_SaveAttachments->isChecked();
  settings_.AttachmentPath = ED_AttachmentPath->text();
  settings_.AttachmentExt = ED_AttachmentExt->text();
  settings_.AttachmentCategory = ED_AttachmentCategory->text();
  const bool settingsSaved = settings_.Save();
  saveError_ = storage_->LastError();
  // The cluster is saved even when the settings failed. saveError_ keeps the first error, and the
  // cluster's error is used only when the settings gave none.
  const bool clusterSaved = cluster_.Save();
  if (saveError_.isEmpty()) saveError_ = storage_->LastError();
  return clusterSaved && settingsSaved;
}

std::vector<TFM_MailSenderControlMain::TNumberField> TFM_MailSenderControlMain::numberFields() {
  // The order sets which error CheckSettings reports first. The node fields come before the
  // delays, unlike their order on screen.
  return {
      {ED_NodeID, &cluster_.NodeID, QStringLiteral("Chybná hodnota \"NodeID\"")},
      {ED_NodeCount, &cluster_.NodeCount, QStringLiteral("Chybná hodnota \"NodeCount\"")},
      {ED_StartupDelay, &settings_.StartupDelay, QStringLiteral("Chybná prodleva před startem.")},
      {ED_CheckDelay, &settings_.CheckDelay, QStringLiteral("Chybná prodleva mezi vyhledáváním změn.")},
      {ED_RetryDelay, &settings_.RetryDelay, QStringLiteral("Chybná prodleva po chybě.")},
      {ED_MailFilter, &settings_.MailFilter, QStringLiteral("Chybný počet dnů.")},
  };
}

bool TFM_MailSenderControlMain::CheckSettings(QString& error) {
  error.clear();
  // With NodeID "x" and ED_StartupDelay "y", the NodeID message is the one reported.
  for (const TNumberField& field : numberFields())
    if (!isInteger(field.edit->text())) {
      error = field.error;
      return false;
    }
  // The settings' own rule on the values as typed.
  ThnSettings typed;
  typed.ConnectionString = CB_ProfilPath->currentText();
  typed.SaveAttachment = CX_SaveAttachments->isChecked();
  typed.AttachmentPath = ED_AttachmentPath->text();
  error = typed.Fault();
  if (!error.isEmpty()) return false;
  TPlUserList users;
  // Users are read from the profile as typed, not as saved. Every account's creator must then be
  // found in that list.
  if (!users.Load(CB_ProfilPath->currentText())) {
    error = QStringLiteral("Nepodařilo se načíst uživatele vybraného profilu");
    return false;
  }
  error = hnCommon::CreatorFault(Accounts(), [&users](const QString& creator) { return users.Find(creator, true) != nullptr; });
  return error.isEmpty();
}

QString TFM_MailSenderControlMain::SnapshotRecord() const {
  QString record;
  // The texts are compared as typed, so changing "5" to "05" counts as a change. The accounts are
  // joined with CRLF into a single value.
  const std::pair<const char*, QVariant> pairs[] = {
      {"ProfilPath", CB_ProfilPath->currentText()},
      {"StartupDelay", ED_StartupDelay->text()},
      {"CheckDelay", ED_CheckDelay->text()},
      {"RetryDelay", ED_RetryDelay->text()},
      {"MailFilter", ED_MailFilter->text()},
      {"NodeID", ED_NodeID->text()},
      {"NodeCount", ED_NodeCount->text()},
      {"IMAP", Accounts().join(kCRLF)},
      {"SaveAttachments", CX_SaveAttachments->isChecked()},
      {"AttachmentPath", ED_AttachmentPath->text()},
      {"AttachmentCategory", ED_AttachmentCategory->text()},
      {"AttachmentExt", ED_AttachmentExt->text()},
  };
  for (const auto& [name, value] : pairs) PellCotx::CotxAddVariant(QLatin1String(name), value, record, false);
  return record;
}

void TFM_MailSenderControlMain::UpdateCloseButton() {
  const QString caption = SnapshotRecord() == snapshot_ ? QStringLiteral("&Zavřít") : QStringLiteral("&Uložit");
  if (BT_Close->text() != caption) BT_Close->setText(caption);
}

void TFM_MailSenderControlMain::UpdateImapButtons() {
  // A current row alone is not enough, because that row also has to be selected.
  const bool selected = LX_IMAP->currentRow() >= 0 && LX_IMAP->currentItem() && LX_IMAP->currentItem()->isSelected();
  SB_EditIMAP->setEnabled(selected);
  SB_DelIMAP->setEnabled(selected);
}

void TFM_MailSenderControlMain::setAttachmentControls() {
  const bool on = CX_SaveAttachments->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{ED_AttachmentPath, SB_BrowseAttachmentPath, ED_AttachmentExt,
                                                    ED_AttachmentCategory})
    w->setEnabled(on);
}

void TFM_MailSenderControlMain::RefreshServiceState() {
  int state = PellWinSvc::ssNoManager;
  // This runs every second from TR_Refresh and whenever the window is activated.
  const bool reached = PellWinSvc::QueryServiceState(manager_, ServiceName(), state);
  // An unknown state disables the service buttons; the user learns why.
  QString why;
  if (!reached)
    why = QStringLiteral("Správce služeb systému (systemd) není dostupný, službu nelze ovládat; nastavení lze upravit "
                         "a uložit, služba je načte při svém startu.");
  else if (state == PellWinSvc::ssNoManager)
    why = QStringLiteral("Stav služby %1 se nepodařilo zjistit.").arg(ServiceName());
  LB_ServiceStatus->setText(QStringLiteral("(") + PellWinSvc::ServiceStateText(state) + QStringLiteral(")") +
                            (why.isEmpty() ? QString() : QLatin1Char(' ') + why));
  TStateRule rule = ruleOf(state);
  // Without a service manager no service runs under it whose name or settings the
  // fields could change behind its back: Heron.ini is edited all the same.
  if (!reached) rule.node = rule.profile = true;
  BT_ServiceStart->setEnabled(rule.start);
  BT_ServiceStop->setEnabled(rule.stop);
  BT_InstallSvc->setEnabled(rule.install);
  BT_UnInstallSvc->setEnabled(rule.uninstall);
  ED_NodeID->setEnabled(rule.node);
  ED_NodeCount->setEnabled(rule.node);
  for (QWidget* w : std::initializer_list<QWidget*>{CB_ProfilPath, ED_StartupDelay, ED_CheckDelay, ED_RetryDelay})
    w->setEnabled(rule.profile);
}

void TFM_MailSenderControlMain::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // FormActivate: the state is fresh whenever the window comes to the front.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) RefreshServiceState();
}

void TFM_MailSenderControlMain::contextMenuEvent(QContextMenuEvent* event) { PM_Main->popup(event->globalPos()); }

// --- Accounts ---------------------------------------------------------------------------

void TFM_MailSenderControlMain::editAccount(int row, bool copyServer) {
  const QString record = row >= 0 ? LX_IMAP->item(row)->text() : QString();
  TFM_IMAP dialog(this);
  // A new account has an empty record, so Prepare gets no creator to select.
  if (!dialog.Prepare(CB_ProfilPath->currentText(), hnCommon::TAccount::FromRecord(record).Creator)) {
    hncIMAP::Box(this, QStringLiteral("Nepodařilo se načíst seznam uživatelů.\nZkontrolujte profil."),
                 QStringLiteral("Chyba"), QMessageBox::Critical);
    return;
  }
  // With no row and no copy, the dialog keeps the defaults it set in its constructor.
  if (row >= 0) {
    dialog.Fill(record);
  } else if (copyServer && LX_IMAP->currentItem()) {
    // A further account on the same server: only the server part is taken.
    dialog.Fill(hnCommon::AccountServer(LX_IMAP->currentItem()->text()));
    dialog.ED_UserName->setFocus();
  }
  if (dialog.exec() != QDialog::Accepted) return;
  // The record is taken after acceptance, so OK has already passed CheckText.
  if (row >= 0) LX_IMAP->item(row)->setText(dialog.GetAccountRecord());
  else LX_IMAP->addItem(dialog.GetAccountRecord());
  UpdateCloseButton();
}

void TFM_MailSenderControlMain::SB_AddIMAPClick() {
  // Holding Ctrl on Add starts from the current account's server.
  editAccount(-1, QApplication::keyboardModifiers() & Qt::ControlModifier);
}

void TFM_MailSenderControlMain::SB_EditIMAPClick() {
  if (LX_IMAP->currentRow() >= 0) editAccount(LX_IMAP->currentRow(), false);
}

void TFM_MailSenderControlMain::SB_DelIMAPClick() {
  const int row = LX_IMAP->currentRow();
  if (row < 0) return;
  if (hncIMAP::Box(this, QStringLiteral("Opravdu si přejete smazat nastavení IMAP serveru?"),
                   QStringLiteral("Smazat nastavení?"), QMessageBox::Question,
                   QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  // takeItem hands the item over to the caller, so it is deleted here.
  delete LX_IMAP->takeItem(row);
  UpdateCloseButton();
  UpdateImapButtons();
}

// --- Closing and the service ------------------------------------------------------------------

void TFM_MailSenderControlMain::BT_CloseClick() {
  if (SnapshotRecord() == snapshot_) {
    close();
    return;
  }
  QString error;
  // With invalid settings nothing is saved, and the user may close without saving.
  if (!CheckSettings(error)) {
    if (hncIMAP::Box(this, error + QStringLiteral("\nUkončit program?"), QStringLiteral("Chybné nastavení"),
                     QMessageBox::Critical, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
      close();
    return;
  }
  const bool saved = SaveSettings();
  // The settings are reloaded from the file after saving, so the controls and the snapshot show
  // what was really stored.
  LoadSettings();
  UpdateCloseButton();
  UpdateImapButtons();
  // Success is only told when the file really holds the settings.
  const QString text = saved ? QStringLiteral("Nastavení bylo úspěšně uloženo.\nUkončit program?")
                             : QStringLiteral("Nastavení se nepodařilo uložit do souboru %1.\n%2\nUkončit program?")
                                   .arg(QDir::toNativeSeparators(SettingsFile()), saveError_);
  if (hncIMAP::Box(this, text, saved ? QStringLiteral("Informace") : QStringLiteral("Chyba"),
                   saved ? QMessageBox::Question : QMessageBox::Critical,
                   QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
    close();
}

// Check runs CheckSettings first, and save writes Heron.ini before anything is run. A failed check
// or save stops the step. The wait cursor stays until the function returns.
void TFM_MailSenderControlMain::serviceStep(const QString& verb, const QString& argument, bool check, bool save) {
  const PellControlUtils::TWaitCursor wait;
  QString error;
  if (check && !CheckSettings(error)) {
    hncIMAP::Box(this, error, QStringLiteral("Chybné nastavení"), QMessageBox::Critical);
    return;
  }
  if (save) {
    const bool saved = SaveSettings();
    LoadSettings();
    UpdateCloseButton();
    // The service would run with settings other than those shown.
    if (!saved) {
      hncIMAP::Box(this,
                   QStringLiteral("Nastavení se nepodařilo uložit do souboru %1.\n%2")
                       .arg(QDir::toNativeSeparators(SettingsFile()), saveError_),
                   QStringLiteral("Chyba"), QMessageBox::Critical);
      return;
    }
  }
  // Install and uninstall pass the service program's name, and start and stop pass ServiceName().
  // The result of run_ is not read here; the next refresh shows the new state.
  run_({verb, argument.isEmpty() ? ServiceName() : argument});
}

// Installing checks and saves first, so the unit is created with the settings on screen.
void TFM_MailSenderControlMain::BT_InstallSvcClick() { serviceStep(QStringLiteral("InstallSvc"), kServiceProgram, true, true); }

void TFM_MailSenderControlMain::BT_UnInstallSvcClick() {
  // Uninstalling neither checks nor saves, so invalid settings cannot block it.
  serviceStep(QStringLiteral("UnInstallSvc"), kServiceProgram, false, false);
}

void TFM_MailSenderControlMain::BT_ServiceStartClick() { serviceStep(QStringLiteral("StartSvc"), {}, true, true); }

// Stopping saves without checking, so a service can be stopped while the settings are invalid.
void TFM_MailSenderControlMain::BT_ServiceStopClick() { serviceStep(QStringLiteral("StopSvc"), {}, false, true); }

// --- Popup menu -----------------------------------------------------------------------------

void TFM_MailSenderControlMain::OpenLogFolder() {
  const QString log = PellDebug::CurrentLogFile();
  // The folder holding the current log file is opened. The warning is shown when there is no log
  // file or the folder cannot be opened.
  if (!log.isEmpty() && QFileInfo::exists(log) && PellDialogs().OpenDocument(QFileInfo(log).absolutePath())) return;
  hncIMAP::Box(this, QStringLiteral("Složku se nepodařilo otevřít"), QStringLiteral("Upozornění"), QMessageBox::Warning);
}

void TFM_MailSenderControlMain::ShowAbout() {
  // The placeholders are filled from this program's file information.
  const QString text = FillFileInfoTemplate(
      QStringLiteral("<!--FileDescription-->\nVerze <!--FileVersion-->\n<!--Copyright-->"));
  hncIMAP::Box(this, text, QStringLiteral("O programu"), QMessageBox::Information);
}
