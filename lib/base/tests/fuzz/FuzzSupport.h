// What the fuzz targets share: the input as bytes, a private folder for the
// files a target writes, and a check whose failure aborts (the fuzzer and the
// corpus runner both take an abort as a found fault).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Fuzz {

inline QByteArray Bytes(const uint8_t* data, size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// One folder per process, removed at its end.
inline QString Folder() {
  static QTemporaryDir dir;
  return dir.path();
}

// Writes Bytes as the file Name of the folder; its path, or an empty text when
// it cannot be written.
inline QString WriteFile(const QString& name, const QByteArray& bytes) {
  const QString path = Folder() + QLatin1Char('/') + name;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) return QString();
  return path;
}

inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// The input cut into Count parts at zero bytes (missing parts are empty).
inline QList<QByteArray> Parts(const QByteArray& bytes, int count) {
  QList<QByteArray> parts = bytes.split('\0');
  while (parts.size() < count) parts << QByteArray();
  if (parts.size() > count) {
    const QByteArray rest = parts.mid(count - 1).join('\0');
    parts = parts.mid(0, count - 1);
    parts << rest;
  }
  return parts;
}

}  // namespace Fuzz
