// INI files with the Windows profile semantics.
//
// TIniFile reads the whole file when it is created and writes it back after each
// change, so every written key is on disk when the call returns. Section and key
// names compare without case; values are trimmed and lose one pair of enclosing
// quotes; lines end with CR LF; the bytes are CP1250. A rewritten key keeps its
// place in the file; a new key goes after the last key of its section, a new
// section at the end. Comments and lines without "=" are kept as they are.
// A missing file reads as empty and is not created until something is written.
// A file in UTF-8 (with or without a byte-order mark) is recognised and read as
// such; it is written back in CP1250. A file that cannot be read, or holds binary
// data or no section at all, reads as empty and says why in ReadError.
// A file that could not be read is never written over (a write raises).
// A write that fails raises EIniFileException, and so does a write that could
// not read back as written: a section name holding a line break, a zero character
// or "]", a key name that is empty, holds a line break, a zero character or "=",
// or starts with ";" or "[", and a value holding a line break or a zero character
// (outside text must never add keys or sections, nor make the file unreadable).
// Not thread-safe; one object per use.
//
// Several programs may write one file (the planner window and its service): every
// change re-reads the file under the lock of TFileLock, applies itself and writes a
// new file that is renamed over the old one, so a change never undoes what another
// program wrote meanwhile (the Windows profile routines work on the file likewise).
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

#include "PellDateTime.h"

class TFileLock;

class TIniFile {
 public:
  // The largest file read: settings are kilobytes; more is not a settings file (a
  // huge or sparse file put in its place would hold a run, root's too, for minutes).
  static constexpr qint64 kMaxBytes = 16 << 20;

  // HoldsSecrets: the file keeps passwords, so it is written with mode 0600.
  explicit TIniFile(const QString& fileName, bool holdsSecrets = false);
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const QString& FileName() const { return fileName_; }
  // Rewrites keep the file's owner and group (a file that root rewrites for the
  // accounts of a group); a rewrite that cannot keep them fails.
  void SetKeepOwner(bool keep) { keepOwner_ = keep; }
  // Why the file could not be read (Czech, with the file name); empty when it was
  // read or does not exist.
  const QString& ReadError() const { return readError_; }
  // What the reading of a file that was read should tell the user (Czech, with
  // the file name and line): a file of UTF-8 with a byte that is no UTF-8, read
  // as CP1250 therefore; empty otherwise.
  const QString& ReadWarning() const { return readWarning_; }

  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  int ReadInteger(const QString& section, const QString& key, int def) const;
  // Any integer value other than 0 is true (as Windows reads Booleans).
  bool ReadBool(const QString& section, const QString& key, bool def) const;
  double ReadFloat(const QString& section, const QString& key, double def) const;
  TDateTime ReadDateTime(const QString& section, const QString& key, TDateTime def) const;
  // A date "d.M.yyyy" (a time after it is ignored) and a time "H:mm:ss" or "H:mm".
  TDateTime ReadDate(const QString& section, const QString& key, TDateTime def) const;
  TDateTime ReadTime(const QString& section, const QString& key, TDateTime def) const;

  // Why Section, Key and Value cannot be written (a Czech text), or an empty text
  // when they can.
  static QString WriteRefusal(const QString& section, const QString& key, const QString& value);

  void WriteString(const QString& section, const QString& key, const QString& value);
  void WriteInteger(const QString& section, const QString& key, int value);
  void WriteBool(const QString& section, const QString& key, bool value);  // "1" / "0"
  void WriteFloat(const QString& section, const QString& key, double value);
  void WriteDateTime(const QString& section, const QString& key, TDateTime value);
  void WriteDate(const QString& section, const QString& key, TDateTime value);  // "d.M.yyyy"
  void WriteTime(const QString& section, const QString& key, TDateTime value);  // "H:mm:ss"

  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& key) const;
  QStringList ReadSections() const;
  QStringList ReadSection(const QString& section) const;        // key names
  // Only tests call it: the "key=value" view of a section.
  QStringList ReadSectionValues(const QString& section) const;  // "key=value" lines
  void EraseSection(const QString& section);
  void DeleteKey(const QString& section, const QString& key);

  // Several changes, one write: BeginUpdate takes the file's lock and re-reads the
  // file; until EndUpdate writes stay in memory; EndUpdate writes the file (and
  // raises when that fails) and releases the lock. Reads in between see the file as
  // it is under the lock, so a read-modify-write cannot interleave with another
  // program's.
  void BeginUpdate();
  void EndUpdate();
  // Ends an update without writing: its changes are dropped (the file is read
  // again) and the lock is released. Never raises, so a destructor may call it.
  void CancelUpdate() noexcept;

 private:
  struct Line {
    QString text;     // the line as in the file
    QString key;      // trimmed key name; empty for a section header or a line without '='
    bool header = false;
    QString section;  // for a header: its name
  };
  int findSection(const QString& section) const;  // index of the header line, -1
  int sectionEnd(int header) const;               // index after the section's last line
  int findKey(int header, const QString& key) const;
  // The lookup index: built on the first lookup after the lines changed, so that a
  // file read once answers every read without scanning its lines.
  void buildIndex() const;
  void dropIndex() { indexed_ = false; }
  // A line inserted at At: the index moves the lines after it.
  void indexInserted(int at, const QString& section, const QString& key);
  void load();
  void save();
  // Raises when the file as last read could not be read (ReadError).
  void refuseUnreadable() const;
  // Applies one change: at once inside an update, else under the lock on the file
  // as it is now.
  template <typename Change>
  void change(Change&& apply);
  static QString cleanValue(const QString& raw);

  QString fileName_;
  QString readError_;
  QString readWarning_;
  bool holdsSecrets_;
  bool keepOwner_ = false;
  int updateDepth_ = 0;
  std::unique_ptr<TFileLock> updateLock_;
  bool dirty_ = false;
  std::vector<Line> lines_;
  mutable bool indexed_ = false;
  // Case-folded section name -> its first header line; (section, key) folded ->
  // the key's first line in that section's first block (the lines a read uses).
  mutable QHash<QString, int> sectionIndex_;
  mutable QHash<std::pair<QString, QString>, int> keyIndex_;
};

// One update of a TIniFile for a scope: Commit writes the changes (and raises when
// that fails); leaving the scope without Commit, also by an exception, drops them
// and releases the lock. The destructor never raises.
class TIniUpdate {
 public:
  explicit TIniUpdate(TIniFile& ini);
  ~TIniUpdate();
  TIniUpdate(const TIniUpdate&) = delete;
  TIniUpdate& operator=(const TIniUpdate&) = delete;
  void Commit();

 private:
  TIniFile& ini_;
  bool open_ = true;
};
