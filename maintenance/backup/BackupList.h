// The backup journal: BackupList.ini in the program's home.
//
// Backup records every archive it made as one numbered section (profile alias,
// time the backup finished, archive path); Restore reads the same file to offer
// the archives. Section numbers are never reused: [MAIN] Count is the highest
// number ever written, and an erased item leaves a gap. Dates are written in the
// system's fixed date-time text, so the file reads the same on every host locale.
// Only Backup writes the file; every write goes through TIniFile (locked, new file
// renamed over the old one). The list owns its items; one thread.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "PellDateTime.h"

class TBackupItem {
 public:
  int Id = 0;
  QString ProfilName;
  QString ArchivName;
  TDateTime DateTime = 0;
};

class TBackupList {
 public:
  TBackupList() = default;
  TBackupList(const TBackupList&) = delete;
  TBackupList& operator=(const TBackupList&) = delete;

  int Count() const { return int(items_.size()); }
  TBackupItem* GetItem(int index) const { return items_.at(size_t(index)).get(); }
  // A new empty item appended to the list (not to the file).
  TBackupItem* Add();
  void Clear() { items_.clear(); }

  // Replaces the list by the items of FileName; nothing when FileName is empty.
  void LoadFromIni();
  // The first item whose archive is FileName (the same absolute path, letter case
  // counting, as the file system has it); null when none.
  TBackupItem* FindByArchive(const QString& fileName) const;
  // Gives Item the next section number (Count + 1) and writes its section.
  void AppendToIni(TBackupItem* item);
  // Erases Item's section from the file.
  void EraseFromIni(const TBackupItem* item);
  // Erases Item from the file, then removes and frees it.
  void RemoveItem(TBackupItem* item);
  // By profile name without regard to case, and within a profile the newest first.
  void Sort();
  // The journal as the windows list it: the file's items, sorted, in one run per
  // profile (names compared without regard to case); each run the items' indexes.
  QList<QList<int>> LoadByProfile();

  QString FileName;

 private:
  std::vector<std::unique_ptr<TBackupItem>> items_;
};
