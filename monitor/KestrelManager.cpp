/*
 * Builds the monitor's file paths under the program home, owns the clock and the engine, and is
 * itself the settings and run state the engine reads. DoLoadFromIni reads the sections MAIN,
 * EXPORT and EMAIL, checking intervals and list counts against what the file holds; DoSaveToIni
 * writes them back and removes entries beyond the new counts. Both end with the engine's own
 * section. Monitoring wraps the engine's Start and Stop, errors go to a hook or to the engine's
 * log, and the log helpers rename a five-column log, build the HTML view and fall back to standard
 * error.
 */
#include "KestrelManager.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <cmath>
#include <cstdio>
#include <limits>

#include "CzechCounts.h"
#include "FileSystem.h"
#include "IniFile.h"
#include "KestrelLog.h"
#include "PellDBClasses.h"
#include "PellExceptions.h"
#include "PellSysUtils.h"
#include "PellVelUtils.h"
#include "SpecialFolders.h"

namespace {

const QString kMain = QStringLiteral("MAIN");
const QString kExport = QStringLiteral("EXPORT");
const QString kEmail = QStringLiteral("EMAIL");

// numbered("MailHost_", 3) gives "MailHost_3".
QString numbered(const char* key, int n) { return QLatin1String(key) + QString::number(n); }

// The keys of the n-th entry of each list, so that the entries a save no longer
// holds (with their passwords) leave the file.
const char* const kFolderKeys[] = {"FolderPath_", "FolderEnabled_"};
// The plain password key is listed too, so leftovers of older files go with their entry.
const char* const kMailKeys[] = {"MailEnabled_", "MailHost_", "MailPort_", "MailAccount_", "MailPassCrypt_",
                                 "MailPassword_", "MailSubject_", "MailTestSubject_", "MailTLS_"};
// "FTPSubdir" has no underscore, the same as the key read and written below.
const char* const kFTPKeys[] = {"FTPEnabled_", "FTPHost_", "FTPPort_", "FTPAccount_", "FTPPassCrypt_", "FTPSubdir",
                                "FTPPassive_", "FTPTLS_"};

// The highest entry number that any of Keys names among the key names Present, or
// 0: a list holds no more entries than its file names.
template <size_t N>
int highestEntry(const QStringList& present, const char* const (&keys)[N]) {
  // Present {"FolderPath_1", "FolderEnabled_4", "FolderCount"} gives 4 for kFolderKeys;
  // "FolderCount" matches no prefix.
  int highest = 0;
  for (const QString& name : present) {
    for (const char* key : keys) {
      const QLatin1String prefix(key);
      if (!name.startsWith(prefix, Qt::CaseInsensitive)) continue;
      const QStringView number = QStringView(name).mid(prefix.size());
      bool ok = false;
      // A suffix not starting with a digit ("+3", "-1", "") counts as 0, and one with trailing
      // letters ("3a") fails toInt, so neither raises the result.
      const int n = number.isEmpty() || !number.front().isDigit() ? 0 : number.toInt(&ok);
      if (ok && n > highest) highest = n;
    }
  }
  return highest;
}

template <size_t N>
void deleteEntries(TIniFile& ini, const char* const (&keys)[N], int from, int to) {
  // From above To deletes nothing, e.g. 4 to 3 when the count did not shrink.
  for (int n = from; n <= to; ++n) {
    for (const char* key : keys) ini.DeleteKey(kMain, numbered(key, n));
  }
}

}  // namespace

// A null clock gives the real one; tests pass their own to drive ticks by hand.
TKestrelManager::TKestrelManager(std::unique_ptr<TKestrelClock> clock)
    : clock_(clock ? std::move(clock) : std::make_unique<TKestrelClock>()) {
  // Defaults before any load; DoLoadFromIni overwrites the values it reads.
  ProgramFolder = QFileInfo(SpecialFolders::programPath()).absolutePath();
  const QDir home(SpecialFolders::programHome());
  IniFileName = home.filePath(QStringLiteral("Kestrel.ini"));
  IniHoldsSecrets = true;
  LogFileName = home.filePath(QStringLiteral("Kestrel.csv"));
  TextLogFileName = home.filePath(SpecialFolders::programName() + QStringLiteral(".log"));
  SynLogFileName = home.filePath(SynchroLog::FileName);
  WorkPath = home.filePath(QStringLiteral("WorkSyn"));
  LogMaxDay = 31;
  SynEventMaxDay = 180;
  // The manager is both the settings and the run state, so the engine gets these two views of the
  // same object.
  const TKestrelSettings& settings = *this;
  TKestrelRunState& run = *this;
  // Made last in the body, once paths and defaults are set.
  template_ = std::make_unique<TKestrelTemplate>(*this, settings, run, *clock_);
}

// Reset in the body, so the engine goes before the members and bases it refers to are destroyed.
TKestrelManager::~TKestrelManager() { template_.reset(); }

// --- Settings -----------------------------------------------------------------------------

void TKestrelManager::DoLoadFromIni(TIniFile& ini) {
  WorkPath = ini.ReadString(kMain, QStringLiteral("WorkPath"), QString());
  // An empty WorkPath falls back to WorkSyn under the program home.
  if (WorkPath.isEmpty()) WorkPath = QDir(SpecialFolders::programHome()).filePath(QStringLiteral("WorkSyn"));
  AutoStart = ini.ReadBool(kMain, QStringLiteral("AutoStart"), true);
  AutoTray = ini.ReadBool(kMain, QStringLiteral("AutoTray"), true);
  TestPause = ini.ReadBool(kMain, QStringLiteral("TestPause"), false);
  PauseFrom = ini.ReadTime(kMain, QStringLiteral("PauseFrom"), 0);
  PauseTo = ini.ReadTime(kMain, QStringLiteral("PauseTo"), 0);
  StartDelay = ini.ReadInteger(kMain, QStringLiteral("StartDelay"), 10);
  LogMaxDay = ini.ReadInteger(kMain, QStringLiteral("LogMaxDay"), 31);
  LogMaxRow = ini.ReadInteger(kMain, QStringLiteral("LogMaxRow"), 1000);
  TableMonitor = ini.ReadBool(kMain, QStringLiteral("TableMonitor"), false);
  MaxEmail = ini.ReadInteger(kMain, QStringLiteral("MaxEmail"), 0);
  ActionAfterImport = TAfterImport(ini.ReadInteger(kMain, QStringLiteral("ActionAfterImport"), 0));
  ArchivPath = ini.ReadString(kMain, QStringLiteral("ArchivPath"), QString());
  XpbMaxDay = ini.ReadInteger(kMain, QStringLiteral("XpbMaxDay"), 31);
  SynEventMaxDay = ini.ReadInteger(kMain, QStringLiteral("SynEventMaxDay"), 180);
  // The key for the scrambled passwords of mail and FTP accounts.
  const int key = PellSysUtils::PasswordKey(PellSysUtils::TPasswordKind::Monitor);

  // Key names present in MAIN, used to cap each list's declared count.
  const QStringList present = ini.ReadSection(kMain);
  // A value that is there but cannot be used (no whole number, or below Minimum)
  // is said once, naming the file and the key, and Default applies: a mailbox
  // must not go unchecked, or be checked every second, without a word.
  const auto number = [&](const QString& name, int defaultValue, int minimum) {
    // An absent value takes Default silently; only a present but unusable one is logged.
    if (!ini.ValueExists(kMain, name)) return defaultValue;
    const int value = ini.ReadInteger(kMain, name, std::numeric_limits<int>::min());
    // A whole number reads the same with both defaults; text that is no number gives the two
    // different defaults. "abc" thus fails, and "0" fails a minimum of 1, each logged with Default
    // applied.
    if (value == ini.ReadInteger(kMain, name, std::numeric_limits<int>::max()) && value >= minimum) return value;
    template_->WriteLog(QStringLiteral("ERROR"), QStringLiteral("START"),
                        QStringLiteral("Soubor %1: hodnotu %2=%3 nelze použít, platí %4.")
                            .arg(ini.FileName(), name, ini.ReadString(kMain, name, QString()))
                            .arg(defaultValue));
    return defaultValue;
  };
  // A count is what the file declares, within what it holds: a damaged or hostile
  // count must not make the monitor build entries that are not there.
  const auto count = [&](const QString& name, int held) {
    // A negative declared count fails minimum 0 and is logged as 0.
    const int declared = number(name, 0, 0);
    // MailCount=50 with MailHost_3 as the highest numbered key gives 3 (also capped by
    // kMaxEntries); a declared count below what the file holds is taken as it is.
    const int taken = qBound(0, qMin(declared, held), kMaxEntries);
    // Logged only when fewer entries are loaded than declared.
    if (taken < declared)
      template_->WriteLog(QString(), QStringLiteral("START"),
                          QStringLiteral("Soubor %1: %2=%3 neodpovídá obsahu souboru, %4.")
                              .arg(ini.FileName(), name)
                              .arg(declared)
                              .arg(CzechCounts::Form(taken, QStringLiteral("načtena"), QStringLiteral("načteny"),
                                                     QStringLiteral("načteno")) +
                                   QLatin1Char(' ') +
                                   CzechCounts::Count(taken, QStringLiteral("položka"), QStringLiteral("položky"),
                                                      QStringLiteral("položek"))));
    return taken;
  };

  FolderInterval = number(QStringLiteral("FolderInterval"), 60, 1);
  Folders.Clear();
  // Missing keys of an entry within the count take their defaults.
  const int folders = count(QStringLiteral("FolderCount"), highestEntry(present, kFolderKeys));
  for (int n = 1; n <= folders; ++n) {
    TSynFolder* folder = Folders.Add();
    folder->Path = ini.ReadString(kMain, numbered("FolderPath_", n), QString());
    folder->Enabled = ini.ReadBool(kMain, numbered("FolderEnabled_", n), true);
  }

  MailInterval = number(QStringLiteral("MailInterval"), 600, 1);
  Mails.Clear();
  const int mails = count(QStringLiteral("MailCount"), highestEntry(present, kMailKeys));
  for (int n = 1; n <= mails; ++n) {
    TSynMail* mail = Mails.Add();
    mail->Enabled = ini.ReadBool(kMain, numbered("MailEnabled_", n), true);
    mail->Host = ini.ReadString(kMain, numbered("MailHost_", n), QString());
    // The port is kept as text, 110 by default.
    mail->Port = ini.ReadString(kMain, numbered("MailPort_", n), QStringLiteral("110"));
    mail->Account = ini.ReadString(kMain, numbered("MailAccount_", n), QString());
    const QString crypt = ini.ReadString(kMain, numbered("MailPassCrypt_", n), QString());
    // Files of older versions keep the password in plain form.
    mail->Password = crypt.isEmpty() ? ini.ReadString(kMain, numbered("MailPassword_", n), QString())
                                     : PellSysUtils::HexStringToString(crypt, key);
    mail->Subject = ini.ReadString(kMain, numbered("MailSubject_", n), QStringLiteral("Synchronizacni balik"));
    mail->TestSubject = ini.ReadBool(kMain, numbered("MailTestSubject_", n), false);
    mail->UseTLS = ini.ReadBool(kMain, numbered("MailTLS_", n), false);
  }

  FTPInterval = number(QStringLiteral("FTPInterval"), 1800, 1);
  FTPs.Clear();
  const int ftps = count(QStringLiteral("FTPCount"), highestEntry(present, kFTPKeys));
  for (int n = 1; n <= ftps; ++n) {
    TSynFTP* ftp = FTPs.Add();
    ftp->Enabled = ini.ReadBool(kMain, numbered("FTPEnabled_", n), true);
    ftp->Host = ini.ReadString(kMain, numbered("FTPHost_", n), QString());
    ftp->Port = ini.ReadInteger(kMain, numbered("FTPPort_", n), 21);
    ftp->Account = ini.ReadString(kMain, numbered("FTPAccount_", n), QString());
    // FTP accounts read only the scrambled form; no plain fallback as for mail.
    ftp->Password = PellSysUtils::HexStringToString(ini.ReadString(kMain, numbered("FTPPassCrypt_", n), QString()), key);
    ftp->Subdir = ini.ReadString(kMain, numbered("FTPSubdir", n), QString());
    ftp->Passive = ini.ReadBool(kMain, numbered("FTPPassive_", n), true);
    ftp->UseTLS = ini.ReadBool(kMain, numbered("FTPTLS_", n), false);
  }
  FTPExportParams.Enabled = ini.ReadBool(kMain, QStringLiteral("FTPExport"), false);
  FTPExportParams.Templates.clear();
  // Template_1 up to the number of keys in EXPORT are read; empty names are skipped.
  const int templates = int(ini.ReadSection(kExport).size());
  for (int n = 1; n <= templates; ++n) {
    const QString name = ini.ReadString(kExport, numbered("Template_", n), QString());
    if (!name.isEmpty()) FTPExportParams.Templates << name;
  }

  Email = ini.ReadString(kEmail, QStringLiteral("Email"), QString());
  EmailFrom = ini.ReadString(kEmail, QStringLiteral("EmailFrom"), QString());
  SMTPHost = ini.ReadString(kEmail, QStringLiteral("SMTPHost"), QString());
  SMTPPort = ini.ReadString(kEmail, QStringLiteral("SMTPPort"), QStringLiteral("25"));
  SubjectPrefix = ini.ReadString(kEmail, QStringLiteral("SubjectPrefix"), QString());
  // The engine reads its SENDMAIL section last.
  template_->LoadFromIni(ini);
}

void TKestrelManager::DoSaveToIni(TIniFile& ini) {
  // The old counts are read before being overwritten, so entries beyond the new count can be
  // deleted: MailCount 5 saved as 3 removes entries 4 and 5.
  const int oldFolders = ini.ReadInteger(kMain, QStringLiteral("FolderCount"), 0);
  const int oldMails = ini.ReadInteger(kMain, QStringLiteral("MailCount"), 0);
  const int oldFTPs = ini.ReadInteger(kMain, QStringLiteral("FTPCount"), 0);
  ini.WriteString(kMain, QStringLiteral("WorkPath"), WorkPath);
  ini.WriteBool(kMain, QStringLiteral("AutoStart"), AutoStart);
  ini.WriteBool(kMain, QStringLiteral("AutoTray"), AutoTray);
  ini.WriteBool(kMain, QStringLiteral("TestPause"), TestPause);
  ini.WriteTime(kMain, QStringLiteral("PauseFrom"), PauseFrom);
  ini.WriteTime(kMain, QStringLiteral("PauseTo"), PauseTo);
  ini.WriteInteger(kMain, QStringLiteral("StartDelay"), StartDelay);
  ini.WriteInteger(kMain, QStringLiteral("LogMaxDay"), LogMaxDay);
  ini.WriteInteger(kMain, QStringLiteral("LogMaxRow"), LogMaxRow);
  ini.WriteBool(kMain, QStringLiteral("TableMonitor"), TableMonitor);
  ini.WriteInteger(kMain, QStringLiteral("MaxEmail"), MaxEmail);
  ini.WriteInteger(kMain, QStringLiteral("ActionAfterImport"), qint32(ActionAfterImport));
  ini.WriteString(kMain, QStringLiteral("ArchivPath"), ArchivPath);
  ini.WriteInteger(kMain, QStringLiteral("XpbMaxDay"), XpbMaxDay);
  ini.WriteInteger(kMain, QStringLiteral("SynEventMaxDay"), SynEventMaxDay);
  const int key = PellSysUtils::PasswordKey(PellSysUtils::TPasswordKind::Monitor);

  ini.WriteInteger(kMain, QStringLiteral("FolderInterval"), FolderInterval);
  ini.WriteInteger(kMain, QStringLiteral("FolderCount"), Folders.Count());
  for (int n = 1; n <= Folders.Count(); ++n) {
    const TSynFolder& folder = *Folders.GetItem(n - 1);
    ini.WriteString(kMain, numbered("FolderPath_", n), folder.Path);
    ini.WriteBool(kMain, numbered("FolderEnabled_", n), folder.Enabled);
  }
  deleteEntries(ini, kFolderKeys, Folders.Count() + 1, oldFolders);

  ini.WriteInteger(kMain, QStringLiteral("MailInterval"), MailInterval);
  ini.WriteInteger(kMain, QStringLiteral("MailCount"), Mails.Count());
  for (int n = 1; n <= Mails.Count(); ++n) {
    const TSynMail& mail = *Mails.GetItem(n - 1);
    ini.WriteBool(kMain, numbered("MailEnabled_", n), mail.Enabled);
    ini.WriteString(kMain, numbered("MailHost_", n), mail.Host);
    ini.WriteString(kMain, numbered("MailPort_", n), mail.Port);
    ini.WriteString(kMain, numbered("MailAccount_", n), mail.Account);
    // Passwords are stored only scrambled with the monitor's key.
    ini.WriteString(kMain, numbered("MailPassCrypt_", n), PellSysUtils::StringToHexString(mail.Password, key));
    // The plain form of older files goes once the scrambled one is written.
    ini.DeleteKey(kMain, numbered("MailPassword_", n));
    ini.WriteString(kMain, numbered("MailSubject_", n), mail.Subject);
    ini.WriteBool(kMain, numbered("MailTestSubject_", n), mail.TestSubject);
    ini.WriteBool(kMain, numbered("MailTLS_", n), mail.UseTLS);
  }
  deleteEntries(ini, kMailKeys, Mails.Count() + 1, oldMails);

  ini.WriteInteger(kMain, QStringLiteral("FTPInterval"), FTPInterval);
  ini.WriteInteger(kMain, QStringLiteral("FTPCount"), FTPs.Count());
  for (int n = 1; n <= FTPs.Count(); ++n) {
    const TSynFTP& ftp = *FTPs.GetItem(n - 1);
    ini.WriteBool(kMain, numbered("FTPEnabled_", n), ftp.Enabled);
    ini.WriteString(kMain, numbered("FTPHost_", n), ftp.Host);
    ini.WriteInteger(kMain, numbered("FTPPort_", n), ftp.Port);
    ini.WriteString(kMain, numbered("FTPAccount_", n), ftp.Account);
    ini.WriteString(kMain, numbered("FTPPassCrypt_", n), PellSysUtils::StringToHexString(ftp.Password, key));
    ini.WriteString(kMain, numbered("FTPSubdir", n), ftp.Subdir);
    ini.WriteBool(kMain, numbered("FTPPassive_", n), ftp.Passive);
    ini.WriteBool(kMain, numbered("FTPTLS_", n), ftp.UseTLS);
  }
  deleteEntries(ini, kFTPKeys, FTPs.Count() + 1, oldFTPs);
  ini.WriteBool(kMain, QStringLiteral("FTPExport"), FTPExportParams.Enabled);
  // Erased and rewritten, so removed templates leave and numbering starts at 1 without gaps.
  ini.EraseSection(kExport);
  for (int n = 1; n <= FTPExportParams.Templates.size(); ++n)
    ini.WriteString(kExport, numbered("Template_", n), FTPExportParams.Templates.at(n - 1));

  ini.WriteString(kEmail, QStringLiteral("Email"), Email);
  ini.WriteString(kEmail, QStringLiteral("EmailFrom"), EmailFrom);
  ini.WriteString(kEmail, QStringLiteral("SMTPHost"), SMTPHost);
  ini.WriteString(kEmail, QStringLiteral("SMTPPort"), SMTPPort);
  ini.WriteString(kEmail, QStringLiteral("SubjectPrefix"), SubjectPrefix);
  // The engine writes its own section last, as on load.
  template_->SaveToIni(ini);
}

// --- Monitoring ---------------------------------------------------------------------------

void TKestrelManager::StartMonitoring() {
  // The flags are reset before the engine starts, so a run after an abort starts clean.
  Running = true;
  Aborted = false;
  template_->Start();
}

void TKestrelManager::StopMonitoring() {
  // The engine is stopped only when running; the home lock is released in any case, when there is
  // one.
  if (Running) template_->Stop();
  Running = false;
  if (HomeLock) HomeLock->Release();
}

void TKestrelManager::FillMailRecipients(const QString& address) {
  // Only recipients of enabled modes that have none yet get Address; set ones are kept.
  if (address.isEmpty()) return;
  TPellSendMailObject& mail = template_->Mail();
  if (mail.EmailModeLog != seNo && mail.EmailLog.isEmpty()) mail.EmailLog = address;
  if (mail.EmailModeSMS != seNo && mail.EmailSMS.isEmpty()) mail.EmailSMS = address;
}

QString TKestrelManager::PlanAnswerTemplate(const QString& answer) {
  const QString prefix = QStringLiteral("/TEMPLATE=\"");
  // '/TEMPLATE="Sklad"' gives "Sklad"; the size check keeps '/TEMPLATE="' alone from passing with
  // the opening quote taken as the closing one.
  if (answer.size() <= prefix.size() || !answer.startsWith(prefix) || !answer.endsWith(QLatin1Char('"'))) return {};
  return answer.mid(prefix.size(), answer.size() - prefix.size() - 1);
}

QString TKestrelManager::XmlLogFileName() const {
  const QFileInfo csv(LogFileName);
  // The XML sits beside the log with the same base name: Kestrel.csv gives Kestrel.xml.
  return csv.dir().filePath(csv.completeBaseName() + QStringLiteral(".xml"));
}

bool TKestrelManager::XmlLogHtml(QString& html, QString& error) const {
  const QString xmlFile = XmlLogFileName();
  // The XML view is written anew on each call.
  try {
    ConvertKestrelCsvToXml(LogFileName, xmlFile);
  } catch (const std::exception&) {
    error = QStringLiteral("Soubor %1 nelze zapsat.").arg(xmlFile);
    return false;
  }
  // An unreadable XML gives an empty page, still returning true.
  html = KestrelXmlToHtml(xmlFile);
  return true;
}

void TKestrelManager::DoError(const QString& text) {
  // A hook takes them while one is set (an import, for its outcome).
  if (OnError) {
    OnError(text);
    return;
  }
  // The engine exists only between its creation in the constructor and its reset in the
  // destructor.
  if (template_) template_->WriteError(QStringLiteral("ERROR"), text, QString());
}

void TKestrelManager::DoUserError(const QString& text) {
  if (OnUserError) {
    OnUserError(text);
    return;
  }
  // Without its own hook a user error goes the DoError way, including its hook.
  DoError(text);
}

// --- Logs and the work folder -------------------------------------------------------------

bool TKestrelManager::RenameOldLog() {
  // The service may append meanwhile: the check and the rename under the log's lock.
  const TFileLock lock(TFileLock::TSharedFile{LogFileName});
  qsizetype columns = 0;
  try {
    TKestrelLog log;
    // No log file means nothing to rename.
    if (!log.OpenRead(LogFileName)) return true;
    columns = log.Header.size();
  } catch (const EInOutError& e) {
    WriteTextLog(e.Message);
    return false;
  }
  // Only a five-column log is put aside; a current one stays.
  if (columns != 5) return true;
  const QFileInfo info(LogFileName);
  const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
  // Kestrel.csv becomes Kestrel_old.csv, or an unused variant of that name when it exists.
  const QString target = PellSysUtils::UnusedFileName(info.dir().filePath(info.completeBaseName() + QStringLiteral("_old") + suffix));
  QString reason;
  // The move never overwrites; a failure is written to the text log with its reason.
  if (PellSysUtils::MoveFileNoReplace(LogFileName, target, &reason)) return true;
  WriteTextLog(QStringLiteral("Soubor %1 nelze přejmenovat na %2: %3").arg(LogFileName, target, reason));
  return false;
}

void TKestrelManager::PurgeLog() { template_->PurgeLog(); }

void TKestrelManager::DeleteOldImportedPackages() { template_->DeleteOldImportedPackages(); }

// A failing text log goes to standard error with the text, so no exception leaves here.
void TKestrelManager::WriteTextLog(const QString& text) {
  try {
    WriteLogLine(TextLogFileName, text);
  } catch (const EInOutError& e) {
    std::fprintf(stderr, "%s\n%s\n", e.Message.toLocal8Bit().constData(), text.toLocal8Bit().constData());
  }
}
