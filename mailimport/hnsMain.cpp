#include "hnsMain.h"


#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "PellDebug.h"
#include "PellProgramFolder.h"
#include "PellServices.h"
#include "PellSettings.h"
#include "IniFile.h"
#include "StartGuard.h"
#include "hnCommon.h"
#include "hnService.h"

namespace {
const QString kClass = QStringLiteral("TNorvantaHeron");
}

TNorvantaHeron::TNorvantaHeron() = default;

TNorvantaHeron::~TNorvantaHeron() {
  const QString method = QStringLiteral("ServiceDestroy");
  PellDebug::LogInfoParams(QString(), kClass, method, {QStringLiteral("Step")}, {QStringLiteral("BeforeServiceDestroy")});
  list_.reset();
  instance_.reset();  // held until the importer has stopped
  storage_.reset();
  PellDebug::LogInfoParams(QString(), kClass, method, {QStringLiteral("Step")}, {QStringLiteral("AfterServiceDestroy")});
}

bool TNorvantaHeron::LoadNames() {
  storage_ = std::make_unique<TPlStorageIni>(QString(), true);
  ThnSettingsCluster cluster;
  // A settings file that exists but cannot be read (or holds no settings) is no
  // default configuration: the importer would retry an empty profile for ever.
  const QFileInfo file(storage_->FileName());
  const bool readable = !file.exists() || (file.isFile() && file.isReadable());
  if (readable && file.exists()) {
    const TIniFile ini(storage_->FileName());
    error_ = ini.ReadError();
    warning_ = ini.ReadWarning();
  }
  if (!readable || !error_.isEmpty() || !cluster.SetStorage(storage_.get(), false, true)) {
    PellDebug::LogErrorParams(QStringLiteral("Failed to load the configuration settings"), QStringLiteral("ThnSettingsCluster"),
                              QStringLiteral("ServiceCreate"), {QStringLiteral("FileName")}, {storage_->FileName()});
    return false;
  }
  name_ = cluster.GetServiceName();
  displayName_ = cluster.GetDisplayName();
  return true;
}

bool TNorvantaHeron::Create() {
  PellDebug::SetLogTargets(0);
  PellDebug::SetLogTargets(PellDebug::ltDebugOutput);
  list_ = std::make_unique<TPlServiceList>();
  if (!LoadNames()) return false;
  // Before the log file is touched: a refused second Heron leaves the first's log alone.
  if (!claimSettings()) return false;
  QString folder;
  if (PellProgramFolder::GetProgramFolder(TPlPath::PublicDocuments, hnCommon::LogSubFolder(), true, folder)) {
    PellDebug::SetLogTargets(0);
    PellDebug::SetLogTargets(PellDebug::ltFile, folder, QString(), 0);
    logFolder_ = folder;
  }
  PellDebug::LogProjectInfo();
  PellDebug::CleanupLogFolder();
  if (!warning_.isEmpty()) PellDebug::LogWarning(warning_, kClass, QStringLiteral("ServiceCreate"));
  auto importer = std::make_shared<ThnService>(storage_.get(), list_.get(), list_->Router());
  hasImporter_ = list_->Add(importer);
  return hasImporter_;
}

bool TNorvantaHeron::claimSettings() {
  // One Heron per settings file, whatever the account, HOME or name of the file: the
  // guard is "<real path of Heron.ini>.lock", which names its holder, and the file itself.
  const QString ini = QFileInfo(storage_->FileName()).absoluteFilePath();
  instance_ = std::make_unique<TStartGuard>(TStartGuard::TSettingsFile{ini});
  const TStartGuard::TState state = instance_->TryAcquire();
  if (state == TStartGuard::TState::Acquired) return true;
  if (state == TStartGuard::TState::HeldElsewhere) {
    const QString pid = instance_->HolderPid() > 0 ? QString::number(instance_->HolderPid()) : QStringLiteral("?");
    error_ = QStringLiteral("Heron s nastavením %1 už běží (proces %2); druhý import téhož nastavení se nespustí.")
                 .arg(ini, pid);
    PellDebug::LogErrorParams(QStringLiteral("Another Heron runs on these settings"), kClass,
                              QStringLiteral("ServiceCreate"), {QStringLiteral("FileName"), QStringLiteral("Holder")},
                              {ini, instance_->Holder()});
  } else {
    // Unguarded, two importers of one configuration would race each other.
    error_ = QStringLiteral("Heron s nastavením %1 se nespustí: %2").arg(ini, instance_->ErrorText());
    PellDebug::LogErrorParams(QStringLiteral("Instance lock not available"), kClass, QStringLiteral("ServiceCreate"),
                              {QStringLiteral("Error")}, {instance_->ErrorText()});
  }
  instance_.reset();
  return false;
}

bool TNorvantaHeron::Start() {
  PellDebug::LogInfo(QString(), kClass, QStringLiteral("ServiceStart"));
  return hasImporter_ && list_->SetActive(QString(), true);
}

void TNorvantaHeron::Stop() {
  PellDebug::LogInfo(QString(), kClass, QStringLiteral("ServiceStop"));
  if (list_) list_->SetActive(QString(), false);
  instance_.reset();
}
