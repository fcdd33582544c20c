#include "NewProfilePlace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "PellDBClasses.h"

QString TNewProfilePlace::MakeFolder(const QString& folder) {
  folder_ = folder;
  oldEntries_ = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (QString dir = folder; !dir.isEmpty() && !QFileInfo::exists(dir); dir = QFileInfo(dir).path()) {
    folders_ << dir;
    if (dir == QFileInfo(dir).path()) break;
  }
  if (!QDir().mkpath(folder)) return QStringLiteral("Adresář %1 se nepodařilo vytvořit").arg(folder);
  if (!folders_.isEmpty())
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return {};
}

bool TNewProfilePlace::AddAlias(TDBEngine* engine, const QString& alias, const QString& target) {
  if (!engine->AddAlias(alias, target, false)) return false;
  alias_ = alias;
  return true;
}

void TNewProfilePlace::Remove(TDBEngine* engine) {
  engine->Close();
  if (!alias_.isEmpty()) {
    engine->Open();
    engine->DeleteAlias(alias_);
  }
  if (!folder_.isEmpty()) {
    QDir folder(folder_);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
      if (!oldEntries_.contains(name)) folder.remove(name);
    for (const QString& dir : std::as_const(folders_)) QDir().rmdir(dir);  // only when empty
  }
  Clear();
}
