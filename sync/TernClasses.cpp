/*
 * The export program's template and manager. The template reads and writes its section of the INI
 * file and checks that its source may export to its partner. It then builds the synchronization
 * package and sends it by e-mail or FTP. The manager holds the program-wide settings in the MAIN
 * section: export folder, FTP account, cleanup of deleted rows, event limit. A run goes Execute,
 * Validate, cleanup, GeneratePackage, sending, history row, protocol; PrepareRun does only the
 * engine set-up, events, file name and interval, for a window. The source profile's
 * DateFrom/DateTo, WorkFolder and WrittenPackage are shared state; GeneratePackage restores them
 * or drops them before it returns.
 */
#include "TernClasses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include "IniFile.h"
#include "PellDBClasses.h"
#include "PellDateTime.h"
#include "PellMailSynapse.h"
#include "PellSysUtils.h"
#include "PellVelUtils.h"
#include "ProcessControl.h"
#include "SpecialFolders.h"
#include "SynBaseClasses.h"
#include "SynFTP.h"
#include "SynPackage.h"

namespace {
// A test's fault hook: PELLANE_TERN_STOP_AT names a step of a run ("pack": the
// rows exported, the package not yet written; "send": the package written, not
// yet sent); the process stops there until it is continued.
void stopPoint(const char* step) {
  // Read once per process; an unset or empty variable never stops the run.
  static const QByteArray wanted = qgetenv("PELLANE_TERN_STOP_AT");
  if (!wanted.isEmpty() && wanted == step) ProcessControl::stopHere();
}
}  // namespace

namespace {

// Section of the INI file holding the manager's program-wide settings.
const QString kMain = QStringLiteral("MAIN");

QString ftpFailedText() { return QStringLiteral("Synchronizační balík se nepodařilo nakopírovat na FTP"); }

}  // namespace

// --- Template -----------------------------------------------------------------------------

TTernTemplate::TTernTemplate(TOspreyManager& manager) : TSynPairTemplate(manager) { DaysLog = 7; }

TTernTemplate::~TTernTemplate() = default;

// Null when the template's manager is not a TTernManager; PrepareRun, Validate, Execute and
// DefaultDataEmail check for that.
TTernManager* TTernTemplate::TernManager() const { return dynamic_cast<TTernManager*>(&Manager()); }

// The base fields are copied first; the three Tern-only fields are copied only when Source is
// itself a TTernTemplate.
void TTernTemplate::Assign(const TPellBaseTemplate& source) {
  TSynPairTemplate::Assign(source);
  if (auto* other = dynamic_cast<const TTernTemplate*>(&source)) {
    DataEmail = other->DataEmail;
    FTPSubdir = other->FTPSubdir;
    FTPPassive = other->FTPPassive;
  }
}

// A template of another type is never equal. Both source profiles' sending switches are compared
// too, so ticking e-mail or FTP alone makes the template differ.
bool TTernTemplate::IsEqual(const TOspreyTemplate& other) const {
  auto* tern = dynamic_cast<const TTernTemplate*>(&other);
  return TSynPairTemplate::IsEqual(other) && tern && DataEmail == tern->DataEmail && FTPSubdir == tern->FTPSubdir &&
         FTPPassive == tern->FTPPassive && source_->SendDataEmail == tern->source_->SendDataEmail &&
         source_->SendDataFTP == tern->source_->SendDataFTP;
}

// TableCount also counts DELETED, which goes out with any table; a template
// without a table of its own has nothing to export.
QString TTernTemplate::EmptyReason() const {
  // An empty result means the template can run. The source path is checked before the tables, so a
  // template lacking both reports only the missing source.
  if (source_->ProfilPath.isEmpty()) return QStringLiteral("Není vybrán zdrojový profil.");
  if (PellSysUtils::CommaTextNames(source_->Tables).isEmpty())
    return QStringLiteral("Není vybrána žádná tabulka k odeslání.");
  return {};
}

// A new template takes the partner profile's name.
QString TTernTemplate::GetNewTemplateName() const { return dest_->Name; }

void TTernTemplate::LoadFromIni(TIniFile& ini) {
  // Name is the INI section. Missing keys leave DaysLog at 7 and both sending switches off.
  TSynServerTemplate::LoadFromIni(ini);
  const QString& s = Name;
  TTernProfil& src = *source_;
  src.ProfilNum = ini.ReadInteger(s, QStringLiteral("SourceProfilNum"), 0);
  const QString alias = ini.ReadString(s, QStringLiteral("SourceProfilName"), QString());
  const QString path = ini.ReadString(s, QStringLiteral("SourceProfilPath"), QString());
  // An empty path keeps the profile's current path instead of clearing it; Name falls back to the
  // alias only when it is still empty afterwards.
  if (!path.isEmpty()) src.SetProfilPath(path);
  if (!alias.isEmpty()) src.Alias = alias;
  if (src.Name.isEmpty()) src.Name = src.Alias;
  src.Tables = ini.ReadString(s, QStringLiteral("Tables"), QString());
  src.ReadSelection(ini, s);
  src.FileName = ini.ReadString(s, QStringLiteral("FileName"), QString());
  src.SendDataEmail = ini.ReadBool(s, QStringLiteral("SendDataEmail"), false);
  DataEmail = ini.ReadString(s, QStringLiteral("DataEmail"), QString());
  FTPSubdir = ini.ReadString(s, QStringLiteral("FTPSubdir"), QString());
  FTPPassive = ini.ReadBool(s, QStringLiteral("FTPPassive"), false);
  DaysLog = ini.ReadInteger(s, QStringLiteral("DaysLog"), 7);
  src.SendDataFTP = ini.ReadBool(s, QStringLiteral("SendDataFTP"), false);
  // The partner is read last, through LoadDest, which pairs with SaveDest.
  LoadDest(ini);
}

void TTernTemplate::SaveToIni(TIniFile& ini) {
  TSynServerTemplate::SaveToIni(ini);
  const QString& s = Name;
  const TTernProfil& src = *source_;
  // SaveSource writes the source keys that LoadFromIni reads itself.
  SaveSource(ini);
  ini.WriteBool(s, QStringLiteral("SendDataEmail"), src.SendDataEmail);
  ini.WriteString(s, QStringLiteral("DataEmail"), DataEmail);
  ini.WriteString(s, QStringLiteral("FTPSubdir"), FTPSubdir);
  ini.WriteBool(s, QStringLiteral("FTPPassive"), FTPPassive);
  ini.WriteInteger(s, QStringLiteral("DaysLog"), DaysLog);
  ini.WriteBool(s, QStringLiteral("SendDataFTP"), src.SendDataFTP);
  SaveDest(ini);
}

// If the source has no database engine, the manager's engine is used. The engine is pointed at the
// source path, the sync settings are loaded, and then the partner site and its events. Last come
// the package name under ExportPath and the interval from those events. Returns false without an
// engine, a path or the sync settings; the result of LoadSiteOf is not checked here, unlike in
// Validate.
bool TTernTemplate::PrepareRun() {
  TTernManager* manager = TernManager();
  TTernProfil& src = *source_;
  if (manager && !src.DBEngine()) src.SetDBEngine(*manager->DBEngine());
  if (!src.DBEngine() || src.ProfilPath.isEmpty()) return false;
  src.DBEngine()->SetProfilPath(src.ProfilPath);
  if (!src.LoadSynSet()) return false;
  src.LoadSiteOf(dest_.get());
  src.LoadEvents(dest_->ProfilNum);
  // Without a Tern manager the file name is built from an empty export path.
  src.BuildPackageFileName(manager ? manager->ExportPath : QString());
  src.ComputeInterval();
  return true;
}

// Checks run in order: offered source, the profile's own check, pairing with the partner, export
// allowed for the database, export allowed to this site, date range. Each failure is reported
// through UserError and stops the check.
bool TTernTemplate::Validate() {
  TTernProfil& src = *source_;
  if (!src.DBEngine()) {
    if (TTernManager* manager = TernManager()) src.SetDBEngine(*manager->DBEngine());
  }
  if (src.DBEngine()) src.DBEngine()->SetProfilPath(src.ProfilPath);
  if (!CheckOfferedSource(src) || !src.Validate()) return false;
  if (!src.LoadSiteOf(dest_.get())) {
    UserError(QStringLiteral("Profil %1 se s profilem %2 nesynchronizuje.").arg(src.Name, dest_->Name));
    return false;
  }
  if (!src.DbExport) {
    UserError(TTernProfil::NoExportText().arg(src.Name));
    return false;
  }
  if (!src.SiteExport) {
    UserError(QStringLiteral("Profil %1 nemá povolen export dat do profilu %2.").arg(src.Name, dest_->Name));
    return false;
  }
  // Only the manual and since-chosen-sync filters use the two dates; equal dates pass, a start
  // after the end is refused.
  if ((src.FilterTime == tftManual || src.FilterTime == tftSinceChosenSync) && src.DateFrom > src.DateTo) {
    UserError(QStringLiteral("Počáteční datum musí být menší nebo rovno koncovému datu."));
    return false;
  }
  return true;
}

// The base Execute sets result first. Failure of the manager or of validation gives orFailure. A
// user abort keeps the base result; a package that could not be sent gives TernResultSendFailed.
void TTernTemplate::Execute(int& result) {
  TSynServerTemplate::Execute(result);
  TTernManager* manager = TernManager();
  if (!manager) {
    result = orFailure;
    return;
  }
  TTernProfil& src = *source_;
  if (!Validate()) {
    result = orFailure;
    return;
  }
  // A run from the planner may have no window that worked the interval out (its
  // source need not be listed there): without the partner's events the package
  // would say it covers nothing, and its partner would take every later one for
  // one it already has.
  src.LoadEvents(dest_->ProfilNum);
  src.ComputeInterval();
  // Cleanup runs only for a positive DaysDeleted (365 when the INI has none); the monitor is
  // cleared only when rows were actually removed.
  if (manager->DaysDeleted > 0) {
    const QString line = QStringLiteral("Probíhá čištění historie smazaných záznamů v profilu %1.").arg(src.Name);
    WriteLog(line);
    manager->DoMonitor(line);
    const int deleted = src.PurgeDeleted(manager->DaysDeleted);
    if (deleted > 0) {
      const QString done =
          QStringLiteral("V profilu %1 bylo smazáno %2 řádků z historie smazaných záznamů.").arg(src.Name).arg(deleted);
      WriteLog(done);
      manager->DoMonitor(done);
      manager->DoMonitor(QString());
    }
  }
  // The main progress is ranged over the table count, starting at 0.
  manager->DoProgress(QString(), src.TableCount(), 0);
  MailSettings().LogFileName = manager->SynLogFileName;
  WriteLog(QStringLiteral("Probíhá generování synchronizačního balíku pro %1.").arg(dest_->Name));
  // Copied before generating, so the package uses the manager's current limit.
  src.SynEventMaxDay = manager->SynEventMaxDay;

  const TPackageResult package = GeneratePackage();
  if (package == TPackageResult::Failed) {
    WriteFailedRun(QStringLiteral("Generování synchronizačního balíku od %1 pro %2 se nezdařilo").arg(src.Name, dest_->Name));
    result = orFailure;
  } else if (manager->Aborted) {
    const QString line = QStringLiteral("Generování synchronizačního balíku pro %1 bylo ukončeno uživatelem !").arg(dest_->Name);
    WriteSynLog(line, true);
    WriteLog(line);
  } else {
    // NotSent means the package exists but could not be sent. It is logged as an error, and the
    // protocol mail still goes out when its mode is not seNo.
    const bool sent = package == TPackageResult::Done;
    const QString line = sent ? QStringLiteral("Generování synchronizačního balíku od %1 pro %2 bylo dokončeno.")
                                    .arg(src.Name, dest_->Name)
                              : QStringLiteral("Synchronizační balík od %1 pro %2 byl vytvořen, ale nepodařilo se jej odeslat.")
                                    .arg(src.Name, dest_->Name);
    WriteSynLog(line, !sent);
    WriteLog(line);
    if (!sent) result = TernResultSendFailed;
    if (MailSettings().EmailModeLog != seNo) SendProtocol();
  }
  manager->DoMonitor(QString());
}

// Returns Failed, NotSent or Done. An abort after packing returns Done without sending or writing
// the history row; Execute tests Aborted first and reports the run as ended by the user.
TTernTemplate::TPackageResult TTernTemplate::GeneratePackage() {
  TTernManager* manager = TernManager();
  TTernProfil& src = *source_;
  if (src.FileName.isEmpty()) {
    UserError(QStringLiteral("Není zadáno jméno synchronizačního balíku."));
    return TPackageResult::Failed;
  }
  manager->DoMonitor(QStringLiteral("Generuji data z profilu %1 pro profil %2").arg(src.Name, dest_->Name));
  src.CreateWorkFolder();
  if (src.WorkFolder.isEmpty() || !QFileInfo(src.WorkFolder).isDir()) {
    UserError(QStringLiteral("Nepodařilo se vytvořit pracovní adresář pro vytvoření balíčku."));
    return TPackageResult::Failed;
  }
  // The template keeps its own window: a window grown for a pending package lasts this run only.
  const auto restore = qScopeGuard([&src, from = src.DateFrom, to = src.DateTo] {
    src.WrittenPackage.reset();
    src.RemoveWorkFolder();
    src.DateFrom = from;
    src.DateTo = to;
  });
  // When the window was widened for a pending package, the new start is named, or "vzniku profilu"
  // when DateFrom is not positive.
  if (src.CoverPendingPackage()) {
    const QString line = TTernProfil::PendingPackageText().arg(
        src.FileName, src.DateFrom > 0 ? PellDateTime::formatLogStamp(src.DateFrom) : QStringLiteral("vzniku profilu"));
    manager->DoMonitor(line);
    WriteLog(line);
  }
  // The flag passed is the inverse of the manager's Unicode setting, which defaults to true.
  bool ok = src.ExportAllTables(!manager->Unicode);
  stopPoint("pack");
  if (ok && !manager->Aborted) {
    manager->DoMonitor(QStringLiteral("Komprimuji databáze do %1").arg(src.FileName));
    WarnOfDefaultPassword();
    ok = src.CreatePackage();
    if (ok) {
      const QString line = QStringLiteral("Vytvořen synchronizační balík %1.").arg(src.FileName);
      manager->DoMonitor(line);
      WriteLog(line);
      manager->DoSmallProgress(QString(), -1, -1);
      manager->DoProgress(QString(), 0, 0);
    }
  }
  if (!ok) return TPackageResult::Failed;
  if (manager->Aborted) return TPackageResult::Done;
  stopPoint("send");
  // Sending: e-mail first; FTP only when e-mail is off.
  int dataType = setPackageCreated;
  bool sent = true;
  if (src.SendDataEmail) {
    sent = SendPackageByEmail();
    if (sent) dataType = setSentByMail;
  } else if (src.SendDataFTP) {
    sent = SendPackageToFTP();
    if (sent) dataType = setSentByFtp;
  }
  // Without its history row the run is not done: the next run's window would not follow it.
  if (!src.WriteSynEvent(dest_->ProfilNum, dataType)) return TPackageResult::Failed;
  return sent ? TPackageResult::Done : TPackageResult::NotSent;
}

// An empty warning from PlainLogins means nothing to report; otherwise it goes to the monitor and
// the log.
void TTernTemplate::warnPlainLogin(const QString& kind, const QString& account, const QString& host, const QString& setting) {
  const QString warning = TernManager()->PlainLogins.Check(kind, account, host, setting);
  if (warning.isEmpty()) return;
  TernManager()->DoMonitor(warning);
  WriteLog(warning);
}

// The partner's own address wins; otherwise the manager's; with no Tern manager, empty.
QString TTernTemplate::DefaultDataEmail() const {
  if (!dest_->Email.isEmpty()) return dest_->Email;
  return TernManager() ? TernManager()->Email : QString();
}

bool TTernTemplate::SendPackageByEmail() {
  TTernManager* manager = TernManager();
  TTernProfil& src = *source_;
  // Semicolon-separated lists become comma-separated: "a@x;b@y" gives "a@x,b@y".
  const QString addresses = QString(DataEmail).replace(QLatin1Char(';'), QLatin1Char(','));
  TPellMailerSynapse mailer;
  // A failed sending fails the run: said as the FTP failure is (monitor, log and,
  // without a display, standard error), with the server's or the connection's reason.
  const auto resultText = [&] {
    QString reason = mailer.GetResultText().trimmed();
    // A trailing slash is trimmed from the reason: "550 refused /" gives "550 refused".
    if (reason.endsWith(QLatin1Char('/'))) reason = reason.chopped(1).trimmed();
    return reason;
  };
  const auto failed = [&](const QString& reason = QString()) {
    QString line = QStringLiteral("Synchronizační balík se nepodařilo odeslat na e-mail %1").arg(addresses);
    if (!reason.isEmpty()) line += QStringLiteral(": ") + reason;
    UserError(line);
    return false;
  };
  // A missing sender, SMTP host or address fails without a reason and without connecting.
  if (manager->EmailFrom.isEmpty() || manager->SMTPHost.isEmpty() || addresses.trimmed().isEmpty()) return failed();
  TPellSmtpServer server;
  // Port "25" is used when none is set; STARTTLS is used only when SMTPTLS is on.
  server.Init(manager->SMTPHost, manager->SMTPPort.isEmpty() ? QStringLiteral("25") : manager->SMTPPort, QString(),
              QString(), manager->SMTPTLS ? ssStartTls : ssNone);
  const QString body = QStringLiteral("Synchronizacni balik pro Pellane Tessary %1\r\n").arg(QLatin1Char('5')) +
                       QStringLiteral("Od profilu: %1\r\n").arg(src.Name) +
                       QStringLiteral("Pro profil: %1\r\n").arg(dest_->Name) + QStringLiteral("\r\n") +
                       QStringLiteral("Pro spusteni synchronizace ulozte prilohu e-mailu a mate-li asociovane soubory %1\r\n")
                           .arg(SynPackage::PackageExt) +
                       QStringLiteral("s programem %1 (nastavuje se v programu %2), poklepejte na nej.\r\n")
                           .arg(QStringLiteral("Dunlin"), QStringLiteral("Godwit"));
  TPellMail mail;
  mail.Init(mtPlainText, manager->EmailFrom, addresses, QString(), QString(), QStringLiteral("Synchronizacni balik"),
            body, QString(), src.FileName, 0);
  if (!manager->SMTPTLS) warnPlainLogin(QStringLiteral("SMTP"), manager->EmailFrom, manager->SMTPHost, QStringLiteral("SMTPTLS"));
  const QString line = QStringLiteral("Odesílám synchronizační balík na e-mail %1").arg(addresses);
  manager->DoMonitor(line);
  WriteLog(line);
  mailer.TrustFile = manager->TrustFile;
  mailer.OnLog = [this](TPellSmtpMailer*, const QString& text) { WriteLog(text); };
  if (!mailer.Login(&server)) return failed(resultText());
  const bool sent = mailer.SendMail(&mail);
  const QString refused = sent ? QString() : resultText();  // before QUIT replaces the reply
  mailer.Logout();
  if (!sent) return failed(refused);
  const QString done = QStringLiteral("Synchronizační balík byl odeslán na e-mail %1").arg(addresses);
  manager->DoMonitor(done);
  WriteLog(done);
  return true;
}

// The account comes from the manager; passive mode and the subfolder come from the template. The
// package goes up under an upload name and is then renamed to its final name.
bool TTernTemplate::SendPackageToFTP() {
  TTernManager* manager = TernManager();
  TTernProfil& src = *source_;
  TSynFtpParam account;
  manager->SetUpFtpAccount(account);
  account.Passive = FTPPassive;
  account.Subdir = FTPSubdir;
  TPellFTP ftp;
  account.SetUpClient(ftp);
  const auto failed = [&] {
    if (!ftp.ResultText.isEmpty()) WriteLog(QStringLiteral("FTP: %1").arg(ftp.ResultText));
    UserError(ftpFailedText());
    return false;
  };
  // What this run wrote (a monitor may have taken the file from its folder
  // since); without a package written here, the file under its name.
  QFile named(src.FileName);
  // The package this run wrote is preferred; only without one is the named file opened from disk.
  QIODevice* data = src.WrittenPackage.get();
  if (!data) {
    if (!QFileInfo(src.FileName).isFile() || !named.open(QIODevice::ReadOnly)) return failed();
    data = &named;
  }
  if (!manager->FTPTLS) warnPlainLogin(QStringLiteral("FTP"), manager->FTPUserName, manager->FTPHost, QStringLiteral("FTPTLS"));
  if (!ftp.Login()) return failed();
  // Logout runs on every return once the login has succeeded.
  struct TLogout {
    TPellFTP& f;
    ~TLogout() { f.Logout(); }
  } logout{ftp};
  if (!account.Subdir.isEmpty() && !ftp.ChangeDir(account.Subdir)) return failed();
  const QFileInfo info(src.FileName);
  // A dotted extension, or nothing when the file name has no suffix.
  const QString ext = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
  const auto remoteName = [&] {
    // "Balik.xpk" becomes "Balik" plus a stamp in _yyyyMMdd_HHmmss form plus ".xpk".
    return info.completeBaseName() + PellDateTime::format(QStringLiteral("_yyyyMMdd_HHmmss"), PellDateTime::now()) + ext;
  };
  QString remote = remoteName();
  // The check uses the lower-case name. On a clash it waits one second so the stamp changes and
  // tries once more; a second clash fails.
  if (ftp.FileExists(remote.toLower())) {
    QThread::msleep(1000);
    remote = remoteName();
    if (ftp.FileExists(remote.toLower())) return failed();
  }
  const QString lower = remote.toLower();
  // The final name appears on the server only after the whole upload has succeeded.
  const QString upload = QFileInfo(lower).completeBaseName() + SynPackage::UploadExt;
  if (!ftp.PutData(*data, upload)) return failed();
  if (!ftp.RenameFile(upload, lower)) {
    const QString line = QStringLiteral("Rename:") + ftp.ResultText;
    manager->DoMonitor(line);
    WriteLog(line);
    return failed();
  }
  // The message keeps the name's original case, though the file is stored lower-case.
  const QString done = QStringLiteral("Synchronizační balík %1 byl nakopírován na FTP").arg(remote);
  manager->DoMonitor(done);
  WriteLog(done);
  return true;
}

// --- Manager ------------------------------------------------------------------------------

void TTernManager::SetUpFtpAccount(TSynFtpParam& account) const {
  // The password is handed over as the decoded text held in FTPLogPass.
  account.Host = FTPHost;
  account.Port = FTPPort;
  account.Account = FTPUserName;
  account.Password = FTPLogPass;
  account.UseTLS = FTPTLS;
  account.TrustFile = TrustFile;
}

TTernManager::TTernManager() {
  // Defaults before any INI is read.
  SynEventMaxDay = 180;
  ExportPath = DefaultExportPath();
  SynLogFileName = QDir(SpecialFolders::programHome()).filePath(SynchroLog::FileName);
}

TTernManager::~TTernManager() = default;

QString TTernManager::DefaultExportPath() const {
  return QDir(SpecialFolders::programHome()).filePath(QStringLiteral("Synchro"));
}

std::unique_ptr<TOspreyTemplateList> TTernManager::CreateTemplates() {
  return std::make_unique<TTernTemplateList>(*this);
}

void TTernManager::LoadSites(TSynBaseProfil* profil, TSynBaseProfilList* list) {
  LoadSitesWhere(profil, list, [](const TSynBaseProfil& site) { return site.SiteExport; });
}

void TTernManager::DoLoadFromIni(TIniFile& ini) {
  TSynServerManager::DoLoadFromIni(ini);
  // An empty or missing value falls back to the default export folder.
  ExportPath = ini.ReadString(kMain, QStringLiteral("ExportPath"), QString());
  if (ExportPath.isEmpty()) ExportPath = DefaultExportPath();
  Unicode = ini.ReadBool(kMain, QStringLiteral("Unicode"), true);
  DaysDeleted = ini.ReadInteger(kMain, QStringLiteral("DaysDeleted"), 365);
  SynEventMaxDay = ini.ReadInteger(kMain, QStringLiteral("SynEventMaxDay"), 180);
  FTPUserName = ini.ReadString(kMain, QStringLiteral("FTPUserName"), QString());
  // A value that is not an even number of hexadecimal digits was written by hand:
  // it is the password itself (saved scrambled from now on).
  const QString password = ini.ReadString(kMain, QStringLiteral("FTPLogPass"), QString());
  FTPLogPass = PellSysUtils::IsHexString(password)
                   ? PellSysUtils::HexStringToString(password, PellSysUtils::PasswordKey(PellSysUtils::TPasswordKind::ExportFtp))
                   : password;
  FTPHost = ini.ReadString(kMain, QStringLiteral("FTPHost"), QString());
  FTPPort = ini.ReadInteger(kMain, QStringLiteral("FTPPort"), 21);
  FTPTLS = ini.ReadBool(kMain, QStringLiteral("FTPTLS"), false);
}

void TTernManager::DoSaveToIni(TIniFile& ini) {
  // The file holds the FTP password: only its owner may read it. The INI class
  // keeps the mode of an existing file when it rewrites it.
  QFile file(ini.FileName());
  // An empty file is created first so the owner-only mode can be set before any content is
  // written.
  if (!file.exists() && file.open(QIODevice::WriteOnly)) file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  TSynServerManager::DoSaveToIni(ini);
  ini.WriteString(kMain, QStringLiteral("ExportPath"), ExportPath);
  ini.WriteBool(kMain, QStringLiteral("Unicode"), Unicode);
  ini.WriteInteger(kMain, QStringLiteral("DaysDeleted"), DaysDeleted);
  ini.WriteInteger(kMain, QStringLiteral("SynEventMaxDay"), SynEventMaxDay);
  ini.WriteString(kMain, QStringLiteral("FTPUserName"), FTPUserName);
  // Always written hex-encoded with the same export-FTP key that DoLoadFromIni decodes with.
  ini.WriteString(kMain, QStringLiteral("FTPLogPass"),
                  PellSysUtils::StringToHexString(FTPLogPass, PellSysUtils::PasswordKey(PellSysUtils::TPasswordKind::ExportFtp)));
  ini.WriteString(kMain, QStringLiteral("FTPHost"), FTPHost);
  ini.WriteInteger(kMain, QStringLiteral("FTPPort"), FTPPort);
  ini.WriteBool(kMain, QStringLiteral("FTPTLS"), FTPTLS);
}
