/*
 * Builds the profile-browse dialog and keeps its three lists in step. Refresh lists the servers of
 * the chosen protocol, serverChosen connects to the current server and lists its aliases, and
 * aliasChosen composes the path shown in the editor. Each step ends by calling the next, so a
 * change of protocol, server or alias rebuilds everything below it. Path follows the editor's
 * text, and Confirmed is set only by OK or a double click on an alias, and cleared when the dialog
 * is rejected.
 */
#include "FFBrowseProfil.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>

#include "PellBaseClasses.h"
#include "PellControlUtilsQt.h"

namespace {

// The protocol list's items in their order.
enum { itemSingleUser, itemMemory, itemTCPIP, itemIPXSPX };

}  // namespace

TFM_BrowseProfilFF::TFM_BrowseProfilFF(QWidget* parent, std::unique_ptr<TffEngine> engine)
    : QDialog(parent), engine_(engine ? std::move(engine) : CreateStandInEngine()) {
  setWindowTitle(QStringLiteral("Nalistovat profil..."));
  CB_Protocol = new QComboBox(this);
  // The items are added before the signal is connected, so filling the list triggers no Refresh;
  // the constructor's explicit Refresh at its end is the first.
  CB_Protocol->addItems({QStringLiteral("Jednouživatelský protokol"), QStringLiteral("Paměťový protokol"),
                         QStringLiteral("Winsock TCP/IP protokol"), QStringLiteral("Winsock IPX/SPX protokol")});
  LB_Server = new QListWidget(this);
  LB_Server->setSortingEnabled(true);
  LB_Alias = new QListWidget(this);
  LB_Alias->setSortingEnabled(true);
  ED_Path = new QLineEdit(this);
  QDialogButtonBox* box = PellControlUtils::Dialog_OkCancel(this, this, QStringLiteral("&OK"), QStringLiteral("&Storno"), [this] {
    Confirmed = true;
    accept();
  });
  BT_OK = box->button(QDialogButtonBox::Ok);
  BT_Cancel = box->button(QDialogButtonBox::Cancel);
  BT_Refresh = new QPushButton(QStringLiteral("O&bnovit"), this);
  BT_Help = new QPushButton(QStringLiteral("&Nápověda"), this);
  BT_Help->hide();

  auto* grid = new QGridLayout(this);
  auto* protocolCaption = new QLabel(QStringLiteral("&Protokol:"), this);
  protocolCaption->setBuddy(CB_Protocol);
  grid->addWidget(protocolCaption, 0, 0, 1, 2);
  grid->addWidget(CB_Protocol, 1, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Server:"), this), 2, 0);
  grid->addWidget(new QLabel(QStringLiteral("Profil:"), this), 2, 1);
  grid->addWidget(LB_Server, 3, 0);
  grid->addWidget(LB_Alias, 3, 1);
  grid->addWidget(new QLabel(QStringLiteral("Cesta k profilu:"), this), 4, 0, 1, 2);
  grid->addWidget(ED_Path, 5, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BT_Refresh);
  buttons->addStretch();
  buttons->addWidget(box);
  buttons->addWidget(BT_Help);
  grid->addLayout(buttons, 6, 0, 1, 2);
  resize(460, 360);

  connect(CB_Protocol, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
  connect(BT_Refresh, &QPushButton::clicked, this, [this] { Refresh(); });
  connect(LB_Server, &QListWidget::itemClicked, this, [this] { serverChosen(); });
  connect(LB_Alias, &QListWidget::itemClicked, this, [this] { aliasChosen(); });
  connect(LB_Alias, &QListWidget::itemDoubleClicked, this, [this] {
    Confirmed = true;
    accept();
  });
  // setText in aliasChosen also emits textChanged, so Path always holds the path the editor shows,
  // whether it was typed or composed.
  connect(ED_Path, &QLineEdit::textChanged, this, [this](const QString& text) { Path = text; });
  connect(this, &QDialog::rejected, this, [this] { Confirmed = false; });
  // F4 and F5 reach the dialog whichever control has the focus.
  connect(new QShortcut(Qt::Key_F4, this), &QShortcut::activated, this, [this] {
    CB_Protocol->setFocus();
    CB_Protocol->showPopup();
  });
  connect(new QShortcut(Qt::Key_F5, this), &QShortcut::activated, this, [this] { Refresh(); });
  // The engine exists before this first refresh.
  Refresh();
}

// The connection made by serverChosen is closed when the dialog goes.
TFM_BrowseProfilFF::~TFM_BrowseProfilFF() { engine_->Disconnect(); }

void TFM_BrowseProfilFF::Refresh() {
  {
    const PellControlUtils::TWaitCursor wait;
    LB_Server->clear();
    LB_Alias->clear();
    ED_Path->clear();
    server_.clear();
    alias_.clear();
    // Single-user and memory both keep the word LOCAL; only TCP/IP and IPX/SPX replace it below.
    protocolWord_ = QStringLiteral("LOCAL");
    // The old server connection is dropped before listing, and serverChosen makes the new one.
    engine_->Disconnect();
    try {
      // For example, index 2 (TCP/IP) sets the word TCPIP and lists the names from
      // ServerNames(ptTCPIP).
      switch (CB_Protocol->currentIndex()) {
        case itemSingleUser:
          LB_Server->addItem(QStringLiteral("Lokální server"));
          break;
        case itemTCPIP:
          protocolWord_ = QStringLiteral("TCPIP");
          LB_Server->addItems(engine_->ServerNames(ptTCPIP));
          break;
        case itemIPXSPX:
          protocolWord_ = QStringLiteral("IPXSPX");
          LB_Server->addItems(engine_->ServerNames(ptIPXSPX));
          break;
        default:  // the memory protocol lists nothing
          break;
      }
    } catch (const std::exception&) {
      // Servers that cannot be listed leave the list empty.
    }
  }
  serverChosen();
}

void TFM_BrowseProfilFF::serverChosen() {
  LB_Alias->clear();
  server_.clear();
  alias_.clear();
  if (LB_Server->count() > 0) {
    // The list is sorted, so with no current item the alphabetically first server is taken.
    if (!LB_Server->currentItem()) LB_Server->setCurrentRow(0);
    const PellControlUtils::TWaitCursor wait;
    try {
      // Server names longer than 255 characters are cut.
      server_ = LB_Server->currentItem()->text().left(255);
      const int item = CB_Protocol->currentIndex();
      const TffProtocolType kind = item == itemTCPIP ? ptTCPIP : item == itemIPXSPX ? ptIPXSPX : ptSingleUser;
      if (engine_->Connect(kind, server_)) {
        // An alias is kept when its hidden state equals SystemProfiles: only hidden aliases when
        // it is true, only the others when false.
        for (const QString& name : engine_->AliasNames())
          if (TPellBaseProfil::IsHiddenAlias(name) == SystemProfiles) LB_Alias->addItem(name);
      }
    } catch (const std::exception&) {
      // An alias list that cannot be read stays empty.
    }
  }
  aliasChosen();
}

void TFM_BrowseProfilFF::aliasChosen() {
  if (LB_Alias->count() > 0 && !LB_Alias->currentItem()) LB_Alias->setCurrentRow(0);
  alias_ = LB_Alias->currentItem() ? LB_Alias->currentItem()->text() : QString();
  QString path = protocolWord_ + QStringLiteral("://");
  if (!server_.isEmpty()) path += server_ + '\\' + alias_;
  ED_Path->setText(path);
}
