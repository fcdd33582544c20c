// TPloverProfil: the destination profile of one import, and the import engine.
//
// It stands for the database that receives a synchronisation package. It opens
// the package (work folder, header SynInfo, data version), checks the
// destination and the sending site, applies the received deletion history and
// then the data files table after table, deciding for every incoming row by its
// key and edit time (EDDATE) whether it is inserted, updates the local row, is
// skipped, or whether a newer local deletion removes the local row. Every
// written row of a searchable kind updates the full-text word index. Finally
// the import writes one history row into SYNEVENT.
//
// The package's archive is opened once for the header, the list of tables and
// the extraction: it stays open from the first of them until the extraction,
// a failed check (OpenPackage, ValidateTask) or ClosePackage, and is opened anew
// when FileName names another file than the one it was opened from.
//
// One package is applied inside one database transaction: a failure, an abort
// or a lost connection rolls everything back, so the profile stays as it was
// and the package file stays where it is. A file that is not a readable
// package is never deleted: it is reported and left in place.
//
// Nothing from the package decides what SQL, table or path is used: tables are
// applied only from the fixed list (and the synchronised extended tables),
// columns are matched by name against the open table (unknown ones are
// ignored), texts are cut to their column's size, and extraction stays inside
// the work folder.
//
// Owned by the import task. Reports through the profile's manager (user
// errors, progress, monitor lines) and asks it between rows whether to go on
// (GoOn: the program's event pump runs there, and an abort stops the run).
// Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "PellDateTime.h"
#include "SynBaseProfiles.h"

class TDataSet;
class TExtendedTable;
class TField;
class TGenerateWords;
class TBaseGenWordsSubject;
class TPellTable;
class TPellZip;
class TScriptFile;

// A site number and a record number (a user-table column, for example).
class TSynSubjectItem {
 public:
  TSynSubjectItem(int siteNum, int recordNum) : SiteNum(siteNum), RecordNum(recordNum) {}
  qint32 SiteNum = 0;
  qint32 RecordNum = 0;
};

class TSynSubjectList {
 public:
  void Add(int siteNum, int recordNum) { items_.push_back(std::make_unique<TSynSubjectItem>(siteNum, recordNum)); }
  // The first item with both values; null when none.
  TSynSubjectItem* Find(int siteNum, int recordNum) const;
  int Count() const { return int(items_.size()); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TSynSubjectItem>> items_;
};

// What the import does with one incoming row. The value is also what the
// history of deletions keeps in PUVOD for a deletion received from a partner.
enum class TRowAction : int { None = 0, Insert = 1, Update = 2, DeleteLocal = 3 };

// The key of a row in the history of deletions (DELETED): the kind of item,
// the site and record number of the row, and as many further parts (K3..K7)
// as the table's lookup kind uses; unused parts stay 0.
struct TDeletedKey {
  int ItemKind = 0;
  int SiteNum = 0;
  int RecordNum = 0;
  std::array<int, 5> Parts{};
};

// How the local deletion of an incoming row is looked up: by its kind of item,
// site and record, and by the further parts of TDeletedKey that the kind names.
enum class TLookupKind {
  SiteRecord,      // nothing further: most tables, the extended ones
  TimeMemo,        // CW, the memo's version
  TimelineGroup,   // CW, the version of the diary group
  TreeLink,        // CW, CPCO, CO, CPCOB, COB: the whole key
  Category,        // CW, the CRC of the category's text
  Addition,        // CW (always 0), CPCO, CO: the addition set
  AttachedRecord,  // nothing further: a document's files, an addition's memo
};

// Why OpenPackage gave false.
enum class TPackageFailure { None, NoFileName, Missing, NoWorkFolder, CannotOpen, NoHeader, BadHeader, BadVersion };

// What becomes of a package once it is applied. The settings files store the
// number (0, 1, 2); a number outside these leaves the package where it is.
enum class TAfterImport : qint32 { Rename = 0, Delete = 1, Archive = 2 };

// What the caller of one import decides for its package (Plover's run from its
// template and program settings, the monitor from its own), handed to the import
// as one value; the import profile's own settings are the same fields.
struct TImportSettings {
  QString SelectedTables;  // comma text, as SelectedTables
  bool TableMonitor = true;
  qint32 MaxEmail = 0;
  TAfterImport ActionAfterImport = TAfterImport::Rename;
  QString ArchivPath;
  qint32 SynEventMaxDay = 0;

  // The number of names in SelectedTables.
  int TableCount() const;
};

// What one application of a package's rows (TPloverProfil::Apply) came to.
enum class [[nodiscard]] TImportResult {
  Failed,     // a step failed: nothing of it stays (reported)
  Committed,  // its rows, and the history row when one was given, are in the profile
  Aborted,    // the manager's abort came: rolled back, nothing stays
  InProfile,  // its history row was in the profile already (another run applied it): nothing written
};

class TPloverProfil : public TSynBaseProfil {
 public:
  static constexpr qint32 RequiredDataVersion = 5100;

  TPloverProfil();
  ~TPloverProfil() override;

  void SetOnUserError(TTextEvent callback) override;
  void Assign(const TPellBaseProfil& source) override;
  // The inherited validation, then the database must allow import.
  bool Validate() override;
  bool IsSameProfil(const TSynBaseProfil* other) const override;

  // The import settings the profile holds (its template's, or what a caller
  // of ImportData set), as one value.
  TImportSettings ImportSettings() const;
  // The number of names in SelectedTables.
  int TableCount() const;
  void CreateWorkFolder();
  void RemoveWorkFolder();
  // The package password, FileName, WorkFolder as base folder, WorkFolder/zip as temporary folder.
  void InitZip(TPellZip& zip);

  // Reads WorkFolder/SynInfo into Sender, this profile's number and name, the
  // window and the data version. False (reported) when the header is missing
  // or unreadable.
  bool ReadSynInfo();
  // Opens the package header and checks the data version and that every entry
  // is a regular file (a link or a folder refuses the package whole); see
  // TPackageFailure for why it failed (LastFailure). The package file is never
  // deleted here.
  bool OpenPackage(bool report);
  // The checks of an import task, in order: the package opens, the destination
  // (by number) is exactly one of ServerProfiles, it opens, has the current data
  // version and allows import, and its SYNSITES row of the sender allows import.
  // Afterwards this profile stands for the destination and holds the sender row.
  bool ValidateTask(const TPellBaseProfilList& serverProfiles);
  // What to say when ServerProfiles has no profile of the package's destination
  // (named Name): "not found", or, when some profiles could not be looked into,
  // those profiles with their reasons (the destination may be one of them).
  static QString MissingDestinationText(const TPellBaseProfilList& serverProfiles, const QString& name);
  // What to say when more than one profile of ServerProfiles carries the site
  // number Number (aliases of one folder count once): each such profile with its
  // alias and place; empty when at most one does. Such a package is not imported.
  static QString AmbiguousDestinationText(const TPellBaseProfilList& serverProfiles, int number);
  // The table names of the package (not DELETED), in archive order.
  bool GetPackageTables(QStringList& list);
  // Every entry of the package into WorkFolder; false (reported) for a package
  // with an entry that is not a regular file. The tables the package announces
  // are then known: one of them whose file is not there fails the import.
  bool ExtractPackage();
  // Lets go of the package's archive kept open since its first reading.
  void ClosePackage();

  // The incoming history row that ImportData writes with the package's rows.
  struct TImportEvent {
    int SiteNum = 0;
    int EventType = 0;
  };
  // Applies the extracted package by Settings (its tables, monitor lines,
  // e-mail limit and history age; the profile's own settings play no part) in
  // one transaction, with the history row Event when given. Failed: a step
  // failed, nothing of it stays; Aborted: the manager's abort came, nothing
  // stays either. Every written row that has a SYNDATE gets the time of this
  // import.
  // A package (Event of a received package) whose history row is in the
  // profile already, from the same sender for the same window, was applied by
  // another run: InProfile, nothing is written. Two imports into one profile
  // take turns (the engine's write lock), so the second one sees the first
  // one's row.
  TImportResult Apply(const TImportSettings& settings, std::optional<TImportEvent> event);
  // Apply by the profile's own settings (ImportSettings): false iff it failed.
  bool ImportData(std::optional<TImportEvent> event = std::nullopt);
  // The incoming history row for the sending site (the history older than
  // SynEventMaxDay days purged first).
  bool WriteSynEvent(int siteNum, int eventType);

  std::unique_ptr<TGenerateWords> Words;
  // The sending site of the package: ValidateTask reads its number and name
  // from the package and its SYNSITES row from this profile's database.
  TSynBaseProfil Sender;
  QString SelectedTables;
  QString WorkFolder;
  QString FileName;
  TDateTime DateFrom = 0;
  TDateTime DateTo = 0;
  qint32 DataVersion = 0;
  TAfterImport ActionAfterImport = TAfterImport::Rename;
  QString ArchivPath;
  qint32 MaxEmail = 0;
  QStringList Statistics;
  // Values of the last import stored otherwise than received (a character the
  // server's texts cannot hold), one line each, for the tool's log.
  QStringList Notes;
  bool TableMonitor = true;
  qint32 TableCounter = 0;
  TPackageFailure LastFailure = TPackageFailure::None;
  // The size of one text column may not exceed this many characters when its
  // column declares no size (memos); longer texts are cut.
  int MaxMemoChars = 16 * 1024 * 1024;

 private:
  struct TTableRule;
  struct TRowMap;
  struct TDeletionTarget;
  struct TLocalBefore;
  class TIncoming;
  // The tables every step of a run works on: the local table being applied
  // and the history of deletions. They are made with the profile; ImportData
  // binds them to the engine of its run.
  TPellTable& importTable() { return *importTable_; }
  TPellTable& deletedTable() { return *deletedTable_; }
  // The decision rule for one incoming row (see the .cpp) edited at Incoming:
  // Insert or Update when the incoming values are to be written.
  // Found: Table stands on the local row. With Apply the table is put into
  // insert or edit state, or the local row is deleted (DeleteLocal).
  TRowAction CheckRecord(TPellTable& table, bool found, TLookupKind lookup, const TDeletedKey& key,
                         TDateTime incoming, bool apply);
  // Applies the received deletions (the DELETED data file).
  bool importDeleted();
  // True when the profile holds the incoming history row of this package
  // (sender SiteNum, DateFrom, DateTo); throws EDatabaseError when it cannot tell.
  bool packageInProfile(int siteNum);
  // Apply's work, its settings in run_.
  TImportResult applyData(std::optional<TImportEvent> event);
  // WriteSynEvent with the history kept MaxDays days.
  bool writeSynEvent(int siteNum, int eventType, int maxDays);

  bool isSelected(const QString& tableName) const;
  // Opens WorkFolder/<table>.qsf; none when it is missing (the table is
  // skipped) or cannot be read as a data file (reported with the entry and the
  // reason; the import then fails). The rows are good until the next one opens.
  std::optional<TIncoming> openTableFile(const QString& tableName);
  // What a table run returns when its file did not open: true (skipped) unless it was unreadable.
  bool skippedTable() const;
  // The table file, and the local table of the same name opened on IndexName.
  std::optional<TIncoming> openImportTable(const QString& tableName, const QString& indexName);
  void closeImportTable();
  // Reports every Interval-th row, then asks the manager whether to go on:
  // false after an abort, or (with Ok cleared) when the connection was lost.
  bool progressStep(bool& ok, const QString& tableName, int interval, int position, int count);
  bool lostConnection() const;
  bool applyAll();
  bool applyDeletion(const TIncoming& in, const QStringList& allowedTables);
  static TDeletedKey incomingDeletion(const TIncoming& in);
  std::optional<TDeletionTarget> deletionTarget(int itemKind, const QStringList& allowedTables);
  bool findDeletedRow(const TDeletedKey& key, bool extended);
  TRowAction removeLocalRow(const TDeletedKey& key, TDateTime deletedAt);
  void removeTableCells(int itemKind);
  bool recordDeletion(const TIncoming& in, const TDeletedKey& key, TDateTime deletedAt, TRowAction action);
  bool importCommon(const TTableRule& rule);
  // The incoming row's key in the local table (its texts without U+0000 when DropZeros).
  static QVariantList incomingLocalKey(const TIncoming& in, const TTableRule& rule, bool dropZeros);
  static TDeletedKey incomingDeletedKey(const TIncoming& in, const TTableRule& rule);
  TLocalBefore localBefore(const TIncoming& in, const TTableRule& rule, bool found);
  // Writes the incoming values into the row that CheckRecord made ready (Action)
  // and posts it; an e-mail above MaxEmail is cancelled instead.
  void writeCommonRow(const TIncoming& in, const TTableRule& rule, TBaseGenWordsSubject* words, TRowAction action,
                      const TLocalBefore& before);
  bool tooLongEmail(const TIncoming& in, const TBaseGenWordsSubject& words);
  bool importTimeline();
  bool importUsers(const QString& tableName, const QString& indexName);
  bool importTabData();
  bool importExtTable(TExtendedTable& ext);
  // Writes every incoming column that the open table has into the current row.
  void writeIncoming(const TIncoming& in, TDataSet* target);
  void buildRowMap(const TIncoming& in, TDataSet* target);
  void deleteRange(TPellTable* table, const QVariantList& key);

  const std::unique_ptr<TPellTable> importTable_;
  const std::unique_ptr<TPellTable> deletedTable_;
  // The package's archive, prepared for the next reading (see the top).
  TPellZip& package();
  // Why the package's entries cannot be taken (one that is a link or a folder, or
  // a list that cannot be read); empty when they can.
  QString nonFileEntry(TPellZip& zip);

  std::unique_ptr<TPellZip> package_;  // kept open between the readings of one package
  QString packageFile_;                // the name and the file it was opened from
  quint64 packageDevice_ = 0, packageInode_ = 0;
  qint64 packageSize_ = -1, packageModifiedNs_ = 0;
  std::unique_ptr<TScriptFile> dataFile_;  // holds the table file being applied
  std::unique_ptr<TRowMap> rowMap_;        // of the table file being applied, made on its first write
  bool brokenTable_ = false;   // the last openTableFile found the file unreadable or missing
  // The entries that ExtractPackage put into WorkFolder; empty when the folder was
  // not filled from a package (the direct synchronisation fills it itself).
  QStringList packageEntries_;
  TDateTime importStamp_ = 0;  // SYNDATE of the rows this import writes
  // The settings that the running Apply was given, read by its steps; null
  // between calls.
  const TImportSettings* run_ = nullptr;
};

// The package file name without its folder begins with "Mail_" (without regard to case).
bool IsMailPackageName(const QString& fileName);
