/*
 * Writes systemd unit files and their enable links, and runs systemctl for every caller. Install
 * checks the name, refuses a root unit whose program other accounts could replace
 * (OnlyRootCanChange), refuses bad values (CheckUnit), and makes sure the unit folder and its
 * wants folder are own folders. Only then does it write UnitText as a new file and relink it. Each
 * value goes through its own escaping helper, because ExecStart, Environment= and path lists each
 * quote values differently. Only in the system folder is systemd then asked to reload.
 * ParseCommandLine and ApplyAccount turn the /user= and /group= switches into the unit's account
 * and the home folder it may write.
 */
#include "ServiceUnits.h"

#include "Elevation.h"
#include "ErrorTexts.h"
#include "FileSystem.h"
#include "ProcessControl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstring>
#include <pwd.h>
#include <sys/stat.h>

namespace ServiceUnits {

namespace {

// The link in this folder enables the unit, matching the WantedBy line that UnitText writes.
const QString kWants = QStringLiteral("multi-user.target.wants");
constexpr char kSystemFolder[] = "/etc/systemd/system";

bool validName(const QString& name) {
  // \A and \z anchor the whole string, so a trailing line break cannot slip through. "web@1"
  // passes, while "a/b" fails because '/' is not in the set, so a name never leaves the unit
  // folder.
  static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_.@-]{1,200}\\z"));
  return pattern.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..");
}

// One word of ExecStart: in double quotes, with systemd's escapes.
QString execWord(const QString& word) {
  // Backslashes are doubled first, so the backslash added before a quote is not doubled again.
  // Then "%" (a specifier) and "$" (a variable) are doubled: /opt/a%b$c is written as
  // "/opt/a%%b$$c".
  QString out = word;
  out.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
  out.replace(QLatin1Char('%'), QLatin1String("%%")).replace(QLatin1Char('$'), QLatin1String("$$"));
  return QLatin1Char('"') + out + QLatin1Char('"');
}

// One Environment= assignment: in double quotes with systemd's escapes. Unlike
// ExecStart, "$" is no variable there and stays single.
QString envWord(const QString& assignment) {
  QString out = assignment;
  out.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
  out.replace(QLatin1Char('%'), QLatin1String("%%"));
  return QLatin1Char('"') + out + QLatin1Char('"');
}

// A path in a path list setting: blanks, quotes and backslashes escaped, "%" doubled.
QString pathWord(QString path) {
  // Path lists split on blanks and are not quoted, so blanks and quotes become \x escapes.
  // Example: /srv/my data becomes /srv/my\x20data. Backslashes go first for the same reason as in
  // execWord.
  path.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char(' '), QLatin1String("\\x20"));
  path.replace(QLatin1Char('"'), QLatin1String("\\x22")).replace(QLatin1Char('\''), QLatin1String("\\x27"));
  return path.replace(QLatin1Char('%'), QLatin1String("%%"));
}

// The first control character of Text (a line break, a tab, DEL, C1), or -1.
qsizetype controlCharacter(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Other_Control covers the C0 codes (line breaks and tabs among them), DEL and the C1 codes.
    if (text.at(i).category() == QChar::Other_Control) return i;
  }
  return -1;
}

// Text as it can be shown on one line: each control character as \xNN.
QString shown(const QString& text) {
  QString out;
  for (const QChar c : text) {
    // Example: "a\nb" is shown as a\x0ab, two hex digits padded with '0'.
    out += c.category() == QChar::Other_Control ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')) : QString(c);
  }
  return out;
}

// A folder the unit files may be written into: a real folder (no link) of the
// running account that no one else may write.
bool ownFolder(const QString& folder) {
  const FileSystem::TStatus st = FileSystem::Status(folder, false);
  // (Mode & 022) refuses group or other write permission: 0755 passes, while 0775 fails.
  return st.Exists && st.Folder && !st.Link && st.Owner == FileSystem::CurrentUser() && (st.Mode & 022) == 0;
}

// Makes Folder (one level) when missing; true when it is then an own folder.
bool ownFolderMade(const QString& folder) {
  // A folder that cannot be made is not an own folder: the check below says so.
  if (!FileSystem::Exists(folder)) (void)FileSystem::MakeFolder(folder, 0755);
  return ownFolder(folder);
}

// An account name as useradd and systemd accept it.
bool validAccount(const QString& name) {
  // One to 32 characters that start with a letter or '_': "root" and "svc-web" pass, "1abc" and
  // "a.b" fail.
  static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z_][A-Za-z0-9_-]{0,31}\\z"));
  return pattern.match(name).hasMatch();
}

QString oneLine(QString text) {
  // Line breaks become blanks so that a value cannot start a setting of its own, and "%" is
  // doubled because systemd would read it as a specifier.
  text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text.replace(QLatin1Char('%'), QLatin1String("%%"));
}

void reloadSystemd() {
  // A unit folder chosen through the environment gets no reload. The comparison works on the
  // cleaned path, so "/etc/systemd/system/" still counts as the system folder.
  if (UnitFolder() != QLatin1String(kSystemFolder)) return;
  if (QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty()) return;
  // A failed reload leaves systemd on the old units; the next start of systemctl says so.
  (void)Systemctl({QStringLiteral("daemon-reload")}, nullptr, nullptr, 30000);
}

}  // namespace

bool ServiceManagerAvailable() {
  return QFileInfo(QStringLiteral("/run/systemd/system")).isDir() &&
         !QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty();
}

bool Systemctl(const QStringList& arguments, QString* output, QString* error, int timeLimitMs) {
  // Sets Error only when the caller asked for it, and always yields false.
  const auto fail = [&](const QString& text) {
    if (error) *error = text;
    return false;
  };
  const QString program = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
  if (program.isEmpty()) return fail(QStringLiteral("Program systemctl nebyl nalezen."));
  ProcessControl::TRunOptions options;
  options.TimeLimitMs = timeLimitMs;
  options.CaptureOutput = true;
  // The absolute path found above is passed, so run does not search PATH again.
  const ProcessControl::TRunResult result = ProcessControl::run(QStringList{program} + arguments, options);
  const QString text = QString::fromUtf8(result.Output);
  // Output reaches the caller on failure too, so the program's own message is kept.
  if (output) *output = text;
  const QString command = QStringLiteral("systemctl ") + arguments.join(QLatin1Char(' '));
  if (!result.Started)
    return fail(QStringLiteral("%1 nelze spustit: %2").arg(command, SystemErrorText(result.ErrorCode)));
  // Whole seconds by integer division: 120000 ms reads as 120 s. A negative limit means no limit,
  // so this branch is never reached then.
  if (result.TimedOut) return fail(QStringLiteral("%1 neskončil do %2 s.").arg(command).arg(timeLimitMs / 1000));
  if (result.Succeeded()) return true;
  // Not Exited means a signal ended it.
  const QString how = result.End.Exited ? QStringLiteral("skončil s kódem %1").arg(result.End.Code)
                                        : QStringLiteral("ukončen signálem %1").arg(result.End.Signal);
  // The message is the command, how it ended, and then either ": " with the trimmed output or just
  // ".", when systemctl wrote nothing.
  return fail(QStringLiteral("%1 %2").arg(command, how) +
              (text.trimmed().isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + text.trimmed()));
}

QString UnitFolder() {
  // A caller who ran us elevated does not choose where root writes.
  const QString dir = Elevation::TrustsEnvironment() ? qEnvironmentVariable("PELLANE_UNIT_DIR") : QString();
  // An elevated caller always gets the system folder. An accepted variable is cleaned, so
  // "/tmp/u/" becomes "/tmp/u".
  return dir.isEmpty() ? QString::fromLatin1(kSystemFolder) : QDir::cleanPath(dir);
}

QString UnitFile(const QString& name) { return QDir(UnitFolder()).filePath(name + QStringLiteral(".service")); }

QString UnitText(const TServiceUnit& unit) {
  // The program and each argument are quoted on their own and joined by blanks, so an argument
  // with spaces stays one word.
  QStringList exec{execWord(unit.Program)};
  for (const QString& a : unit.Arguments) exec << execWord(a);
  // Concatenated, not formatted: a "%1" in a path must stay as it is.
  QString text = QStringLiteral("[Unit]\nDescription=") + oneLine(unit.DisplayName) +
                 QStringLiteral("\nAfter=network-online.target\nWants=network-online.target\n\n"
                                "[Service]\nType=simple\nExecStart=") +
                 exec.join(QLatin1Char(' ')) + QStringLiteral("\nKillSignal=SIGTERM\nTimeoutStopSec=") +
                 QString::number(unit.StopTimeoutSec) + QLatin1Char('\n');
  // User, Group and KillMode are written only when set. CheckUnit has already limited them to
  // account names or lowercase words.
  if (!unit.User.isEmpty()) text += QStringLiteral("User=") + oneLine(unit.User) + QLatin1Char('\n');
  if (!unit.Group.isEmpty()) text += QStringLiteral("Group=") + oneLine(unit.Group) + QLatin1Char('\n');
  if (!unit.KillMode.isEmpty()) text += QStringLiteral("KillMode=") + oneLine(unit.KillMode) + QLatin1Char('\n');
  // One Environment= line per entry, each quoted as a whole.
  for (const QString& e : unit.Environment) text += QStringLiteral("Environment=") + envWord(e) + QLatin1Char('\n');
  text += QStringLiteral("NoNewPrivileges=yes\nPrivateTmp=yes\nUMask=0077\nProtectSystem=strict\nProtectHome=") +
          oneLine(unit.ProtectHome) + QLatin1Char('\n');
  // Root keeps its capabilities: an administrator who asked for a root unit wants them.
  const bool asRoot = unit.User.isEmpty() || unit.User == QLatin1String("root");
  // An empty CapabilityBoundingSet= drops every capability.
  if (!asRoot) text += QStringLiteral("CapabilityBoundingSet=\n");
  text += QStringLiteral(
      "PrivateDevices=yes\nProtectKernelTunables=yes\nProtectKernelModules=yes\nProtectKernelLogs=yes\n"
      "ProtectControlGroups=yes\nProtectClock=yes\nProtectHostname=yes\nRestrictNamespaces=yes\n"
      "RestrictSUIDSGID=yes\nLockPersonality=yes\nRestrictRealtime=yes\nMemoryDenyWriteExecute=yes\n"
      "SystemCallArchitectures=native\nSystemCallFilter=@system-service\n"
      "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\nProtectProc=invisible\nProcSubset=pid\n");
  if (unit.RemoveIPC) text += QStringLiteral("RemoveIPC=yes\n");
  QStringList paths;
  // Paths are cleaned, then empty, relative and duplicate entries are left out: "/srv/a/" and
  // "/srv/a" give one line, and "data" gives none.
  for (const QString& p : unit.ReadWritePaths) {
    const QString clean = QDir::cleanPath(p);
    // A folder that does not exist yet is no reason for the unit to fail ("-").
    if (!p.isEmpty() && QDir::isAbsolutePath(clean) && !paths.contains(clean)) paths << clean;
  }
  for (const QString& p : paths) text += QStringLiteral("ReadWritePaths=-") + pathWord(p) + QLatin1Char('\n');
  return text + QStringLiteral("\n[Install]\nWantedBy=multi-user.target\n");
}

bool Install(const TServiceUnit& unit, QString& error) {
  // Cleared so that success leaves Error empty.
  error.clear();
  if (!validName(unit.Name)) {
    error = QStringLiteral("Neplatný název služby: %1").arg(unit.Name);
    return false;
  }
  const bool asRoot = unit.User.isEmpty() || unit.User == QLatin1String("root");
  QString writable;
  // For a root unit the program and every folder above it must be root's alone. Writable names the
  // first that fails.
  if (asRoot && !OnlyRootCanChange(unit.Program, &writable)) {
    error = QStringLiteral("Službu %1 nelze zaregistrovat pod účtem root: %2 smí měnit i jiný účet než root "
                           "(vlastník nebo práva zápisu).")
                .arg(unit.Name, writable);
    return false;
  }
  // Values are checked before any folder or file is made, so a refused unit changes nothing on
  // disk.
  if (!CheckUnit(unit, error)) return false;
  const QString folder = UnitFolder();
  const QString wants = QDir(folder).filePath(kWants);
  // Its result is not needed: ownFolderMade judges each folder afterwards.
  QDir().mkpath(folder);
  // Both the unit folder and its wants folder must be own folders, since a link or file goes into
  // each.
  for (const QString& f : {folder, wants}) {
    if (!ownFolderMade(f)) {
      error = QStringLiteral("Službu %1 nelze zaregistrovat: složka %2 není složkou účtu %3 (odkaz, jiný vlastník "
                             "nebo do ní smí zapisovat i jiný účet).")
                  .arg(unit.Name, f, FileSystem::UserName(FileSystem::CurrentUser()));
      return false;
    }
  }
  // A new file renamed over the old name: a link planted there is replaced, never followed.
  const QString file = UnitFile(unit.Name);
  FileSystem::TWriteOptions options;
  options.Mode = 0644;
  // 0644 lets systemd and other accounts read the unit while only the owner writes it.
  if (const FileSystem::TFileResult written = FileSystem::WriteNew(file, UnitText(unit).toUtf8(), options); !written) {
    error = QStringLiteral("Službu %1 nelze zaregistrovat: %2").arg(unit.Name, written.Reason());
    return false;
  }
  const QString link = QDir(wants).filePath(unit.Name + QStringLiteral(".service"));
  // An old link goes; one that cannot go makes the link below fail, which is said.
  (void)FileSystem::Remove(link);
  // The link is made only after the file is in place, so the unit is never enabled without its
  // file.
  if (!QFile::link(file, link)) {
    error = QStringLiteral("Službu %1 nelze povolit: odkaz %2 nelze vytvořit.").arg(unit.Name, link);
    return false;
  }
  // Systemd reloads only once both the file and the link are in place.
  reloadSystemd();
  return true;
}

bool CheckUnit(const TServiceUnit& unit, QString& error) {
  const auto refuse = [&](const QString& what, const QString& value) {
    error = QStringLiteral("Službu %1 nelze zaregistrovat: %2 „%3“ obsahuje řídicí znak (například konec řádku).")
                .arg(shown(unit.Name), what, shown(value));
    return false;
  };
  // Values are checked in a fixed order, and the first failing one is reported.
  if (controlCharacter(unit.DisplayName) >= 0) return refuse(QStringLiteral("popis"), unit.DisplayName);
  if (controlCharacter(unit.Program) >= 0) return refuse(QStringLiteral("program"), unit.Program);
  for (const QString& a : unit.Arguments) {
    if (controlCharacter(a) >= 0) return refuse(QStringLiteral("parametr"), a);
  }
  for (const QString& p : unit.ReadWritePaths) {
    if (controlCharacter(p) >= 0) return refuse(QStringLiteral("složka"), p);
  }
  // A name that starts with a letter or '_' followed by '='. "PATH=/bin" passes, "=x" and "1A=b"
  // fail. The control character test comes first.
  static const QRegularExpression assignment(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*="));
  for (const QString& e : unit.Environment) {
    if (controlCharacter(e) >= 0) return refuse(QStringLiteral("proměnná prostředí"), e);
    if (!assignment.match(e).hasMatch()) {
      error = QStringLiteral("Službu %1 nelze zaregistrovat: „%2“ není přiřazení proměnné prostředí (NÁZEV=hodnota).")
                  .arg(unit.Name, e);
      return false;
    }
  }
  // Empty User or Group is allowed and means not written.
  for (const QString& account : {unit.User, unit.Group}) {
    if (!account.isEmpty() && !validAccount(account)) {
      error = QStringLiteral("Službu %1 nelze zaregistrovat: neplatný název účtu „%2“.").arg(unit.Name, shown(account));
      return false;
    }
  }
  // Lowercase letters and hyphens only, and the empty string: "read-only" and "process" pass, "yes
  // x" fails.
  static const QRegularExpression word(QStringLiteral("^[a-z-]*$"));
  for (const QString& setting : {unit.KillMode, unit.ProtectHome}) {
    if (!word.match(setting).hasMatch()) {
      error = QStringLiteral("Službu %1 nelze zaregistrovat: neplatná hodnota nastavení „%2“.").arg(unit.Name, shown(setting));
      return false;
    }
  }
  return true;
}

bool Uninstall(const QString& name, QString& error) {
  error.clear();
  if (!validName(name)) {
    error = QStringLiteral("Neplatný název služby: %1").arg(name);
    return false;
  }
  // The link path is built the same way Install builds it.
  const QString link = QDir(QDir(UnitFolder()).filePath(kWants)).filePath(name + QStringLiteral(".service"));
  const QString file = UnitFile(name);
  // The link is tested with isSymLink because exists follows it and would call a dangling link
  // absent.
  if (!QFileInfo::exists(file) && !QFileInfo(link).isSymLink()) {
    error = QStringLiteral("Služba %1 není zaregistrována.").arg(name);
    return false;
  }
  // The link goes before the file.
  if ((QFileInfo(link).isSymLink() && !QFile::remove(link)) || (QFileInfo::exists(file) && !QFile::remove(file))) {
    error = QStringLiteral("Službu %1 nelze odregistrovat: soubor %2 nelze smazat.").arg(name, file);
    return false;
  }
  reloadSystemd();
  return true;
}

bool OnlyRootCanChange(const QString& path, QString* writable) {
  // A relative path is taken from the current folder.
  QString current = QFileInfo(path).absoluteFilePath();
  bool first = true;
  while (true) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(current);
    // The program itself is followed to its file; the folders on the way are checked as they are.
    const int rc = first ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st);
    // In a sticky folder, such as /tmp with mode 1777, other accounts cannot rename or remove
    // root's entries, so its group and other write bits are allowed.
    const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
    // A path that cannot be examined fails too. /usr/bin/tool checks the tool, then /usr/bin, /usr
    // and /. A program at /home/u/bin/tool owned by u fails at once.
    if (rc != 0 || st.st_uid != 0 || (!sticky && (st.st_mode & (S_IWGRP | S_IWOTH)))) {
      if (writable) *writable = current;
      return false;
    }
    if (current == QLatin1String("/")) return true;
    // The parent folder: "/usr/bin" becomes "/usr", and "/usr" becomes "/", where the loop ends.
    current = QFileInfo(current).absolutePath();
    first = false;
  }
}

// An invalid name never builds a path and counts as not installed.
bool IsInstalled(const QString& name) { return validName(name) && QFileInfo::exists(UnitFile(name)); }

TCommandLine ParseCommandLine(const QStringList& arguments, QString* error) {
  TCommandLine line;
  const auto refuse = [&](const QString& text) {
    if (error) *error = text;
    line.Command = TCommand::Invalid;
    return line;
  };
  bool accountGiven = false;
  for (const QString& arg : arguments) {
    // Switches compare without regard to case. Values are taken from the original argument, so
    // their case is kept.
    const QString a = arg.toLower();
    if (a == QLatin1String("/install")) {
      line.Command = TCommand::Install;
    } else if (a == QLatin1String("/uninstall")) {
      line.Command = TCommand::Uninstall;
    } else if (a == QLatin1String("--help") || a == QLatin1String("/?")) {
      // Help and version return at once, so any later argument, even an unknown one, is ignored.
      line.Command = TCommand::Help;
      return line;
    } else if (a == QLatin1String("--version")) {
      line.Command = TCommand::Version;
      return line;
    } else if (a.startsWith(QLatin1String("/user=")) || a.startsWith(QLatin1String("/group="))) {
      // The value is everything after the first '=': "/USER=svc" gives "svc".
      const QString value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
      if (!validAccount(value)) return refuse(QStringLiteral("Neplatný název účtu v přepínači %1").arg(arg));
      (a.startsWith(QLatin1String("/user=")) ? line.User : line.Group) = value;
      accountGiven = true;
    } else {
      // Any other argument, a plain word too, makes the whole line invalid.
      return refuse(QStringLiteral("Neznámý přepínač příkazové řádky: %1").arg(arg));
    }
  }
  // Checked after the loop, so the order of switches does not matter. With several commands the
  // last one wins: "/install /user=x /uninstall" is refused here.
  if (accountGiven && line.Command != TCommand::Install)
    return refuse(QStringLiteral("Přepínače /user= a /group= patří jen k /install."));
  return line;
}

void ApplyAccount(TServiceUnit& unit, const TCommandLine& command) {
  unit.User = command.User.isEmpty() ? DefaultServiceUser : command.User;
  // Without /group=, the group has the user's name.
  unit.Group = command.Group.isEmpty() ? unit.User : command.Group;
  // The account's home holds its locks and user settings (~/.local/state, ~/.config).
  if (const passwd* pw = ::getpwnam(unit.User.toLocal8Bit().constData())) {
    const QString home = QFile::decodeName(pw->pw_dir);
    if (!home.isEmpty() && QDir::cleanPath(home) != QLatin1String("/")) unit.ReadWritePaths << home;
  }
}

QString UsageText(const QString& program, const QString& name, const QString& displayName) {
  // %1 is the program, %2 the unit name and %3 the display name.
  return QStringLiteral(
             "%1 - služba %3 (%2)\n"
             "Použití: %1 [/install [/user=účet] [/group=skupina] | /uninstall]\n\n"
             "  bez přepínače  běží jako služba v popředí, dokud ji neukončí SIGTERM nebo SIGINT\n"
             "  /install       zapíše a povolí jednotku systemd %2 (jako root)\n"
             "  /user=účet     účet, pod kterým služba běží (výchozí pellane; root jen výslovně)\n"
             "  /group=skupina jeho skupina (výchozí skupina stejného jména)\n"
             "  /uninstall     jednotku %2 odebere\n"
             "  --help         vypíše tento text, --version verzi programu\n")
      .arg(program, name, displayName);
}

}  // namespace ServiceUnits
