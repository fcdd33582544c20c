// Heron: the e-mail import service. Runs in the foreground under systemd until
// SIGTERM (or SIGINT); "/install" and "/uninstall" register and remove its unit,
// "--help" and "--version" answer at once. Its detailed log goes to its log folder
// under the public documents; its start, its end and why it could not start go to
// stderr as well (the journal), in Czech. Exit codes: 0 done, 1 the service could not
// start or the command failed, 2 a refused command line.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "FileSystem.h"
#include "IniFile.h"
#include "PellProgramFolder.h"
#include "ProgramSwitches.h"
#include "Registry.h"
#include "ServiceProgram.h"
#include "ServiceSignals.h"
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
      *reason = QStringLiteral("%1: %2").arg(f, QString::fromLocal8Bit(std::strerror(error)));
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

int install(TNorvantaHeron& service, const ServiceUnits::TCommandLine& line) {
  if (!service.LoadNames()) {
    if (!service.ErrorText().isEmpty())
      PrintError(service.ErrorText());
    else
      PrintError(QStringLiteral("Soubor nastavení %1 nelze načíst: %2")
                     .arg(settingsFile(), unreadableSettings(settingsFile()).isEmpty()
                                              ? QStringLiteral("není to soubor nastavení")
                                              : unreadableSettings(settingsFile())));
    return 1;
  }
  ServiceUnits::TServiceUnit unit =
      ServiceProgramUnit(service.Name(), service.DisplayName(), QCoreApplication::applicationFilePath(), QString(),
                         QString());
  unit.KillMode.clear();  // Heron starts no programs; a stop ends all of it.
  unit.RemoveIPC = true;
  ServiceUnits::ApplyAccount(unit, line);
  const QString logs = logFolder();
  unit.ReadWritePaths << PellProgramFolder::SpecialFolderLocation(TPlPath::PublicDocuments);
  for (const char* variable : {"PELLANE_PUBLICDOCUMENTS", "PELLANE_PROGRAMDATA"}) {
    if (qEnvironmentVariableIsSet(variable))
      unit.Environment << QString::fromLatin1(variable) + QLatin1Char('=') + qEnvironmentVariable(variable);
  }
  QString error;
  if (!ServiceUnits::Install(unit, error)) {
    PrintError(error);
    return 1;
  }
  // The log folder is the service account's, made now so that the first start can write it.
  // Root makes it inside the account's tree: never through a link the account put there.
  QString reason;
  unsigned user = 0, group = 0;
  const bool forAccount = FileSystem::CurrentUser() == 0 && FileSystem::UserIds(unit.User, &user, &group);
  if (!logs.isEmpty() && !(forAccount ? FileSystem::MakeFoldersFor(logs, user, group, 0750, &reason)
                                      : makeFolder(logs, &reason)))
    PrintError(QStringLiteral("Složku protokolu služby nelze vytvořit: %1").arg(reason));
  return 0;
}

// The signals that stop the service, taken by the main thread alone.
const QList<int> kStopSignals{SIGTERM, SIGINT};

int run(TNorvantaHeron& service) {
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
  if (const QString unreadable = TRegistry::RootReadError(TRegRoot::HKEY_LOCAL_MACHINE); !unreadable.isEmpty())
    PrintError(unreadable);
  const bool created = service.Create();
  if (!created) {
    const QString why = unreadableSettings(ini);
    if (!service.ErrorText().isEmpty())
      PrintError(QStringLiteral("Služba %1 nemohla být spuštěna: %2").arg(service.Name(), service.ErrorText()));
    else
      PrintError(QStringLiteral("Služba %1 nemohla být spuštěna: soubor nastavení %2 nelze načíst: %3")
                     .arg(service.Name(), ini, why.isEmpty() ? QStringLiteral("není to soubor nastavení") : why));
    return 1;
  }
  if (!service.Start()) {
    PrintError(QStringLiteral("Služba %1 nemohla být spuštěna: importér e-mailů se nepodařilo aktivovat (podrobnosti v protokolu %2).")
                   .arg(service.Name(), service.LogFolder()));
    return 1;
  }
  PrintError(service.LogFolder().isEmpty()
                 ? QStringLiteral("Služba %1 běží.").arg(service.Name())
                 : QStringLiteral("Služba %1 běží; protokol: %2").arg(service.Name(),
                                                                     QDir(service.LogFolder()).filePath(QStringLiteral("Heron.txt"))));
  TServiceSignals::Wait(kStopSignals);
  service.Stop();
  PrintError(QStringLiteral("Služba %1 ukončena.").arg(service.Name()));
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The stop signals are waited for by the main thread alone: blocked before any
  // worker exists, so every thread inherits the mask.
  TServiceSignals::Block(kStopSignals);

  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Heron"));
  QString refused;
  const ServiceUnits::TCommandLine line = ServiceUnits::ParseCommandLine(app.arguments().mid(1), &refused);
  switch (line.Command) {
    case ServiceUnits::TCommand::Invalid:
      PrintError(refused);
      return 2;
    case ServiceUnits::TCommand::Version:
      QTextStream(stdout) << ProgramSwitches::VersionLine(QStringLiteral("Heron")) << Qt::endl;
      return 0;
    default:
      break;
  }
  int result = 0;
  {
    TNorvantaHeron service;
    if (line.Command == ServiceUnits::TCommand::Help) {
      QTextStream(stdout) << ServiceUnits::UsageText(QStringLiteral("Heron"), service.Name(), service.DisplayName());
      return 0;
    }
    if (line.Command == ServiceUnits::TCommand::Install) {
      result = install(service, line);
    } else if (line.Command == ServiceUnits::TCommand::Uninstall) {
      service.LoadNames();
      QString error;
      if (!ServiceUnits::Uninstall(service.Name(), error)) {
        PrintError(error);
        result = 1;
      }
    } else {
      result = run(service);
    }
  }
  return result;
}
