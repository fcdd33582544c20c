/*
 * Keeps the backup journal as a list of owned items mirrored in an INI file. LoadFromIni rebuilds
 * the list from the numbered sections, while AppendToIni and EraseFromIni change single sections.
 * The file calls do nothing while FileName is empty. RemoveItem erases the item's section first
 * and then frees the item, so pointers to it are invalid afterwards. LoadByProfile reloads and
 * sorts the list, then groups consecutive indexes by profile name.
 */
#include "BackupList.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "IniFile.h"

namespace {

const QString kMain = QStringLiteral("MAIN");
const QString kCount = QStringLiteral("Count");
const QString kProfilName = QStringLiteral("ProfilName");
const QString kDateTime = QStringLiteral("DateTime");
const QString kArchivName = QStringLiteral("ArchivName");

// One archive file named in two texts: the same absolute path. File names on
// Linux differ by letter case, so Firma.bkz and firma.bkz are two archives.
bool sameArchive(const QString& a, const QString& b) {
  // Both names are made absolute against the current folder and cleaned before comparing, so
  // "a/../x.bkz" and "x.bkz" match. The comparison is case-sensitive.
  return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

}  // namespace

TBackupItem* TBackupList::Add() {
  items_.push_back(std::make_unique<TBackupItem>());
  return items_.back().get();
}

void TBackupList::LoadFromIni() {
  if (FileName.isEmpty()) return;
  Clear();
  const TIniFile ini(FileName);
  const int count = ini.ReadInteger(kMain, kCount, 0);
  // Every number up to Count is probed. Gaps left by erased sections are skipped, so an item's Id
  // can differ from its position in the list.
  for (int id = 1; id <= count; ++id) {
    const QString section = QString::number(id);
    if (!ini.SectionExists(section)) continue;
    TBackupItem* item = Add();
    item->Id = id;
    item->ProfilName = ini.ReadString(section, kProfilName, QString());
    // A missing date reads as 0.
    item->DateTime = ini.ReadDateTime(section, kDateTime, 0);
    item->ArchivName = ini.ReadString(section, kArchivName, QString());
  }
}

TBackupItem* TBackupList::FindByArchive(const QString& fileName) const {
  for (const auto& item : items_)
    if (sameArchive(item->ArchivName, fileName)) return item.get();
  return nullptr;
}

void TBackupList::AppendToIni(TBackupItem* item) {
  if (FileName.isEmpty() || !item) return;
  // The journal names profiles and archives: the account's alone, whatever the umask.
  TIniFile ini(FileName, true);
  // Count is read under the file's lock: two writers never take one number.
  ini.BeginUpdate();
  // The next number is always Count + 1, even when lower numbers are free.
  const int id = ini.ReadInteger(kMain, kCount, 0) + 1;
  ini.WriteInteger(kMain, kCount, id);
  const QString section = QString::number(id);
  ini.WriteString(section, kProfilName, item->ProfilName);
  ini.WriteDateTime(section, kDateTime, item->DateTime);
  ini.WriteString(section, kArchivName, item->ArchivName);
  ini.EndUpdate();
  item->Id = id;
}

void TBackupList::EraseFromIni(const TBackupItem* item) {
  if (FileName.isEmpty() || !item) return;
  TIniFile ini(FileName, true);
  ini.EraseSection(QString::number(item->Id));
}

void TBackupList::RemoveItem(TBackupItem* item) {
  EraseFromIni(item);
  // Matched by address, so the other items keep their order.
  std::erase_if(items_, [item](const auto& own) { return own.get() == item; });
}

QList<QList<int>> TBackupList::LoadByProfile() {
  LoadFromIni();
  Sort();
  QList<QList<int>> runs;
  for (int i = 0; i < Count(); ++i) {
    // A new run starts wherever the name changes, ignoring case, which relies on Sort having put
    // equal names together. Example: the names A, a, B give the runs [0, 1] and [2].
    if (runs.isEmpty() || GetItem(runs.last().first())->ProfilName.compare(GetItem(i)->ProfilName, Qt::CaseInsensitive) != 0)
      runs.append(QList<int>());
    runs.last().append(i);
  }
  return runs;
}

void TBackupList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
    const int byName = a->ProfilName.compare(b->ProfilName, Qt::CaseInsensitive);
    if (byName != 0) return byName < 0;
    // Newest first within a name. stable_sort keeps the file order of entries with equal times.
    return a->DateTime > b->DateTime;
  });
}
