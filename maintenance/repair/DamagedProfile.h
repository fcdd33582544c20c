// An embedded profile's database file opened for repair: alone, held against
// every other connection until it is closed, and read past damage.
//
// Opening switches the file out of WAL (which succeeds only while no other
// connection has the file open) and takes an exclusive lock that is kept, so
// nobody reads or writes the profile while it is rebuilt; a connection that
// tries meanwhile waits or fails, and afterwards sees the rebuilt file. The
// schema is read leniently (a missing or broken index entry does not stop the
// tables from being read).
//
// Rows of a table are read in rowid order through the table's own b-tree; past
// a fault, the next rowid from which it reads again is searched for. When the
// table's b-tree cannot be walked, or its schema rows are gone (a lost table,
// named with the shape its script gives it), table leaf pages that no intact
// b-tree owns are read straight from the file: a page goes to the table when
// its rows have the table's shape (column count, and per column the kind of
// value and NOT NULL) and a surviving index of the table holds them, or, for a
// table none of whose indexes survive, when no other table's shape fits and no
// left-behind index entry shows the rows to be another table's. Pages that fit
// two tables alike, a rowid held twice with different rows, or rows an index
// of another table points at, are reported (UntoldApart), never guessed; rows
// on pages no table takes are counted (ForeignRows), free pages and the leaves
// a table's own broken b-tree still reaches aside. Texts lose the zero bytes
// a torn page left at their end. The reading stays linear in the file's size,
// whatever the damage: a row is read once per table (rowids only ever go
// forward), a cell once, an overflow page for one cell only, and b-trees are
// walked by their page headers alone.
//
// Replace puts a new database in place of this one page by page inside one
// transaction (SQLite's backup), so the swap is atomic for every reader.
// Main thread only; throws EDatabaseError.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "PellDBConnection.h"

class TSqliteConnection;

class TDamagedProfile {
 public:
  // A table's rows as read: storage values in the order of the asked columns.
  struct TRows {
    std::vector<std::vector<QVariant>> Rows;
    // The most rows any way of counting found (an intact index may count rows
    // whose pages are lost); at least Rows.size().
    qint64 Expected = 0;
  };

  // REQUIRES: the file exists. Throws (SQLITE_BUSY while another connection
  // has the file open).
  explicit TDamagedProfile(const QString& databaseFile);
  ~TDamagedProfile();
  TDamagedProfile(const TDamagedProfile&) = delete;
  TDamagedProfile& operator=(const TDamagedProfile&) = delete;

  const QString& FileName() const { return fileName_; }
  TSqliteConnection& Connection() { return *conn_; }

  QStringList TableNames();  // every table but SQLite's own, as stored
  // A table the file held whose schema rows are gone, in its script's shape.
  void AddLostTable(const TTableDescriptor& shape);
  bool IsLost(const QString& table) const;
  bool Describe(const QString& table, TTableDescriptor& out);
  // Every row that can be read, as described above.
  TRows ReadRows(const QString& table, const QStringList& columns);
  // Tables (lost, or whose b-tree does not walk) whose rows cannot be told from
  // another table's: each entry names the lost tables whose shape and indexes
  // fit the same page, or one table whose pages hold one rowid with two
  // different rows (rows of a table the script does not make, or an old copy).
  QList<QStringList> UntoldApart();
  // Rows on pages that no intact b-tree owns, no table takes and nothing else
  // accounts for (a leaf its own table's broken b-tree still reaches, a free page
  // whose list lost its head): rows of a table the script does not make whose
  // schema rows are gone, which no rebuild can place.
  qint64 ForeignRows();
  // Whether the table's own b-tree walks whole; when not (a lost table among
  // them), its rows are sought on the pages no intact b-tree owns.
  bool Walks(const QString& table) { return walks(table); }
  // Pages the raw reader has read (each a bounded number of times).
  // For tests: how many pages the survey read.
  qint64 PagesRead() const;
  // Asked every fraction of a second during long reads: false stops them, and
  // what was read so far is incomplete (the caller then replaces nothing).
  void SetGoOn(std::function<bool()> goOn) { goOn_ = std::move(goOn); }
  bool Stopped() const { return stopped_; }
  // Copies the table's rows whole into Schema.Target (an attached database),
  // replacing what the target held; the number of rows copied. Throws when a
  // row cannot be read.
  qint64 CopyWhole(const QString& table, const QString& schema, const QString& target, const QStringList& columns);
  void Attach(const QString& fileName, const QString& schema);
  void Detach(const QString& schema);
  // "ok" or SQLite's list of faults, of the attached database.
  QString IntegrityCheck(const QString& schema);
  qint64 CountRows(const QString& schema, const QString& table);
  // Empty when this file is intact and Schema (attached) holds what it holds:
  // every table with its columns and the same rows (values compared exactly,
  // each as often), and no rows in a table this file lacks; otherwise which
  // check found what (the first difference), also when this file cannot be read whole.
  QString DifferenceFrom(const QString& schema);
  // The file as it is now, copied to Target.
  bool KeepCopy(const QString& target) const;
  // REQUIRES: nothing attached.
  void Replace(const QString& freshFile);

 private:
  using TRowList = std::vector<std::pair<qint64, std::vector<QVariant>>>;
  // Rows from rowid From on, until the end (true) or a fault (false); Last is
  // the last rowid read, Any whether one was.
  bool readFrom(const QString& sql, qint64 from, TRowList& rows, int columns, qint64& last, bool& any);
  // Whether reading the table from rowid From on gets past its first row.
  bool seeks(const QString& table, qint64 from);
  void readPastDamage(const QString& table, const QString& sql, TRowList& rows, int columns);
  // Whether every page of the b-tree decodes; its pages go to Pages when it does.
  bool walks(const QString& name, QSet<qint64>* pages = nullptr);
  struct TSurvey;
  // The table leaf pages no intact b-tree owns, each given to its table; made
  // once, when first needed.
  TSurvey& survey();
  // The survey's steps. The b-trees: the pages of those that walk are owned;
  // the tables whose b-tree does not walk have their rows sought on pages.
  void surveyTrees(TSurvey& s);
  // What the surviving indexes of the sought tables hold.
  void surveyIndexes(TSurvey& s);
  // The pages no b-tree owns: the trees they still form, the index entries they
  // hold. False when stopped (GoOn).
  bool surveyUnowned(TSurvey& s);
  // The rows of the pages the survey gave Desc's table; rowids already read are kept.
  void addOrphans(const TTableDescriptor& desc, const QStringList& columns, std::map<qint64, std::vector<QVariant>>& rows);
  // The most entries an intact index of a lost table holds; 0 when none walks.
  qint64 indexEntries(const QString& table);

  struct TRaw;
  TRaw& raw();
  struct TWalk {
    bool ok = false;
    QSet<qint64> pages;
    qint64 cells = 0;
  };
  // The named b-tree (table or index) walked once; later asks are answered from memory.
  const TWalk& walk(const QString& name);
  // Asks the GoOn hook now and then; false from the first refusal on.
  bool goingOn();

  QString fileName_;
  std::map<QString, TTableDescriptor> lost_;  // by upper-case name
  std::unique_ptr<TSqliteConnection> conn_;
  std::unique_ptr<TSurvey> survey_;
  std::unique_ptr<TRaw> raw_;
  std::function<bool()> goOn_;
  bool stopped_ = false;
  qint64 lastAsked_ = 0;
};
