/*
 * Implements the controller's pause and purge rules, the manager's settings in the MAIN section of
 * the INI file, and the template's timer checks. StartMonitoring and StopMonitoring write a line
 * to the text log and to the running report, and pass the call on to Template when one exists. The
 * template's one-second timer calls ExOnTimer, which a descendant fills with
 * EnableFirstMonitoring, EnableTime_Pause and ExOnTimer_TestLog. ExOnTimer_TestLog calls the
 * manager's TestLog at most once a day, and TestLog hands the first date to keep to the DoTestLog
 * hook. TestLog_Txt rewrites the text log while it holds the log's file lock.
 */
#include "LightControllerClasses.h"

#include <QFile>
#include <QScopeGuard>
#include <QTimer>

#include "Cp1250.h"
#include "ErrorTexts.h"
#include "FileSystem.h"
#include "IniFile.h"
#include "PellDateTime.h"
#include "PellExceptions.h"

namespace {

const QString kMain = QStringLiteral("MAIN");

// Drops seconds and milliseconds so that the pause is compared to the minute.
QTime minute(const QTime& time) { return QTime(time.hour(), time.minute()); }

// The default is encoded from hour, minute and second only, so any milliseconds of def are lost.
QTime readTime(const TIniFile& ini, const QString& key, const QTime& def) {
  const TDateTime value = ini.ReadTime(kMain, key, PellDateTime::encodeTime(def.hour(), def.minute(), def.second()));
  return PellDateTime::toQDateTime(value).time();
}

void writeTime(TIniFile& ini, const QString& key, const QTime& time) {
  ini.WriteTime(kMain, key, PellDateTime::encodeTime(time.hour(), time.minute(), time.second()));
}

}  // namespace

// --- Rules -----------------------------------------------------------------------

namespace LightControllerRules {

// Example: from 22:00 to 06:00 gives f > t, so 23:30 and 05:59 are in the pause and 12:00 is not.
// With equal ends, such as both 00:00, only that one minute is in the pause.
bool InPause(const QTime& now, const QTime& from, const QTime& to) {
  const QTime n = minute(now), f = minute(from), t = minute(to);
  if (f > t) return n >= f || n <= t;  // over midnight
  return n >= f && n <= t;
}

// The index i only moves past kept lines; a removal brings the next line to i. Example: with
// KeepFrom the 10th, lines dated the 9th, then undated, then the 11th, then the 8th leave the
// undated line, the 11th and the 8th.
QStringList PurgeLines(const QStringList& lines, const QDate& keepFrom) {
  QStringList out = lines;
  for (qsizetype i = 0; i < out.size();) {
    const qsizetype blank = out[i].indexOf(QLatin1Char(' '));
    TDateTime date = 0;
    // A line without a blank, or whose text before the first blank is not a short date, stays and
    // does not end the scan.
    if (blank < 0 || !PellDateTime::parseShortDate(out[i].left(blank), &date)) {
      ++i;  // kept
      continue;
    }
    // Every line after the first line dated KeepFrom or later stays, whatever its date.
    if (PellDateTime::toQDate(date) >= keepFrom) break;  // the log is in time order
    out.removeAt(i);
  }
  return out;
}

}  // namespace LightControllerRules

// --- Manager ---------------------------------------------------------------------

TLightControllerManager::TLightControllerManager() = default;
TLightControllerManager::~TLightControllerManager() = default;

void TLightControllerManager::DoLoadFromIni(TIniFile& ini) {
  // Missing keys give the same values as the field initialisers of the manager.
  AutoStart = ini.ReadBool(kMain, QStringLiteral("AutoStart"), true);
  AutoTray = ini.ReadBool(kMain, QStringLiteral("AutoTray"), true);
  LogMaxDay = ini.ReadInteger(kMain, QStringLiteral("LogMaxDay"), 31);
  LogMaxRow = ini.ReadInteger(kMain, QStringLiteral("LogMaxRow"), 1000);
}

void TLightControllerManager::DoSaveToIni(TIniFile& ini) {
  ini.WriteBool(kMain, QStringLiteral("AutoStart"), AutoStart);
  ini.WriteBool(kMain, QStringLiteral("AutoTray"), AutoTray);
  ini.WriteInteger(kMain, QStringLiteral("LogMaxDay"), LogMaxDay);
  ini.WriteInteger(kMain, QStringLiteral("LogMaxRow"), LogMaxRow);
}

void TLightControllerManager::LoadFromIni_Pause(const TIniFile& ini) {
  // With TestPause false the pause times are never consulted by EnableTime_Pause.
  TestPause = ini.ReadBool(kMain, QStringLiteral("TestPause"), false);
  PauseFrom = readTime(ini, QStringLiteral("PauseFrom"), QTime(0, 0));
  PauseTo = readTime(ini, QStringLiteral("PauseTo"), QTime(0, 0));
  StartDelay = ini.ReadInteger(kMain, QStringLiteral("StartDelay"), 0);
}

void TLightControllerManager::SaveToIni_Pause(TIniFile& ini) const {
  ini.WriteBool(kMain, QStringLiteral("TestPause"), TestPause);
  writeTime(ini, QStringLiteral("PauseFrom"), PauseFrom);
  writeTime(ini, QStringLiteral("PauseTo"), PauseTo);
  ini.WriteInteger(kMain, QStringLiteral("StartDelay"), StartDelay);
}

void TLightControllerManager::LoadFromIni_Email(const TIniFile& ini) {
  EmailFrom = ini.ReadString(kMain, QStringLiteral("EmailFrom"), QString());
  SMTPHost = ini.ReadString(kMain, QStringLiteral("SMTPHost"), QString());
  SMTPPort = ini.ReadInteger(kMain, QStringLiteral("SMTPPort"), 25);
}

void TLightControllerManager::SaveToIni_Email(TIniFile& ini) const {
  ini.WriteString(kMain, QStringLiteral("EmailFrom"), EmailFrom);
  ini.WriteString(kMain, QStringLiteral("SMTPHost"), SMTPHost);
  ini.WriteInteger(kMain, QStringLiteral("SMTPPort"), SMTPPort);
}

// Running and Aborted are set before the start is written to the text log and the running report;
// the template is started last.
void TLightControllerManager::StartMonitoring() {
  Running = true;
  Aborted = false;
  const QString line = QStringLiteral("Spuštěno monitorování");
  WriteLog(line);
  DoMonitor(line);
  if (Template) Template->StartMonitoring();
}

// Abort comes first, then the template stops; Running turns false only after the closing line has
// been written.
void TLightControllerManager::StopMonitoring() {
  Abort();
  if (Template) Template->StopMonitoring();
  const QString line = QStringLiteral("Ukončeno monitorování");
  WriteLog(line);
  DoMonitor(line);
  Running = false;
}

// Example: with LogMaxDay 31 and today the 31st, the hook gets the 1st, so 31 days including today
// are kept. The scope guard clears Purging also when the hook throws, and ExOnTimer_TestLog skips
// every tick while Purging is true.
void TLightControllerManager::TestLog() {
  if (!Enabled_TestLog() || LogFileName.isEmpty() || !QFile::exists(LogFileName)) return;
  Purging = true;
  const auto done = qScopeGuard([this] { Purging = false; });
  DoTestLog(Now().date().addDays(1 - LogMaxDay));
}

void TLightControllerManager::DoTestLog(const QDate&) {}

void TLightControllerManager::TestLog_Txt(const QDate& date) {
  // Writers of the log append under the same lock (WriteLogLine), so no line
  // comes between the read and the rename.
  const TFileLock lock(TFileLock::TSharedFile{LogFileName});
  QFile file(LogFileName);
  if (!file.open(QIODevice::ReadOnly))
    throw EInOutError(QStringLiteral("Nelze otevřít soubor %1: %2").arg(LogFileName, FileErrorText(file)));
  // The log is read as CP1250 bytes.
  QString text = Cp1250::decode(file.readAll());
  file.close();
  // One final line break is dropped before the split, and each line loses a trailing CR, so LF and
  // CRLF files give the same bare lines.
  const bool finalBreak = text.endsWith(QLatin1Char('\n'));
  if (finalBreak) text.chop(text.endsWith(QLatin1String("\r\n")) ? 2 : 1);
  const QStringList lines = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
  QStringList kept;
  for (const QString& line : lines) kept << (line.endsWith(QLatin1Char('\r')) ? line.chopped(1) : line);
  kept = LightControllerRules::PurgeLines(kept, date);
  // Nothing was purged: the file is left as it was.
  if (kept.size() == lines.size()) return;
  // Lines are joined with CRLF; the final break comes back only when lines remain and the file
  // ended with one.
  QString result = kept.join(QStringLiteral("\r\n"));
  if (!kept.isEmpty() && finalBreak) result += QStringLiteral("\r\n");
  if (const FileSystem::TFileResult written = FileSystem::WriteNew(LogFileName, Cp1250::encode(result)); !written)
    throw EInOutError(written.Reason());
}

// --- Template --------------------------------------------------------------------

TLightControllerTemplate::TLightControllerTemplate(TLightControllerManager& manager)
    : TPellBaseTemplate(manager), manager_(&manager) {}

TLightControllerTemplate::~TLightControllerTemplate() = default;

// The timer is owned by the template and goes with it. ExOnTimer is virtual, so each timeout runs
// the descendant's override.
void TLightControllerTemplate::InitTimer() {
  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(1000);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { ExOnTimer(); });
}

// Active is set even without a timer; StartTime is set only when InitTimer was called, so without
// it EnableFirstMonitoring stays false.
void TLightControllerTemplate::StartMonitoring() {
  Active = true;
  if (!timer_) return;
  StartTime = manager_->Now();
  timer_->start();
}

void TLightControllerTemplate::StopMonitoring() {
  if (timer_) timer_->stop();
  Active = false;
  // A null LastPurge makes the first ExOnTimer_TestLog call of the next run purge at once.
  LastPurge = QDateTime();
}

void TLightControllerTemplate::ExOnTimer() {}

bool TLightControllerTemplate::EnableFirstMonitoring() const {
  // Example: with StartDelay 10 the check turns true 11 whole seconds after the start, as the
  // seconds must exceed the delay.
  return StartTime.isValid() && StartTime.secsTo(manager_->Now()) > manager_->StartDelay;
}

// Active follows the result, and only a change between working and paused writes a line to the
// running report, so ticks in an unchanged state are silent.
bool TLightControllerTemplate::EnableTime_Pause() {
  const bool work = !manager_->TestPause ||
                    !LightControllerRules::InPause(manager_->Now().time(), manager_->PauseFrom, manager_->PauseTo);
  if (work && !Active) {
    manager_->DoMonitor(QStringLiteral("Monitorování obnoveno"));
    Active = true;
  } else if (!work && Active) {
    manager_->DoMonitor(QStringLiteral("Monitorování přerušeno (pausa od %1 do %2)")
                            .arg(manager_->PauseFrom.toString(QStringLiteral("H:mm:ss")),
                                 manager_->PauseTo.toString(QStringLiteral("H:mm:ss"))));
    Active = false;
  }
  return work;
}

// LastPurge is stamped before TestLog, so a purge that throws is not retried until more than 86400
// seconds have passed.
void TLightControllerTemplate::ExOnTimer_TestLog() {
  if (!manager_->Enabled_TestLog() || manager_->Purging) return;
  const QDateTime now = manager_->Now();
  if (LastPurge.isValid() && LastPurge.secsTo(now) <= 86400) return;
  LastPurge = now;
  manager_->TestLog();
}
