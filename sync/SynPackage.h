// The synchronisation package: a ZIP archive of one header file, SynInfo, and one
// script/data file ("<TABLE>.qsf") per table, every entry encrypted under the
// package password.
//
// TSynInfo is the header, read and written byte for byte (little-endian):
//   int32 source number, int32 S, S bytes CP1250 source name, byte 0,
//   int32 destination number, int32 D, D bytes destination name, byte 0,
//   float64 DateFrom, float64 DateTo (TDateTime), int32 data version
// = 38 + S + D bytes; S and D are at most 255.
//
// TSynPackage does what the export and the import do with a package file: build
// it from a work folder, read its header, list its tables and extract it. The
// package file is given where the object is made and stays its file; the readings
// share one opening of the archive, kept until Create or the object goes.
// Not thread-safe; one object per package.
#pragma once

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <memory>

#include "PellBaseClasses.h"
#include "PellDateTime.h"

class TPellZip;

namespace SynPackage {

inline const QString SynInfoName = QStringLiteral("SynInfo");
inline const QString DataFileExt = QStringLiteral("qsf");
inline const QString DeletedTable = QStringLiteral("DELETED");
// A package as written, sent and collected; while it is uploaded by FTP; kept after import.
inline const QString PackageExt = QStringLiteral(".xpk");
inline const QString UploadExt = QStringLiteral(".xp1");
inline const QString ImportedExt = QStringLiteral(".xpb");
constexpr int MaxNameBytes = 255;

// The password of every package, shared by every site: the text value
// "PackagePassword" under "\SOFTWARE\PELLANE\Server\Keys\" of HKEY_LOCAL_MACHINE,
// else (missing or empty) the default "qmvk". Sites exchange packages only when
// they agree on it.
QString PackagePassword();
// True while the package password is the product's default (none set, or the
// default written out), which every installation knows.
bool PackagePasswordIsDefault();
// What a run that seals a package with the default says (once: stderr and the tool's
// log), naming the setting; empty while a password of the site's own is set.
QString DefaultPasswordWarning();

// The table names of a package from its entry names: every name with the data-file
// extension (without regard to case), without it, in entry order, except DELETED.
QStringList TablesOfEntries(const QStringList& entryNames);

// "Nepodařilo se otevřít balík <file>", followed after a colon by the reason
// (a text of the ZIP wrapper, its final full stop dropped) when one is known.
QString CannotOpenText(const QString& fileName, const QString& reason);
// The reason when the package's SynInfo cannot be read.
QString BadHeaderReason();

}  // namespace SynPackage

struct TSynInfo {
  qint32 SourceNum = 0;
  QString SourceName;
  qint32 DestNum = 0;
  QString DestName;
  TDateTime DateFrom = 0;
  TDateTime DateTo = 0;
  qint32 DataVersion = 0;

  // A name longer than 255 CP1250 bytes is cut to its first 255 (its number, not
  // its name, identifies a site). Raises EStreamError when the device refuses bytes.
  void WriteToStream(QIODevice& s) const;
  // Raises EStreamError when the stream ends early, a length lies outside
  // 0..255 or a name's terminator is not a zero byte. A name ends at its first
  // zero byte.
  void ReadFromStream(QIODevice& s);
  // Raise EInOutError when the file cannot be written or opened, and EStreamError
  // as above.
  void SaveToFile(const QString& fileName) const;
  void LoadFromFile(const QString& fileName);
};

class TSynPackage {
 public:
  enum class TState { None, Ok, CannotOpen, NoHeader, BadHeader, BadVersion };

  explicit TSynPackage(const QString& fileName);
  ~TSynPackage();
  TSynPackage(const TSynPackage&) = delete;
  TSynPackage& operator=(const TSynPackage&) = delete;

  // Prepares a wrapper for this package: the package password, the archive, the
  // work folder as base folder and WorkFolder/zip as its temporary folder.
  void InitZip(TPellZip& zip) const;

  // Writes Info as SynInfo into WorkFolder, which holds the data files, and packs
  // SynInfo followed by every data file of the folder into the package file.
  // For tests: a package written with a given header.
  bool Create(const TSynInfo& info);
  // Extracts SynInfo alone into WorkFolder (which it empties) and reads it into
  // Info. True iff the header was read and its data version is the current one;
  // State tells why not, the text went to OnError.
  bool ReadHeader();
  // The tables of the package (see SynPackage::TablesOfEntries); false when the
  // archive cannot be listed.
  // Only tests call it: the tables a package holds.
  bool GetTables(QStringList& tables);

  QString WorkFolder;
  TSynInfo Info;
  TState State = TState::None;
  TTextEvent OnError;
  TProgressEvent OnFileProgress;

 private:
  // The archive of the readings, opened by the first of them.
  TPellZip& reader();

  const QString fileName_;
  std::unique_ptr<TPellZip> reader_;
};
