#include "hnsMain.h"


#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include "NamedLock.h"

#include "PellDebug.h"
#include "PellProgramFolder.h"
#include "PellServices.h"
#include "PellSettings.h"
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
  // A settings file that exists but cannot be read is no default configuration.
  const QFileInfo file(storage_->FileName());
  const bool readable = !file.exists() || (file.isFile() && file.isReadable());
  if (!readable || !cluster.SetStorage(storage_.get(), false, true)) {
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
  auto importer = std::make_shared<ThnService>(storage_.get(), list_.get(), list_->Router());
  hasImporter_ = list_->Add(importer);
  return hasImporter_;
}

bool TNorvantaHeron::claimSettings() {
  // One Heron per settings file: the lock is named after the file's real path and
  // holds the process id of its holder, so a second one can name the first.
  const QString ini = QFileInfo(storage_->FileName()).absoluteFilePath();
  const QString real = QFileInfo(ini).canonicalFilePath().isEmpty() ? ini : QFileInfo(ini).canonicalFilePath();
  const QByteArray key = QCryptographicHash::hash(real.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
  instance_ = std::make_unique<TNamedLock>(QStringLiteral("Heron-") + QString::fromLatin1(key));
  const TNamedLock::State state = instance_->TryAcquire();
  if (state == TNamedLock::State::HeldElsewhere) {
    QFile holder(instance_->FileName());
    const QString pid = holder.open(QIODevice::ReadOnly) ? QString::fromLatin1(holder.readAll()).trimmed() : QString();
    error_ = QStringLiteral("Heron s nastavením %1 už běží (proces %2); druhý import téhož nastavení se nespustí.")
                 .arg(real, pid.isEmpty() ? QStringLiteral("?") : pid);
    PellDebug::LogErrorParams(QStringLiteral("Another Heron runs on these settings"), kClass,
                              QStringLiteral("ServiceCreate"), {QStringLiteral("FileName"), QStringLiteral("PID")},
                              {real, pid});
    instance_.reset();
    return false;
  }
  if (state == TNamedLock::State::Acquired) {
    QFile holder(instance_->FileName());
    if (holder.open(QIODevice::WriteOnly | QIODevice::Truncate)) holder.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
  } else {
    // No lock file can be used here: the service still runs, as before.
    PellDebug::LogWarningParams(QStringLiteral("Instance lock not available"), kClass, QStringLiteral("ServiceCreate"),
                                {QStringLiteral("Error")}, {instance_->ErrorText()});
  }
  return true;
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
