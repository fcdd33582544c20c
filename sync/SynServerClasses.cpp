#include "SynServerClasses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

#include "PellDBClasses.h"

#include "Cp1250.h"
#include "ErrorTexts.h"
#include "FileSystem.h"
#include "PellExceptions.h"
#include "PellVelUtils.h"
#include "ProgramSwitches.h"
#include "SynPackage.h"

namespace SynchroLog {

namespace {

QStringList splitLines(const QByteArray& bytes) {
  QStringList lines = Cp1250::decode(bytes).split(QStringLiteral("\r\n"));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

QStringList ReadLines(const QString& fileName) {
  QFile file(fileName);
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly))
    throw EInOutError(QStringLiteral("Soubor %1 nelze číst: %2").arg(fileName, FileErrorText(file)));
  return splitLines(file.readAll());
}

namespace {

// Drops the oldest lines (at the end: the newest comes first) dated before Limit, up
// to the first line of a kept day; a line without a date stays where it is.
void dropOlderThan(QStringList& lines, TDateTime limit) {
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    const TDateTime date = LineDate(lines[i]);
    if (date == 0) continue;
    if (date >= limit) break;
    lines.removeAt(i);
  }
}

// InsertLine, and the lines of more than LogMaxDay days before Today dropped in the
// same rewrite (none when LogMaxDay is 0 or less): the file that is copied at every
// line stays as small as the days it keeps.
void insertLine(const QString& fileName, const QString& line, int logMaxDay, TDateTime today) {
  const QString folder = QFileInfo(fileName).absolutePath();
  QDir().mkpath(folder);
  // "<log>.lock" beside the log (not the log, which is replaced by rename): every
  // program that writes into this folder meets there.
  TFileLock lock(fileName + QStringLiteral(".lock"), TFileLock::TMode::Wait);
  if (!lock.Held()) throw EInOutError(QStringLiteral("Soubor %1 nelze zamknout").arg(fileName));
  QByteArray old;
  QFile current(fileName);
  if (current.exists()) {
    if (!current.open(QIODevice::ReadOnly))
      throw EInOutError(QStringLiteral("Soubor %1 nelze číst: %2").arg(fileName, FileErrorText(current)));
    old = current.readAll();
    current.close();
  }
  if (logMaxDay > 0) {
    QStringList lines = splitLines(old);
    const qsizetype before = lines.size();
    dropOlderThan(lines, std::floor(today) - logMaxDay + 1);
    // Kept byte for byte unless a line goes.
    if (lines.size() != before)
      old = lines.isEmpty() ? QByteArray() : Cp1250::encode(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
  }
  // The new line, then the older lines.
  FileSystem::TWriteOptions options;
  options.NewMode = 0600;  // a new log is its writer's alone, whatever the umask
  if (const FileSystem::TFileResult written = FileSystem::WriteNew(fileName, Cp1250::encode(line) + "\r\n" + old, options); !written)
    throw EInOutError(written.Reason());
}

}  // namespace

void InsertLine(const QString& fileName, const QString& line) { insertLine(fileName, line, 0, 0); }

QString FormatLine(TDateTime time, const QString& text, bool error) {
  return QStringLiteral("%1 - %2%3")
      .arg(PellDateTime::formatLogStamp(time), error ? QStringLiteral("!!! ") : QString(), text);
}

TDateTime LineDate(const QString& line) {
  const int blank = line.indexOf(QLatin1Char(' '));
  if (blank < 0) return 0;
  const QDate date = QDate::fromString(line.left(blank), QStringLiteral("dd.MM.yyyy"));
  if (!date.isValid()) return 0;
  return PellDateTime::fromQDate(date);
}

QStringList Protocol(const QStringList& lines, int daysLog) {
  if (lines.isEmpty()) return {};
  const TDateTime newest = LineDate(lines.first());
  if (newest <= 0) return {};
  const TDateTime start = newest - daysLog + 1;
  QStringList picked;
  for (const QString& line : lines) {
    const TDateTime date = LineDate(line);
    if (date == 0) continue;
    if (date < start) break;
    picked << line;
  }
  QStringList out;
  out << QStringLiteral("Protokol za období od %1 do %2, počet zpráv %3.")
             .arg(PellDateTime::formatShortDate(start), PellDateTime::formatShortDate(newest))
             .arg(picked.size());
  out << QStringLiteral(" ");
  out << picked;
  return out;
}

}  // namespace SynchroLog

// --- Template ---------------------------------------------------------------------------

TSynServerTemplate::TSynServerTemplate(TOspreyManager& manager) : TOspreyTemplate(manager) {}

void TSynServerTemplate::Assign(const TPellBaseTemplate& source) {
  TOspreyTemplate::Assign(source);
  if (auto* other = dynamic_cast<const TSynServerTemplate*>(&source)) DaysLog = other->DaysLog;
}

bool TSynServerTemplate::IsEqual(const TOspreyTemplate& other) const {
  auto* syn = dynamic_cast<const TSynServerTemplate*>(&other);
  return TOspreyTemplate::IsEqual(other) && syn && syn->DaysLog == DaysLog;
}

void TSynServerTemplate::WriteSynLog(const QString& text, bool error) {
  // The tool's LogMaxDay bounds Synchro.log as it bounds the tool's own log.
  const TDateTime now = PellDateTime::now();
  SynchroLog::insertLine(MailSettings().LogFileName, SynchroLog::FormatLine(now, text, error), OspreyManager().LogMaxDay, now);
}

void TSynServerTemplate::WarnOfDefaultPassword() {
  const QString warning = SynPackage::DefaultPasswordWarning();
  if (warning.isEmpty()) return;
  Manager().DoMonitor(warning);
  WriteLog(warning);
  ProgramSwitches::PrintError(warning);
}

void TSynServerTemplate::WriteFailedRun(const QString& line) {
  // Engine texts may run over several lines; Synchro.log holds one line per run.
  const QString reason = Manager().LastErrorText.simplified();
  WriteSynLog(reason.isEmpty() ? line + QLatin1Char('.') : QStringLiteral("%1: %2").arg(line, reason), true);
  WriteLog(line + QLatin1Char('.'));
}

void TSynServerTemplate::SendProtocol() {
  QStringList& log = MailSettings().GetLog();
  log.clear();
  log << SynchroLog::Protocol(SynchroLog::ReadLines(MailSettings().LogFileName), DaysLog);
}

bool TSynServerTemplate::CheckOfferedSource(const TSynBaseProfil& source) {
  if (!TPellBaseProfil::IsHiddenAlias(source.Alias)) return true;
  UserError(TSynBaseProfilList::NotFoundText().arg(source.Alias));
  return false;
}

// --- Manager --------------------------------------------------------------------------------

TSynServerManager::TSynServerManager() = default;

TSynServerManager::~TSynServerManager() = default;

TSynBaseProfilList& TSynServerManager::SynProfiles() {
  if (!synProfiles_) synProfiles_ = std::make_unique<TSynBaseProfilList>(*DBEngine());
  return *synProfiles_;
}

void TSynServerManager::LoadSynProfiles() {
  SynProfiles().LoadProfiles();
  for (int i = 0; i < SynProfiles().Count(); ++i) SynProfiles().GetItem(i)->SetManager(*this);
}

bool TSynServerManager::IsOfferedProfil(TSynBaseProfil* profil, TDirection direction, TPellBaseDBEngine* engine) {
  if (TPellBaseProfil::IsHiddenAlias(profil->Alias)) return false;
  if (!engine) engine = DBEngine();
  engine->SetProfilPath(profil->ProfilPath);
  profil->SetDBEngine(*engine);
  // A profile that does not open stays offered: choosing it reports why.
  if (!profil->OpenProfil()) return true;
  if (profil->DataCollection != 0) return false;
  if (!profil->LoadSynSet()) return true;
  switch (direction) {
    case TDirection::Export: return profil->DbExport;
    case TDirection::Import: return profil->DbImport;
    case TDirection::Either: break;
  }
  return profil->DbExport || profil->DbImport;
}

void TSynServerManager::LoadOfferedProfiles(TDirection direction) {
  LoadSynProfiles();
  TSynBaseProfilList& list = SynProfiles();
  for (int i = list.Count() - 1; i >= 0; --i) {
    TSynBaseProfil* p = list.GetItem(i);
    if (!IsOfferedProfil(p, direction)) list.RemoveProfil(p);
  }
}

bool TSynServerManager::OpenLocalDatabase() {
  DBEngine()->SetServerType(stLocal);
  if (!DBEngine()->OpenCorrect()) {
    DoError(QStringLiteral("Není možné se připojit k místnímu databázovému serveru. Ověřte, zda server pracuje."));
    return false;
  }
  LoadOfferedProfiles(TDirection::Import);
  for (int i = 0; i < SynProfiles().Count(); ++i) SynProfiles().GetItem(i)->ImportTables.clear();
  return true;
}

void TSynServerManager::LoadSites(TSynBaseProfil* profil, TSynBaseProfilList* list) {
  if (!list) return;
  list->Clear();
  LoadSynSites(list, profil);
}

void TSynServerManager::LoadSitesWhere(TSynBaseProfil* profil, TSynBaseProfilList* list,
                                       const std::function<bool(const TSynBaseProfil&)>& keep) {
  TSynServerManager::LoadSites(profil, list);
  if (!list) return;
  for (int i = list->Count() - 1; i >= 0; --i)
    if (!keep(*list->GetItem(i))) list->RemoveProfil(list->GetItem(i));
}
