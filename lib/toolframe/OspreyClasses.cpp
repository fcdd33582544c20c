/*
 * Runs a tool's templates and keeps their records. TOspreyManager loads its own settings from the
 * MAIN section of an INI file and one template from each other section. It executes a template
 * and, when the run is a numbered task, reports progress and the result in a shared task table. A
 * template's WriteLog appends CSV rows of task number, template, start time, current time and
 * text, and collects the same lines for the mail it sends at the end. ConvertCsvToXml and
 * XmlLogToHtml turn that log into grouped XML and an HTML view, PurgeLogByStart drops rows older
 * than a number of days, and TOspreyDBManager adds the database server and profiles.
 */
#include "OspreyClasses.h"

#include "FileSystem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QXmlStreamReader>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "Cp1250.h"
#include "ErrorTexts.h"
#include "IniFile.h"
#include "PellDBClasses.h"
#include "PellExceptions.h"
#include "PellVelUtils.h"
#include "ServerMMFile.h"

namespace {

// The section for settings of the whole manager; every other section is read as a template.
const QString kMain = QStringLiteral("MAIN");

}  // namespace

// --- Template ----------------------------------------------------------------------

TOspreyTemplate::TOspreyTemplate(TOspreyManager& manager)
    : TPellBaseTemplate(manager), mail_(std::make_unique<TPellSendMailObject>()) {}

TOspreyTemplate::~TOspreyTemplate() = default;

// Fills the mail defaults from the manager's Email and this template's name.
bool TOspreyTemplate::FillMailDefaults(bool sms) {
  return mail_->FillDefaults(sms, OspreyManager().Email, Name);
}

// The cast holds because a template is always constructed with a TOspreyManager.
TOspreyManager& TOspreyTemplate::OspreyManager() const { return static_cast<TOspreyManager&>(Manager()); }

// The base fields are always copied; the mail settings are copied only when the source is also a
// TOspreyTemplate.
void TOspreyTemplate::Assign(const TPellBaseTemplate& source) {
  TPellBaseTemplate::Assign(source);
  if (auto* other = dynamic_cast<const TOspreyTemplate*>(&source)) mail_->Assign(*other->mail_);
}

void TOspreyTemplate::LoadFromIni(TIniFile& ini) { mail_->LoadFromIni(ini, Name); }

void TOspreyTemplate::SaveToIni(TIniFile& ini) { mail_->SaveToIni(ini, Name); }

bool TOspreyTemplate::IsEqual(const TOspreyTemplate& other) const { return mail_->IsEqual(*other.mail_); }

// Resets the state of one run: the collected mail log, the remembered last line and the start
// time. result is left as the caller set it.
void TOspreyTemplate::Execute(int& result) {
  (void)result;
  mail_->GetLog().clear();
  lastLine_.clear();
  StartTime = PellDateTime::now();
}

void TOspreyTemplate::DeleteFromIni(TIniFile& ini) { ini.EraseSection(Name); }

// A non-empty line equal to the previous one is dropped, while empty lines are always written.
// StartTime is set if still 0, so a line written before Execute still gets a start. One timestamp
// serves the CSV row and the mail line. The CSV file is opened, given one row and closed again for
// every line. Only the first write failure is stored and printed, and Execute later turns a
// successful result into a failure because of it.
void TOspreyTemplate::WriteLog(const QString& text) {
  if (text == lastLine_ && !text.isEmpty()) return;
  lastLine_ = text;
  if (StartTime == 0) StartTime = PellDateTime::now();
  const TDateTime now = PellDateTime::now();
  const QString stamp = PellDateTime::formatLogStamp(now);  // formatted once for both logs
  TOspreyManager& manager = OspreyManager();
  if (!manager.LogFileName.isEmpty()) {
    // The mail log still gets the line; the run fails, so the loss is not silent.
    try {
      TOspreyLog log;
      log.FillHeader();
      log.OpenWrite(manager.LogFileName, false);
      // The start stamp is formatted again only when StartTime changes, not for every line.
      if (startStamp_.isEmpty() || startStampOf_ != StartTime) {
        startStamp_ = PellDateTime::formatLogStamp(StartTime);
        startStampOf_ = StartTime;
      }
      log.Values = QStringList{QString::number(manager.TaskNum), Name, startStamp_, stamp, text};
      log.WriteData();
      log.Close();
    } catch (const EInOutError& e) {
      if (manager.LogWriteError.isEmpty()) {
        manager.LogWriteError = QStringLiteral("Protokol nelze zapsat: %1").arg(e.Message);
        std::fprintf(stderr, "%s\n", manager.LogWriteError.toLocal8Bit().constData());
      }
    }
  }
  mail_->GetLog() << QStringLiteral("%1  %2").arg(stamp, text);
}

// The manager's sender settings are copied in first. Each mail that is actually sent is logged and
// shown through DoMonitor; those lines reach the mail log only after that mail has gone.
void TOspreyTemplate::SendEmails(bool success) {
  TOspreyManager& manager = OspreyManager();
  manager.SetUpSender(*mail_);
  if (mail_->SendEmailLog(success)) {
    const QString line = QStringLiteral("Odeslán protokol na %1.").arg(mail_->EmailLog);
    WriteLog(line);
    manager.DoMonitor(line);
  }
  if (mail_->SendEmailSMS(success)) {
    const QString line = QStringLiteral("Odeslána zpráva na %1.").arg(mail_->EmailSMS);
    WriteLog(line);
    manager.DoMonitor(line);
  }
}

TOspreyTemplateList::TOspreyTemplateList(TOspreyManager& manager) : TPellBaseTemplateList(manager) {}

TOspreyManager& TOspreyTemplateList::OspreyManager() const { return static_cast<TOspreyManager&>(Manager()); }

std::unique_ptr<TPellBaseTemplate> TOspreyTemplateList::CreateTemplate() const {
  return std::make_unique<TOspreyTemplate>(OspreyManager());
}

// --- Log and XML view -----------------------------------------------------------------

const QString TOspreyLog::TaskNumColumn = QStringLiteral("číslo úlohy");
const QString TOspreyLog::TemplateColumn = QStringLiteral("název šablony");
const QString TOspreyLog::StartColumn = QStringLiteral("čas spuštění");
const QString TOspreyLog::TimeColumn = QStringLiteral("aktuální čas");
const QString TOspreyLog::TextColumn = QStringLiteral("text");

// The column order matches the Values that WriteLog writes; readers look the columns up by these
// names.
void TOspreyLog::FillHeader() { Header = QStringList{TaskNumColumn, TemplateColumn, StartColumn, TimeColumn, TextColumn}; }

// A new Spusteni element is opened only when the start time differs from the open one, closing the
// previous element first, so consecutive rows of one run share one element.
void TOspreyBaseXML::WriteExecute(TDateTime start) {
  if (executeOpen_ && start == openStart_) return;
  WriteExecuteFooter();
  WriteExecuteHeader(start);
}

void TOspreyBaseXML::WriteExecuteHeader(TDateTime start) {
  WriteElementHeader(QStringLiteral("Spusteni"));
  WriteElementString(QStringLiteral("Zacatek"), PellDateTime::formatLogStamp(start));
  executeOpen_ = true;
  openStart_ = start;
}

void TOspreyBaseXML::WriteExecuteFooter() {
  if (!executeOpen_) return;
  WriteElementFooter(QStringLiteral("Spusteni"));
  executeOpen_ = false;
}

void TOspreyBaseXML::WriteAction(const QString& text, TDateTime time) {
  WriteElementHeader(QStringLiteral("Akce"));
  WriteElementString(QStringLiteral("Cas"), PellDateTime::formatLogStamp(time));
  WriteElementString(QStringLiteral("Popis"), text);
  WriteElementFooter(QStringLiteral("Akce"));
}

// Template names are compared case-insensitively. Closing a template first closes its open run,
// which keeps the elements nested.
void TOspreyXML::WriteTemplate(const QString& name) {
  if (templateOpen_ && openName_.compare(name, Qt::CaseInsensitive) == 0) return;
  WriteTemplateFooter();
  WriteElementHeader(QStringLiteral("Sablona"));
  WriteElementString(QStringLiteral("Nazev"), name);
  templateOpen_ = true;
  openName_ = name;
}

void TOspreyXML::WriteTemplateFooter() {
  if (!templateOpen_) return;
  WriteExecuteFooter();
  WriteElementFooter(QStringLiteral("Sablona"));
  templateOpen_ = false;
}

// The XML file is removed and reopened even when the CSV cannot be read; it is then closed without
// a header. Empty rows and rows that openGroup rejects are skipped. The closing order of run,
// group and then root keeps the nesting valid.
void ConvertLogRowsToXml(TBaseCSVObject& log, TOspreyBaseXML& xml, const QString& csvFile, const QString& xmlFile,
                         const std::function<bool()>& openGroup, const std::function<void()>& closeGroup) {
  QFile::remove(xmlFile);
  xml.RootName = QStringLiteral("Protokol");
  xml.OpenWrite(xmlFile);
  if (log.OpenRead(csvFile)) {
    xml.WriteHeader();
    while (!log.GetEof()) {
      log.ReadData();
      if (log.Values.isEmpty() || !openGroup()) continue;
      xml.WriteExecute(log.FieldDateTime(TOspreyLog::StartColumn));
      xml.WriteAction(log.FieldString(TOspreyLog::TextColumn), log.FieldDateTime(TOspreyLog::TimeColumn));
    }
    log.Close();
    xml.WriteExecuteFooter();
    closeGroup();
    xml.WriteFooter();
  }
  xml.Close();
}

// openGroup keeps only rows of the template named, ignoring case, and opens its element with the
// name as written in the row.
void ConvertCsvToXml(const QString& csvFile, const QString& xmlFile, const QString& templateName) {
  TOspreyXML xml;
  TOspreyLog log;
  ConvertLogRowsToXml(
      log, xml, csvFile, xmlFile,
      [&] {
        const QString name = log.FieldString(TOspreyLog::TemplateColumn);
        if (name.compare(templateName, Qt::CaseInsensitive) != 0) return false;
        xml.WriteTemplate(name);
        return true;
      },
      [&] { xml.WriteTemplateFooter(); });
}

// element tracks the innermost open element and is cleared at every end tag, so text between tags
// is not attributed to a closed element. Nazev becomes a task or template heading depending on
// whether it is inside Uloha. Zacatek opens a table, and the start or end of Spusteni closes it.
// Cas and Popis are collected and written as one table row at the end of Akce. Popis is appended
// to because its text may arrive in several pieces. All text is HTML-escaped.
QString XmlLogToHtml(const QString& xml) {
  QXmlStreamReader r(xml);
  QString html = QStringLiteral("<html><body style='font-family:sans-serif'>");
  QString element, cas, popis;
  bool tableOpen = false;
  bool inTask = false;  // the planner's log: runs grouped by task, not by template
  const auto closeTable = [&] {
    if (tableOpen) html += QStringLiteral("</table>");
    tableOpen = false;
  };
  while (!r.atEnd()) {
    r.readNext();
    if (r.isStartElement()) {
      element = r.name().toString();
      if (element == QLatin1String("Uloha")) inTask = true;
      if (element == QLatin1String("Spusteni")) closeTable();
      if (element == QLatin1String("Akce")) cas.clear(), popis.clear();
    } else if (r.isCharacters() && !r.isWhitespace()) {
      const QString text = r.text().toString().toHtmlEscaped();
      if (element == QLatin1String("Nazev")) {
        html += (inTask ? QStringLiteral("<h3>Úloha: %1</h3>") : QStringLiteral("<h3>Šablona: %1</h3>")).arg(text);
      } else if (element == QLatin1String("Zacatek")) {
        html += QStringLiteral("<p><b>Spuštění: %1</b></p>"
                               "<table border='1' cellspacing='0' cellpadding='3' width='100%'>"
                               "<tr><th align='left' width='25%'>Čas</th><th align='left'>Popis</th></tr>")
                    .arg(text);
        tableOpen = true;
      } else if (element == QLatin1String("Cas")) {
        cas = text;
      } else if (element == QLatin1String("Popis")) {
        popis += text;
      }
    } else if (r.isEndElement()) {
      if (r.name() == QLatin1String("Akce")) html += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>").arg(cas, popis);
      if (r.name() == QLatin1String("Spusteni")) closeTable();
      if (r.name() == QLatin1String("Uloha")) inTask = false;
      element.clear();
    }
  }
  closeTable();
  return html + QStringLiteral("</body></html>");
}

// --- Manager ------------------------------------------------------------------------------

const QString TOspreyManager::FinishMessage = QStringLiteral("Zpracování bylo dokončeno.");
const QString TOspreyManager::CancelMessage = QStringLiteral("Zpracování bylo ukončeno uživatelem.");

// The process id serves as the handle that WriteNewTask writes into the task record.
TOspreyManager::TOspreyManager() : WindowHandle(quint32(QCoreApplication::applicationPid())) {}

// The templates are released before the task table is finalized.
TOspreyManager::~TOspreyManager() {
  templates_.reset();
  if (mmFile_) mmFile_->Finalize();
}

std::unique_ptr<TOspreyTemplateList> TOspreyManager::CreateTemplates() {
  return std::make_unique<TOspreyTemplateList>(*this);
}

// Created on first use through the virtual CreateTemplates, so a subclass can supply its own list.
TOspreyTemplateList& TOspreyManager::Templates() {
  if (!templates_) templates_ = CreateTemplates();
  return *templates_;
}

// A MinimizeOnExecute value outside the known range keeps the previous value. The template list is
// cleared and rebuilt from every section except MAIN, which is matched ignoring case. DoSaveToIni
// writes no templates; they are saved one at a time through SaveTemplateToIni.
void TOspreyManager::DoLoadFromIni(TIniFile& ini) {
  TPellDBManager::DoLoadFromIni(ini);
  const int minimize = ini.ReadInteger(kMain, QStringLiteral("MinimizeOnExecute"), MinimizeOnExecute);
  if (minimize >= msNone && minimize <= msMinimizeTray) MinimizeOnExecute = quint8(minimize);
  MinimizeTray = ini.ReadBool(kMain, QStringLiteral("MinimizeTray"), false);
  LogMaxDay = ini.ReadInteger(kMain, QStringLiteral("LogMaxDay"), 0);
  Email = ini.ReadString(kMain, QStringLiteral("Email"), QString());
  EmailFrom = ini.ReadString(kMain, QStringLiteral("EmailFrom"), QString());
  SMTPHost = ini.ReadString(kMain, QStringLiteral("SMTPHost"), QString());
  SMTPPort = ini.ReadString(kMain, QStringLiteral("SMTPPort"), QStringLiteral("25"));
  SMTPTLS = ini.ReadBool(kMain, QStringLiteral("SMTPTLS"), false);
  Charset = ini.ReadString(kMain, QStringLiteral("Charset"), QStringLiteral("iso-8859-2"));
  SubjectPrefix = ini.ReadString(kMain, QStringLiteral("SubjectPrefix"), QString());

  TOspreyTemplateList& list = Templates();
  list.Clear();
  for (const QString& section : ini.ReadSections()) {
    if (section.compare(kMain, Qt::CaseInsensitive) == 0) continue;
    list.AddTemplate(section)->LoadFromIni(ini);
  }
}

void TOspreyManager::DoSaveToIni(TIniFile& ini) {
  TPellDBManager::DoSaveToIni(ini);
  ini.WriteInteger(kMain, QStringLiteral("MinimizeOnExecute"), MinimizeOnExecute);
  ini.WriteBool(kMain, QStringLiteral("MinimizeTray"), MinimizeTray);
  ini.WriteInteger(kMain, QStringLiteral("LogMaxDay"), LogMaxDay);
  ini.WriteString(kMain, QStringLiteral("Email"), Email);
  ini.WriteString(kMain, QStringLiteral("EmailFrom"), EmailFrom);
  ini.WriteString(kMain, QStringLiteral("SMTPHost"), SMTPHost);
  ini.WriteString(kMain, QStringLiteral("SMTPPort"), SMTPPort);
  ini.WriteBool(kMain, QStringLiteral("SMTPTLS"), SMTPTLS);
  ini.WriteString(kMain, QStringLiteral("Charset"), Charset);
  ini.WriteString(kMain, QStringLiteral("SubjectPrefix"), SubjectPrefix);
}

// Nothing is written without a file name or an item. BeginUpdate and EndUpdate bracket the
// template's writes.
void TOspreyManager::SaveTemplateToIni(TOspreyTemplate* item) {
  if (IniFileName.isEmpty() || !item) return;
  TIniFile ini(IniFileName);
  ini.BeginUpdate();
  item->SaveToIni(ini);
  ini.EndUpdate();
}

// The section is removed from the file before the item leaves the list. If that removal throws,
// the list keeps the item.
void TOspreyManager::DeleteTemplate(TOspreyTemplate* item) {
  if (!item) return;
  if (!IniFileName.isEmpty()) {
    TIniFile ini(IniFileName);
    item->DeleteFromIni(ini);
  }
  TOspreyTemplateList& list = Templates();
  const int index = list.IndexOf(item);
  if (index >= 0) list.Delete(index);
}

// An existing name changes nothing and sets only the second flag. settings takes the new name
// before Assign, so the copy keeps the name. If writing to the file throws, the new entry is
// removed again and the message is returned with Stored false.
TTemplateChange TOspreyManager::AddTemplate(const QString& name, TOspreyTemplate& settings) {
  if (Templates().FindTemplate(name)) return {false, true, OspreyTexts::_rErrTemplateExists.arg(name)};
  settings.Name = name;
  auto* stored = static_cast<TOspreyTemplate*>(Templates().AddTemplate(name));
  stored->Assign(settings);
  try {
    SaveTemplateToIni(stored);
  } catch (const EPellException& e) {
    // Not on disk: the list must not show a template the file does not have.
    Templates().Delete(Templates().IndexOf(stored));
    return {false, false, e.Message};
  }
  return {true, false, {}};
}

// The template is added under the new name before the old one is deleted. If adding fails,
// settings gets its old name back. If deleting fails, the rename still stands with Stored true,
// and Error carries the message.
TTemplateChange TOspreyManager::RenameTemplate(TOspreyTemplate* stored, const QString& name,
                                                              TOspreyTemplate& settings) {
  const QString oldName = stored->Name;
  TTemplateChange change = AddTemplate(name, settings);
  if (!change.Stored) {
    settings.Name = oldName;
    return change;
  }
  try {
    DeleteTemplate(stored);
  } catch (const EPellException& e) {
    change.Error = e.Message;  // renamed, but the old section is still there
  }
  return change;
}

// The mail's LogFileName is filled only when it is empty.
void TOspreyManager::SetUpSender(TPellSendMailObject& mail) const {
  mail.EmailFrom = EmailFrom;
  mail.SMTPHost = SMTPHost;
  mail.SMTPPort = SMTPPort;
  mail.SMTPTLS = SMTPTLS;
  mail.SubjectPrefix = SubjectPrefix;
  if (mail.LogFileName.isEmpty()) mail.LogFileName = LogFileName;
}

// Task numbers of 0 or below are ignored. The table is searched every 10 ms for up to 5 s for a
// used record with this task number and this process's id, and the reason is written into its
// description. If no record appears in that time, nothing is written.
void ReportEndBeforeRun(int taskNum, const QString& reason) {
  if (taskNum <= 0) return;
  TServerMMFile table;
  if (!table.Initialize()) return;
  const quint32 self = quint32(QCoreApplication::applicationPid());
  QElapsedTimer waited;
  waited.start();
  do {
    // Only this process's own record: the number alone may be an earlier run's.
    for (int slot = 1; slot <= table.GetTaskCount(); ++slot) {
      TServerMemoryTask* task = table.GetTask(slot);
      if (task->Used != 0 && task->TaskNum == taskNum && task->ProcessId == self) {
        WriteShortString(task->Progress_Description, reason);
        table.Finalize();
        return;
      }
    }
    QThread::msleep(10);
  } while (waited.elapsed() < 5000);
  table.Finalize();
}

// The table is created only once; a mapping name is set only when one is configured.
void TOspreyManager::InitMMFile() {
  if (mmFile_) return;
  mmFile_ = std::make_unique<TServerMMFile>();
  if (!MMFileMappingName.isEmpty()) mmFile_->SetMappingName(MMFileMappingName);
  mmFile_->Initialize();
}

// Task number 0 means an untracked run. The slot is looked up only when it is not known yet, and
// GetTask may give no task, in which case no handle is written.
void TOspreyManager::WriteNewTask() {
  if (TaskNum == 0) return;
  InitMMFile();
  // The run goes on untracked (the table operations do nothing), but not in silence.
  if (!mmFile_->Active())
    DoUserError(mmFile_->InitError() + QStringLiteral(" Běh pokračuje bez tabulky úloh; plánovač se jeho výsledek nedozví."));
  if (TaskSlot <= 0) TaskSlot = mmFile_->TaskIndexOf(TaskNum);
  if (TServerMemoryTask* task = mmFile_->GetTask(TaskSlot)) task->Handle = WindowHandle;
}

// Acts only when a table exists and a slot is assigned.
void TOspreyManager::WriteErrorTask(int result) {
  if (mmFile_ && TaskSlot > 0) mmFile_->FinishTask(TaskSlot, result);
}

// The base class is told first. The task is found by its number, and a negative count or position
// leaves the stored value as it was.
void TOspreyManager::DoProgress(const QString& text, int count, int position) {
  TPellDBManager::DoProgress(text, count, position);
  if (!mmFile_ || TaskSlot <= 0) return;
  if (TServerMemoryTask* task = mmFile_->FindTask(TaskNum)) {
    if (count >= 0) task->Progress_Max = count;
    if (position >= 0) task->Progress_Pos = position;
  }
}

void TOspreyManager::DoSmallProgress(const QString& text, int count, int position) {
  TPellDBManager::DoSmallProgress(text, count, position);
  if (!mmFile_ || TaskSlot <= 0) return;
  if (TServerMemoryTask* task = mmFile_->FindTask(TaskNum)) WriteShortString(task->Progress_Description, text);
}

// AfterGuard makes AfterExecute run on every exit, including an exception from item->Execute. An
// abort is a failure in quit mode and a cancellation otherwise, and a log write error turns
// success into failure. The slot is then set to -1, so later progress calls skip the table. A
// failure shows no monitor message, and the mails are sent with the final success flag.
int TOspreyManager::Execute(TOspreyTemplate* item) {
  LogWriteError.clear();
  BeforeExecute();
  struct AfterGuard {
    TOspreyManager* m;
    ~AfterGuard() { m->AfterExecute(); }
  } guard{this};
  if (mmFile_ && TaskSlot > 0) mmFile_->StartTask(TaskSlot);
  int result = orSuccess;
  item->Execute(result);
  // A run stopped because the server connection was lost failed; any other stop cancelled it.
  if (Aborted) result = vQuitMode ? orFailure : orCancelled;
  if (!LogWriteError.isEmpty() && result == orSuccess) result = orFailure;
  if (mmFile_ && TaskSlot > 0) {
    mmFile_->FinishTask(TaskSlot, result);
    TaskSlot = -1;
  }
  if (result == orSuccess) {
    DoMonitor(FinishMessage);
  } else if (result == orCancelled) {
    DoMonitor(CancelMessage);
  }
  item->SendEmails(result == orSuccess);
  return result;
}

void TOspreyManager::TestLog() {
  if (!LogFileName.isEmpty()) PurgeLogByStart(LogFileName, LogMaxDay, PellDateTime::date());
}

// limit is the first day kept. For example, a floored today of 10 with logMaxDay 3 gives 8, so
// rows of days 8, 9 and 10 stay. Rows are taken to be in start order: if the first row is recent,
// nothing is done, and removal stops at the first kept row. An unreadable day is either skipped
// over (Keep) or treated as day 0 and removed. The lock covers both the read and the rewrite. The
// result is "" when nothing needs doing or the purge succeeds, and a message otherwise.
QString PurgeLogByStart(const QString& fileName, int logMaxDay, TDateTime today, const QString& column,
                        TUnreadableRows unreadable) {
  if (logMaxDay <= 0) return {};
  const QString dayColumn = column.isEmpty() ? TOspreyLog::StartColumn : column;
  const TDateTime limit = std::floor(today) - logMaxDay + 1;
  const bool keepUnreadable = unreadable == TUnreadableRows::Keep;
  // The day of a row; nullopt when it cannot be read and such rows are kept.
  auto startDay = [keepUnreadable](const QString& text) -> std::optional<TDateTime> {
    TDateTime start = 0;
    if (!PellDateTime::parseDateTime(text, &start)) {
      if (keepUnreadable) return std::nullopt;
      start = 0;
    }
    return std::floor(start);
  };
  // Another program may append meanwhile: read and replace under the log's lock.
  TFileLock lock(TFileLock::TSharedFile{fileName});
  {
    TOspreyLog log;
    if (!log.OpenRead(fileName)) return {};
    if (log.GetEof()) return {};
    log.ReadData();
    const std::optional<TDateTime> first = startDay(log.FieldString(dayColumn));
    log.Close();
    if (first && *first >= limit) return {};
  }
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    return QStringLiteral("Protokol %1 nelze pročistit: %2").arg(fileName, FileErrorText(file));
  QStringList lines = Cp1250::decode(file.readAll()).split(QStringLiteral("\r\n"));
  file.close();
  // The final CRLF leaves an empty last element, which is dropped here.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  if (lines.isEmpty()) return {};
  const auto unquoted = [](QString value) {
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
      value = value.mid(1, value.size() - 2);
    return value;
  };
  // The last header field that matches wins. With no match, startIndex stays -1, fields.value
  // gives "", and every row is then unreadable.
  const QStringList header = TBaseCSVObject::SplitLine(lines[0], QLatin1Char('"'), QLatin1Char(';'));
  int startIndex = -1;
  for (int i = 0; i < header.size(); ++i) {
    if (unquoted(header[i]).compare(dayColumn, Qt::CaseInsensitive) == 0) startIndex = i;
  }
  const qsizetype before = lines.size();
  for (qsizetype row = 1; row < lines.size();) {
    const QStringList fields = TBaseCSVObject::SplitLine(lines[row], QLatin1Char('"'), QLatin1Char(';'));
    const std::optional<TDateTime> day = startDay(unquoted(fields.value(startIndex)));
    if (!day) {
      ++row;
      continue;
    }
    if (*day >= limit) break;
    lines.removeAt(row);
  }
  // If no row was removed, the file is not rewritten.
  if (lines.size() == before) return {};
  // Rewrite through a new file, so an interrupted purge never loses the log.
  const QByteArray bytes = Cp1250::encode(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
  // The new file takes over the old file's permission bits; only Commit replaces the log.
  FileSystem::TNewFile rewritten(fileName, int(FileSystem::Status(fileName).Mode & 0777));
  // The log is as it was: what fails is its folder, which takes no new file.
  if (!rewritten.IsOpen())
    return QStringLiteral("Protokol %1 nelze pročistit: do složky %2 nelze zapsat nový soubor (%3); staré řádky zůstávají.")
        .arg(fileName, QFileInfo(fileName).absolutePath(), SystemErrorText(rewritten.Error()));
  if (!rewritten.Write(bytes.constData(), bytes.size()) || !rewritten.Commit())
    return QStringLiteral("Protokol %1 nelze pročistit: %2").arg(fileName, SystemErrorText(rewritten.Error()));
  return {};
}

// --- Database tool manager ------------------------------------------------------------

TOspreyDBManager::TOspreyDBManager() = default;
TOspreyDBManager::~TOspreyDBManager() = default;

std::unique_ptr<TOspreyProfilList> TOspreyDBManager::CreateProfilList() {
  return std::make_unique<TOspreyProfilList>(*DBEngine());
}

TOspreyProfilList& TOspreyDBManager::Profiles() {
  if (!profiles_) profiles_ = CreateProfilList();
  return *profiles_;
}

// After the base load, a configured server name sets the engine to remote with the stored
// protocol; without a server name it is set to local.
void TOspreyDBManager::DoLoadFromIni(TIniFile& ini) {
  TOspreyManager::DoLoadFromIni(ini);
  if (TDBEngine* engine = DBEngine()) {
    if (!ServerName.isEmpty()) {
      engine->SetServerType(Protocol);
      engine->SetServerName(ServerName);
    } else {
      engine->SetServerType(stLocal);
    }
  }
}

// The profile list is created on first use, over the manager's database engine.
void TOspreyDBManager::LoadProfiles() { Profiles().LoadProfiles(); }
