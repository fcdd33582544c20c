// Whole files for the tests of the file layer, read and written with Qt's own
// calls: what the layer under test wrote is checked by another reader, and what
// it reads was put there by another writer.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace TestFiles {

// The bytes of the file at Path; "<missing>" when it cannot be opened, so that a
// missing file never compares equal to an empty one.
inline QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Replaces the file at Path with Bytes (following a link there); false when
// that cannot be done whole.
inline bool Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace TestFiles
