/*
 * Provides the base wizard window: a picture strip, a stack of pages with welcome first and finish
 * last, and a row of navigation buttons bound to actions. Every page move goes through
 * SetActivePage, which lets DoChangingTabSheet veto or redirect the move, switches the page, and
 * then runs InitTabSheet. InitTabSheet rebinds the Next button to Finish on the finish page and
 * revalidates the navigation actions. Descendants insert their pages between welcome and finish
 * with AddPage and override the hooks for neighbours, parameters, validation and the run itself.
 * On its first show the window loads its geometry and the HideWelcome choice from the registry,
 * and it saves them again on every accepted close.
 */
#include "LightWizard.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "EventPump.h"
#include "PellApplication.h"
#include "PellBaseClasses.h"
#include "PellControlUtilsQt.h"
#include "PellDBEngines.h"
#include "PellDialogs.h"
#include "PellExceptions.h"
#include "PellSysUtils.h"
#include "PellTessaryClasses.h"
#include "PellTessaryConstants.h"
#include "SpecialFolders.h"

using PellControlUtils::Named;

namespace {

// Paints a vertical gradient from dark blue at the top to light blue at the bottom over the whole
// pixmap.
QPixmap leftStrip(int width, int height) {
  QPixmap pixmap(width, height);
  QPainter painter(&pixmap);
  QLinearGradient gradient(0, 0, 0, height);
  gradient.setColorAt(0, QColor(0, 51, 128));
  gradient.setColorAt(1, QColor(110, 160, 220));
  painter.fillRect(pixmap.rect(), gradient);
  return pixmap;
}

// Qt shows a busy bar for an empty range; a maximum of 0 is an empty bar here.
void setBarMaximum(QProgressBar* bar, int max) {
  if (max > 0) {
    bar->setRange(0, max);
  } else {
    bar->setRange(0, 1);
    bar->setValue(0);
  }
}

}  // namespace

// Delegates to the main constructor with default options.
TFM_LightWizard::TFM_LightWizard(QWidget* parent) : TFM_LightWizard(TOptions(), parent) {}

TFM_LightWizard::TFM_LightWizard(const TOptions& options, QWidget* parent) : QWidget(parent), options_(options) {
  build();
  PB_Main->setVisible(options_.ProgressAlwaysShown);
  LB_Progress->clear();
  // build has already created every widget, so the box can be read here. HideWelcome starts from
  // its unchecked state until showEvent loads the registry.
  HideWelcome = CX_HideWelcome->isChecked();
  Maximized = false;
  // Centres the window on the primary screen's available area. Without a screen, the window stays
  // where build left it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  // This centred geometry becomes the default that LoadFromRegistry passes to ReadPosition.
  Bounds = geometry();
}

TFM_LightWizard::~TFM_LightWizard() = default;

void TFM_LightWizard::build() {
  setObjectName(QStringLiteral("FM_LightWizard"));
  setFont(QFont(QStringLiteral("Segoe UI"), 9));
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);
  // The actions must exist before buildButtons binds the buttons to them.
  buildActions();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(buildPages(), 1);
  layout->addWidget(buildButtons());
  resize(424, 301);
}

// The navigation actions; Esc is Storno.
void TFM_LightWizard::buildActions() {
  AC_PrevFirst = PellControlUtils::NewAction(this, "AC_PrevFirst", QStringLiteral("<< Zpě&t"),
                                             QStringLiteral("Nastavení na výchozí stránku"));
  AC_Prev = PellControlUtils::NewAction(this, "AC_Prev", QStringLiteral("< &Zpět"), QStringLiteral("Nastavení na předchozí stránku"));
  AC_Next = PellControlUtils::NewAction(this, "AC_Next", QStringLiteral("&Další >"),
                                        QStringLiteral("Nastavení na následující stránku"));
  AC_Cancel = PellControlUtils::NewAction(this, "AC_Cancel", QStringLiteral("&Storno"), QStringLiteral("Ukončení programu"));
  AC_Finish = PellControlUtils::NewAction(this, "AC_Finish", QStringLiteral("&Dokončit"));
  AC_Cancel->setShortcut(Qt::Key_Escape);
  // Adding the action to the window makes its Escape shortcut work wherever the focus is inside
  // the window. The other actions are reached only through their buttons.
  addAction(AC_Cancel);
  connect(AC_PrevFirst, &QAction::triggered, this, &TFM_LightWizard::prevFirst);
  connect(AC_Prev, &QAction::triggered, this, &TFM_LightWizard::prev);
  connect(AC_Next, &QAction::triggered, this, &TFM_LightWizard::next);
  connect(AC_Cancel, &QAction::triggered, this, &TFM_LightWizard::cancel);
  connect(AC_Finish, &QAction::triggered, this, &TFM_LightWizard::finish);
}

// The picture strip on the left and the pages beside it: welcome, then finish
// (the descendants' pages go in between).
QHBoxLayout* TFM_LightWizard::buildPages() {
  auto* top = new QHBoxLayout;
  top->setSpacing(0);
  IM_Left = Named(new QLabel(this), "IM_Left");
  // The label is fixed at 97 pixels wide, and setScaledContents stretches the 97x261 strip to the
  // label's height.
  IM_Left->setFixedWidth(97);
  IM_Left->setScaledContents(true);
  IM_Left->setPixmap(leftStrip(97, 261));
  top->addWidget(IM_Left);
  PC_Wizard = Named(new QStackedWidget(this), "PC_Wizard");
  PC_Wizard->setMinimumSize(327, 261);
  top->addWidget(PC_Wizard, 1);
  // Welcome is added first and finish second. AddPage inserts before finish, so welcome stays at
  // index 0 and finish stays last.
  buildWelcomePage();
  buildFinishPage();
  return top;
}

void TFM_LightWizard::buildWelcomePage() {
  TS_Welcome = Named(new QWidget(PC_Wizard), "TS_Welcome");
  auto* welcome = new QVBoxLayout(TS_Welcome);
  LB_TSWelcome = Named(new QLabel(QCoreApplication::applicationName(), TS_Welcome), "LB_TSWelcome");
  QFont title = LB_TSWelcome->font();
  title.setBold(true);
  title.setPixelSize(19);
  LB_TSWelcome->setFont(title);
  LB_TSWelcome->setStyleSheet(QStringLiteral("color: #0000ff"));
  LB_FileVersion = Named(new QLabel(TS_Welcome), "LB_FileVersion");
  LB_Copyright = Named(new QLabel(PellSysUtils::GetVersionInfo(SpecialFolders::programPath(), QStringLiteral("LegalCopyright")),
                            TS_Welcome), "LB_Copyright");
  LB_Welcome = Named(new QLabel(TS_Welcome), "LB_Welcome");
  LB_Welcome->setWordWrap(true);
  LB_Welcome->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  CX_HideWelcome = Named(new QCheckBox(QStringLiteral("Příště tuto stránku nezobrazovat"), TS_Welcome), "CX_HideWelcome");
  welcome->addWidget(LB_TSWelcome);
  welcome->addWidget(LB_FileVersion);
  welcome->addWidget(LB_Copyright);
  welcome->addSpacing(8);
  welcome->addWidget(LB_Welcome, 1);
  welcome->addWidget(CX_HideWelcome);
  PC_Wizard->addWidget(TS_Welcome);
}

// The finish page's title looks like the welcome page's.
void TFM_LightWizard::buildFinishPage() {
  TS_Finish = Named(new QWidget(PC_Wizard), "TS_Finish");
  auto* finishPage = new QVBoxLayout(TS_Finish);
  LB_TSFinish = Named(new QLabel(QStringLiteral("Souhrnné informace"), TS_Finish), "LB_TSFinish");
  // Copies the welcome title's font and colour, so the welcome page must be built before this one.
  LB_TSFinish->setFont(LB_TSWelcome->font());
  LB_TSFinish->setStyleSheet(LB_TSWelcome->styleSheet());
  LB_FinishParam = Named(new QLabel(QStringLiteral("Zadané parametry"), TS_Finish), "LB_FinishParam");
  QFont bold = LB_FinishParam->font();
  bold.setBold(true);
  LB_FinishParam->setFont(bold);
  LX_FinishInfo = Named(new QListWidget(TS_Finish), "LX_FinishInfo");
  LB_Progress = Named(new QLabel(TS_Finish), "LB_Progress");
  PB_Main = Named(new QProgressBar(TS_Finish), "PB_Main");
  PB_Main->setTextVisible(false);
  // The bar starts empty rather than showing the busy animation.
  setBarMaximum(PB_Main, 0);
  finishPage->addWidget(LB_TSFinish);
  finishPage->addWidget(LB_FinishParam);
  finishPage->addWidget(LX_FinishInfo, 1);
  finishPage->addWidget(LB_Progress);
  finishPage->addWidget(PB_Main);
  PC_Wizard->addWidget(TS_Finish);
}

// The navigation row: << Zpět, < Zpět, Další > (or Dokončit), Storno.
QWidget* TFM_LightWizard::buildButtons() {
  PN_Buttons = Named(new QWidget(this), "PN_Buttons");
  PN_Buttons->setFixedHeight(40);
  auto* buttons = new QHBoxLayout(PN_Buttons);
  buttons->addStretch(1);
  // Each button gets a fixed 75x25 size and is appended after the stretch, which keeps the row
  // right-aligned.
  const auto makeButton = [this, buttons](const char* name) {
    auto* button = Named(new QPushButton(PN_Buttons), name);
    button->setFixedSize(75, 25);
    buttons->addWidget(button);
    return button;
  };
  BT_PrevFirst = makeButton("BT_PrevFirst");
  BT_Prev = makeButton("BT_Prev");
  BT_Next = makeButton("BT_Next");
  buttons->addSpacing(8);
  BT_Cancel = makeButton("BT_Cancel");
  // Enter triggers this button, whether it is currently bound to Next or to Finish.
  BT_Next->setDefault(true);
  PellControlUtils::Button_BindAction(BT_PrevFirst, AC_PrevFirst);
  PellControlUtils::Button_BindAction(BT_Prev, AC_Prev);
  PellControlUtils::Button_BindAction(BT_Cancel, AC_Cancel);
  // The Next button goes through bindNextButton, so its connections are kept and can later be
  // swapped for AC_Finish.
  bindNextButton(AC_Next);
  return PN_Buttons;
}

void TFM_LightWizard::bindNextButton(QAction* action) {
  // Rebinding to the action already bound does nothing. Otherwise the old binding's connections
  // are dropped first, so the button never drives two actions at once.
  if (action == nextAction_) return;
  for (const auto& c : std::as_const(nextConnections_)) disconnect(c);
  nextConnections_ = PellControlUtils::Button_BindAction(BT_Next, action);
  nextAction_ = action;
}

// Each page is inserted just before finish, so added pages sit in the stack in the order they were
// added, between welcome and finish.
void TFM_LightWizard::AddPage(QWidget* page) { PC_Wizard->insertWidget(PC_Wizard->indexOf(TS_Finish), page); }

QWidget* TFM_LightWizard::ActivePage() const { return PC_Wizard->currentWidget(); }

// --- Page flow -------------------------------------------------------------------

bool TFM_LightWizard::SetActivePage(QWidget* page, TPageDirection direction) {
  // A null page (no neighbour) changes nothing and reports false. The hook may veto the move
  // through allow or send the wizard elsewhere by replacing target. If target becomes null, the
  // page stays, yet allow is still returned.
  if (!page) return false;
  QWidget* target = page;
  bool allow = true;
  DoChangingTabSheet(ActivePage(), target, allow, direction);
  if (allow && target) {
    PC_Wizard->setCurrentWidget(target);
    PumpEvents();  // the new page is up before its hooks open a box or start a check
    // InitTabSheet rebinds Next and revalidates the actions before DoChangeTabSheet runs, so that
    // hook sees the final button state.
    InitTabSheet(target, direction);
    DoChangeTabSheet(target, direction);
  }
  return allow;
}

void TFM_LightWizard::InitTabSheet(QWidget* page, TPageDirection direction) {
  if (page == TS_Finish) {
    bindNextButton(AC_Finish);
    // Unless FinishFollowsNext is set, Finish is enabled only when the page is reached forward.
    // Arriving with pdNone or pdBackward leaves it disabled.
    if (!options_.FinishFollowsNext) AC_Finish->setEnabled(direction == pdForward);
  } else {
    bindNextButton(AC_Next);
  }
  DoInitTabSheet(page, direction);
  // Runs after DoInitTabSheet, so the actions' enabled state reflects whatever that hook prepared.
  ValidateActualNaviKey();
}

void TFM_LightWizard::InitActualTabSheet() { InitTabSheet(ActivePage(), pdNone); }

void TFM_LightWizard::ValidateActualNaviKey() {
  QWidget* page = ActivePage();
  // Prev defaults to enabled everywhere except the welcome page, and the hook may change both
  // flags. PrevFirst ignores the hook and depends only on the page.
  bool prevEnabled = page != TS_Welcome;
  bool nextEnabled = true;
  DoValidateNaviKey(page, prevEnabled, nextEnabled);
  AC_PrevFirst->setEnabled(page != TS_Welcome);
  AC_Prev->setEnabled(prevEnabled);
  AC_Next->setEnabled(nextEnabled);
  // With FinishFollowsNext, Finish mirrors Next; otherwise only InitTabSheet and finish set it.
  if (options_.FinishFollowsNext) AC_Finish->setEnabled(nextEnabled);
}

void TFM_LightWizard::LoadActualTabFromObject() {
  LoadParametersFromObject(ActivePage());
  ValidateActualNaviKey();
}

void TFM_LightWizard::SaveActualTabToObject() { SaveParametersToObject(ActivePage()); }

// Saves the current page's values before leaving. The new page's values are loaded only when the
// move succeeded.
void TFM_LightWizard::next() {
  SaveActualTabToObject();
  QWidget* previous = nullptr;
  QWidget* following = nullptr;
  GetPrevNextTabSheet(ActivePage(), previous, following);
  if (SetActivePage(following, pdForward)) LoadActualTabFromObject();
}

void TFM_LightWizard::prev() {
  SaveActualTabToObject();
  QWidget* previous = nullptr;
  QWidget* following = nullptr;
  GetPrevNextTabSheet(ActivePage(), previous, following);
  SetActivePage(previous, pdBackward);
  // Unlike next, this reloads the active page's values even if the move was vetoed, so a refused
  // move reloads the page that is still shown.
  LoadActualTabFromObject();
}

// Jumps back to welcome, then moves on with pdNone to welcome's neighbour, so the wizard rests on
// the first page after welcome. With the default neighbours that page is finish, where Finish then
// stays disabled unless FinishFollowsNext is set.
void TFM_LightWizard::prevFirst() {
  SaveActualTabToObject();
  SetActivePage(TS_Welcome, pdBackward);
  QWidget* previous = nullptr;
  QWidget* following = nullptr;
  GetPrevNextTabSheet(TS_Welcome, previous, following);
  SetActivePage(following, pdNone);
}

void TFM_LightWizard::cancel() {
  if (!StopProgram()) return;
  // closeApproved_ tells closeEvent that StopProgram has already agreed, so it is not asked a
  // second time. The flag is cleared once close returns.
  closeApproved_ = true;
  close();
  closeApproved_ = false;
}

void TFM_LightWizard::finish() {
  // Finish can be triggered from another page when FinishFollowsNext enables it there, so the
  // wizard first moves to the finish page.
  if (ActivePage() != TS_Finish) SetActivePage(TS_Finish, pdForward);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  AC_PrevFirst->setEnabled(false);
  AC_Prev->setEnabled(false);
  AC_Finish->setEnabled(false);
  LoadHeaderFinishInfo();
  if (!options_.ProgressAlwaysShown) PB_Main->show();
  bool ok = false;
  {
    // The guard restores the cursor and the back actions on every way out of the block, including
    // the return after an exception. Finish itself stays disabled until the code after the block
    // decides.
    const auto restore = qScopeGuard([this] {
      QApplication::restoreOverrideCursor();
      AC_Prev->setEnabled(true);
      AC_PrevFirst->setEnabled(true);
    });
    try {
      ok = DoOperation();
      // RunEnded is set only when DoOperation returns normally; StopRequested reads it to choose
      // the exit code.
      RunEnded = true;
    } catch (const std::exception& e) {
      // What escapes the run is shown; the window stays on the finish page.
      ShowMessageError(QString::fromUtf8(e.what()), BoxOwner());
      return;
    }
  }
  // An abort counts only when Finish does not follow Next and a run manager reporting Aborted
  // exists.
  const bool aborted = !options_.FinishFollowsNext && runManager_ && runManager_->Aborted;
  // On success the bar is reset to empty, hidden unless it is always shown, and the label is
  // cleared. After a failure or an abort, both keep their last values.
  if (ok && !aborted) {
    setBarMaximum(PB_Main, 0);
    if (!options_.ProgressAlwaysShown) PB_Main->hide();
    LB_Progress->clear();
  }
  if (options_.FinishFollowsNext)
    AC_Finish->setEnabled(ok);
  else
    InitTabSheet(ActivePage(), pdNone);  // Finish waits until the page is reached forward again
}

// --- Hooks -----------------------------------------------------------------------

void TFM_LightWizard::GetPrevNextTabSheet(QWidget* page, QWidget*& previous, QWidget*& next) {
  // By default welcome and finish are direct neighbours. Only the neighbour this method knows is
  // written; the other output is left as the caller set it.
  if (page == TS_Finish) previous = TS_Welcome;
  if (page == TS_Welcome) next = TS_Finish;
}

void TFM_LightWizard::DoInitTabSheet(QWidget*, TPageDirection) {}
void TFM_LightWizard::DoValidateNaviKey(QWidget*, bool&, bool&) {}

void TFM_LightWizard::LoadParametersFromObject(QWidget* page) {
  // On the finish page, loading its parameters rebuilds the summary list.
  if (page == TS_Finish) LoadHeaderFinishInfo();
}

void TFM_LightWizard::SaveParametersToObject(QWidget*) {}
// The default run does nothing and reports failure, so finish keeps the progress display.
bool TFM_LightWizard::DoOperation() { return false; }
void TFM_LightWizard::DoChangingTabSheet(QWidget*, QWidget*&, bool&, TPageDirection) {}
void TFM_LightWizard::DoChangeTabSheet(QWidget*, TPageDirection) {}

// Gives the registry place of the wizard's settings. Both LoadFromRegistry and SaveToRegistry ask
// this method, so an override moves both reads and writes.
void TFM_LightWizard::SetRegistryPath(TRegRoot& rootKey, QString& path) {
  rootKey = TRegRoot::HKEY_CURRENT_USER;
  path = PellTessaryConstants::RegistryTessary();
}

void TFM_LightWizard::DoLoadFromRegistry(TTessaryRegistry&) {}
void TFM_LightWizard::DoSaveToRegistry(TTessaryRegistry&) {}
// By default the program may always stop without asking.
bool TFM_LightWizard::StopProgram() { return true; }
void TFM_LightWizard::DoLoadHeaderFinishInfo() {}

void TFM_LightWizard::LoadHeaderFinishInfo() {
  // The list is cleared before the hook fills it, so each call starts from an empty summary.
  ClearFinishInfo();
  DoLoadHeaderFinishInfo();
}

// --- Report, progress and messages -------------------------------------------------

void TFM_LightWizard::AddMonitor(const QString& text) {
  LX_FinishInfo->addItem(text);
  // Makes the newest line current, which scrolls the list to it.
  LX_FinishInfo->setCurrentRow(LX_FinishInfo->count() - 1);
}

void TFM_LightWizard::ClearFinishInfo() { LX_FinishInfo->clear(); }

void TFM_LightWizard::ShowProgress(const QString&, int max, int position) {
  // A negative max or position leaves that part of the bar unchanged; for example, (text, -1, 5)
  // only moves the value to 5. The text itself is not shown here.
  if (max >= 0) setBarMaximum(PB_Main, max);
  if (position >= 0) PB_Main->setValue(position);
  PumpEvents();
}

void TFM_LightWizard::ShowSmallProgress(const QString& text, int max, int position) {
  QString label = text;
  // Counts are appended only when both are known. For example, "Kopírování" with max 10 and
  // position 3 becomes "Kopírování (3 z 10)".
  if (max >= 0 && position >= 0) label += QStringLiteral(" (%1 z %2)").arg(position).arg(max);
  LB_Progress->setText(label);
  ShowProgress(text, max, position);  // pumps the events once for both
}

void TFM_LightWizard::ConnectManager(TPellDBManager& m) {
  SetManager(m);
  // Routes the manager's callbacks into this window: errors to message boxes, progress to the bar,
  // and monitor lines to the summary list.
  m.SetOnError([this](const QString& text) { SysErrorMessage(text); });
  m.SetOnUserError([this](const QString& text) { UserErrorMessage(text); });
  m.SetOnProgress([this](const QString& text, int max, int position) { ShowProgress(text, max, position); });
  m.SetOnErrorTable([this](int code, const QString& user, const QString& message, const QString& profil,
                           const QString& table, const QString& op) { ExOnErrorTable(code, user, message, profil, table, op); });
  m.SetOnErrorQuery([this](int code, const QString& user, const QString& message, const QString& sql,
                           const QString& profil, const QString& op) { ExOnErrorQuery(code, user, message, sql, profil, op); });
  m.OnMonitor = [this](const QString& text) { AddMonitor(text); };
  ConnectEventPump(m);
}

void TFM_LightWizard::StopRequested() {
  // Before a run, or during one, the program ends as stopped; after a run the status
  // stays that run's (a profile made stays made).
  if (!RunEnded || (runManager_ && runManager_->Running)) ExitCode = 1;
  // During a run the request only aborts it, and the window stays open; at any other time the
  // window closes.
  if (runManager_ && runManager_->Running)
    runManager_->Abort();
  else
    close();
}

// A null owner leaves the boxes to the application instead of this window, as the option chooses.
QObject* TFM_LightWizard::BoxOwner() { return options_.BoxesOwnedByApplication ? nullptr : this; }

void TFM_LightWizard::UserErrorMessage(const QString& text) { ShowMessageError(text, BoxOwner()); }

void TFM_LightWizard::SysErrorMessage(const QString& text) {
  // System errors reach the user only when IsDebug() is true; otherwise they are dropped.
  if (IsDebug()) UserErrorMessage(text);
}

void TFM_LightWizard::ExOnErrorTable(int, const QString& userText, const QString&, const QString&, const QString&,
                                     const QString&) {
  // Only the user text is used, and it still goes through SysErrorMessage, so outside debug mode
  // nothing is shown.
  if (!userText.isEmpty()) SysErrorMessage(userText);
}

void TFM_LightWizard::ExOnErrorQuery(int, const QString& userText, const QString&, const QString&, const QString&,
                                     const QString&) {
  if (!userText.isEmpty()) SysErrorMessage(userText);
}

void TFM_LightWizard::SetPlugFileName(const QString& fileName) {
  PlugFileName = fileName;
  // The version shown is the one of the given file, not of the program.
  LB_FileVersion->setText(QStringLiteral("Verze ") + PellSysUtils::GetVersionInfo(fileName, QStringLiteral("FileVersion")));
}

void TFM_LightWizard::WMRestoreApp() { ForceForegroundWindow(this); }

void TFM_LightWizard::OnStandardControlChange() { InitActualTabSheet(); }

void TFM_LightWizard::OnControlManagerChange() {
  SaveActualTabToObject();
  InitActualTabSheet();
}

void TFM_LightWizard::OnControlKeyPress_Integer(QLineEdit* edit) { PellControlUtils::Edit_AcceptIntegers(edit); }

// --- Start, end and the registry ---------------------------------------------------

bool TFM_LightWizard::LoadFromRegistry() {
  // The root starts as the current user, and SetRegistryPath may change it. The method returns
  // false when the key cannot be opened, and showEvent then keeps the defaults.
  TRegRoot root = TRegRoot::HKEY_CURRENT_USER;
  QString path;
  SetRegistryPath(root, path);
  TTessaryRegistry registry;
  registry.SetRoot(root, path);
  if (!registry.OpenKeyPosition(this, false)) return false;
  try {
    // The current bounds are the starting values of ReadPosition's in-out arguments.
    int left = Bounds.left(), top = Bounds.top(), width = Bounds.width(), height = Bounds.height();
    registry.ReadPosition(left, top, width, height);
    Bounds = QRect(left, top, width, height);
    // Each flag's current value is passed as the default for ReadBool.
    HideWelcome = registry.ReadBool(QStringLiteral("HideWelcome"), HideWelcome);
    Maximized = registry.ReadBool(QStringLiteral("Maximized"), Maximized);
    DoLoadFromRegistry(registry);
  } catch (const ERegistryException&) {
    // A damaged value: the wizard opens as it would without its settings.
    return false;
  }
  return true;
}

void TFM_LightWizard::SaveToRegistry() {
  // For a maximized window, normalGeometry gives the restored bounds, so a later unmaximized start
  // gets a normal size.
  HideWelcome = CX_HideWelcome->isChecked();
  Maximized = isMaximized();
  Bounds = Maximized ? normalGeometry() : geometry();
  TRegRoot root = TRegRoot::HKEY_CURRENT_USER;
  QString path;
  SetRegistryPath(root, path);
  TTessaryRegistry registry;
  registry.SetRoot(root, path);
  try {
    // If the key cannot be opened for writing, nothing is saved and no message is shown.
    if (!registry.OpenKeyPosition(this, true)) return;
    registry.WritePosition(Bounds.left(), Bounds.top(), Bounds.width(), Bounds.height());
    registry.WriteBool(QStringLiteral("HideWelcome"), HideWelcome);
    registry.WriteBool(QStringLiteral("Maximized"), Maximized);
    DoSaveToRegistry(registry);
  } catch (const EPellException& e) {
    // The wizard still closes; only its place and choices are not kept.
    ShowMessageError(QStringLiteral("Umístění okna a volby průvodce nebyly uloženy.\n%1").arg(e.Message), this);
  }
}

void TFM_LightWizard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show loads the settings; later shows keep the window's current state.
  if (shown_) return;
  shown_ = true;
  if (LoadFromRegistry()) {
    CX_HideWelcome->setChecked(HideWelcome);
    // An invalid rectangle, such as one with zero size, is not applied.
    if (Bounds.isValid()) setGeometry(Bounds);
    if (Maximized) setWindowState(windowState() | Qt::WindowMaximized);
  }
  // With HideWelcome set, welcome is activated with pdNone and Next is triggered at once. That
  // trigger saves welcome's values and shows the page after it. Otherwise the wizard opens on
  // welcome as if arriving forward.
  if (HideWelcome) {
    SetActivePage(TS_Welcome, pdNone);
    AC_Next->trigger();
  } else {
    SetActivePage(TS_Welcome, pdForward);
  }
}

void TFM_LightWizard::closeEvent(QCloseEvent* event) {
  // Every close, including the title bar button, asks StopProgram unless cancel already did, and a
  // refusal keeps the window open. The settings are saved on every accepted close.
  if (!closeApproved_ && !StopProgram()) {
    event->ignore();
    return;
  }
  SaveToRegistry();
  event->accept();
}
