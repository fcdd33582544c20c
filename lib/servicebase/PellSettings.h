// Settings on storage: typed settings objects over an INI storage.
//
// TPlCustomStorage offers typed reads and writes of keys in sections, whole
// sections as one Cotx record, erasing and a re-entrant lock. TPlStorageIni is the
// one storage: an INI file (lib/base TIniFile, CP1250, Windows profile rules).
// Section rule: a read or write of one key with a non-empty section makes it the
// current section; an empty section means the current one. ReadSection leaves the
// current section alone.
//
// A settings object (TPlCustomSettings) holds typed fields with defaults and loads
// them from, or saves them to, one storage, under the storage's lock, so one
// object's keys are never interleaved with another's on the shared current section.
//
// The file is shared by a service and its panel: every change is written under the
// lock of its folder (TFileLock::TSharedFile), after re-reading the file, to a new
// file that is renamed over the old one; a whole Save is one such write, so a
// reader sees the old settings or the new ones, never half of them. Reads see the
// file as it is on disk now. A change that cannot reach the file is logged and
// reported as false, and the storage forgets it.
//
// A storage and its settings objects may be used from several threads; the
// storage lock serialises Load and Save, single reads and writes take no lock
// beyond the storage's own consistency.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <mutex>

class TFileLock;
class TIniFile;

class TPlCustomStorage {
 public:
  TPlCustomStorage() = default;
  virtual ~TPlCustomStorage() = default;
  TPlCustomStorage(const TPlCustomStorage&) = delete;
  TPlCustomStorage& operator=(const TPlCustomStorage&) = delete;

  virtual bool IsReady() = 0;
  virtual bool IsEmpty() = 0;
  virtual bool WriteInteger(const QString& key, int value, const QString& section) = 0;
  virtual bool WriteBool(const QString& key, bool value, const QString& section) = 0;
  virtual bool WriteString(const QString& key, const QString& value, const QString& section) = 0;
  virtual bool WriteSection(const QString& record, const QString& section) = 0;
  virtual int ReadInteger(const QString& key, int def, const QString& section) = 0;
  virtual bool ReadBool(const QString& key, bool def, const QString& section) = 0;
  virtual QString ReadString(const QString& key, const QString& def, const QString& section) = 0;
  virtual QString ReadSection(const QString& section, const QString& def) = 0;
  virtual bool EraseAll() = 0;
  virtual bool Flush() = 0;
  // Several changes as one write to the medium: between BeginUpdate and EndUpdate
  // changes are kept; EndUpdate writes them and tells whether that succeeded.
  virtual bool BeginUpdate() { return true; }
  virtual bool EndUpdate() { return true; }

  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }

 private:
  std::recursive_mutex lock_;
};

class TPlStorageIni : public TPlCustomStorage {
 public:
  // FileName empty: the program's home and name with ".ini". HoldsSecrets: the
  // file keeps passwords and is written with mode 0600.
  explicit TPlStorageIni(const QString& fileName = {}, bool holdsSecrets = false);
  ~TPlStorageIni() override;

  QString FileName() const { return fileName_; }
  // For tests: the section the storage reads and writes.
  QString CurrentSection() const { return section_; }
  // Why the last change (a write, or an update as a whole) did not reach the file,
  // naming the file; empty after one that did.
  QString LastError() const { return lastError_; }

  bool IsReady() override { return true; }
  bool IsEmpty() override;
  bool WriteInteger(const QString& key, int value, const QString& section) override;
  bool WriteBool(const QString& key, bool value, const QString& section) override;
  bool WriteString(const QString& key, const QString& value, const QString& section) override;
  // Erases the section, then writes each pair of the record as a key; a value in
  // double quotes gets one more pair, as reading strips one.
  bool WriteSection(const QString& record, const QString& section) override;
  int ReadInteger(const QString& key, int def, const QString& section) override;
  bool ReadBool(const QString& key, bool def, const QString& section) override;
  QString ReadString(const QString& key, const QString& def, const QString& section) override;
  // All keys of the section in file order as a record (empty values kept); Def when
  // the section is missing.
  QString ReadSection(const QString& section, const QString& def) override;
  bool EraseAll() override;
  bool Flush() override;
  bool BeginUpdate() override;
  bool EndUpdate() override;

 private:
  TIniFile* ini();  // re-read when the file changed on disk; null when it cannot be made
  void reload();
  const QString& useSection(const QString& section);
  // Runs a change on the file under the file lock (or inside the open update).
  bool change(const char* method, const std::function<void(TIniFile&)>& work);
  void forget();

  QString fileName_;
  bool holdsSecrets_;
  QString section_;
  std::unique_ptr<TIniFile> ini_;
  QString stamp_;  // identity of the file version ini_ holds
  int updateDepth_ = 0;
  bool updateFailed_ = false;
  std::unique_ptr<TFileLock> updateLock_;
  QString lastError_;
};

class TPlCustomSettings {
 public:
  TPlCustomSettings() = default;
  virtual ~TPlCustomSettings();
  TPlCustomSettings(const TPlCustomSettings&) = delete;
  TPlCustomSettings& operator=(const TPlCustomSettings&) = delete;

  virtual bool IsStorageReady();
  // Sets every field to its default; an exception is logged and gives false.
  // A settings class calls Reset in its constructor, so it holds its defaults at once.
  bool Reset();
  // False without a ready storage; else DoLoad under the storage lock.
  bool Load();
  // False without a ready storage; else DoSave under the storage lock, written as one
  // change of the file; false when any key did not reach it.
  bool Save();
  // Frees the previous storage when owned; loads at once when LoadNow.
  bool SetStorage(TPlCustomStorage* storage, bool ownsStorage, bool loadNow);
  TPlCustomStorage* Storage() const { return storage_; }

 protected:
  virtual bool DoReset() = 0;
  virtual bool DoLoad() = 0;
  virtual bool DoSave() = 0;
  virtual QString ClassName() const { return QStringLiteral("TPlCustomSettings"); }

 private:
  TPlCustomStorage* storage_ = nullptr;
  std::unique_ptr<TPlCustomStorage> owned_;
};
