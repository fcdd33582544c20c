/*
 * Picks the backend for a connection type, and opens or inspects table images, which are always
 * SQLite files whatever backend is in use.
 */
#include "PellDBBackend.h"

#include <QFile>
#include <QFileInfo>

#include "PellDBConnection.h"
#include "PellDBEngines.h"
#include "PellPgEngine.h"
#include "PellSqliteConnection.h"
#include "PellSqliteEngine.h"

std::unique_ptr<TDBBackend> PellDBBackends::Create(int connectionType) {
  switch (connectionType) {
    case stDirect:
      return std::make_unique<TSqliteBackend>();
    case stPipe:
    case stShared:
    case stTcpIp:
      return std::make_unique<TPgBackend>(connectionType);
    // Any other connection type yields null rather than throwing, so callers must check the
    // result.
    default:
      return nullptr;
  }
}

QList<TTableImageFacts> PellDBBackends::InspectTableImages(const QStringList& fileNames) {
  return TSqliteConnection::InspectImages(fileNames);
}

std::unique_ptr<TDBConnection> PellDBBackends::OpenTableImage(const QString& fileName, bool create) {
  if (create) {
    // A new image first removes the file and its SQLite side files, so that no leftover journal or
    // WAL of an earlier file meets the new one.
    for (const QString& f : {fileName, fileName + "-wal", fileName + "-shm", fileName + "-journal"}) QFile::remove(f);
  } else if (!QFileInfo::exists(fileName)) {
    throw EDatabaseError(14, QStringLiteral("Soubor %1 neexistuje").arg(fileName));
  }
  return std::make_unique<TSqliteConnection>(fileName, create, false);
}
