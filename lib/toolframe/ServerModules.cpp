/*
 * Implements the server plug-ins and their registry. A plug-in runs in one of two ways: through a
 * library entry object, which Init and ExternalModul reach, or as a program started from the
 * argument vector that ExeArguments builds, inside its PluginPath folder. The list first reads the
 * base list's data, then adds one TServerModul for each ini section whose Plugin key is true.
 * Saving writes each item's section anew. Protocol and ServerName are not kept in the ini, because
 * the host sets them before a run.
 */
#include "ServerModules.h"

#include <cstring>

#include "CommandLine.h"
#include "ErrorTexts.h"
#include "PellDialogs.h"
#include "IniFile.h"
#include "ProcessControl.h"
#include "PellTessaryConstants.h"

// Base fields come first. The four server fields are copied only from another TServerModul, so any
// other source leaves them as they were.
void TServerModul::Assign(const TPellBaseModul* source) {
  TBaseBplModul::Assign(source);
  if (auto modul = dynamic_cast<const TServerModul*>(source)) {
    Protocol = modul->Protocol;
    ServerName = modul->ServerName;
    CanSchedule = modul->CanSchedule;
    TimeOut = modul->TimeOut;
  }
}

// A program plug-in needs no loading, so Init succeeds for it without doing any work.
bool TServerModul::Init() { return IsBpl() ? InitBpl() : true; }

// For a program, the bool from ExecuteExe becomes 1 (started) or 0.
int TServerModul::Execute(int kind) { return IsBpl() ? ExecuteBpl(kind) : int(ExecuteExe()); }

// Gives 0 when loading fails or there is no entry object, which is the same value the entry's
// default Run methods give.
int TServerModul::ExecuteBpl(int kind) {
  if (!Init() || !ExternalModul()) return 0;
  return ExternalModul()->Execute(kind);
}

// On failure the default TServerModulRun comes back: Result 0, no result data, number 0. An entry
// object of another class counts as a failure too.
TServerModulRun TServerModul::ExecuteBpl(int kind, void* data) {
  if (!Init()) return {};
  auto entry = dynamic_cast<TExternalServerModul*>(ExternalModul());
  if (!entry) return {};
  return entry->Execute(kind, data);
}

// Example: Protocol 3, ServerName "db1" and ExeParams "/A /B" give /PROTOCOL=3, /SERVERNAME=db1,
// /A and /B, then /DEBUG in debug mode.
QStringList TServerModul::ExeArguments() const {
  QStringList arguments{QStringLiteral("/PROTOCOL=%1").arg(Protocol), QStringLiteral("/SERVERNAME=") + ServerName};
  arguments += CommandLine::split(ExeParams);
  if (IsDebug()) arguments << QStringLiteral("/DEBUG");
  return arguments;
}

bool TServerModul::ExecuteExe() {
  if (!Init()) return false;
  // The program file comes first, as element zero of the argument vector.
  const QStringList arguments = QStringList{GetFileName()} + ExeArguments();
  int errorCode = 0;
  // A start result above 0 counts as started. Otherwise the error box shows the whole command line
  // and the text of the error code that start filled in.
  if (ProcessControl::start(arguments, PluginPath, &errorCode) > 0) return true;
  ShowMessageError(QStringLiteral("Nebylo možné spustit aplikaci: %1 (%2)")
                       .arg(CommandLine::join(arguments), SystemErrorText(errorCode)));
  return false;
}

std::unique_ptr<TPellBaseModul> TServerModulList::DoCreateModul() const { return std::make_unique<TServerModul>(); }

// Sections without a true Plugin key are skipped, so other sections can share the file. Missing
// keys take their defaults: Active true, CanSchedule false, TimeOut 0, PluginPath
// DefaultPluginPath.
void TServerModulList::DoLoadFromIni(TIniFile& ini) {
  TPellBaseModulList::DoLoadFromIni(ini);
  for (const QString& s : ini.ReadSections()) {
    if (!ini.ReadBool(s, QStringLiteral("Plugin"), false)) continue;
    auto modul = std::make_unique<TServerModul>();
    modul->Name = s;
    modul->Active = ini.ReadBool(s, QStringLiteral("Active"), true);
    modul->Version = ini.ReadString(s, QStringLiteral("Version"), QString());
    modul->CanSchedule = ini.ReadBool(s, QStringLiteral("CanSchedule"), false);
    modul->TimeOut = ini.ReadInteger(s, QStringLiteral("TimeOut"), 0);
    modul->Description = ini.ReadString(s, QStringLiteral("Description"), QString());
    modul->Copyright = ini.ReadString(s, QStringLiteral("Copyright"), QString());
    modul->ExeName = ini.ReadString(s, QStringLiteral("ExeName"), QString());
    modul->ExeParams = ini.ReadString(s, QStringLiteral("ExeParams"), QString());
    modul->ClassName = ini.ReadString(s, QStringLiteral("ClassName"), QString());
    modul->MenuName = ini.ReadString(s, QStringLiteral("MenuName"), QString());
    modul->ShortCut = ini.ReadString(s, QStringLiteral("ShortCut"), QString());
    modul->PluginPath = ini.ReadString(s, QStringLiteral("PluginPath"), DefaultPluginPath);
    modul->Separator = ini.ReadBool(s, QStringLiteral("Separator"), false);
    Add(std::move(modul));
  }
}

// Each section is erased before it is written, so keys this code no longer writes do not linger.
// Plugin is written as true so the next load finds the section again.
void TServerModulList::DoSaveToIni(TIniFile& ini) {
  TPellBaseModulList::DoSaveToIni(ini);
  for (int i = 0; i < Count(); ++i) {
    const TServerModul* m = GetItem(i);
    const QString& s = m->Name;
    ini.EraseSection(s);
    ini.WriteBool(s, QStringLiteral("Plugin"), true);
    ini.WriteBool(s, QStringLiteral("Active"), m->Active);
    ini.WriteBool(s, QStringLiteral("CanSchedule"), m->CanSchedule);
    ini.WriteInteger(s, QStringLiteral("TimeOut"), m->TimeOut);
    ini.WriteString(s, QStringLiteral("Version"), m->Version);
    ini.WriteString(s, QStringLiteral("Description"), m->Description);
    ini.WriteString(s, QStringLiteral("Copyright"), m->Copyright);
    ini.WriteString(s, QStringLiteral("ExeName"), m->ExeName);
    ini.WriteString(s, QStringLiteral("ExeParams"), m->ExeParams);
    ini.WriteString(s, QStringLiteral("ClassName"), m->ClassName);
    ini.WriteString(s, QStringLiteral("MenuName"), m->MenuName);
    // Left out when it equals the default, so the load falls back to whatever DefaultPluginPath is
    // at that time.
    if (m->PluginPath != DefaultPluginPath) ini.WriteString(s, QStringLiteral("PluginPath"), m->PluginPath);
    ini.WriteString(s, QStringLiteral("ShortCut"), m->ShortCut);
    ini.WriteBool(s, QStringLiteral("Separator"), m->Separator);
  }
}
