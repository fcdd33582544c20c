#include "hnsMain.h"

#include <QCoreApplication>
#include <QFileInfo>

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
  storage_.reset();
  PellDebug::LogInfoParams(QString(), kClass, method, {QStringLiteral("Step")}, {QStringLiteral("AfterServiceDestroy")});
}

bool TNorvantaHeron::Create() {
  PellDebug::SetLogTargets(0);
  PellDebug::SetLogTargets(PellDebug::ltDebugOutput);
  storage_ = std::make_unique<TPlStorageIni>(QString(), true);
  list_ = std::make_unique<TPlServiceList>();
  {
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
  }
  QString folder;
  if (PellProgramFolder::GetProgramFolder(TPlPath::PublicDocuments, hnCommon::LogSubFolder(), true, folder)) {
    PellDebug::SetLogTargets(0);
    PellDebug::SetLogTargets(PellDebug::ltFile, folder, QString(), 0);
  }
  PellDebug::LogProjectInfo();
  PellDebug::CleanupLogFolder();
  auto importer = std::make_shared<ThnService>(storage_.get(), list_.get(), list_->Router());
  hasImporter_ = list_->Add(importer);
  return hasImporter_;
}

bool TNorvantaHeron::Start() {
  PellDebug::LogInfo(QString(), kClass, QStringLiteral("ServiceStart"));
  return hasImporter_ && list_->SetActive(QString(), true);
}

void TNorvantaHeron::Stop() {
  PellDebug::LogInfo(QString(), kClass, QStringLiteral("ServiceStop"));
  if (list_) list_->SetActive(QString(), false);
}
