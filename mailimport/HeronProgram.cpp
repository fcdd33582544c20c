#include "HeronProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <memory>
#include <utility>

#include "FileSystem.h"
#include "IniFile.h"
#include "PellProgramFolder.h"
#include "ProgramSwitches.h"
#include "ServiceUnits.h"
#include "SpecialFolders.h"
#include "hnCommon.h"
#include "hnsMain.h"

namespace {

using ProgramSwitches::PrintError;

QString settingsFile() { return QDir(SpecialFolders::programHome()).filePath(QStringLiteral("Heron.ini")); }

// The log folder under the public documents; empty when that folder is unknown.
QString logFolder() {
  const QString base = PellProgramFolder::SpecialFolderLocation(TPlPath::PublicDocuments);
  if (base.isEmpty()) return QString();
  QString sub = hnCommon::LogSubFolder();
  sub.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return QDir::cleanPath(base + QLatin1Char('/') + sub);
}

// Why Heron.ini cannot be read, or empty when it can (or is missing: defaults).
QString unreadableSettings(const QString& file) {
  const QFileInfo info(file);
  if (!info.exists()) return QString();
  if (info.isDir()) return QStringLiteral("je to složka");
  QByteArray bytes;
  return FileSystem::ReadWhole(file, TIniFile::kMaxBytes, &bytes).Reason();
}

// The names from the settings and the unit's lines of Heron.
bool readUnit(ServiceUnits::TServiceUnit& unit, QString& error) {
  TNorvantaHeron service;
  const bool read = service.LoadNames();
  unit.Name = service.Name();
  unit.DisplayName = service.DisplayName();
  if (!read) {
    const QString unreadable = unreadableSettings(settingsFile());
    error = !service.ErrorText().isEmpty()
                ? service.ErrorText()
                : QStringLiteral("Soubor nastavení %1 nelze načíst: %2")
                      .arg(settingsFile(), unreadable.isEmpty() ? QStringLiteral("není to soubor nastavení") : unreadable);
    return false;
  }
  unit.KillMode.clear();  // Heron starts no programs; a stop ends all of it.
  unit.RemoveIPC = true;
  unit.ReadWritePaths << PellProgramFolder::SpecialFolderLocation(TPlPath::PublicDocuments);
  for (const char* variable : {"PELLANE_PUBLICDOCUMENTS", "PELLANE_PROGRAMDATA"}) {
    if (qEnvironmentVariableIsSet(variable))
      unit.Environment << QString::fromLatin1(variable) + QLatin1Char('=') + qEnvironmentVariable(variable);
  }
  return true;
}

// The log folder is the service account's, made at the install so that the first start can write it.
// Root makes it inside the account's tree: never through a link the account put there.
void makeLogFolder(const ServiceUnits::TServiceUnit& unit) {
  const QString logs = logFolder();
  if (logs.isEmpty()) return;
  unsigned user = 0, group = 0;
  const bool forAccount = FileSystem::CurrentUser() == 0 && FileSystem::UserIds(unit.User, &user, &group);
  if (forAccount) {
    if (const FileSystem::TFileResult made = FileSystem::MakeFoldersFor(logs, user, group, 0750); !made)
      PrintError(QStringLiteral("Složku protokolu služby nelze vytvořit: %1").arg(made.Reason()));
  } else if (const FileSystem::TFileResult made = FileSystem::MakeFolders(logs, 0750); !made) {
    PrintError(QStringLiteral("Složku protokolu služby nelze vytvořit: %1: %2").arg(made.Path(), made.Reason()));
  }
}

// The run of the service: the importer works on its own worker from the start
// until the stop.
class THeronProgram : public TServiceProgram {
 public:
  void ServiceStart() override {
    const QString ini = settingsFile();
    if (!QFileInfo::exists(ini))
      PrintError(QStringLiteral("Soubor nastavení %1 neexistuje: služba běží s výchozím nastavením, bez profilu "
                                "a bez účtů nic neimportuje (nastavení upravuje HeronControl).")
                     .arg(ini));
    const QString logs = logFolder();
    if (logs.isEmpty()) {
      PrintError(QStringLiteral("Složka veřejných dokumentů není známa; služba píše protokol jen na standardní chybový výstup."));
    } else if (const FileSystem::TFileResult made = FileSystem::MakeFolders(logs, 0750); !made) {
      PrintError(QStringLiteral("Složku protokolu služby nelze vytvořit (%1: %2); protokol jde jen na standardní chybový výstup.")
                     .arg(made.Path(), made.Reason()));
    }
  }

  bool ServiceExecute() override {
    const QString ini = settingsFile();
    if (!service_.Create()) {
      const QString why = unreadableSettings(ini);
      if (!service_.ErrorText().isEmpty())
        PrintError(QStringLiteral("Služba %1 nemohla být spuštěna: %2").arg(service_.Name(), service_.ErrorText()));
      else
        PrintError(QStringLiteral("Služba %1 nemohla být spuštěna: soubor nastavení %2 nelze načíst: %3")
                       .arg(service_.Name(), ini, why.isEmpty() ? QStringLiteral("není to soubor nastavení") : why));
      return false;
    }
    if (!service_.Start()) {
      PrintError(QStringLiteral("Služba %1 nemohla být spuštěna: importér e-mailů se nepodařilo aktivovat (podrobnosti v protokolu %2).")
                     .arg(service_.Name(), service_.LogFolder()));
      return false;
    }
    running_ = true;
    // The journal too: its letters may have changed, so the file and the line are named.
    if (!service_.ReadWarning().isEmpty()) PrintError(service_.ReadWarning());
    PrintError(service_.LogFolder().isEmpty()
                   ? QStringLiteral("Služba %1 běží.").arg(service_.Name())
                   : QStringLiteral("Služba %1 běží; protokol: %2")
                         .arg(service_.Name(), QDir(service_.LogFolder()).filePath(QStringLiteral("Heron.txt"))));
    return true;
  }

  void ServiceStop() override {
    if (!std::exchange(running_, false)) return;
    service_.Stop();
    PrintError(QStringLiteral("Služba %1 ukončena.").arg(service_.Name()));
  }

  // Not taken (TServiceProgramInfo::Pausable).
  void ServicePause() override {}
  void ServiceContinue() override {}

 private:
  TNorvantaHeron service_;
  bool running_ = false;
};

}  // namespace

TServiceProgramInfo HeronProgramInfo() {
  TServiceProgramInfo info;
  info.ApplicationName = QStringLiteral("Heron");
  // No instance lock of its own: the service guards its settings file (TNorvantaHeron::Create).
  info.ServiceName = QStringLiteral("NorvantaHeron");
  info.Unit = [] {
    return ServiceProgramUnit(QStringLiteral("NorvantaHeron"), QStringLiteral("NORVANTA Heron"),
                              QCoreApplication::applicationFilePath(), QString(), QString());
  };
  info.ReadUnit = readUnit;
  info.Installed = makeLogFolder;
  info.Create = [] { return std::make_unique<THeronProgram>(); };
  info.Pausable = false;
  return info;
}
