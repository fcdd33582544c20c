// Heron: the e-mail import service, a service program (RunServiceProgram). Runs in
// the foreground under systemd until SIGTERM (or SIGINT); "/install" and
// "/uninstall" register and remove its unit under the name its settings give,
// "--help" and "--version" answer at once. Its detailed log goes to its log folder
// under the public documents; its start, its end and why it could not start go to
// stderr as well (the journal), in Czech. Exit codes: 0 done, 1 the service could not
// start or the command failed, 2 a refused command line.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "ErrorTexts.h"
#include "FileSystem.h"
#include "IniFile.h"
#include "PellProgramFolder.h"
#include "ProgramSwitches.h"
#include "ServiceProgram.h"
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

// Creates Folder and its missing parents; false with the reason of the first that fails.
bool makeFolder(const QString& folder, QString* reason) {
  QStringList missing;
  for (QString f = folder; !QFileInfo::exists(f) && f != QLatin1String("/"); f = QFileInfo(f).absolutePath())
    missing.prepend(f);
  for (const QString& f : missing) {
    if (const int error = FileSystem::MakeFolder(f, 0750); error != 0 && error != EEXIST) {
      *reason = QStringLiteral("%1: %2").arg(f, SystemErrorText(error));
      return false;
    }
  }
  if (!QFileInfo(folder).isDir()) {
    *reason = QStringLiteral("%1 není složka").arg(folder);
    return false;
  }
  return true;
}

// Why Heron.ini cannot be read, or empty when it can (or is missing: defaults).
QString unreadableSettings(const QString& file) {
  const QFileInfo info(file);
  if (!info.exists()) return QString();
  if (info.isDir()) return QStringLiteral("je to složka");
  QByteArray bytes;
  QString reason;
  FileSystem::ReadWhole(file, TIniFile::kMaxBytes, &bytes, &reason);
  return reason;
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
  QString reason;
  unsigned user = 0, group = 0;
  const bool forAccount = FileSystem::CurrentUser() == 0 && FileSystem::UserIds(unit.User, &user, &group);
  if (!logs.isEmpty() && !(forAccount ? FileSystem::MakeFoldersFor(logs, user, group, 0750, &reason)
                                      : makeFolder(logs, &reason)))
    PrintError(QStringLiteral("Složku protokolu služby nelze vytvořit: %1").arg(reason));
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
    QString reason;
    if (logs.isEmpty())
      PrintError(QStringLiteral("Složka veřejných dokumentů není známa; služba píše protokol jen na standardní chybový výstup."));
    else if (!makeFolder(logs, &reason))
      PrintError(QStringLiteral("Složku protokolu služby nelze vytvořit (%1); protokol jde jen na standardní chybový výstup.")
                     .arg(reason));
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

int main(int argc, char* argv[]) {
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
  return RunServiceProgram(argc, argv, info);
}
