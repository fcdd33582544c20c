#include "SpecialFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Elevation.h"

namespace {

QString envOr(const char* name, const QString& fallback) {
  const QString v = qEnvironmentVariable(name);
  return v.isEmpty() ? fallback : v;
}

// A private folder of this user: created 0700, and accepted only when it is a real
// folder owned by us.
QString privateDir(const QString& path) {
  QDir().mkpath(path);
  struct stat st {};
  const QByteArray p = QFile::encodeName(path);
  if (lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return {};
  if ((st.st_mode & 0777) != 0700) chmod(p.constData(), 0700);
  return path;
}

}  // namespace

namespace SpecialFolders {

QString programPath() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
  return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString installedProgramFolder() {
  const QString folder = QFileInfo(QFileInfo(programPath()).canonicalFilePath()).absolutePath();
  const QString home = QStringLiteral("/" PELLANE_INSTALL_HOME);
  return folder.endsWith(home) && folder.size() > home.size() ? folder : QString();
}

namespace {

// The account's name of a user id; the number when it has no name.
QString accountName(uid_t uid) {
  if (const passwd* pw = getpwuid(uid)) return QString::fromLocal8Bit(pw->pw_name);
  return QString::number(uid);
}

// Where a program of an installation, started without PELLANE_HOME, keeps its
// files: the data home of the service record, when this process runs as the
// record's account. Empty otherwise, with Why (Czech) saying where it looked.
QString recordHome(QString* why) {
  const QString file = Elevation::ServiceRecordFile();
  Elevation::TServiceRecord record;
  QString error;
  if (!Elevation::ReadServiceRecord(file, &record, &error)) {
    if (why) *why = QStringLiteral("Proměnná PELLANE_HOME není nastavena a záznam služeb nelze použít: %1").arg(error);
    return {};
  }
  const passwd* pw = getpwnam(QFile::encodeName(record.User).constData());
  if (pw && pw->pw_uid == geteuid()) return record.Home;
  // Another account (root too) would leave its own files in the services' folder.
  if (why)
    *why = QStringLiteral("Nastavení služeb je v datové složce %1 účtu %2 (záznam služeb %3); program spuštěný jako "
                          "%4 je nemění. Spusťte jej jako účet %2, například:\n"
                          "sudo -u %2 env DISPLAY=\"$DISPLAY\" XAUTHORITY=\"$XAUTHORITY\" %5")
               .arg(record.Home, record.User, file, accountName(geteuid()), programPath());
  return {};
}

}  // namespace

QString programHome() {
  const QString home = qEnvironmentVariable("PELLANE_HOME");
  if (!home.isEmpty()) return QDir::cleanPath(home);
  // The program folder of an installation is root's: settings and logs belong to
  // the data home that pellane-setup made and recorded.
  if (!installedProgramFolder().isEmpty()) {
    const QString recorded = recordHome(nullptr);
    if (!recorded.isEmpty()) return recorded;
  }
  return QFileInfo(programPath()).absolutePath();
}

QString programHomeProblem() {
  if (!qEnvironmentVariableIsEmpty("PELLANE_HOME")) return {};
  const QString folder = installedProgramFolder();
  if (folder.isEmpty()) return {};
  QString why;
  if (!recordHome(&why).isEmpty()) return {};
  return QStringLiteral("%1\nDo složky programů %2 se nastavení neukládá.").arg(why, folder);
}

QString programName() { return QFileInfo(programPath()).completeBaseName(); }

// The build names the default: <sysconfdir>/pellane of the install prefix
// (/etc/pellane for /usr, /usr/local/etc/pellane for /usr/local).
// A program installed in <prefix>/lib/pellane reads <prefix>/etc/pellane, where the
// install of that prefix put the file, whatever prefix the build was configured for.
QString etcDir() {
  const QString etc = qEnvironmentVariable("PELLANE_ETC");
  if (!etc.isEmpty()) return QDir::cleanPath(etc);
  const QString installed = QStringLiteral(PELLANE_INSTALL_ETC);
  if (QDir::isAbsolutePath(installed)) return QDir::cleanPath(installed);
  const QString folder = QFileInfo(QFileInfo(programPath()).canonicalFilePath()).absolutePath();
  const QString home = QStringLiteral("/" PELLANE_INSTALL_HOME);
  if (folder.endsWith(home) && folder.size() > home.size())
    return QDir::cleanPath(folder.chopped(home.size()) + QLatin1Char('/') + installed);
  return QDir::cleanPath(QStringLiteral(PELLANE_DEFAULT_ETC));
}

QString userConfigDir() {
  const QString xdg = envOr("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
  return QDir::cleanPath(xdg + QStringLiteral("/pellane"));
}

QString tempRoot() {
  // Anyone may take a name first in a shared /tmp. A name another user holds (a
  // folder, a link) is not walked around to names he could take too: the tools then
  // keep their work in the user's own folder, and once they have, they stay there, so
  // every run finds the same place and its leftovers whatever he does later.
  const QString own = lockDir();
  const QString fallback = own.isEmpty() ? QString() : own + QStringLiteral("/tmp");
  struct stat st {};
  if (!fallback.isEmpty() && lstat(QFile::encodeName(fallback).constData(), &st) == 0) return privateDir(fallback);
  const QString tmp = envOr("TMPDIR", QStringLiteral("/tmp"));
  const QString base = QDir::cleanPath(tmp + QStringLiteral("/PELLANE-") + QString::number(geteuid()));
  const QString root = privateDir(base);
  if (!root.isEmpty()) return root;
  // Only a name that someone else holds sends the work home; a temporary folder that
  // cannot take ours at all is the failure the caller reports.
  if (fallback.isEmpty() || lstat(QFile::encodeName(base).constData(), &st) != 0) return {};
  return privateDir(fallback);
}

QString runtimeDir() {
  // The account's home from the user database, not $HOME: a service, a window started
  // with sudo, cron and a test with its own HOME all meet here. An account whose home
  // cannot hold it (none, or not its own) uses the lock dir.
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) {
    const QString home = QDir::cleanPath(QFile::decodeName(pw->pw_dir));
    struct stat st {};
    if (QDir::isAbsolutePath(home) && home != QLatin1String("/") &&
        stat(QFile::encodeName(home).constData(), &st) == 0 && st.st_uid == geteuid()) {
      const QString dir = privateDir(home + QStringLiteral("/.local/state/pellane"));
      if (!dir.isEmpty()) return dir;
    }
  }
  return lockDir();
}

QString lockDir() {
  // Not XDG_RUNTIME_DIR: cron and system services run without a login session and
  // would not see the lock of the same user's desktop session.
  QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) {
    if (const passwd* pw = getpwuid(geteuid())) home = QFile::decodeName(pw->pw_dir);
  }
  if (home.isEmpty()) return {};
  return privateDir(QDir::cleanPath(home + QStringLiteral("/.local/state/pellane")));
}

}  // namespace SpecialFolders
