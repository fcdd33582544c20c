// The monitor's manager TKestrelManager: its settings and the upkeep of its logs
// and of the work folder. Errors reported to it become "ERROR" rows of the log;
// an import answers its own in its outcome.
//
// The settings live in Kestrel.ini of the program home, for the window Kestrel and
// the service KestrelSrvc alike; the file keeps the mailbox and FTP passwords
// (scrambled with the monitor's key) and is written with mode 0600. Both programs
// also append to the same CSV log Kestrel.csv. Every write of either file happens
// under the lock of its folder, to a new file renamed over the old one (TIniFile,
// TBaseCSVObject::AppendShared), so the window and the service never undo each
// other's changes. Besides, each program keeps a text log named after itself.
//
// The manager holds the settings (TKestrelSettings, what Kestrel.ini stores) and
// the run state (TKestrelRunState, what the running monitor knows), and owns the
// engine (TKestrelTemplate), which reads them, and its clock; the engine never reaches
// back for the manager. The window or the service owns the manager. One thread: the one that runs the
// engine's ticks.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "KestrelClasses.h"
#include "KestrelRunState.h"
#include "KestrelSettings.h"
#include "SynServerClasses.h"

class TKestrelManager : public TSynServerManager, public TKestrelSettings, public TKestrelRunState {
 public:
  // Clock: the source of time and ticks; the system clock when null.
  explicit TKestrelManager(std::unique_ptr<TKestrelClock> clock = nullptr);
  ~TKestrelManager() override;

  // Kestrel.ini entirely (none of the tool framework's keys); Load empties the
  // lists first and gives every missing key its default.
  // A list count above the highest entry the file names (or above kMaxEntries) is
  // cut to it, with a row in the log.
  void DoLoadFromIni(TIniFile& ini) override;
  static constexpr int kMaxEntries = 1000;
  void DoSaveToIni(TIniFile& ini) override;

  void StartMonitoring();
  // Ends monitoring and lets go of the settings file's lock.
  void StopMonitoring();
  // A log of the older five-column format is renamed to "<name>_old<ext>" (or the
  // next free "<name>_old_<n><ext>"), so that the next row starts a new log. It is
  // never deleted: false (told in the text log) when it could not be renamed.
  bool RenameOldLog();
  // The engine's daily clean-ups (TKestrelTemplate::PurgeLog, DeleteOldImportedPackages);
  // the engine runs the second itself, only tests call it here.
  void PurgeLog();
  void DeleteOldImportedPackages();
  // A log or SMS mail that is sent (its condition is not seNo) and names no recipient
  // goes to the default address (Email, or the one the window shows), when there is one.
  void FillMailRecipients(const QString& address);
  // The template Tern's plan dialog chose, from its answer /TEMPLATE="name"; empty
  // when the answer is of another shape (the dialog was cancelled).
  static QString PlanAnswerTemplate(const QString& answer);
  // The XML view of the log, beside it: the log's name with ".xml".
  QString XmlLogFileName() const;
  // Writes the XML view anew and gives it as HTML (KestrelXmlToHtml); false with the
  // reason in Error when the view cannot be written.
  bool XmlLogHtml(QString& html, QString& error) const;
  // "dd.mm.yyyy hh:mm:ss  text" appended to TextLogFileName; a failure goes to stderr.
  void WriteTextLog(const QString& text);

  // Errors go to the hooks when they are set, else they become "ERROR" rows of the log.
  void DoError(const QString& text) override;
  void DoUserError(const QString& text) override;

  TKestrelTemplate& Template() const { return *template_; }
  TKestrelClock& Clock() const { return *clock_; }


 private:
  std::unique_ptr<TKestrelClock> clock_;
  std::unique_ptr<TKestrelTemplate> template_;
};
