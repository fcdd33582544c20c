/*
 * Reads the list of CRM profiles from the INI file's Profiles section. listFile decides which file
 * to read. LoadFromTessaryIni clears the list and adds each qualifying entry through Add, and Item
 * gives bounds-checked access to the entries.
 */
#include "PellTessaryProfiles.h"

#include <QDir>
#include <QFileInfo>

#include "IniFile.h"
#include "PellDebug.h"
#include "Registry.h"
#include "SpecialFolders.h"

namespace {

const QString kFileName = QStringLiteral("tessary.ini");
const QString kSection = QStringLiteral("Profiles");

// The order is: the given folder; else the file in the program's home if it exists; else the
// ProgramPath from the machine key. When none applies it returns the home path anyway, so the
// caller's isFile check fails.
QString listFile(const QString& folder) {
  if (!folder.isEmpty()) return QDir(folder).filePath(kFileName);
  const QString beside = QDir(SpecialFolders::programHome()).filePath(kFileName);
  if (QFileInfo::exists(beside)) return beside;
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  if (reg.OpenKeyReadOnly(QStringLiteral("Software\\Pellane\\Tessary\\5.0")) &&
      reg.ValueExists(QStringLiteral("ProgramPath")))
    return QDir(reg.ReadString(QStringLiteral("ProgramPath"))).filePath(kFileName);
  return beside;
}

}  // namespace

const TPlProfile* TPlProfileList::Item(int index) const {
  return index >= 0 && index < Count() ? items_[index].get() : nullptr;
}

void TPlProfileList::Add(const QString& name, const QString& path, int profilNum) {
  // Each profile lives on the heap, so a pointer from Item stays valid while the list grows, until
  // Clear or the next load.
  items_.append(std::make_shared<TPlProfile>(TPlProfile{name, path, profilNum}));
}

bool TPlProfileList::LoadFromTessaryIni(const QString& folder) {
  // Cleared first, so a missing file leaves the list empty.
  Clear();
  const QString file = listFile(folder);
  if (!QFileInfo(file).isFile()) {
    PellDebug::LogWarningParams(QStringLiteral("File not found: \"%1\"").arg(kFileName), QStringLiteral("TPlProfileList"),
                                QStringLiteral("LoadFromTessaryIni"), {QStringLiteral("Path")}, {folder});
    return false;
  }
  const TIniFile ini(file);
  const int count = ini.ReadInteger(kSection, QStringLiteral("Count"), 0);
  // Entries are numbered 1 to Count. An entry is skipped when Active_n is false or CP_n is 10 or
  // less; a missing CP_n reads as -1. With Count 3 and Active_2 0, only entries 1 and 3 are
  // considered.
  for (int n = 1; n <= count; ++n) {
    const QString num = QString::number(n);
    if (!ini.ReadBool(kSection, QStringLiteral("Active_") + num, false)) continue;
    const int site = ini.ReadInteger(kSection, QStringLiteral("CP_") + num, -1);
    if (site <= 10) continue;
    Add(ini.ReadString(kSection, QStringLiteral("Name_") + num, {}), ini.ReadString(kSection, QStringLiteral("Path_") + num, {}),
        site);
  }
  return true;
}
