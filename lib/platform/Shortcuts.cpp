/*
 * Writes and removes shortcuts as freedesktop desktop entries. ShortcutFolder maps each kind to a
 * folder. CreateShortcut builds the entry's title, file name and lines there, with the Exec value
 * quoted per argument by execArgument and then escaped by entryValue. DeleteShortcuts rebuilds the
 * same title and Exec text to find and match the entries it may remove. No state is kept between
 * calls.
 */
#include "Shortcuts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "CommandLine.h"

namespace PellSysUtils {

namespace {

// An empty variable counts as unset; the result is cleaned, so a trailing slash or ".." collapses
// before a subfolder is appended.
QString envDir(const char* name, const QString& fallback) {
  const QString v = qEnvironmentVariable(name);
  return QDir::cleanPath(v.isEmpty() ? fallback : v);
}

// One argument of an Exec value: quoted when it holds a reserved character, with
// the characters that stay special inside quotes escaped; "%" is doubled (field codes).
QString execArgument(QString arg) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
  // An empty argument is quoted so it stays an argument of its own. Example: a%b c becomes "a%%b
  // c", because the space forces quotes.
  bool quote = arg.isEmpty();
  for (QChar c : arg)
    if (reserved.contains(c)) quote = true;
  if (!quote) return arg;
  QString out;
  for (QChar c : arg) {
    // Only these four stay special inside double quotes, so only they get a backslash.
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      out += QLatin1Char('\\');
    out += c;
  }
  return QLatin1Char('"') + out + QLatin1Char('"');
}

// The string escapes of a desktop entry value.
QString entryValue(QString value) {
  // Backslashes are doubled first, so the backslashes added for \n, \r and \t are not doubled
  // again. An Exec value gets both layers: execArgument's backslash before $ becomes two
  // backslashes here.
  value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  value.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
  value.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
  return value;
}

}  // namespace

QString DesktopExecLine(const QString& program, const QStringList& arguments) {
  QStringList parts{execArgument(program)};
  for (const QString& a : arguments) parts << execArgument(a);
  return parts.join(QLatin1Char(' '));
}

QString ShortcutFolder(TShortcutKind kind, const QString& folder) {
  QString dir;
  switch (kind) {
    case skDesktop: {
      // A server without a desktop gets no Desktop folder made for it.
      dir = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
      // Returns before mkpath, so a missing Desktop folder is never created.
      return QFileInfo(dir).isDir() ? dir : QString();
    }
    case skStartMenu:
      dir = envDir("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share")) + QStringLiteral("/applications");
      break;
    case skStartUp:
      dir = envDir("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config")) + QStringLiteral("/autostart");
      break;
    case skFolder:
      // A given folder is used only as it is and never created.
      return !folder.isEmpty() && QFileInfo(folder).isDir() ? QDir::cleanPath(folder) : QString();
    case skQuickLaunch:
    case skSendTo:
      return {};
  }
  // mkpath also returns true when the folder already exists.
  return QDir().mkpath(dir) ? dir : QString();
}

namespace {

// Name without the characters a shell link may not hold; the program's name when nothing is left.
QString shortcutTitle(const QFileInfo& target, const QString& name) {
  static const QString bad = QStringLiteral("\\/:*?\"<>|");
  QString title = name;
  // Example: the name A/B:C gives the title ABC; the name "//" leaves nothing, so the program's
  // base name is used.
  title.removeIf([](QChar c) { return bad.contains(c); });
  return title.isEmpty() ? target.completeBaseName() : title;
}

// The whole title stays (a template name may hold dots); only the file gets the extension.
QString shortcutFile(const QString& dir, const QString& title) { return dir + QLatin1Char('/') + title + QStringLiteral(".desktop"); }

}  // namespace

bool CreateShortcut(const QString& file, TShortcutKind kind, const QString& arguments, const QString& name,
                    const QString& folder) {
  const QString dir = ShortcutFolder(kind, folder);
  if (dir.isEmpty()) return false;
  const QFileInfo target(file);
  const QString title = shortcutTitle(target, name);
  const QString linkName = shortcutFile(dir, title);

  QStringList lines{
      QStringLiteral("[Desktop Entry]"),
      QStringLiteral("Type=Application"),
      QStringLiteral("Version=1.0"),
      QStringLiteral("Name=") + entryValue(title),
      QStringLiteral("Exec=") + entryValue(DesktopExecLine(target.absoluteFilePath(), CommandLine::split(arguments))),
      QStringLiteral("Path=") + entryValue(target.absolutePath()),
      QStringLiteral("Terminal=false"),
  };
  // QSaveFile writes to a temporary file and replaces the entry only on commit, so an existing
  // entry of this name is overwritten whole or not at all.
  QSaveFile out(linkName);
  if (!out.open(QIODevice::WriteOnly)) return false;
  out.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
  if (!out.commit()) return false;
  // Desktops start only entries marked executable.
  QFile::setPermissions(linkName, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
  return true;
}

int DeleteShortcuts(const QString& file, const QString& name) {
  const QFileInfo target(file);
  const QString title = shortcutTitle(target, name);
  // Built without arguments, so it matches only the program part of an Exec line. A line is ours
  // when it is exactly this text or continues with a space, so a program whose path only starts
  // with this one does not match.
  const QString exec = QStringLiteral("Exec=") + entryValue(DesktopExecLine(target.absoluteFilePath(), {}));
  int removed = 0;
  // Kinds 0 to 5 are tried, but skFolder with no folder, quick launch and send-to give empty
  // folders. Only the desktop, start menu and start-up folders are searched.
  for (int k = skDesktop; k <= skStartUp; ++k) {
    const QString dir = ShortcutFolder(TShortcutKind(k), QString());
    if (dir.isEmpty()) continue;
    const QString linkName = shortcutFile(dir, title);
    QFile entry(linkName);
    if (!entry.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(entry.readAll());
    entry.close();
    // Only an entry that starts this program is ours to remove.
    bool ours = false;
    for (const QString& line : text.split(QLatin1Char('\n')))
      if (line == exec || line.startsWith(exec + QLatin1Char(' '))) ours = true;
    // An entry that is ours but cannot be removed is skipped and not counted.
    if (ours && QFile::remove(linkName)) ++removed;
  }
  return removed;
}

int CreateShortcuts(const QString& file, TShortcutKinds kinds, const QString& arguments, const QString& name,
                    const QString& folder) {
  int saved = 0;
  // Example: kinds 1 | 32 (desktop and start-up) tries kinds 0 and 5 only. The count holds only
  // the entries actually saved.
  for (int k = skDesktop; k <= skStartUp; ++k)
    if ((kinds & ShortcutKindSet(TShortcutKind(k))) && CreateShortcut(file, TShortcutKind(k), arguments, name, folder))
      ++saved;
  return saved;
}

}  // namespace PellSysUtils
