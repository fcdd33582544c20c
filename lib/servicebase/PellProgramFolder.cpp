/*
 * Maps each TPlPath value to a Linux folder through one table row per value. Rows with a fallback
 * take an environment variable, else a fixed path; the others take a Qt writable standard
 * location. GetSpecialFolder and GetTempFolder return an existing folder with a trailing slash and
 * log failures. GetProgramFolder builds on them, appends a subfolder and can create it, while
 * SpecialFolderLocation gives the location without checking that it exists.
 */
#include "PellProgramFolder.h"

#include <QDir>
#include <QStandardPaths>

#include "PellDebug.h"

namespace PellProgramFolder {

namespace {

// The location field is read only for rows whose fallback is null; a csidl of -1 marks the value
// GetSpecialFolder refuses.
struct TPathInfo {
  const char* name;
  int csidl;
  const char* env;       // overrides the folder when set
  const char* fallback;  // when the variable is not set; null: a standard location
  QStandardPaths::StandardLocation location;
};

// One row per TPlPath value, in its order.
const TPathInfo kPaths[] = {
    {"Temp", -1, nullptr, nullptr, QStandardPaths::TempLocation},
    {"ProgramFiles", 38, "PELLANE_PROGRAMFILES", "/opt", QStandardPaths::TempLocation},
    {"ProgramData", 35, "PELLANE_PROGRAMDATA", "/var/lib", QStandardPaths::TempLocation},
    {"LocalAppData", 28, nullptr, nullptr, QStandardPaths::GenericDataLocation},
    {"RoamingAppData", 26, nullptr, nullptr, QStandardPaths::GenericConfigLocation},
    {"Documents", 5, nullptr, nullptr, QStandardPaths::DocumentsLocation},
    {"Pictures", 39, nullptr, nullptr, QStandardPaths::PicturesLocation},
    {"PublicDocuments", 46, "PELLANE_PUBLICDOCUMENTS", "/var/lib/pellane/Documents", QStandardPaths::TempLocation},
    {"PublicPictures", 54, "PELLANE_PUBLICPICTURES", "/var/lib/pellane/Pictures", QStandardPaths::TempLocation},
};

const TPathInfo* info(TPlPath path) {
  const int i = int(path);
  // An out-of-range cast into TPlPath gives null, which callers turn into -1, a numeric name or an
  // empty text.
  return i >= 0 && i < int(std::size(kPaths)) ? &kPaths[i] : nullptr;
}

QString withSeparator(QString folder) {
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

QString locate(const TPathInfo& p) {
  if (p.fallback) {
    const QString env = qEnvironmentVariable(p.env);
    // An environment variable set to an empty text counts as unset.
    return env.isEmpty() ? QString::fromLatin1(p.fallback) : env;
  }
  return QStandardPaths::writableLocation(p.location);
}

}  // namespace

QString PathName(TPlPath path) {
  const TPathInfo* p = info(path);
  return p ? QString::fromLatin1(p->name) : QString::number(int(path));
}

int PathToCSIDL(TPlPath path) {
  const TPathInfo* p = info(path);
  return p ? p->csidl : -1;
}

QString SpecialFolderLocation(TPlPath path) {
  // Temp takes QDir::tempPath, which honours $TMPDIR, rather than its table row.
  if (path == TPlPath::Temp) return QDir::tempPath();
  const TPathInfo* p = info(path);
  return p ? QDir::cleanPath(locate(*p)) : QString();
}

bool GetSpecialFolder(TPlPath path, QString& folder) {
  folder.clear();
  const int csidl = PathToCSIDL(path);
  try {
    // Temp has csidl -1 and fails here too, as does any value info() rejects, so the info()
    // dereference below is never null; GetProgramFolder sends Temp to GetTempFolder instead.
    if (csidl < 0) throw EDbg(QStringLiteral("Invalid TPlPath"));
    const QString found = locate(*info(path));
    if (found.isEmpty()) throw EDbg(QStringLiteral("SHGetSpecialFolderPath failed"));
    if (!QDir(found).exists())
      throw EDbg(QStringLiteral("Directory \"%1\" not exist").arg(found));
    folder = withSeparator(found);
    return true;
  } catch (const EDbg& e) {
    PellDebug::LogErrorParams(e.Message, {}, QStringLiteral("GetSpecialFolder"),
                              {QStringLiteral("PathID"), QStringLiteral("CSIDL")}, {PathName(path), csidl});
    return false;
  }
}

bool GetTempFolder(QString& folder) {
  folder.clear();
  const QString temp = QDir::tempPath();
  if (temp.isEmpty() || !QDir(temp).exists()) {
    PellDebug::LogError(QStringLiteral("Directory \"%1\" not exist").arg(temp), {}, QStringLiteral("GetTempFolder"));
    return false;
  }
  folder = withSeparator(temp);
  return true;
}

bool GetProgramFolder(TPlPath path, const QString& subFolder, bool createIt, QString& folder) {
  QString base;
  const bool ok = path == TPlPath::Temp ? GetTempFolder(base) : GetSpecialFolder(path, base);
  folder.clear();
  if (!ok) return false;
  QString sub = subFolder;
  sub.replace(QLatin1Char('\\'), QLatin1Char('/'));
  while (sub.startsWith(QLatin1Char('/'))) sub.remove(0, 1);
  const QString full = withSeparator(QDir::cleanPath(base + sub));
  // mkpath also returns true when the folder already exists, so createIt can be passed on every
  // call.
  if (createIt && !QDir().mkpath(full)) {
    PellDebug::LogErrorParams(QStringLiteral("Directory \"%1\" cannot be created").arg(full), {},
                              QStringLiteral("GetProgramFolder"), {QStringLiteral("PathID")}, {PathName(path)});
    return false;
  }
  folder = full;
  return true;
}

}  // namespace PellProgramFolder
