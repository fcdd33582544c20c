// Per-test isolation of the folders the system writes to.
#pragma once

#include <QTemporaryDir>
#include <QByteArray>
#include <cstdlib>

// Points the machine and user settings, the program home, the temporary folder and
// the home folder (single-instance locks)
// at a private folder for the life of the object.
class TestEnv {
 public:
  TestEnv() {
    const QByteArray root = dir.path().toLocal8Bit();
    setenv("PELLANE_ETC", (root + "/etc").constData(), 1);
    setenv("PELLANE_HOME", (root + "/home").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("TMPDIR", (root + "/tmp").constData(), 1);
    // The single-instance locks live below the home folder.
    setenv("HOME", (root + "/userhome").constData(), 1);
  }
  QString path(const QString& name) const { return dir.filePath(name); }
  QTemporaryDir dir;
};
