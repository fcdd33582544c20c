#include "SpecialFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Elevation.h"
#include "ErrorTexts.h"
#include "FileSystem.h"

namespace {

QString envOr(const char* name, const QString& fallback) {
  const QString v = qEnvironmentVariable(name);
  return v.isEmpty() ? fallback : v;
}

// A private folder of this user: its missing levels made 0700 (whatever the
// umask), and accepted only when it is a real folder owned by us.
QString privateDir(const QString& path) {
  QStringList missing;
  for (QString level = QDir::cleanPath(path); !level.isEmpty() && level != QLatin1String("/");
       level = QFileInfo(level).path()) {
    struct stat st {};
    if (lstat(QFile::encodeName(level).constData(), &st) == 0) break;
    missing.prepend(level);
  }
  for (const QString& level : missing) mkdir(QFile::encodeName(level).constData(), 0700);
  struct stat st {};
  const QByteArray p = QFile::encodeName(path);
  if (lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return {};
  if ((st.st_mode & 0777) != 0700) chmod(p.constData(), 0700);
  return path;
}

// Why the folder at Level cannot be a level of an account's own state folder.
QString notOwnLevel(const QString& level) {
  return QStringLiteral("%1 není složka účtu %2, do které smí zapisovat jen on (je to odkaz, patří jinému účtu, "
                        "nebo do ní smí zapisovat i skupina či ostatní)")
      .arg(level, FileSystem::UserName(geteuid()));
}

// Home/.local/state/pellane, made where missing (0700), and used only when every level
// from Home down is a real folder of this account that no other account may write:
// otherwise another account could put a link on the way and take the names made
// there. Empty with Why (Czech) when it cannot be used.
QString ownStateDir(const QString& home, QString* why) {
  const auto refuse = [&](const QString& text) {
    if (why)
      *why = QStringLiteral("Složku stavu %1/.local/state/pellane nelze použít: %2.").arg(home, text);
    return QString();
  };
  const auto own = [](const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0; };
  int dir = open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A home that is not there yet (a HOME of a test, a new account) is made the user's own.
  if (dir < 0 && errno == ENOENT && !privateDir(home).isEmpty())
    dir = open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return refuse(QStringLiteral("%1: %2").arg(home, SystemErrorText(errno)));
  struct stat st {};
  if (fstat(dir, &st) != 0 || !own(st)) {
    close(dir);
    return refuse(notOwnLevel(home));
  }
  QString level = home;
  for (const char* name : {".local", "state", "pellane"}) {
    level += QLatin1Char('/') + QLatin1String(name);
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(dir, name, flags);
    if (next < 0 && errno == ENOENT && (mkdirat(dir, name, 0700) == 0 || errno == EEXIST))
      next = openat(dir, name, flags);
    const int error = errno;
    close(dir);
    if (next < 0)
      return refuse(error == ELOOP || error == ENOTDIR ? notOwnLevel(level) : QStringLiteral("%1: %2").arg(level, SystemErrorText(error)));
    dir = next;
    if (fstat(dir, &st) != 0 || !own(st)) {
      close(dir);
      return refuse(notOwnLevel(level));
    }
  }
  if ((st.st_mode & 0777) != 0700) fchmod(dir, 0700);
  close(dir);
  if (why) why->clear();
  return level;
}

// A path for a shell command line: quoted when it holds anything but plain characters.
QString shellWord(const QString& text) {
  static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9_./=:+-]+\\z"));
  if (plain.match(text).hasMatch()) return text;
  QString quoted = text;
  quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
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
  if (!qEnvironmentVariableIsEmpty("PELLANE_HOME")) return foreignHomeProblem();
  const QString folder = installedProgramFolder();
  if (folder.isEmpty()) return foreignHomeProblem();
  QString why;
  if (!recordHome(&why).isEmpty()) return foreignHomeProblem();
  return QStringLiteral("%1\nDo složky programů %2 se nastavení neukládá.").arg(why, folder);
}

QString foreignHomeProblem() {
  if (geteuid() != 0) return {};
  // The first level from the root down that another account owns: from there on that
  // account decides what a name is (a link to root's file, a folder of its own), and a
  // file root made there would lock it out of its own settings and logs.
  const QString home = programHome();
  QString level;
  for (const QString& part : home.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    level += QLatin1Char('/') + part;
    struct stat st {};
    if (lstat(QFile::encodeName(level).constData(), &st) != 0) return {};  // what is missing, root makes
    if (st.st_uid == 0) continue;
    const QString account = accountName(st.st_uid);
    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    return QStringLiteral("Datová složka %1 %2 účtu %3; program spuštěný jako root do ní nic nezapisuje (jeho soubory "
                          "by účtu %3 zamkly jeho vlastní nastavení a protokoly a odkazy účtu by jej mohly zavést "
                          "k cizím souborům). Spusťte jej jako účet %3, například:\n"
                          "sudo -u %3 env PELLANE_HOME=%4%5 %6")
        .arg(home, level == home ? QStringLiteral("patří") : QStringLiteral("leží ve složce %1, která patří").arg(level),
             account, shellWord(home),
             display ? QStringLiteral(" DISPLAY=\"$DISPLAY\" XAUTHORITY=\"$XAUTHORITY\"") : QString(),
             shellWord(programPath()));
  }
  return {};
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

QString runtimeDir(QString* why) {
  // The account's home from the user database, not $HOME: a service, a window started
  // with sudo, cron and a test with its own HOME all meet here. An account whose home
  // is not its own (none, or another account's) uses the lock dir.
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) {
    const QString home = QDir::cleanPath(QFile::decodeName(pw->pw_dir));
    struct stat st {};
    if (QDir::isAbsolutePath(home) && home != QLatin1String("/") &&
        stat(QFile::encodeName(home).constData(), &st) == 0 && st.st_uid == geteuid())
      return ownStateDir(home, why);
  }
  return lockDir(why);
}

QString lockDir(QString* why) {
  // Not XDG_RUNTIME_DIR: cron and system services run without a login session and
  // would not see the lock of the same user's desktop session.
  QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) {
    if (const passwd* pw = getpwuid(geteuid())) home = QFile::decodeName(pw->pw_dir);
  }
  if (home.isEmpty()) {
    if (why) *why = QStringLiteral("Složku stavu nelze určit: účet %1 nemá domovskou složku.").arg(FileSystem::UserName(geteuid()));
    return {};
  }
  return ownStateDir(QDir::cleanPath(home), why);
}

}  // namespace SpecialFolders
