// The core of a controller program: a windowed program that monitors something
// without pause, driven by a one-second timer.
//
// TLightControllerManager keeps the settings of the program's INI file (sender and
// SMTP server, start-up switches, the daily pause, how long the text log and the
// running report keep their lines), starts and stops monitoring and purges the
// text log. It owns its TLightControllerTemplate, whose timer handler a descendant
// fills with the monitoring work and the checks below. No window code: the form
// (TFM_LightController) shows and forwards. Everything lives on the GUI thread.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <functional>
#include <memory>

#include "PellBaseClasses.h"

class QTimer;
class TLightControllerTemplate;

// Pure rules of the controller, kept apart so that they read like the settings.
namespace LightControllerRules {
// True when Now lies in the daily pause From..To, both ends included, to the
// minute; a From after To is a pause over midnight.
bool InPause(const QTime& now, const QTime& from, const QTime& to);
// The lines of a text log that remain after a purge to KeepFrom: leading lines
// with a date before KeepFrom go; a line without a blank or without a date in
// front stays; the scan ends at the first line dated KeepFrom or later.
QStringList PurgeLines(const QStringList& lines, const QDate& keepFrom);
}  // namespace LightControllerRules

class TLightControllerManager : public TPellBaseManager {
 public:
  TLightControllerManager();
  ~TLightControllerManager() override;

  void DoLoadFromIni(TIniFile& ini) override;  // AutoStart, AutoTray, LogMaxDay, LogMaxRow
  void DoSaveToIni(TIniFile& ini) override;
  // Only tests call these four: the settings groups of the controller frame, read and
  // written apart.
  void LoadFromIni_Pause(const TIniFile& ini);  // TestPause, PauseFrom, PauseTo, StartDelay
  void SaveToIni_Pause(TIniFile& ini) const;
  void LoadFromIni_Email(const TIniFile& ini);  // EmailFrom, SMTPHost, SMTPPort
  void SaveToIni_Email(TIniFile& ini) const;

  void StartMonitoring();
  void StopMonitoring();
  bool Enabled_TestLog() const { return LogMaxDay > 0; }
  // Purges the program's logs to today - LogMaxDay + 1 when enabled and the text log exists.
  void TestLog();
  // Hook for the purge of the program's logs (empty); descendants call TestLog_Txt.
  virtual void DoTestLog(const QDate& date);
  // Purges the text log to Date under the log's lock and replaces it by a new file;
  // lines that other writers append meanwhile wait for the lock and are kept.
  // Raises EInOutError when the log cannot be read or written.
  // Only tests call it: the purge on its own.
  void TestLog_Txt(const QDate& date);

  // The clock of the pause and the purge (tests set it).
  std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

  std::unique_ptr<TLightControllerTemplate> Template;
  QString EmailFrom;
  QString SMTPHost;
  int SMTPPort = 25;
  bool AutoStart = true;
  bool AutoTray = true;
  bool TestPause = false;
  QTime PauseFrom = QTime(0, 0);
  QTime PauseTo = QTime(0, 0);
  int StartDelay = 0;  // seconds
  bool Purging = false;
  int LogMaxDay = 31;    // 0 or less: no purge
  int LogMaxRow = 1000;  // lines of the running report; 0 or less: no limit
};

class TLightControllerTemplate : public TPellBaseTemplate {
 public:
  explicit TLightControllerTemplate(TLightControllerManager& manager);
  ~TLightControllerTemplate() override;

  // Only tests call InitTimer, EnableFirstMonitoring, EnableTime_Pause and ExOnTimer_TestLog:
  // the controller frame's timer steps, one by one.
  void InitTimer();  // the one-second timer, stopped, calling ExOnTimer
  virtual void StartMonitoring();
  virtual void StopMonitoring();
  // The monitoring work of a descendant (empty); it calls the checks below.
  virtual void ExOnTimer();

  // More than StartDelay seconds since monitoring started.
  bool EnableFirstMonitoring() const;
  // Whether monitoring may work now; reports each change to the running report.
  bool EnableTime_Pause();
  // The daily purge of the logs, once a day while monitoring runs.
  void ExOnTimer_TestLog();

  // For tests: the manager and timer behind a template.
  TLightControllerManager* ControllerManager() const { return manager_; }
  QTimer* Timer() const { return timer_.get(); }

  bool Active = false;  // monitoring not paused
  QDateTime StartTime;
  QDateTime LastPurge;  // null: none since monitoring started

 private:
  TLightControllerManager* manager_;  // Manager(), typed
  std::unique_ptr<QTimer> timer_;
};
