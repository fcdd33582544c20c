/*
 * The planner's main window: it builds the toolbar, the task list with its empty-list hint, a
 * clock label and two buttons, then creates a TPlanManager and routes its change, tick and error
 * callbacks into this window. Rows are drawn from the manager's sorted task list, and each row
 * stores only a task number and a signature string. On every tick the window follows the file,
 * then compares the sorted numbers and signatures and queues a refill when they differ. Actions
 * take the selected row's number, look the task up again and pass edits to the manager. Closing
 * minimises the window until ExitClick or a session end; only then is scheduling stopped and
 * [MAIN] saved.
 */
#include "PlannerForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "PellApplication.h"
#include "PellDialogs.h"
#include "PellExceptions.h"
#include "LightTexts.h"
#include "PellMutexes.h"
#include "PlanLogForm.h"
#include "PlanLogXMLForm.h"
#include "PlanSettingsForm.h"
#include "PlanTaskForm.h"
#include "ServerMMFile.h"
#include "SpecialFolders.h"

namespace {

const QString kCaption = QStringLiteral("Plánovač úloh");
// Must equal both the ten header labels and the ten texts RowTexts returns, since the fill loops
// over this many columns for fonts, colours and widths.
constexpr int kColumns = 10;
// What a row shows, to tell whether it must be drawn anew.
constexpr int kSignatureRole = Qt::UserRole + 1;

// A zero value means the time is not set and gives an empty cell instead of a formatted date.
QString stamp(const QString& pattern, TDateTime value) {
  return value == 0 ? QString() : PellDateTime::format(pattern, value);
}

// The task numbers of the manager's list, in ascending order.
QList<int> taskNumbers(TPlanManager& manager) {
  // The list is sorted so it can be compared with listed_, which FillTaskList sorts the same way;
  // row order does not matter to that test, only which numbers are present.
  QList<int> numbers;
  for (int i = 0; i < manager.Tasks().Count(); ++i) numbers << manager.Tasks().GetItem(i)->TaskNum;
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace

TFM_Planner::TFM_Planner(const QStringList& parameters, bool ctrlHeld, TPlanClock* clock,
                         const QString& taskTableName, QWidget* parent)
    : QMainWindow(parent) {
  // buildControls runs before manager_ exists, which is why updateActions checks manager_ for
  // null.
  setObjectName(QStringLiteral("TFM_Planner"));
  buildControls();
  setWindowTitle(kCaption);

  manager_ = std::make_unique<TPlanManager>(clock, taskTableName);
  const QDir home(SpecialFolders::programHome());
  manager_->BaseFolder = home.path();
  manager_->OnChange = [this](TPlanTask*) { taskChanged(); };
  manager_->OnTick = [this] { updateClock(); };
  manager_->OnError = [this](const QString& text) { ShowMessageError(text, this); };
  // Start errors open a box only while the window is on screen, so a minimised or tray-hidden
  // planner does not pop dialogs.
  manager_->OnStartError = [this](const QString& text) {
    if (isVisible() && !isMinimized()) ShowMessageError(text, this);
  };
  manager_->IniFileName = home.filePath(QStringLiteral("Planner.ini"));
  manager_->LogFileName = home.filePath(QStringLiteral("Planner.csv"));
  // The defaults above are replaced by any /INI or /LOG switch, and a later repeat of a switch
  // wins; mid(5) drops the five characters of "/INI=", so "/ini=a.ini" gives "a.ini".
  for (const QString& p : parameters) {
    if (p.startsWith(QLatin1String("/INI"), Qt::CaseInsensitive)) manager_->IniFileName = p.mid(5);
    if (p.startsWith(QLatin1String("/LOG"), Qt::CaseInsensitive)) manager_->LogFileName = p.mid(5);
  }
  textLogFile_ = home.filePath(SpecialFolders::programName() + QStringLiteral(".log"));
  // A failed shared-memory file is reported, but loading and the window go on.
  if (!manager_->MMFile()->Active()) ShowMessageError(manager_->MMFile()->InitError(), this);
  manager_->LoadFromIni();
  if (!manager_->IniReadWarning.isEmpty()) ShowMessageError(manager_->IniReadWarning, this);
  // Autostart is only recorded here and happens in firstActivation, after the window is shown;
  // holding Ctrl at start cancels it.
  startOnActivation_ = manager_->AutoStart && !ctrlHeld;
  FillTaskList();
  // Scheduling starts off, so the toolbar shows Start and the tray's Stop is disabled;
  // setScheduling swaps these.
  AC_Stop->setVisible(false);
  AC_TrayStop->setEnabled(false);
  updateClock();
}

TFM_Planner::~TFM_Planner() {
  // The icon is a child of the window, but it is hidden first so it does not stay in the tray
  // while the window is destroyed.
  if (trayIcon_) trayIcon_->hide();
}

void TFM_Planner::buildControls() {
  buildToolBar();
  buildTaskList();
  connectActions();
  // The default editor is the modal TFM_Task dialog; NewTaskClick and EditClick call only through
  // this member.
  EditTask = [this](TPlanTask& task, bool newTask) { return runEditor(task, newTask); };
  resize(1000, 480);
}

QAction* TFM_Planner::newAction(const QString& text, const char* name) {
  // Parenting to the window ties the action's lifetime to it, and the object name lets it be found
  // by name.
  auto* a = new QAction(text, this);
  a->setObjectName(QLatin1String(name));
  return a;
}

// The toolbar's actions, with Přidat and Protokol dropping down their choices, and the tray's.
void TFM_Planner::buildToolBar() {
  TB_Main = new QToolBar(this);
  TB_Main->setObjectName(QStringLiteral("TB_Main"));
  TB_Main->setMovable(false);
  TB_Main->setToolButtonStyle(Qt::ToolButtonTextOnly);
  addToolBar(TB_Main);
  AC_Start = newAction(QStringLiteral("&Start"), "AC_Start");
  AC_Stop = newAction(QStringLiteral("&Stop"), "AC_Stop");
  AC_Add = newAction(QStringLiteral("&Přidat..."), "AC_Add");
  AC_NewTask = newAction(QStringLiteral("Nová úloha"), "AC_NewTask");
  AC_NewTaskCopy = newAction(QStringLiteral("Nová úloha podle vzoru"), "AC_NewTaskCopy");
  AC_Edit = newAction(QStringLiteral("&Opravit..."), "AC_Edit");
  AC_Delete = newAction(QStringLiteral("S&mazat"), "AC_Delete");
  AC_RunTask = newAction(QStringLiteral("Sp&ustit úlohu"), "AC_RunTask");
  AC_StopTask = newAction(QStringLiteral("Ukončit úlohu"), "AC_StopTask");
  AC_Log = newAction(QStringLiteral("Protoko&l"), "AC_Log");
  AC_LogCSV = newAction(QStringLiteral("CSV"), "AC_LogCSV");
  AC_LogXML = newAction(QStringLiteral("XML"), "AC_LogXML");
  AC_Settings = newAction(QStringLiteral("&Nastavit..."), "AC_Settings");
  AC_TrayShow = newAction(QStringLiteral("&Zobrazit"), "AC_TrayShow");
  AC_TrayStart = newAction(QStringLiteral("&Start"), "AC_TrayStart");
  AC_TrayStop = newAction(QStringLiteral("&Stop"), "AC_TrayStop");
  AC_TrayClose = newAction(QStringLiteral("U&končit"), "AC_TrayClose");
  auto* addMenu = new QMenu(this);
  addMenu->addActions({AC_NewTask, AC_NewTaskCopy});
  AC_Add->setMenu(addMenu);
  auto* logMenu = new QMenu(this);
  logMenu->addActions({AC_LogCSV, AC_LogXML});
  AC_Log->setMenu(logMenu);
  TB_Main->addActions({AC_Start, AC_Stop, AC_Add, AC_Edit, AC_Delete, AC_RunTask, AC_StopTask, AC_Log, AC_Settings});
  for (QAction* a : {AC_Add, AC_Log}) {
    if (auto* button = qobject_cast<QToolButton*>(TB_Main->widgetForAction(a)))
      button->setPopupMode(QToolButton::MenuButtonPopup);
  }
}

// The task list, the clock and the window's buttons below it.
void TFM_Planner::buildTaskList() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  LV_Tasks = new QTreeWidget(central);
  LV_Tasks->setObjectName(QStringLiteral("LV_Tasks"));
  LV_Tasks->setRootIsDecorated(false);
  LV_Tasks->setUniformRowHeights(true);
  LV_Tasks->setSelectionBehavior(QAbstractItemView::SelectRows);
  LV_Tasks->setSelectionMode(QAbstractItemView::SingleSelection);
  LV_Tasks->setColumnCount(kColumns);
  LV_Tasks->setHeaderLabels({QStringLiteral("Název úlohy"), QStringLiteral("Plán"), QStringLiteral("Čas příštího spuštění"),
                             QStringLiteral("Stav"), QStringLiteral("Čas startu"),
                             QStringLiteral("Čas posledního spuštění"), QStringLiteral("Výsledek"),
                             QStringLiteral("Aplikace"), QStringLiteral("První spuštění"), QStringLiteral("Číslo úlohy")});
  layout->addWidget(LV_Tasks, 1);
  // The hint is a child of the list's viewport and is centred by a layout set on that viewport, so
  // it overlays the empty rows.
  LB_EmptyHint = new QLabel(LV_Tasks->viewport());
  LB_EmptyHint->setObjectName(QStringLiteral("LB_EmptyHint"));
  LB_EmptyHint->setAlignment(Qt::AlignCenter);
  LB_EmptyHint->setWordWrap(true);
  LB_EmptyHint->setEnabled(false);  // the grey of a hint
  (new QVBoxLayout(LV_Tasks->viewport()))->addWidget(LB_EmptyHint);
  auto* bottom = new QHBoxLayout();
  LB_Clock = new QLabel(central);
  LB_Clock->setObjectName(QStringLiteral("LB_Clock"));
  BT_Minimize = new QPushButton(QStringLiteral("&Minimalizovat"), central);
  BT_Minimize->setObjectName(QStringLiteral("BT_Minimize"));
  BT_Close = new QPushButton(QStringLiteral("U&končit"), central);
  BT_Close->setObjectName(QStringLiteral("BT_Close"));
  bottom->addWidget(LB_Clock);
  bottom->addStretch(1);
  bottom->addWidget(BT_Minimize);
  bottom->addWidget(BT_Close);
  layout->addLayout(bottom);
  setCentralWidget(central);
}

void TFM_Planner::connectActions() {
  connect(AC_Start, &QAction::triggered, this, &TFM_Planner::StartClick);
  connect(AC_Stop, &QAction::triggered, this, &TFM_Planner::StopClick);
  connect(AC_TrayStart, &QAction::triggered, this, &TFM_Planner::StartClick);
  connect(AC_TrayStop, &QAction::triggered, this, &TFM_Planner::StopClick);
  // A plain click on Přidat does the same as its first menu item, a blank new task.
  connect(AC_Add, &QAction::triggered, this, [this] { NewTaskClick(false); });
  connect(AC_NewTask, &QAction::triggered, this, [this] { NewTaskClick(false); });
  connect(AC_NewTaskCopy, &QAction::triggered, this, [this] { NewTaskClick(true); });
  connect(AC_Edit, &QAction::triggered, this, &TFM_Planner::EditClick);
  connect(AC_Delete, &QAction::triggered, this, &TFM_Planner::DeleteClick);
  connect(AC_RunTask, &QAction::triggered, this, &TFM_Planner::RunTaskClick);
  connect(AC_StopTask, &QAction::triggered, this, &TFM_Planner::StopTaskClick);
  connect(AC_Log, &QAction::triggered, this, &TFM_Planner::LogCSVClick);
  connect(AC_LogCSV, &QAction::triggered, this, &TFM_Planner::LogCSVClick);
  connect(AC_LogXML, &QAction::triggered, this, &TFM_Planner::LogXMLClick);
  connect(AC_Settings, &QAction::triggered, this, &TFM_Planner::SettingsClick);
  connect(AC_TrayShow, &QAction::triggered, this, &TFM_Planner::ShowClick);
  connect(AC_TrayClose, &QAction::triggered, this, &TFM_Planner::ExitClick);
  connect(BT_Minimize, &QPushButton::clicked, this, &TFM_Planner::MinimizeClick);
  connect(BT_Close, &QPushButton::clicked, this, &TFM_Planner::ExitClick);
  // A double-click opens the selected row in the editor; the clicked item itself is not used,
  // because EditClick reads the current row.
  connect(LV_Tasks, &QTreeWidget::itemDoubleClicked, this, [this] { EditClick(); });
  connect(LV_Tasks, &QTreeWidget::itemSelectionChanged, this, &TFM_Planner::updateActions);
  // itemChanged also fires for the fill's own setCheckState and setData calls, which itemChanged
  // skips through filling_.
  connect(LV_Tasks, &QTreeWidget::itemChanged, this, &TFM_Planner::itemChanged);
  // A log-off or shutdown ends the program instead of minimising it.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { closeMinimizes_ = false; });
}

// --- The task list -----------------------------------------------------------------------

QString TFM_Planner::StateText(int state) {
  // Any value other than these four cases gets the default, inactive text.
  switch (state) {
    case psWaiting: return QStringLiteral("čeká");
    case psActivated: return QStringLiteral("aktivováno");
    case psRunning: return QStringLiteral("probíhá");
    case psClosing: return QStringLiteral("ukončuje se");
    default: return QStringLiteral("neaktivní");
  }
}

// runStart is first set to the task's own start, and is replaced only when another planner's run
// is found.
TPlanTaskState TFM_Planner::ShownState(const TPlanTask& task, TDateTime* runStart) {
  if (runStart) *runStart = task.RunStart;
  // A task this planner is running, or one without a manager, shows its own state, so the other
  // planner's record is never looked up for it.
  if (task.IsRunning() || !task.Manager()) return task.State;
  // A run that the other planner (the service) follows is shown as its record stands.
  const TServerMemoryTask* other = task.Manager()->OtherRun(&task);
  if (!other) return task.State;
  if (runStart) *runStart = other->StartTime;
  // A new record shows as activated and a running one as running; every other status shows as
  // closing.
  switch (other->Status) {
    case tsNew: return psActivated;
    case tsRunning: return psRunning;
    default: return psClosing;
  }
}

bool TFM_Planner::ShownRunning(const TPlanTask& task) {
  const TPlanTaskState state = ShownState(task, nullptr);
  // Counts as running any state whose value lies from psActivated to psClosing, including
  // psRunning; this is the same test RowTexts uses.
  return state >= psActivated && state <= psClosing;
}

QStringList TFM_Planner::RowTexts(TPlanTask& task, TDateTime now) {
  TDateTime runStart = 0;
  const TPlanTaskState state = ShownState(task, &runStart);
  const bool running = state >= psActivated && state <= psClosing;
  // Disabled or running tasks show no next run time.
  const TDateTime next = task.Enabled && !running ? task.NextRunTime(now) : 0;
  // The first-run cell is blank only when both the date and time parts are zero; otherwise it
  // shows their sum.
  const TDateTime first = task.FirstDate == 0 && task.FirstTime == 0 ? 0 : task.FirstDate + task.FirstTime;
  QString application = task.ExeFileName;
  if (!task.ExeParameters.isEmpty()) application += QLatin1Char(' ') + task.ExeParameters;
  // Tasks that run after another task get a leading "  - " before their name.
  return {(task.Periodicity == ppAfterTask ? QStringLiteral("  - ") : QString()) + task.Description,
          task.GetScheduleText(),
          stamp(QStringLiteral("d.M.yyyy H:mm"), next),
          StateText(state),
          stamp(QStringLiteral("d.M.yyyy H:mm:ss"), runStart),
          stamp(QStringLiteral("d.M.yyyy H:mm"), task.LastRunTime),
          task.LastResult < 0 ? QString() : GetTaskResultStr(task.LastResult),
          application,
          stamp(QStringLiteral("d.M.yyyy H:mm"), first),
          QString::number(task.TaskNum)};
}

// Fills the row's texts, weight and colour, and returns one string built from all of them, so any
// visible change alters it. For example, task 7, enabled, idle, following another task's success,
// gives "7|1|0|#008000|" followed by its texts joined with NUL characters.
QString TFM_Planner::rowSignature(TPlanTask& task, TDateTime now, QStringList* texts, QColor* color, bool* bold) const {
  *texts = RowTexts(task, now);
  *bold = ShownRunning(task);
  *color = QColor();
  // Disabled tasks are greyed from the palette. Follow-up tasks are green for a success condition
  // and red for a failure condition. Any other case keeps an invalid colour, meaning the default
  // one.
  if (!task.Enabled)
    *color = palette().color(QPalette::Disabled, QPalette::Text);
  else if (task.Periodicity == ppAfterTask && task.ConditionType == pcSuccess)
    *color = QColor(0, 128, 0);
  else if (task.Periodicity == ppAfterTask && task.ConditionType == pcFailure)
    *color = QColor(192, 0, 0);
  // The last arg call fills %4 and %5 together, in that order.
  return QStringLiteral("%1|%2|%3|%4|%5")
      .arg(task.TaskNum)
      .arg(task.Enabled)
      .arg(*bold)
      .arg(color->isValid() ? color->name() : QString(), texts->join(QChar(0)));
}

// Sorts the manager's list first so its positions match the ones FillTaskList produced, then stops
// at the first row whose stored signature differs from a freshly computed one.
bool TFM_Planner::rowsCurrent() {
  const TDateTime now = manager_->Clock().Now();
  TPlanTaskList& tasks = manager_->Tasks();
  tasks.Sort(now);
  // A different row count alone means the list is out of date.
  if (LV_Tasks->topLevelItemCount() != tasks.Count()) return false;
  QStringList texts;
  QColor color;
  bool bold = false;
  for (int i = 0; i < tasks.Count(); ++i) {
    if (LV_Tasks->topLevelItem(i)->data(0, kSignatureRole).toString() !=
        rowSignature(*tasks.GetItem(i), now, &texts, &color, &bold))
      return false;
  }
  return true;
}

// filling_ stays set for the whole rebuild so that itemChanged and updateClock ignore the signals
// and ticks it causes.
void TFM_Planner::FillTaskList(int select) {
  filling_ = true;
  const TDateTime now = manager_->Clock().Now();
  TPlanTaskList& tasks = manager_->Tasks();
  tasks.Sort(now);
  LV_Tasks->clear();
  listed_.clear();
  QTreeWidgetItem* selected = nullptr;
  for (int i = 0; i < tasks.Count(); ++i) {
    TPlanTask* task = tasks.GetItem(i);
    QStringList texts;
    QColor color;
    bool bold = false;
    const QString signature = rowSignature(*task, now, &texts, &color, &bold);
    auto* item = new QTreeWidgetItem(LV_Tasks, texts);
    // The row keeps the task's number, not a pointer, because a re-read may replace the task
    // objects.
    item->setData(0, Qt::UserRole, task->TaskNum);
    item->setData(0, kSignatureRole, signature);
    // Column 0's checkbox mirrors Enabled; toggling it goes through itemChanged.
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, task->Enabled ? Qt::Checked : Qt::Unchecked);
    QFont font = LV_Tasks->font();
    font.setBold(bold);
    for (int c = 0; c < kColumns; ++c) {
      item->setFont(c, font);
      if (color.isValid()) item->setForeground(c, color);
    }
    listed_ << task->TaskNum;
    // The first row is taken until a row whose number equals select replaces it. So select 0, or a
    // number not in the list, leaves the first row selected.
    if (task->TaskNum == select || !selected) selected = item;
  }
  // Column widths are fitted to the contents again on every fill.
  for (int c = 0; c < kColumns; ++c) LV_Tasks->resizeColumnToContents(c);
  if (selected) {
    LV_Tasks->setCurrentItem(selected);
    LV_Tasks->setFocus();
  }
  // Sorted to match taskNumbers for the comparison in updateClock.
  std::sort(listed_.begin(), listed_.end());
  filling_ = false;
  updateActions();
}

TPlanTask* TFM_Planner::SelectedTask() const {
  const QTreeWidgetItem* item = LV_Tasks->currentItem();
  // Looks the number up on each call, so a replaced task is still found and a removed one gives
  // null.
  return item ? manager_->Tasks().FindTask(item->data(0, Qt::UserRole).toInt()) : nullptr;
}

void TFM_Planner::SelectTask(int taskNum) {
  // Every matching row is made current in turn, so the last match wins; if nothing matches, the
  // selection is left as it was.
  for (int i = 0; i < LV_Tasks->topLevelItemCount(); ++i) {
    if (LV_Tasks->topLevelItem(i)->data(0, Qt::UserRole).toInt() == taskNum)
      LV_Tasks->setCurrentItem(LV_Tasks->topLevelItem(i));
  }
}

void TFM_Planner::updateActions() {
  const TPlanTask* task = SelectedTask();
  // A refused settings file is neither edited nor written; the tasks already
  // running may still be watched and stopped.
  const bool usable = manager_ && manager_->SettingsUsable();
  // Editing, copying, deleting and running need usable settings, a selection, and no run shown,
  // including a run by the other planner.
  const bool idle = usable && task && !ShownRunning(*task);
  for (QAction* a : {AC_Edit, AC_NewTaskCopy, AC_Delete, AC_RunTask}) a->setEnabled(idle);
  for (QAction* a : {AC_Add, AC_NewTask, AC_Settings}) a->setEnabled(usable);
  // The XML log needs only a selected task; stopping needs a run by this planner, because
  // IsRunning ignores the other planner's runs.
  AC_LogXML->setEnabled(task != nullptr);
  AC_StopTask->setEnabled(task && task->IsRunning());
  LB_EmptyHint->setText(usable ? QStringLiteral("Žádné úlohy. Novou úlohu přidáte tlačítkem „Přidat...“.")
                               : QStringLiteral("Nastavení plánovače %1 nebylo načteno: úlohy nelze zobrazit ani měnit.")
                                     .arg(QDir::toNativeSeparators(manager_ ? manager_->IniFileName : QString())));
  // The hint shows only when there are no rows, with text depending on whether the settings file
  // was usable.
  LB_EmptyHint->setVisible(LV_Tasks->topLevelItemCount() == 0);
}

bool TFM_Planner::saveMain(TSaveFailure onFailure) {
  // Nothing is written or asked while the settings file is refused.
  if (!manager_->SettingsUsable()) return false;
  // The loop repeats SaveToIni for as long as the user picks retry; cancel returns false and
  // success returns true.
  for (;;) {
    QString failure;
    if (manager_->SaveToIni(&failure)) return true;
    switch (onFailure) {
      case TSaveFailure::Tell: ShowMessageError(failure, this); return false;
      case TSaveFailure::AskToRetry:
        if (ShowMessageConfirm(failure + LightTexts::rQuerySettingsRetry, MB_RETRYCANCEL, false, this) != IDRETRY)
          return false;
        break;
      case TSaveFailure::AskToRetryKeep:
        if (ShowMessageConfirm(failure + QStringLiteral("\n\nZkusit znovu? Storno ponechá změny jen do ukončení programu."),
                               MB_RETRYCANCEL, false, this) != IDRETRY)
          return false;
        break;
    }
  }
}

// Changes that arrive before the queued refill runs are absorbed into it.
void TFM_Planner::taskChanged() {
  // Later, on the event loop: the manager calls this while it walks its task list,
  // which the fill sorts; several changes of one tick make one fill.
  if (refillPending_) return;
  refillPending_ = true;
  QTimer::singleShot(0, this, [this] {
    refillPending_ = false;
    const TPlanTask* task = SelectedTask();
    // The refill keeps the current row by its number, or falls back to the first row.
    FillTaskList(task ? task->TaskNum : 0);
  });
}

void TFM_Planner::updateClock() {
  // The clock text is updated on every tick, even during a fill; the rest is skipped while
  // filling_ is set.
  LB_Clock->setText(PellDateTime::format(QStringLiteral("HH:mm"), manager_->Clock().Now()));
  if (filling_) return;
  // The runs and tasks the other planner recorded in Planner.ini, its runs in the
  // task table, and next runs that time moved on.
  manager_->FollowFile();
  // The file may have been refused or mended since.
  updateActions();
  // A refill is queued when the set of task numbers changed or any row's signature is stale.
  if (taskNumbers(*manager_) != listed_ || !rowsCurrent()) taskChanged();
}

// Only column 0 carries the checkbox, so changes in other columns are ignored.
void TFM_Planner::itemChanged(QTreeWidgetItem* item, int column) {
  if (filling_ || column != 0) return;
  const int number = item->data(0, Qt::UserRole).toInt();
  TPlanTask* task = manager_->Tasks().FindTask(number);
  if (!task) return;
  const bool enabled = item->checkState(0) == Qt::Checked;
  // An unchanged state, such as one the fill just set, saves nothing.
  if (task->Enabled == enabled) return;
  task->Enabled = enabled;
  // The flipped flag is written at once through the manager; the refill is deferred so the list is
  // not rebuilt inside its own signal.
  manager_->SaveEditedTask(task, false);
  // Not while the list sends this signal.
  QTimer::singleShot(0, this, [this, number] { FillTaskList(number); });
}

// --- Actions -----------------------------------------------------------------------------

void TFM_Planner::writeTextLog(const QString& text) { AppendPlanTextLog(textLogFile_, text); }

void TFM_Planner::StartClick() { setScheduling(true); }

void TFM_Planner::StopClick() { setScheduling(false); }

// Each switch is also appended to the text log.
void TFM_Planner::setScheduling(bool on) {
  if (on)
    manager_->Start();
  else
    manager_->Stop();
  writeTextLog(on ? QStringLiteral("Plánovač aktivován") : QStringLiteral("Plánovač deaktivován"));
  // One toolbar button shows whichever applies.
  AC_Start->setVisible(!on);
  AC_Stop->setVisible(on);
  AC_TrayStart->setEnabled(!on);
  AC_TrayStop->setEnabled(on);
}

// The same history file is given to the task editor and the settings dialog.
QString TFM_Planner::historyFile() const {
  return QDir(SpecialFolders::programHome()).filePath(QStringLiteral("ServHistory.ini"));
}

bool TFM_Planner::runEditor(TPlanTask& task, bool newTask) {
  TFM_Task editor(*manager_, task, newTask, historyFile(), this);
  // Modal; only acceptance counts as confirmed.
  return editor.exec() == QDialog::Accepted;
}

void TFM_Planner::NewTaskClick(bool fromSelected) {
  // A scratch task that belongs to the manager's list without being added to it; nothing is stored
  // unless the editor is accepted and AddEditedTask takes it.
  TPlanTask task(manager_.get(), &manager_->Tasks());
  if (fromSelected) {
    const TPlanTask* pattern = SelectedTask();
    // Copying a pattern with no row selected does nothing.
    if (!pattern) return;
    task.AssignSettings(*pattern);  // the settings only: the copy has run nothing yet
  }
  if (!EditTask(task, true)) return;
  const TPlanTask* added = manager_->AddEditedTask(task);  // nullptr: not written, said so
  // A null result selects the first row.
  FillTaskList(added ? added->TaskNum : 0);
}

void TFM_Planner::EditClick() {
  const TPlanTask* selected = SelectedTask();
  // The number is kept because the pointer may be stale after the editor's event loop; the editor
  // works on a copy, so cancelling leaves the task untouched.
  if (!selected || ShownRunning(*selected)) return;
  const int number = selected->TaskNum;
  TPlanTask copy(manager_.get(), &manager_->Tasks());
  copy.Assign(*selected);
  if (!EditTask(copy, false)) return;
  // The manager may have replaced or dropped the task while the editor was open.
  manager_->ApplyEdit(number, copy);
  FillTaskList(number);
}

// The question mentions follow-up tasks when the task has children, which DeleteTaskTree removes
// along with it.
void TFM_Planner::DeleteClick() {
  TPlanTask* task = SelectedTask();
  if (!task || ShownRunning(*task)) return;
  const QString question = task->HasChildren()
                               ? QStringLiteral("Smazat úlohu \"%1\" včetně navazujících úloh?").arg(task->Description)
                               : QStringLiteral("Smazat úlohu \"%1\" ?").arg(task->Description);
  const int number = task->TaskNum;
  if (ShowMessageConfirm(question, MB_OKCANCEL, true, this) != IDOK) return;
  // The question's own event loop lets the manager re-read its tasks.
  task = manager_->Tasks().FindTask(number);
  // The task vanished during the question, so only the list is redrawn.
  if (!task) return FillTaskList();
  manager_->DeleteTaskTree(task);
  FillTaskList();
}

void TFM_Planner::RunTaskClick() {
  TPlanTask* task = SelectedTask();
  // Does nothing while this planner is already running the task.
  if (task && !task->IsRunning()) manager_->RunTask(task);  // refused, with a box, while another planner runs it
}

void TFM_Planner::StopTaskClick() {
  TPlanTask* task = SelectedTask();
  if (task && task->IsRunning()) manager_->StopTask(task);
}

// After the dialog is accepted, a failed save may be retried or cancelled; cancelling keeps the
// changes in memory only. TestLog then runs.
void TFM_Planner::SettingsClick() {
  TFM_PlanSettings dialog(*manager_, historyFile(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  saveMain(TSaveFailure::AskToRetryKeep);
  manager_->TestLog();
}

void TFM_Planner::LogCSVClick() {
  TFM_PlanLog view(manager_->LogFileName, this);
  view.exec();
}

// The XML is written next to the CSV with the same base name, so "D:/logs/Planner.csv" gives
// "D:/logs/Planner.xml", filtered to the selected task's number.
void TFM_Planner::LogXMLClick() {
  const TPlanTask* task = SelectedTask();
  if (!task) return;
  const QFileInfo csv(manager_->LogFileName);
  const QString xml = csv.dir().filePath(csv.completeBaseName() + QStringLiteral(".xml"));
  QString error;
  try {
    ConvertPlanCsvToXml(manager_->LogFileName, xml, task->TaskNum);
  } catch (const EPellException& e) {
    // A failed conversion still opens the view, which is given the error text.
    error = e.Message;
  }
  TFM_PlanLogXML view(xml, error, this);
  view.exec();
}

// --- Window life -------------------------------------------------------------------------

void TFM_Planner::MinimizeClick() {
  // A failed save is reported once and the window is minimised anyway.
  saveMain();
  if (manager_->MinimizeTray && ExistsTray())
    minimizeToTray();
  else
    showMinimized();
}

// The icon and its menu are created on first use and reused after that; the bold font marks
// Zobrazit as the default, which a double-click on the icon runs.
void TFM_Planner::minimizeToTray() {
  if (!trayIcon_) {
    trayIcon_ = new QSystemTrayIcon(windowIcon(), this);
    trayIcon_->setToolTip(windowTitle());
    trayMenu_ = new QMenu(this);
    QFont bold = trayMenu_->font();
    bold.setBold(true);
    AC_TrayShow->setFont(bold);  // the default item
    trayMenu_->addActions({AC_TrayShow, AC_TrayStart, AC_TrayStop});
    trayMenu_->addSeparator();
    trayMenu_->addAction(AC_TrayClose);
    trayIcon_->setContextMenu(trayMenu_);
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::DoubleClick) ShowClick();
    });
  }
  trayIcon_->show();
  hide();
}

void TFM_Planner::ShowClick() {
  // Hides the tray icon before bringing the window forward.
  if (trayIcon_) trayIcon_->hide();
  ForceForegroundWindow(this);
}

// Clearing the flag makes the following close really end the program instead of minimising.
void TFM_Planner::ExitClick() {
  closeMinimizes_ = false;
  close();
}

void TFM_Planner::closeEvent(QCloseEvent* event) {
  // While closing only minimises, the close is refused and saving is left to MinimizeClick.
  if (closeMinimizes_) {
    event->ignore();
    MinimizeClick();
    return;
  }
  // Scheduling stops before [MAIN] is saved. The close is accepted even when the user cancels a
  // failed save.
  manager_->Stop();
  saveMain(TSaveFailure::AskToRetry);
  if (trayIcon_) trayIcon_->hide();
  event->accept();
}

void TFM_Planner::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only the first show leads to firstActivation; it is queued so that it runs after the window is
  // fully shown.
  if (!firstActivation_) return;
  firstActivation_ = false;
  QTimer::singleShot(0, this, &TFM_Planner::firstActivation);
}

void TFM_Planner::firstActivation() {
  // A MinimizeOnStart of 1 minimises to the taskbar and 2 to the tray, both only when a tray
  // exists; an autostart follows either way.
  if (manager_->MinimizeOnStart == 1 && ExistsTray()) showMinimized();
  if (manager_->MinimizeOnStart == 2 && ExistsTray()) minimizeToTray();
  if (startOnActivation_) StartClick();
}

void TFM_Planner::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The title bar's minimise button acts as "&Minimalizovat".
  if (event->type() == QEvent::WindowStateChange && isMinimized() && isVisible()) {
    saveMain();
    if (manager_->MinimizeTray && ExistsTray()) QTimer::singleShot(0, this, &TFM_Planner::minimizeToTray);
  }
}
