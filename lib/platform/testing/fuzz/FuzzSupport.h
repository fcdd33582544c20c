// What the fuzz targets share: the input as bytes, a private folder for the
// files a target writes, and a check whose failure aborts (the fuzzer and the
// corpus runner both take an abort as a found fault).
#pragma once

#include <QByteArray>
#include <QDir>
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

// Points the program home, the machine and user settings, the runtime folder and
// the home folder (single-instance locks) into Folder, so that a target reading
// settings never touches the machine's own. Call before the first object is made.
inline void PrivateEnvironment() {
  static const bool done = [] {
    for (const char* sub : {"home", "etc", "config", "runtime", "userhome"}) {
      QDir(Folder()).mkpath(QString::fromLatin1(sub));
    }
    const QByteArray root = QFile::encodeName(Folder());
    ::setenv("PELLANE_HOME", (root + "/home").constData(), 1);
    ::setenv("PELLANE_ETC", (root + "/etc").constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
    ::setenv("HOME", (root + "/userhome").constData(), 1);
    QFile::setPermissions(Folder() + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
  }();
  (void)done;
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
