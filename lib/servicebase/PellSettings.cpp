/*
 * Keeps an INI-backed settings storage current across programs that share the file, and wraps a
 * storage for settings classes. TPlStorageIni caches one TIniFile and reloads it when the file's
 * stamp of inode, modification time and size changes. Writes outside an update take the writers'
 * lock and reload first, while BeginUpdate and EndUpdate hold that lock and the cached object for
 * a whole batch, counting nested calls. Failures set lastError_ and drop the cache so the next
 * read comes from disk. TPlCustomSettings runs Load, Save and Reset under the storage's
 * Lock/Unlock and turns exceptions into false.
 */
#include "PellSettings.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>

#include "FileSystem.h"
#include "IniFile.h"
#include "PellCotx.h"
#include "PellDebug.h"
#include "SpecialFolders.h"

namespace {

const QString kStorageClass = QStringLiteral("TPlStorageIni");

// Which version of the file is on disk: a rename gives a new inode, a rewrite a new time.
QString fileStamp(const QString& fileName) {
  const FileSystem::TStatus st = FileSystem::Status(fileName);
  // A missing file gives an empty stamp, so its later creation differs and forces a reload.
  if (!st.Exists) return {};
  return QStringLiteral("%1:%2:%3").arg(st.Inode).arg(st.ModifiedNs).arg(st.Size);
}

// The lock that every writer of the file takes (service and panel): its folder's, as
// for every file replaced by renames. Not "<file>.lock": that is the running
// service's guard, held for its whole run, and a panel's save would wait for it.
std::unique_ptr<TFileLock> writersLock(const QString& fileName) {
  return std::make_unique<TFileLock>(TFileLock::TSharedFile{fileName});
}

}  // namespace

// --- TPlStorageIni -----------------------------------------------------------------

TPlStorageIni::TPlStorageIni(const QString& fileName, bool holdsSecrets)
    : fileName_(fileName.isEmpty()
                    ? SpecialFolders::programHome() + QLatin1Char('/') + SpecialFolders::programName() +
                          QStringLiteral(".ini")
                    : fileName),
      holdsSecrets_(holdsSecrets) {}

TPlStorageIni::~TPlStorageIni() = default;

TIniFile* TPlStorageIni::ini() {
  // ini_ can be null inside a failed update, and reads then fall back to their defaults.
  if (updateDepth_ > 0) return ini_.get();  // an open update holds its own changes
  if (!ini_ || fileStamp(fileName_) != stamp_) reload();
  return ini_.get();
}

void TPlStorageIni::reload() {
  try {
    // The stamp is taken before the read, so a write landing in between leaves a stale stamp and
    // the next ini() reads again.
    stamp_ = fileStamp(fileName_);
    ini_ = std::make_unique<TIniFile>(fileName_, holdsSecrets_);
  } catch (const std::exception& e) {
    forget();
    PellDebug::LogError(QString::fromUtf8(e.what()), kStorageClass, QStringLiteral("IniFile"));
  }
}

const QString& TPlStorageIni::useSection(const QString& section) {
  // The section is sticky: ReadString("Port", "", "Imap") followed by ReadInteger("Timeout", 0)
  // reads "Timeout" from "Imap".
  if (!section.isEmpty()) section_ = section;
  return section_;
}

void TPlStorageIni::forget() {
  ini_.reset();
  stamp_.clear();
}

bool TPlStorageIni::change(const char* method, const std::function<void(TIniFile&)>& work) {
  std::unique_ptr<TFileLock> lock;
  if (updateDepth_ == 0) {
    // The lock lives until change returns, covering the reload, the work and the new stamp.
    lock = writersLock(fileName_);
    reload();  // another program may have written since: change its version
  }
  TIniFile* file = ini_.get();
  if (!file) {
    // Inside an update the failure is kept for EndUpdate; outside one this resets the flag.
    updateFailed_ = updateDepth_ > 0;
    if (lastError_.isEmpty()) lastError_ = QStringLiteral("Soubor %1 nelze přečíst.").arg(fileName_);
    return false;
  }
  try {
    work(*file);
    if (updateDepth_ == 0) {
      // Refreshing the stamp here keeps the next ini() from reloading the version this object just
      // produced.
      stamp_ = fileStamp(fileName_);
      lastError_.clear();
    }
    return true;
  } catch (const std::exception& e) {
    lastError_ = QString::fromUtf8(e.what());
    PellDebug::LogError(lastError_, kStorageClass, QString::fromLatin1(method));
    if (updateDepth_ > 0)
      updateFailed_ = true;
    else
      forget();  // what failed to reach the file is not kept
    return false;
  }
}

bool TPlStorageIni::BeginUpdate() {
  // Only the outermost call acts, and the depth rises even when it then fails, so every
  // BeginUpdate needs an EndUpdate, which releases the lock.
  if (updateDepth_++ > 0) return true;
  // Held in updateLock_ until the outermost EndUpdate, so other writers wait for the whole batch.
  updateLock_ = writersLock(fileName_);
  updateFailed_ = false;
  lastError_.clear();
  reload();
  if (!ini_) {
    updateFailed_ = true;
    lastError_ = QStringLiteral("Soubor %1 nelze přečíst.").arg(fileName_);
    return false;
  }
  try {
    ini_->BeginUpdate();
  } catch (const std::exception& e) {
    // A file that could not be read is refused: the update goes on without a file,
    // so none of its writes reaches it, and EndUpdate reports the failure.
    lastError_ = QString::fromUtf8(e.what());
    PellDebug::LogError(lastError_, kStorageClass, QStringLiteral("BeginUpdate"));
    forget();
    updateFailed_ = true;
    return false;
  }
  return true;
}

bool TPlStorageIni::EndUpdate() {
  if (updateDepth_ == 0) return false;
  // Inner calls only report the state so far; the file work waits for the outermost one.
  if (--updateDepth_ > 0) return !updateFailed_;
  bool ok = !updateFailed_ && ini_;
  try {
    if (ini_) ini_->EndUpdate();
  } catch (const std::exception& e) {
    lastError_ = QString::fromUtf8(e.what());
    PellDebug::LogError(lastError_, kStorageClass, QStringLiteral("EndUpdate"));
    ok = false;
  }
  if (ok)
    stamp_ = fileStamp(fileName_);
  else
    forget();
  // Released last, after the stamp is taken, so no other writer can change the file in between.
  updateLock_.reset();
  return ok;
}

bool TPlStorageIni::IsEmpty() { return !QFileInfo::exists(fileName_); }

bool TPlStorageIni::WriteInteger(const QString& key, int value, const QString& section) {
  return WriteString(key, QString::number(value), section);
}

bool TPlStorageIni::WriteBool(const QString& key, bool value, const QString& section) {
  // Booleans are stored as "1" and "0".
  return WriteString(key, value ? QStringLiteral("1") : QStringLiteral("0"), section);
}

bool TPlStorageIni::WriteString(const QString& key, const QString& value, const QString& section) {
  const QString target = useSection(section);
  return change("WriteString", [&](TIniFile& f) { f.WriteString(target, key, value); });
}

bool TPlStorageIni::WriteSection(const QString& record, const QString& section) {
  const QString target = useSection(section);
  const bool own = updateDepth_ == 0;
  if (own) BeginUpdate();
  // Erasing first drops keys the record no longer carries; all writes fall in one update.
  bool ok = change("WriteSection", [&](TIniFile& f) { f.EraseSection(target); });
  QString rest = record, name, value;
  while (PellCotx::CotxNextPair(rest, name, value)) {
    if (name.isEmpty()) continue;
    // Example: a value that arrives as "x" with its quotes is stored as ""x"".
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
      value = QLatin1Char('"') + value + QLatin1Char('"');
    // WriteString stands before && so it runs even after an earlier failure.
    ok = WriteString(name, value, target) && ok;
  }
  if (own) ok = EndUpdate() && ok;
  return ok;
}

int TPlStorageIni::ReadInteger(const QString& key, int def, const QString& section) {
  const QString& target = useSection(section);
  TIniFile* file = ini();
  return file ? file->ReadInteger(target, key, def) : def;
}

bool TPlStorageIni::ReadBool(const QString& key, bool def, const QString& section) {
  const QString& target = useSection(section);
  TIniFile* file = ini();
  return file ? file->ReadBool(target, key, def) : def;
}

QString TPlStorageIni::ReadString(const QString& key, const QString& def, const QString& section) {
  const QString& target = useSection(section);
  TIniFile* file = ini();
  return file ? file->ReadString(target, key, def) : def;
}

// Takes the section as given and leaves the sticky section unchanged; gives the default when the
// section is missing or the file unreadable.
QString TPlStorageIni::ReadSection(const QString& section, const QString& def) {
  TIniFile* file = ini();
  if (!file || !file->SectionExists(section)) return def;
  QString record;
  for (const QString& key : file->ReadSection(section))
    PellCotx::CotxAddString(key, file->ReadString(section, key, QString()), record, false);
  return record;
}

bool TPlStorageIni::EraseAll() {
  const bool own = updateDepth_ == 0;
  if (own) BeginUpdate();
  bool ok = true;
  // Inside the update ini() returns the held object, so the section list and the erasures see the
  // same version.
  if (TIniFile* file = ini()) {
    for (const QString& section : file->ReadSections())
      ok = change("EraseAll", [&](TIniFile& f) { f.EraseSection(section); }) && ok;
  }
  if (own) ok = EndUpdate() && ok;
  return ok;
}

// Outside an update nothing is pending; inside one, false once any write of the update has failed.
bool TPlStorageIni::Flush() { return updateDepth_ == 0 || !updateFailed_; }

// --- TPlCustomSettings -----------------------------------------------------------------

TPlCustomSettings::~TPlCustomSettings() = default;

bool TPlCustomSettings::IsStorageReady() {
  if (!storage_) return false;
  storage_->Lock();
  // The guard unlocks even when IsReady throws.
  const auto unlock = qScopeGuard([this] { storage_->Unlock(); });
  return storage_->IsReady();
}

bool TPlCustomSettings::Reset() {
  try {
    return DoReset();
  } catch (const std::exception& e) {
    PellDebug::LogError(QString::fromUtf8(e.what()), ClassName(), QStringLiteral("Reset"));
    return false;
  }
}

bool TPlCustomSettings::Load() {
  if (!IsStorageReady()) return false;
  // The readiness check and the load take the lock separately.
  storage_->Lock();
  const auto unlock = qScopeGuard([this] { storage_->Unlock(); });
  return DoLoad();
}

bool TPlCustomSettings::Save() {
  if (!IsStorageReady()) return false;
  storage_->Lock();
  const auto unlock = qScopeGuard([this] { storage_->Unlock(); });
  // EndUpdate below runs even if this fails, which keeps the storage's update count paired.
  bool ok = storage_->BeginUpdate();
  try {
    // DoSave stands before && so it runs even when BeginUpdate failed.
    ok = DoSave() && ok;
  } catch (const std::exception& e) {
    PellDebug::LogError(QString::fromUtf8(e.what()), ClassName(), QStringLiteral("Save"));
    ok = false;
  }
  return storage_->EndUpdate() && ok;
}

bool TPlCustomSettings::SetStorage(TPlCustomStorage* storage, bool ownsStorage, bool loadNow) {
  // Setting the owned storage again releases it instead of deleting it, so SetStorage(s, true)
  // twice keeps s alive; any other owned storage is deleted.
  if (owned_.get() != storage) owned_.reset();
  else owned_.release();
  storage_ = storage;
  // Without ownsStorage the caller keeps ownership.
  if (ownsStorage) owned_.reset(storage);
  if (loadNow) Load();
  return true;
}
