// The synchronisation monitor Kestrel: its engine (TKestrelTemplate).
//
// The engine watches the places where packages arrive (watched folders, POP3
// mailboxes, FTP folders), brings every package into the work folder under a new
// name, imports the oldest package not yet handed to the import, in this process,
// with the import task of Plover (one call, TPloverTemplate::Import), and starts Tern for queued export templates while
// no Tern runs. Each one-second tick does at most one due source check, or else the
// daily clean-ups, one import and one export start. Everything is logged in the
// monitor's CSV log (shared by the window and the service, written under its lock)
// and may be mailed as a notification.
//
// Time and the timer come from a TKestrelClock, so tests drive the ticks by hand.
// The manager (KestrelManager.h) owns the engine and the clock and holds the
// settings the engine reads (TKestrelSettings, with the source lists) and the run
// state it shares with the manager's callers (TKestrelRunState); the engine
// reaches the manager only as a synchronisation manager (monitor lines, the event
// pump, the database engine, the mail server) and owns its import task and
// notification settings. One thread: the work of a tick lets the event loop run
// (through the manager), so a nested tick may run a due source check while an
// import runs; the busy flags keep each kind of work single.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "KestrelBaseClasses.h"
#include "KestrelLog.h"
#include "PellBaseClasses.h"
#include "PellDateTime.h"
#include "PlainLogin.h"
#include "StartGuard.h"

class QTimer;
class TKestrelRunState;
class TKestrelSettings;
class TSynServerManager;
class TPellReceiveMail;
class TPellSendMailObject;
class TPloverTemplate;

// Wall-clock time, the tick timer and short waits of the monitor.
class TKestrelClock {
 public:
  TKestrelClock();
  virtual ~TKestrelClock();
  TKestrelClock(const TKestrelClock&) = delete;
  TKestrelClock& operator=(const TKestrelClock&) = delete;

  // Local wall-clock time.
  virtual TDateTime Now();
  // Calls OnTick every IntervalMs on the event loop of the calling thread while enabled.
  virtual void StartTimer(int intervalMs, std::function<void()> onTick);
  virtual void SetTimerEnabled(bool enabled);

 private:
  std::unique_ptr<QTimer> timer_;
};

// One package file seen in the work folder.
class TSynFile {
 public:
  void Assign(const TSynFile& source) { *this = source; }
  QString FullName() const { return Folder + FileName; }

  QString Folder;  // with a trailing "/"
  QString FileName;
  TDateTime FileTime = 0;  // last write
  bool Current = false;    // being, or about to be, imported
  bool Seen = false;       // already handed to the import since Start
};

class TSynFileList {
 public:
  int Count() const { return int(items_.size()); }
  TSynFile& Item(int index) { return items_.at(size_t(index)); }
  const TSynFile& Item(int index) const { return items_.at(size_t(index)); }
  const std::vector<TSynFile>& Items() const { return items_; }
  void Assign(const TSynFileList& source) { items_ = source.items_; }
  void Add(const TSynFile& file) { items_.push_back(file); }
  void Delete(int index) { items_.erase(items_.begin() + index); }
  void Clear() { items_.clear(); }
  // The first item with the same folder and name (without regard to case) and
  // exactly the same time; -1 when none.
  int Find(const TSynFile& file) const;
  // One item per entry of Folder whose name ends with ".xpk" in any case.
  void LoadFromFolder(const QString& folder);
  // Oldest first; equal times by name without regard to case.
  void Sort();

 private:
  std::vector<TSynFile> items_;
};

// Whether Name ends with the package extension ".xpk", in any case (the file masks
// of the work folder and the watched folders).
bool IsPackageFileName(const QString& name);
// Whether Name ends with ".xpk" exactly, in small letters: a mail attachment or an
// FTP file is a package only then ("VELKY.XPK" is someone else's file, and an FTP
// file taken for a package would be deleted on the partner's server).
bool IsSentPackageName(const QString& name);
// The last part of a name from outside (a mail attachment, an FTP listing): no
// folder of either slash kind, no control characters; empty when nothing usable
// remains ("", ".", "..").
QString BarePackageName(const QString& name);

// Whether FileName is a complete ZIP archive: the end of its central directory is
// there and matches the file's size and the directory before it. An empty file, one
// cut anywhere, or one that is no ZIP at all is not.
bool IsCompletePackage(const QString& fileName);
// Whether FileName begins as a ZIP archive but is not complete (a package still
// being written). False for a complete archive and for a file that is no ZIP at all
// (the import says what is wrong).
bool IsIncompletePackage(const QString& fileName);

class TKestrelTemplate : public TPellBaseTemplate {
 public:
  // Settings and Run: the monitor's, held by its manager (which owns the engine and
  // the clock); the engine reads the settings and keeps its busy flags in Run.
  TKestrelTemplate(TSynServerManager& manager, const TKestrelSettings& settings, TKestrelRunState& run,
                   TKestrelClock& clock);
  ~TKestrelTemplate() override;

  // The notification settings in the section "SENDMAIL".
  void LoadFromIni(TIniFile& ini) override;
  void SaveToIni(TIniFile& ini) override;

  // Only through the manager's StartMonitoring and StopMonitoring.
  void Start();
  void Stop();
  void TimerTick();
  // True while a folder, mailbox or FTP check runs.
  bool IsBusy() const { return FolderBusy || MailBusy || FTPBusy; }
  // Whether the monitor is paused at Now (time of day, cut to the minute).
  bool InPause(TDateTime now) const;

  // Refreshes the listing and, with Import, imports the oldest package not yet
  // handed to the import; true when one was chosen. A chosen package is marked
  // seen before its import, so a failure (or an exception) does not bring it back.
  bool ScanWorkFolder(bool import);
  // False when the import refused or failed the package (the reason is logged once);
  // true when it was imported, taken by another run or found in the profile already.
  bool ImportFile(const QString& path);
  void RunNextExport();
  // The daily clean-ups. Rows older than LogMaxDay days go from the top of the log
  // (nothing when it is 0); a row whose time cannot be read is kept.
  void PurgeLog();
  // Imported packages (".xpb") of the work folder older than XpbMaxDay days go.
  void DeleteOldImportedPackages();
  // Starts Tern for Name; false (logged as an error, not as a start) when it did not start.
  bool StartExport(const QString& name);

  void WriteLog(const QString& code, const QString& action, const QString& text);
  void WriteError(const QString& action, const QString& text, const QString& detail);
  void NotifyPackageReceived(const QString& fileName);
  void SendNotification(bool success);

  // The source checks; true when a package came in (a mailbox: a message was stored).
  bool CheckFolders();
  bool CheckFolder(const TSynFolder& folder);
  bool CheckMails();
  bool CheckMailAccount(const TSynMail& mail);
  // Decides the local name of an attachment; empty when it is not saved.
  QString MailAttachmentName(const QString& fileName);
  bool CheckFTPs();
  int CheckFTPAccount(const TSynFTP& ftp);

  TPellSendMailObject& Mail() const { return *mail_; }
  TKestrelClock& Clock() const { return clock_; }

  // Lines of the notification buffer kept at most (the oldest go first).
  static constexpr int MailLogLimit = 1000;

  // Mail messages larger than this stay in their mailbox (bytes).
  qint64 MaxMessageSize = 64ll * 1024 * 1024;
  // Debug mode ("/DEBUG"): FTP downloads and name clashes are logged one by one.
  bool DebugMode = false;
  bool Active = false;
  bool FolderBusy = false, MailBusy = false, FTPBusy = false;
  bool ScanBusy = false;
  bool ImportBusy = false;
  bool ExportBusy = false;
  QString CurrentImportFile;
  TDateTime StartTime = 0;
  TDateTime LastPurgeLog = 0, LastDeleteOld = 0;
  TDateTime LastFolderCheck = 0, LastMailCheck = 0, LastFTPCheck = 0;
  TSynFileList KnownFiles;
  QStringList ExportQueue;
  std::function<void(const TSynFileList&)> OnFileList;
  std::function<void(bool)> OnImportState;

 private:
  struct TFileState {
    qint64 Size = -1;
    qint64 ModifiedMs = 0;
    bool operator==(const TFileState&) const = default;
  };
  // A file of a watched folder that could not be taken, as it was then, and when it was reported.
  struct TRefusedFile {
    TFileState State;
    TDateTime ReportedAt = 0;
  };
  bool due(TDateTime last, int interval, TDateTime now) const;
  bool ternRunning() const;
  // Whether this monitor holds its settings file's lock (taken here when free);
  // says once which monitor it waits for.
  bool homeClaimed();
  // Takes (or keeps) the guard of the settings file for this monitor: Acquired while
  // it may work. HeldElsewhere: another monitor holds it (Holder says which). Failed:
  // the guard cannot be taken (Holder says why); the monitor does not work unguarded.
  TStartGuard::TState claimHome(QString& holder);
  // One IMPORT row of the log (code empty), also to the manager's monitor.
  void logImport(const QString& text);
  QString stamp() const;
  // A free name in the work folder for Base + stamp + Extension.
  QString workTarget(const QString& base, const QString& extension) const;
  // A package that a run of Plover claimed in the work folder and left there
  // (it was killed) gets a new package name, once no run holds it, and is taken
  // like any other.
  void takeLeftoversOfWorkFolder();
  // FTP: downloads the packages of Listing into the work folder.
  int downloadFiles(class TPellFTP& ftp, const TSynFTP& source, const QStringList& listing);
  void limitMailLog();
  // A warning row and monitor line, once per account and run of the monitor, for a
  // login without TLS to another machine; Setting is the key that switches TLS on.
  void warnPlainLogin(const QString& action, const QString& kind, const QString& account, const QString& host,
                      const QString& setting);
  // A row and a monitor line in debug mode only.
  void debugLog(const QString& action, const QString& text);
  // A row and a monitor line of a source check, then the window gets to show it
  // (the check's step goes on even when the run was aborted meanwhile).
  void sourceLine(const QString& code, const QString& action, const QString& text);
  // The loop shared by the three kinds of source: each enabled one is logged and checked.
  template <class List, class Check>
  bool checkSources(const List& list, const QString& action, const QString& format, Check check);
  static QString sourceName(const TSynFolder& folder) { return folder.Path; }
  static QString sourceName(const TSynMail& mail) { return mail.Account; }
  static QString sourceName(const TSynFTP& ftp) { return ftp.Account; }

  TSynServerManager* manager_;  // Manager(), typed
  const TKestrelSettings& settings_;
  TKestrelRunState& run_;
  TKestrelClock& clock_;
  std::unique_ptr<TPellSendMailObject> mail_;
  TPlainLoginWarnings plainLogins_;
  std::unique_ptr<TPloverTemplate> importTask_;
  // Since when each file of the watched folders has been seen not yet a complete ZIP,
  // by folder and name, and whether that was reported (once, after an hour).
  struct TWaitingFile {
    TDateTime Since = 0;
    bool Reported = false;
  };
  QHash<QString, QHash<QString, TWaitingFile>> waitingFiles_;
  // The files of the watched folders that could not be taken, by folder and name:
  // not tried again until they change or an hour has passed.
  QHash<QString, QHash<QString, TRefusedFile>> refusedFiles_;
  // Messages whose packages are stored but whose deletion is not yet confirmed by
  // their absence from the mailbox, by account: deleted again, never stored twice.
  QHash<QString, QSet<QByteArray>> storedMessages_;
  // Messages too large to take, by account: reported once while they stay.
  QHash<QString, QSet<QByteArray>> oversizeMessages_;
  // Remote packages downloaded whose deletion on the server failed, by account and
  // folder: not downloaded again while they stay there.
  QHash<QString, QSet<QString>> undeletedFiles_;
  // The last Tern started here, until it has taken its lock (or ended).
  qint64 ternPid_ = 0;
  // The monitor that holds the settings file while this one waits; empty otherwise.
  QString waitingFor_;
};
