/*
 * Edits one task object in place through three tab pages built here, copying values between that
 * object and the controls in both directions. LoadPages and its helpers fill the controls from the
 * task under signal blockers and the loading_ flag, so filling never fires an action. A user
 * change calls an action that saves the affected page into the task, lets the task recompute
 * (type, default schedule, first run or mail defaults) and reloads the page. The constructor must
 * build the pages, fill the lists, load them, and only then connect the signals. accept saves,
 * validates and stores the recipient histories before closing.
 */
#include "PlanTaskForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <vector>

#include "CommandLine.h"
#include "IniFile.h"
#include "LightControls.h"
#include "PellControlUtilsQt.h"
#include "PellDialogs.h"
#include "PellSysUtils.h"
#include "PellVelUtils.h"
#include "PlanFormParts.h"
#include "PlanProcess.h"
#include "ServerMMFile.h"

using namespace PlanFormParts;

namespace {

const QString kCaption = QStringLiteral("Plánovač úloh");

// A named spin box limited to [min, max]; values outside the range are clamped by QSpinBox.
QSpinBox* spin(const char* name, int min, int max, QWidget* parent) {
  auto* s = Named(new QSpinBox(parent), name);
  s->setRange(min, max);
  return s;
}

QTimeEdit* timeEdit(const char* name, QWidget* parent) {
  auto* t = Named(new QTimeEdit(parent), name);
  t->setDisplayFormat(QStringLiteral("HH:mm"));
  return t;
}

// Only the fraction of the day counts, turned into milliseconds: 0.75 gives 64,800,000 ms, which
// is 18:00. The modulo wraps a fraction that rounds up to a whole day (0.99999999999 gives
// 86,400,000) back to 00:00.
QTime timeOf(TDateTime value) {
  const double frac = value - std::floor(value);
  return QTime::fromMSecsSinceStartOfDay(int(std::llround(frac * 86400000.0) % 86400000));
}

// Seconds are dropped because the time editors show only HH:mm.
TDateTime fromTime(const QTime& time) { return PellDateTime::encodeTime(time.hour(), time.minute(), 0); }

// The sub-page of a periodicity: 0 none, 1 continuous, 2 weekly, 3 monthly, 4 yearly, 5 after a task.
int subPageOf(int periodicity) {
  // These indices must match the order in which buildPlanPage adds the sub-pages to PC_Period.
  // Once, daily and unknown values all share the empty page 0.
  switch (periodicity) {
    case ppPermanent: return 1;
    case ppWeekly: return 2;
    case ppMonthly: return 3;
    case ppYearly: return 4;
    case ppAfterTask: return 5;
    default: return 0;
  }
}

void fillChoices(TPlComboBox* combo, const TPellChoiceList& items) {
  // Each item's text is shown and its value is stored as the combo's object value.
  for (const TPellChoiceItem& item : items) combo->AddItemValue(item.Text, item.Value);
}

}  // namespace

TFM_Task::TFM_Task(TPlanManager& manager, TPlanTask& task, bool newTask, const QString& historyFile, QWidget* parent)
    : QDialog(parent), manager_(manager), task_(task), newTask_(newTask), historyFile_(historyFile) {
  setObjectName(QStringLiteral("TFM_Task"));
  // The title names the task being edited, or says the task is new.
  setWindowTitle(kCaption + QStringLiteral(" - ") +
                 (newTask ? QStringLiteral("nová úloha") : QStringLiteral("oprava úlohy %1").arg(task.Description)));
  auto* layout = new QVBoxLayout(this);
  PC_Task = Named(new QTabWidget(this), "PC_Task");
  layout->addWidget(PC_Task);
  buildTaskPage();
  buildPlanPage();
  buildEmailPage();
  BB_Buttons = PellControlUtils::Dialog_OkCancel(this, this, QStringLiteral("O&K"), QStringLiteral("&Storno"));
  layout->addWidget(BB_Buttons);

  // Open: the history, the lists, the default schedule of a new task, every page.
  fillLists();
  if (newTask_) {
    // A new task starts as the first type of the list.
    if (task_.Type.isEmpty() && !types_.isEmpty()) types_[0].ApplyTo(task_);
    // The default schedule is set after the type is applied and is based on the manager's clock,
    // not the system clock.
    task_.SetDefaultSchedule(manager_.Clock().Now());
  }
  LoadPages();
  PC_Task->setCurrentWidget(TS_Task);
  // Connected only after the first LoadPages, so filling the controls calls no action.
  connectControls();
}

// The recipients' history and the choices of every list.
void TFM_Task::fillLists() {
  // An empty history file name means no history is read. Both recipient combos load the same key,
  // so they offer one shared list.
  if (!historyFile_.isEmpty()) {
    const TIniFile history(historyFile_);
    CB_EmailLog->LoadHistory(history, QStringLiteral("Email"));
    CB_EmailSMS->LoadHistory(history, QStringLiteral("Email"));
  }
  QString refused;
  types_ = GetPlanTaskTypes(manager_.PluginIni, task_, &refused);
  // A registry that others may change offers no tool: the editor says why.
  if (!refused.isEmpty()) ShowMessageError(refused, this);
  // The stored value is an index into types_, not a type name; LoadPages and TypeChanged both rely
  // on this.
  for (int i = 0; i < types_.size(); ++i) CB_Type->AddItemValue(types_[i].Description, i);
  // Only a new task may change its type.
  CB_Type->setEnabled(newTask_);
  for (int p : {ppOnce, ppPermanent, ppDaily, ppWeekly, ppMonthly, ppYearly, ppAfterTask})
    CB_Periodicity->AddItemValue(PlanSchedule::PeriodicityName(p), p);
  for (int i = 0; i < manager_.Tasks().Count(); ++i) {
    const TPlanTask* other = manager_.Tasks().GetItem(i);
    // The task itself is left out, so it cannot be chosen to run after itself. The value stored is
    // the other task's TaskNum.
    if (other->TaskNum != task_.TaskNum) CB_ParentTask->AddItemValue(other->Description, other->TaskNum);
  }
  CB_Condition->AddItemValue(QStringLiteral("při úspěchu"), pcSuccess);
  CB_Condition->AddItemValue(QStringLiteral("při neúspěchu"), pcFailure);
  CB_Condition->AddItemValue(QStringLiteral("vždy"), pcAlways);
  // One mode list serves both groups. The type lists differ only in the flag passed to
  // FillEmailTypeLog.
  TPellChoiceList modes, types, smsTypes;
  FillEmailMode(modes);
  FillEmailTypeLog(types, false);
  FillEmailTypeLog(smsTypes, true);
  fillChoices(CB_EmailModeLog, modes);
  fillChoices(CB_EmailModeSMS, modes);
  fillChoices(CB_EmailTypeLog, types);
  fillChoices(CB_EmailTypeSMS, smsTypes);
}

void TFM_Task::connectControls() {
  connect(CB_Type, &QComboBox::currentIndexChanged, this, &TFM_Task::TypeChanged);
  connect(CB_Periodicity, &QComboBox::currentIndexChanged, this, &TFM_Task::PeriodicityChanged);
  // A change of parent task or condition goes through PeriodicityChanged too, so it also resets
  // the default schedule.
  connect(CB_ParentTask, &QComboBox::currentIndexChanged, this, &TFM_Task::PeriodicityChanged);
  connect(CB_Condition, &QComboBox::currentIndexChanged, this, &TFM_Task::PeriodicityChanged);
  for (QCheckBox* day : CX_Days) connect(day, &QCheckBox::toggled, this, &TFM_Task::ScheduleDetailChanged);
  for (QSpinBox* s : {SE_PeriodMonth, SE_YearDay, SE_PeriodPermanent})
    connect(s, &QSpinBox::valueChanged, this, &TFM_Task::ScheduleDetailChanged);
  connect(CB_YearMonth, &QComboBox::currentIndexChanged, this, &TFM_Task::ScheduleDetailChanged);
  for (QTimeEdit* t : {TE_PauseFrom, TE_PauseTo}) connect(t, &QTimeEdit::timeChanged, this, &TFM_Task::ScheduleDetailChanged);
  connect(CB_EmailModeLog, &QComboBox::currentIndexChanged, this, [this] { MailModeChanged(false); });
  connect(CB_EmailModeSMS, &QComboBox::currentIndexChanged, this, [this] { MailModeChanged(true); });
  connect(SB_Browse, &QToolButton::clicked, this, &TFM_Task::BrowseProgram);
  connect(SB_Plan, &QToolButton::clicked, this, &TFM_Task::RunPlan);
  // The name goes straight into the task unless loading, so updateControls can judge the plan
  // button from the current text.
  connect(ED_ExeFileName, &QLineEdit::textChanged, this, [this] {
    if (!loading_) task_.ExeFileName = ED_ExeFileName->text();
    updateControls();
  });
}

TFM_Task::~TFM_Task() = default;

void TFM_Task::buildTaskPage() {
  TS_Task = Named(new QWidget(PC_Task), "TS_Task");
  auto* form = new QFormLayout(TS_Task);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  CB_Type = Named(new TPlComboBox(TS_Task), "CB_Type");
  ED_Description = Named(new TPlEdit(TS_Task), "ED_Description");
  ED_ExeFileName = Named(new TPlEdit(TS_Task), "ED_ExeFileName");
  ED_ExeParameters = Named(new TPlEdit(TS_Task), "ED_ExeParameters");
  SB_Browse = PellControlUtils::BrowseButton(TS_Task, "SB_Browse", kChooseFileHint);
  SB_Plan = Named(new QToolButton(TS_Task), "SB_Plan");
  SB_Plan->setText(QStringLiteral("Plán..."));
  SB_Plan->setToolTip(QStringLiteral("Nastavit parametry v plánovacím dialogu aplikace"));
  form->addRow(QStringLiteral("Úloha:"), CB_Type);
  form->addRow(QStringLiteral("Popis:"), ED_Description);
  form->addRow(QStringLiteral("Spustit soubor:"), row(TS_Task, {ED_ExeFileName, SB_Browse}, true));
  form->addRow(QStringLiteral("Parametry:"), row(TS_Task, {ED_ExeParameters, SB_Plan}, true));
  PC_Task->addTab(TS_Task, QStringLiteral("Úlo&ha"));
}

void TFM_Task::buildPlanPage() {
  TS_Plan = Named(new QWidget(PC_Task), "TS_Plan");
  auto* page = new QVBoxLayout(TS_Plan);
  auto* top = new QFormLayout();
  CB_Periodicity = Named(new TPlComboBox(TS_Plan), "CB_Periodicity");
  SE_TimeOut = spin("SE_TimeOut", 0, 99999, TS_Plan);
  top->addRow(QStringLiteral("Spustit:"), CB_Periodicity);
  top->addRow(QStringLiteral("Přerušit úlohu:"), row(TS_Plan, {SE_TimeOut, text(QStringLiteral("min"))}));
  page->addLayout(top);

  PC_Period = Named(new QStackedWidget(TS_Plan), "PC_Period");
  TS_PeriodNone = Named(new QWidget(PC_Period), "TS_PeriodNone");
  buildPermanentPage();
  buildWeekPage();
  buildMonthPage();
  buildYearPage();
  buildAfterTaskPage();
  // The order of this list fixes the sub-page indices returned by subPageOf.
  for (QWidget* w : {TS_PeriodNone, TS_PeriodPermanent, TS_PeriodWeek, TS_PeriodMonth, TS_PeriodYear, TS_PeriodAfter})
    PC_Period->addWidget(w);
  page->addWidget(PC_Period);
  // alignPlanLabels must run after every form under TS_Plan exists, including the first-run panel,
  // because it measures all of them.
  buildFirstRun();
  alignPlanLabels();
  page->addWidget(PN_First);
  page->addStretch(1);
  PC_Task->addTab(TS_Plan, QStringLiteral("&Plán"));
}

// Again and again after a pause, not within the quiet hours.
void TFM_Task::buildPermanentPage() {
  TS_PeriodPermanent = Named(new QWidget(PC_Period), "TS_PeriodPermanent");
  auto* form = new QFormLayout(TS_PeriodPermanent);
  // The pause between runs is in minutes, from 0 up to 999999.
  SE_PeriodPermanent = spin("SE_PeriodPermanent", 0, 999999, TS_PeriodPermanent);
  TE_PauseFrom = timeEdit("TE_PauseFrom", TS_PeriodPermanent);
  TE_PauseTo = timeEdit("TE_PauseTo", TS_PeriodPermanent);
  form->addRow(QStringLiteral("Spustit znovu po"), row(TS_PeriodPermanent, {SE_PeriodPermanent, text(QStringLiteral("minutách"))}));
  form->addRow(QStringLiteral("Neprovádět od"), row(TS_PeriodPermanent, {TE_PauseFrom, text(QStringLiteral("do")), TE_PauseTo}));
}

// The days of the week, Monday first.
void TFM_Task::buildWeekPage() {
  TS_PeriodWeek = Named(new QWidget(PC_Period), "TS_PeriodWeek");
  auto* grid = new QVBoxLayout(TS_PeriodWeek);
  // Day 1 is Monday. Box day sits at CX_Days[day - 1] and maps to bit day of PeriodWeek, so this
  // code never uses bit 0.
  for (int day = 1; day <= 7; ++day) {
    auto* box = new QCheckBox(PellSysUtils::GetLongDayName(day), TS_PeriodWeek);
    box->setObjectName(QStringLiteral("CX_Day%1").arg(day));
    CX_Days << box;
    grid->addWidget(box);
  }
}

void TFM_Task::buildMonthPage() {
  TS_PeriodMonth = Named(new QWidget(PC_Period), "TS_PeriodMonth");
  auto* l = new QVBoxLayout(TS_PeriodMonth);
  SE_PeriodMonth = spin("SE_PeriodMonth", 1, 31, TS_PeriodMonth);
  l->addWidget(row(TS_PeriodMonth, {text(QStringLiteral("Každý")), SE_PeriodMonth, text(QStringLiteral("den v měsíci"))}));
  l->addStretch(1);
}

void TFM_Task::buildYearPage() {
  TS_PeriodYear = Named(new QWidget(PC_Period), "TS_PeriodYear");
  auto* form = new QFormLayout(TS_PeriodYear);
  SE_YearDay = spin("SE_YearDay", 1, 31, TS_PeriodYear);
  CB_YearMonth = Named(new TPlComboBox(TS_PeriodYear), "CB_YearMonth");
  const QLocale czech(QLocale::Czech, QLocale::CzechRepublic);
  // Month names always come from the Czech locale, whatever the system locale is. The value stored
  // is the month number, 1 to 12.
  for (int m = 1; m <= 12; ++m) CB_YearMonth->AddItemValue(czech.standaloneMonthName(m), m);
  form->addRow(QStringLiteral("Den:"), row(TS_PeriodYear, {SE_YearDay}));
  form->addRow(QStringLiteral("Měsíc:"), CB_YearMonth);
}

// The parent task and the condition on its result.
void TFM_Task::buildAfterTaskPage() {
  TS_PeriodAfter = Named(new QWidget(PC_Period), "TS_PeriodAfter");
  auto* form = new QFormLayout(TS_PeriodAfter);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  CB_ParentTask = Named(new TPlComboBox(TS_PeriodAfter), "CB_ParentTask");
  CB_Condition = Named(new TPlComboBox(TS_PeriodAfter), "CB_Condition");
  form->addRow(QStringLiteral("Úloha:"), CB_ParentTask);
  form->addRow(QStringLiteral("Podmínka:"), CB_Condition);
}

// The first run and how late it may still start, below the sub-pages.
void TFM_Task::buildFirstRun() {
  PN_First = Named(new QWidget(TS_Plan), "PN_First");
  auto* first = new QFormLayout(PN_First);
  // Zero margins keep the first-run rows in line with the rows above the sub-page.
  first->setContentsMargins(0, 0, 0, 0);
  DE_FirstDate = Named(new QDateEdit(PN_First), "DE_FirstDate");
  DE_FirstDate->setCalendarPopup(true);
  DE_FirstDate->setDisplayFormat(QStringLiteral("d.M.yyyy"));
  TE_FirstTime = timeEdit("TE_FirstTime", PN_First);
  SE_MaxTime = spin("SE_MaxTime", 0, 9999, PN_First);
  first->addRow(QStringLiteral("Poprvé spustit dne:"), row(PN_First, {DE_FirstDate}));
  first->addRow(QStringLiteral("Čas spuštění:"), row(PN_First, {TE_FirstTime}));
  first->addRow(QStringLiteral("Nespouštět po:"), row(PN_First, {SE_MaxTime, text(QStringLiteral("hodinách"))}));
}

// The rows above, on and below the sub-page share one label column.
void TFM_Task::alignPlanLabels() {
  for (QWidget* sub : {TS_PeriodNone, TS_PeriodPermanent, TS_PeriodWeek, TS_PeriodMonth, TS_PeriodYear, TS_PeriodAfter})
    if (sub->layout()) sub->layout()->setContentsMargins(0, 0, 0, 0);
  // findChildren searches recursively, so this finds the top form, the form on each sub-page and
  // the first-run form. The widest label then becomes the minimum width of every label, which
  // lines up the field columns.
  const QList<QFormLayout*> forms = TS_Plan->findChildren<QFormLayout*>();
  int labelWidth = 0;
  for (QFormLayout* form : forms)
    for (int r = 0; r < form->rowCount(); ++r)
      labelWidth = std::max(labelWidth, form->itemAt(r, QFormLayout::LabelRole)->widget()->sizeHint().width());
  for (QFormLayout* form : forms)
    for (int r = 0; r < form->rowCount(); ++r) form->itemAt(r, QFormLayout::LabelRole)->widget()->setMinimumWidth(labelWidth);
}

void TFM_Task::buildEmailPage() {
  TS_Email = Named(new QWidget(PC_Task), "TS_Email");
  auto* page = new QVBoxLayout(TS_Email);
  // Builds one group box and fills the member pointers passed by reference, so the log and SMS
  // groups differ only in titles and object names.
  const auto group = [this, page](const QString& title, const QString& modeLabel, bool sms, TPlComboBox*& mode,
                                  TPlComboBox*& to, TPlEdit*& subject, TPlComboBox*& type) {
    auto* box = new QGroupBox(title, TS_Email);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    mode = Named(new TPlComboBox(box), sms ? "CB_EmailModeSMS" : "CB_EmailModeLog");
    to = Named(new TPlComboBox(box), sms ? "CB_EmailSMS" : "CB_EmailLog");
    to->setEditable(true);
    // Typed addresses are not added to the list when entered; the history is saved in accept
    // instead.
    to->setInsertPolicy(QComboBox::NoInsert);
    subject = Named(new TPlEdit(box), sms ? "ED_EmailSubjectSMS" : "ED_EmailSubjectLog");
    type = Named(new TPlComboBox(box), sms ? "CB_EmailTypeSMS" : "CB_EmailTypeLog");
    // Both groups get the wider label column, so their fields line up.
    int labelWidth = 0;
    for (const QString& l : {QStringLiteral("Odeslat protokol:"), QStringLiteral("Odeslat SMS:"),
                             QStringLiteral("E-mail komu:"), QStringLiteral("Předmět:"), QStringLiteral("Typ zprávy:")})
      labelWidth = std::max(labelWidth, box->fontMetrics().horizontalAdvance(l));
    for (const auto& [text, field] : {std::pair<QString, QWidget*>{modeLabel, mode}, {QStringLiteral("E-mail komu:"), to},
                                      {QStringLiteral("Předmět:"), subject}, {QStringLiteral("Typ zprávy:"), type}}) {
      auto* label = new QLabel(text, box);
      label->setBuddy(field);
      // The extra 4 pixels leave a gap between the label and its field.
      label->setMinimumWidth(labelWidth + 4);
      form->addRow(label, field);
    }
    page->addWidget(box);
  };
  group(QStringLiteral("Protokol"), QStringLiteral("Odeslat protokol:"), false, CB_EmailModeLog, CB_EmailLog,
        ED_EmailSubjectLog, CB_EmailTypeLog);
  group(QStringLiteral("SMS"), QStringLiteral("Odeslat SMS:"), true, CB_EmailModeSMS, CB_EmailSMS, ED_EmailSubjectSMS,
        CB_EmailTypeSMS);
  page->addStretch(1);
  PC_Task->addTab(TS_Email, QStringLiteral("&Odeslat e-mail"));
}

// --- Pages and the task ------------------------------------------------------------------

void TFM_Task::LoadPages() {
  loading_ = true;
  {
    // Blocking the type combo keeps TypeChanged from firing. If several types match
    // case-insensitively, the last one wins; -1 means no type matches and nothing is selected.
    const QSignalBlocker block(CB_Type);
    int index = -1;
    for (int i = 0; i < types_.size(); ++i)
      if (types_[i].Type.compare(task_.Type, Qt::CaseInsensitive) == 0) index = i;
    CB_Type->SetObjectValue(index);
  }
  ED_Description->SetTextWithoutChange(task_.Description);
  ED_ExeFileName->SetTextWithoutChange(task_.ExeFileName);
  ED_ExeParameters->SetTextWithoutChange(task_.ExeParameters);
  loadPlanPage();
  loadMailPage();
  loading_ = false;
  // Called after loading_ is cleared, so the enabling reflects the loaded values.
  updateControls();
}

void TFM_Task::SavePages() {
  // The type is not saved here; it reaches the task only through TypeChanged.
  task_.Description = ED_Description->text();
  task_.ExeFileName = ED_ExeFileName->text();
  task_.ExeParameters = ED_ExeParameters->text();
  savePlanPage();
  saveMailPage();
}

void TFM_Task::loadPlanPage() {
  // The previous flag is restored because this runs both inside LoadPages, where loading_ is
  // already true, and from the actions, where it is false.
  const bool wasLoading = loading_;
  loading_ = true;
  const QList<QWidget*> fields{CB_Periodicity, SE_TimeOut, SE_PeriodPermanent, TE_PauseFrom, TE_PauseTo,
                               SE_PeriodMonth, SE_YearDay, CB_YearMonth,       CB_ParentTask, CB_Condition,
                               DE_FirstDate,   TE_FirstTime, SE_MaxTime};
  // Each blocker silences its widget until the function returns, so setting the values below
  // triggers no action.
  std::vector<QSignalBlocker> blocks;
  blocks.reserve(32);
  for (QWidget* w : fields) blocks.emplace_back(w);
  for (QCheckBox* day : CX_Days) blocks.emplace_back(day);
  CB_Periodicity->SetObjectValue(task_.Periodicity);
  SE_TimeOut->setValue(task_.TimeOut);
  SE_PeriodPermanent->setValue(task_.PeriodPermanent);
  TE_PauseFrom->setTime(timeOf(task_.PauseFrom));
  TE_PauseTo->setTime(timeOf(task_.PauseTo));
  for (int day = 1; day <= 7; ++day) CX_Days[day - 1]->setChecked(task_.PeriodWeek.test(size_t(day)));
  SE_PeriodMonth->setValue(task_.PeriodMonth);
  SE_YearDay->setValue(task_.PeriodYear_Day);
  CB_YearMonth->SetObjectValue(task_.PeriodYear_Month);
  CB_ParentTask->SetObjectValue(task_.ParentTaskName);
  CB_Condition->SetObjectValue(task_.ConditionType);
  DE_FirstDate->setDate(PellDateTime::toQDate(task_.FirstDate));
  TE_FirstTime->setTime(timeOf(task_.FirstTime));
  SE_MaxTime->setValue(task_.MaxTime);
  PC_Period->setCurrentIndex(subPageOf(task_.Periodicity));
  // The first-run panel is hidden for after-task periodicity, since such a task starts after its
  // parent task.
  PN_First->setVisible(task_.Periodicity != ppAfterTask);
  loading_ = wasLoading;
}

void TFM_Task::savePlanPage() {
  // When no item is selected, the task keeps its current periodicity.
  task_.Periodicity = CB_Periodicity->GetObjectValueDef(task_.Periodicity);
  task_.TimeOut = SE_TimeOut->value();
  task_.PeriodPermanent = SE_PeriodPermanent->value();
  task_.PauseFrom = fromTime(TE_PauseFrom->time());
  task_.PauseTo = fromTime(TE_PauseTo->time());
  for (int day = 1; day <= 7; ++day) task_.PeriodWeek.set(size_t(day), CX_Days[day - 1]->isChecked());
  task_.PeriodMonth = SE_PeriodMonth->value();
  task_.PeriodYear_Day = SE_YearDay->value();
  // The month and the parent task fall back to 0 and the condition to pcAlways when nothing is
  // selected.
  task_.PeriodYear_Month = CB_YearMonth->GetObjectValueDef(0);
  task_.ParentTaskName = CB_ParentTask->GetObjectValueDef(0);
  task_.ConditionType = CB_Condition->GetObjectValueDef(pcAlways);
  task_.FirstDate = PellDateTime::fromQDate(DE_FirstDate->date());
  task_.FirstTime = fromTime(TE_FirstTime->time());
  task_.MaxTime = SE_MaxTime->value();
}

void TFM_Task::loadMailPage() {
  const TPellSendMailObject& mail = task_.MailSettings();
  // Blocking the mode combos keeps MailModeChanged from calling back into this load.
  std::vector<QSignalBlocker> blocks;
  blocks.reserve(32);
  for (QWidget* w : std::initializer_list<QWidget*>{CB_EmailModeLog, CB_EmailLog, ED_EmailSubjectLog, CB_EmailTypeLog,
                                                    CB_EmailModeSMS, CB_EmailSMS, ED_EmailSubjectSMS, CB_EmailTypeSMS})
    blocks.emplace_back(w);
  CB_EmailModeLog->SetObjectValue(mail.EmailModeLog);
  CB_EmailLog->setEditText(mail.EmailLog);
  ED_EmailSubjectLog->setText(mail.EmailSubjectLog);
  CB_EmailTypeLog->SetObjectValue(mail.EmailTypeLog);
  CB_EmailModeSMS->SetObjectValue(mail.EmailModeSMS);
  CB_EmailSMS->setEditText(mail.EmailSMS);
  ED_EmailSubjectSMS->setText(mail.EmailSubjectSMS);
  CB_EmailTypeSMS->SetObjectValue(mail.EmailTypeSMS);
}

void TFM_Task::saveMailPage() {
  TPellSendMailObject& mail = task_.MailSettings();
  // With nothing selected, a mode means no mail, the log type means body and the SMS type means
  // subject only.
  mail.EmailModeLog = TEmailSendCondition(CB_EmailModeLog->GetObjectValueDef(seNo));
  mail.EmailLog = CB_EmailLog->currentText();
  mail.EmailSubjectLog = ED_EmailSubjectLog->text();
  mail.EmailTypeLog = TEmailTypeLog(CB_EmailTypeLog->GetObjectValueDef(tlBody));
  mail.EmailModeSMS = TEmailSendCondition(CB_EmailModeSMS->GetObjectValueDef(seNo));
  mail.EmailSMS = CB_EmailSMS->currentText();
  mail.EmailSubjectSMS = ED_EmailSubjectSMS->text();
  mail.EmailTypeSMS = TEmailTypeLog(CB_EmailTypeSMS->GetObjectValueDef(tlSubjectOnly));
}

void TFM_Task::updateControls() {
  // For a plugin task the file name is fixed and cannot be browsed. The plan button needs a plugin
  // task with a non-empty file name.
  const bool external = !task_.IsPlugin();
  ED_ExeFileName->setEnabled(external);
  SB_Browse->setEnabled(external);
  SB_Plan->setEnabled(!external && !ED_ExeFileName->text().isEmpty());
  // Recipient, subject and type stay disabled in each group whose mode is "no mail".
  const bool log = CB_EmailModeLog->GetObjectValueDef(seNo) != seNo;
  const bool sms = CB_EmailModeSMS->GetObjectValueDef(seNo) != seNo;
  for (QWidget* w : std::initializer_list<QWidget*>{CB_EmailLog, ED_EmailSubjectLog, CB_EmailTypeLog}) w->setEnabled(log);
  for (QWidget* w : std::initializer_list<QWidget*>{CB_EmailSMS, ED_EmailSubjectSMS, CB_EmailTypeSMS}) w->setEnabled(sms);
}

// --- Actions -----------------------------------------------------------------------------

void TFM_Task::TypeChanged() {
  const int index = CB_Type->GetObjectValue();
  // The value is an index into types_. An index of -1 (nothing selected) or one out of range is
  // ignored.
  if (loading_ || index < 0 || index >= types_.size()) return;
  // Saving first keeps the user's edits when ApplyTo overwrites the type's fields; the full reload
  // then shows the result.
  SavePages();
  types_[index].ApplyTo(task_);
  LoadPages();
}

void TFM_Task::PeriodicityChanged() {
  // Only the plan page is saved and reloaded, so the type and mail settings stay as they are.
  if (loading_) return;
  savePlanPage();
  task_.SetDefaultSchedule(manager_.Clock().Now());
  loadPlanPage();
}

void TFM_Task::ScheduleDetailChanged() {
  if (loading_) return;
  savePlanPage();
  // An existing task keeps its first run as typed; only a new task recomputes it from the changed
  // details.
  if (newTask_) {
    task_.RecomputeFirstRun(manager_.Clock().Now());
    loadPlanPage();
  }
}

void TFM_Task::MailModeChanged(bool sms) {
  if (loading_) return;
  saveMailPage();
  // The defaults of the switched channel come from the manager's global mail settings.
  // updateControls then enables or disables that group's fields.
  task_.FillMailDefaults(sms, manager_.Email);
  loadMailPage();
  updateControls();
}

void TFM_Task::BrowseProgram() {
  QString fileName = ED_ExeFileName->text();
  // Programs here carry no extension of their own.
  if (PellSysUtils::OpenDialogExecute(fileName, QStringLiteral("Všechny soubory (*)|*"), QString(),
                                      QFileInfo(fileName).absolutePath(), nullptr))
    ED_ExeFileName->setText(fileName);
}

void TFM_Task::RunPlan() {
  // Saving first means the tool receives the parameters currently shown.
  SavePages();
  if (task_.ExeFileName.isEmpty()) return;
  TServerMemoryHeader* header = manager_.MMFile() ? manager_.MMFile()->GetHeader() : nullptr;
  // The answer slot is cleared before the run, so an old answer cannot be taken as new. Without
  // shared memory the answer stays empty and the parameters stay unchanged.
  if (header) WriteShortString(header->PlanParameters, QString());
  QStringList arguments{QStringLiteral("/PLAN")};
  // The tool gets "/PLAN" followed by the task's parameters, split as a command line.
  arguments += CommandLine::split(task_.ExeParameters);
  TPlanProcessResult result;
  {
    const PellControlUtils::TWaitCursor wait;
    // The editor takes no input while the tool's plan dialog is open.
    setEnabled(false);
    // The guard re-enables the editor however the block is left.
    const auto enable = qScopeGuard([this] { setEnabled(true); });
    // The tool runs with its own folder as the working directory.
    result = RunAndWait(task_.ExeFileName, arguments, QFileInfo(task_.ExeFileName).absolutePath());
  }
  if (!result.Started) {
    ShowMessageError(QStringLiteral("Nebylo možné spustit aplikaci: %1").arg(task_.ExeFileName), this);
    return;
  }
  const QString answer = header ? ReadShortString(header->PlanParameters) : QString();
  // An empty answer, for example when the tool wrote nothing, keeps the current parameters.
  if (answer.isEmpty()) return;
  task_.ExeParameters = answer;
  // The reload shows the new parameters.
  LoadPages();
}

// An empty result means the task passed every check.
QString TFM_Task::Validate() const { return task_.SettingsError(manager_.Clock().Now()); }

void TFM_Task::accept() {
  SavePages();
  // On an error the dialog stays open with the saved values in the task.
  if (const QString error = Validate(); !error.isEmpty()) {
    ShowMessageError(error, this);
    return;
  }
  // The histories are written only for a task that passed validation.
  if (!historyFile_.isEmpty()) {
    TIniFile history(historyFile_);
    CB_EmailLog->SaveHistory(history, QStringLiteral("Email"));
    CB_EmailSMS->SaveHistory(history, QStringLiteral("Email"));
  }
  QDialog::accept();
}
