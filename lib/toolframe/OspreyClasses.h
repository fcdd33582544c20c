// The tool framework's manager, templates and tool log.
//
// Every tool program (Plover, Tern, Avocet, Backup, Restore, Repair) keeps its work
// in a TOspreyManager and a list of named templates; a template is one INI section
// with the settings of one job, and running the tool means running one template.
// The manager owns its templates, the task table (opened only for a planner run or
// the plan handshake) and, in TOspreyDBManager, the profile list. A run is logged
// in the tool's CSV log (TOspreyLog), shown as XML (TOspreyXML) and mailed by each
// template's mail settings. Everything lives on the main thread of the tool.
#pragma once

#include <functional>

#include <QString>
#include <memory>

#include "EventPump.h"
#include "PellBaseClasses.h"
#include "PellDBEngines.h"
#include "PellDateTime.h"

class TIniFile;
class TOspreyManager;
class TPellSendMailObject;
class TServerMMFile;

// How the window shows itself when the tool starts to run at once.
enum TMinimizeOnStart : quint8 { msNone = 0, msMinimize = 1, msMinimizeTray = 2 };

// Result codes of a tool run.
enum TOspreyResult : int {
  orNone = -1,
  orSuccess = 0,
  orCancelled = 1,
  orTimeOut = 2,
  orAbnormalEnd = 3,
  orFailedStart = 4,
  orFailure = 9,
  orNoTemplate = 10,
};

class TOspreyTemplate : public TPellBaseTemplate {
 public:
  explicit TOspreyTemplate(TOspreyManager& manager);
  ~TOspreyTemplate() override;

  void Assign(const TPellBaseTemplate& source) override;
  void LoadFromIni(TIniFile& ini) override;
  void SaveToIni(TIniFile& ini) override;
  // True when the stored settings equal those of Other (descendants add theirs).
  virtual bool IsEqual(const TOspreyTemplate& other) const;
  // True for a template that cannot run.
  virtual bool IsEmpty() const { return !EmptyReason().isEmpty(); }
  // Why the template cannot run, in the user's words; empty when it can.
  virtual QString EmptyReason() const { return {}; }
  // A proposed name for a new template; none here.
  virtual QString GetNewTemplateName() const { return {}; }
  // The run step: descendants call this first, do the work and set Result
  // (0 success, 1 cancelled, 9 failure).
  virtual void Execute(int& result);

  void DeleteFromIni(TIniFile& ini);
  // One line to the tool's CSV log and the mail log of the run; the same text as
  // the line before it in the same run is not written again. A log that cannot be
  // written is reported once on the standard error output and sets the manager's
  // LogWriteError, which fails the run.
  void WriteLog(const QString& text);
  // The result mails after a run.
  void SendEmails(bool success);
  // A log mail (or with Sms the SMS) that is switched on gets the manager's
  // address as recipient and the template's name as subject where they are
  // empty. True iff that mail is switched on.
  bool FillMailDefaults(bool sms);

  TOspreyManager& OspreyManager() const;
  TPellSendMailObject& MailSettings() const { return *mail_; }
  TDateTime StartTime = 0;

 private:
  std::unique_ptr<TPellSendMailObject> mail_;
  QString lastLine_;
  // StartTime as the log writes it, and the StartTime it was written from.
  QString startStamp_;
  TDateTime startStampOf_ = 0;
};

class TOspreyTemplateList : public TPellBaseTemplateList {
 public:
  explicit TOspreyTemplateList(TOspreyManager& manager);
  TOspreyManager& OspreyManager() const;
  std::unique_ptr<TPellBaseTemplate> CreateTemplate() const override;
  TOspreyTemplate* GetItem(int index) const { return static_cast<TOspreyTemplate*>(TPellBaseTemplateList::GetItem(index)); }
  TOspreyTemplate* FindTemplate(const QString& name) const {
    return static_cast<TOspreyTemplate*>(TPellBaseTemplateList::FindTemplate(name));
  }
};

// The tool's CSV log: "číslo úlohy", "název šablony", "čas spuštění", "aktuální čas", "text".
class TOspreyLog : public TBaseCSVObject {
 public:
  void FillHeader() override;
  static const QString TaskNumColumn;
  static const QString TemplateColumn;
  static const QString StartColumn;
  static const QString TimeColumn;
  static const QString TextColumn;
};

// XML view of run logs: "Spusteni" elements with their "Zacatek" and "Akce" lines.
class TOspreyBaseXML : public TPellBaseXML {
 public:
  void WriteExecute(TDateTime start);
  void WriteExecuteHeader(TDateTime start);
  void WriteExecuteFooter();
  void WriteAction(const QString& text, TDateTime time);

 private:
  bool executeOpen_ = false;
  TDateTime openStart_ = 0;
};

// Adds the "Sablona" element around the runs of one template.
class TOspreyXML : public TOspreyBaseXML {
 public:
  void WriteTemplate(const QString& name);
  void WriteTemplateFooter();

 private:
  bool templateOpen_ = false;
  QString openName_;
};

// Writes the XML view of the rows of one template of a tool's CSV log.
// EInOutError when the XML file cannot be written.
void ConvertCsvToXml(const QString& csvFile, const QString& xmlFile, const QString& templateName);
// The walk that both XML views share: writes xmlFile anew from the rows of the CSV
// log csvFile that OpenGroup accepts (it opens the row's group element in Xml and
// answers whether the row belongs to the view); CloseGroup ends the last group.
void ConvertLogRowsToXml(TBaseCSVObject& log, TOspreyBaseXML& xml, const QString& csvFile, const QString& xmlFile,
                         const std::function<bool()>& openGroup, const std::function<void()>& closeGroup);
// The XML view (Protokol / Sablona / Spusteni / Akce) as an HTML page: the
// template's name, then one table of times and texts per run; texts escaped.
QString XmlLogToHtml(const QString& xml);

// A tool that the planner started (/TASKNUM) and that ends before its run, such as
// a second start beside an open window of the same tool: the reason goes into the
// run's task-table record (Progress_Description), from which the planner logs it
// with the run's end. Waits up to a few seconds for the planner to enter the run
// (it does so right after the start); nothing is written when it never does.
void ReportEndBeforeRun(int taskNum, const QString& reason);

namespace OspreyTexts {
inline const QString _rErrTemplateNotExists = QStringLiteral("Šablona \"%1\" v souboru nastavení %2 neexistuje.");
inline const QString _rErrTemplateExists = QStringLiteral("Šablona \"%1\" již existuje.");
}  // namespace OspreyTexts

// The outcome of adding or renaming a template: Stored iff the template of the
// new name is in the list and in the file; NameTaken when an existing template
// has that name; Error the text of the refusal or failed write.
struct TTemplateChange {
  bool Stored = false;
  bool NameTaken = false;
  QString Error;
};

// The purge of a run log by age (the tool logs, the planner's and the monitor's
// log): when LogMaxDay is above 0 and the first row's day in Column ("čas
// spuštění" unless named) is before Today - LogMaxDay + 1, the rows from the top up
// to the first newer one are removed and the file is replaced under its lock.
// Nothing for a missing log. A row whose day cannot be read counts as day 0 and
// goes, unless Unreadable is Keep: then it stays where it is and the walk goes on.
// Empty when purged or nothing was due; otherwise why the old rows stay (Czech,
// naming the file), for the caller to report.
enum class TUnreadableRows { Drop, Keep };
QString PurgeLogByStart(const QString& fileName, int logMaxDay, TDateTime today, const QString& column = QString(),
                        TUnreadableRows unreadable = TUnreadableRows::Drop);

class TOspreyManager : public TPellDBManager {
 public:
  TOspreyManager();
  ~TOspreyManager() override;

  // Makes the template list; tool managers override it to make their own.
  virtual std::unique_ptr<TOspreyTemplateList> CreateTemplates();
  // The templates are created by CreateTemplates on first use, so that a
  // descendant's override is the one called.
  TOspreyTemplateList& Templates();

  void DoLoadFromIni(TIniFile& ini) override;
  void DoSaveToIni(TIniFile& ini) override;
  void DoProgress(const QString& text, int count, int position) override;
  void DoSmallProgress(const QString& text, int count, int position) override;

  void SaveTemplateToIni(TOspreyTemplate* item);
  void DeleteTemplate(TOspreyTemplate* item);
  // Stores a copy of Settings, renamed to Name, as a new template: in the list
  // and in the INI file. An existing name is refused; a failed write leaves
  // neither the list entry nor the section.
  TTemplateChange AddTemplate(const QString& name, TOspreyTemplate& settings);
  // Replaces Stored by a template Name with the settings of Settings. The new
  // section is written before the old one goes, so a failed write loses
  // nothing and Settings keeps Stored's name. REQUIRES: Stored is in the list
  // and Name differs from its name by more than case.
  TTemplateChange RenameTemplate(TOspreyTemplate* stored, const QString& name, TOspreyTemplate& settings);

  // Gives a mail of the run the program's sender, server, port and subject prefix,
  // and the log file to attach where the mail names none.
  void SetUpSender(TPellSendMailObject& mail) const;

  // The task table, opened once on first need; null until then.
  TServerMMFile* MMFile() const { return mmFile_.get(); }
  void InitMMFile();
  // Registers this process as the window of the planner's run (TaskNum).
  void WriteNewTask();
  void WriteErrorTask(int result);

  // Runs one template; returns the result code (a run whose log could not be
  // written fails: its lines would be lost). Exceptions of the template's work
  // pass on to the caller after AfterExecute; the task record then stays running
  // and the refresh rules report an abnormal end once the process is gone.
  int Execute(TOspreyTemplate* item);
  // Removes the rows above the first one started within the last LogMaxDay days.
  void TestLog();

  quint8 MinimizeOnExecute = msMinimizeTray;
  bool MinimizeTray = false;
  int LogMaxDay = 0;
  int TaskNum = 0;
  int TimeOutMin = 0;
  int TaskSlot = -1;
  // Why the CSV log could not be written in this run; empty while it could.
  QString LogWriteError;
  // The process id the task record names as this tool's window.
  quint32 WindowHandle = 0;
  // Another task-table block than the system's (tests); empty = the system's.
  QString MMFileMappingName;
  QString Email;
  QString EmailFrom;
  QString SMTPHost;
  QString SMTPPort = QStringLiteral("25");
  // The SMTP connection must switch to TLS (STARTTLS, the certificate verified);
  // a server that does not offer it gets no mail.
  bool SMTPTLS = false;
  QString Charset = QStringLiteral("iso-8859-2");
  QString SubjectPrefix;

  static const QString FinishMessage;
  static const QString CancelMessage;

 private:
  std::unique_ptr<TOspreyTemplateList> templates_;
  std::unique_ptr<TServerMMFile> mmFile_;
};

// The template list of a tool whose templates are T, each made with the list's manager.
template <class T>
class TOspreyTemplateListOf : public TOspreyTemplateList {
 public:
  explicit TOspreyTemplateListOf(TOspreyManager& manager) : TOspreyTemplateList(manager) {}
  std::unique_ptr<TPellBaseTemplate> CreateTemplate() const override {
    return std::make_unique<T>(OspreyManager());
  }
};

class TOspreyProfil : public TPellBaseDBProfil {};

class TOspreyProfilList : public TPellBaseDBProfilList {
 public:
  using TPellBaseDBProfilList::TPellBaseDBProfilList;
  std::unique_ptr<TPellBaseProfil> DoCreateProfil() const override { return std::make_unique<TOspreyProfil>(); }
  TOspreyProfil* GetItem(int index) const { return static_cast<TOspreyProfil*>(TPellBaseProfilList::GetItem(index)); }
};

class TOspreyDBManager : public TOspreyManager {
 public:
  TOspreyDBManager();
  ~TOspreyDBManager() override;

  virtual std::unique_ptr<TOspreyProfilList> CreateProfilList();
  TOspreyProfilList& Profiles();
  void DoLoadFromIni(TIniFile& ini) override;
  // The profiles of the server the engine is set to.
  void LoadProfiles();

  int Protocol = 0;    // /PROTOCOL
  QString ServerName;  // /SERVERNAME

 private:
  std::unique_ptr<TOspreyProfilList> profiles_;
};
