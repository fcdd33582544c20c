// TTernProfil: the source profile of one export, and the export engine itself.
//
// It stands for the exporting database and knows the partner site it exports
// for (Partner). It chooses the rows of each table changed in the export
// window, writes one script/data file per table into a work folder, writes the
// package header SynInfo, packs the folder into the package (every entry
// encrypted with the package password) and records the export in SYNEVENT. It
// also purges the deletion history. The export program runs all of it; the
// direct synchronisation uses the table export, the window and the SYNEVENT row
// and applies the work folder to the other database itself.
//
// Owned by its template, which also owns the partner and links the two
// (SetPartner) before either is used. Reports through
// the manager (user errors, progress, monitor lines) and polls its Aborted
// flag. Main thread only; long loops let the message loop run.
#pragma once

#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "PellBaseClasses.h"
#include "PellDateTime.h"
#include "SynBaseProfiles.h"

class TDataSet;
class TIniFile;
class TScriptDataSection;

// Row selection modes (FilterTime).
enum TTernFilterTime : int {
  tftSinceLastSync = 0,    // since the partner's last (or Skip-th last) package
  tftSinceChosenSync = 1,  // since a chosen synchronisation, up to now
  tftManual = 2,           // a manual interval
  tftEverything = 3,       // since the profile was created
};

class TTernProfil : public TSynBaseProfil {
 public:
  TTernProfil();
  ~TTernProfil() override;

  void Assign(const TPellBaseProfil& source) override;
  // The inherited checks, then the database must allow export.
  bool Validate() override;
  // The inherited test; for another TTernProfil also the same tables (in any
  // order), mode and package file (without case), the interval in mode 2 and
  // Skip in mode 0.
  bool IsSameProfil(const TSynBaseProfil* other) const override;

  // Names in Tables, plus one for DELETED when this database and Partner's
  // site row both export deletions (the maximum of a run's progress).
  int TableCount() const;
  // True iff DELETED goes out: this database and the partner row allow it.
  bool ExportsDeleted() const;

  // The partner's latest outgoing events (newest first, at most 99) and the
  // date of the newest package received from it.
  void LoadEvents(int partnerNum);
  // DATE_2 of Events[|index|], the index lowered to the last event; 0 when none.
  TDateTime EventDate(int index) const;
  // DateFrom and DateTo from FilterTime (see TTernFilterTime).
  void ComputeInterval();
  // The row selection of a template section (FilterTime, Skip in mode 0,
  // DateFrom in modes 1 and 2, DateTo in mode 2; mode 1 runs up to now).
  void ReadSelection(TIniFile& ini, const QString& section);
  void WriteSelection(TIniFile& ini, const QString& section) const;
  // A package of this route that still waits under FileName, or under a name
  // an import run claimed it by (it may be put back), and that no event says
  // was sent has not been taken by the partner yet; this run replaces it, so
  // the run's window grows to cover that package's window too. Whatever stands
  // under those names now is what the next CreatePackage may replace: a file
  // put under FileName after this look is left in place (that run fails).
  // REQUIRES: WorkFolder exists (the header is read in a folder inside it).
  // True when the window grew; PendingPackageText names it.
  bool CoverPendingPackage();

  // "Od [source] pro [partner]" with names made safe for a file name; empty
  // without a partner or when a name is empty.
  QString DefaultPackageName() const;
  // Completes FileName: the default folder when it has none, the default name
  // when it has none, and the extension ".xpk" in place of any other. Left as
  // it was when no folder or no name can be had.
  void BuildPackageFileName(const QString& defaultFolder);

  // The condition after WHERE for a table; SyndateField is the (qualified)
  // change-stamp column. Empty when every row goes out.
  QString RowFilter(const QString& syndateField, bool isDeletedTable) const;
  // The statement that selects the rows of one table to export.
  QStringList TableStatement(const QString& tableName) const;
  // The tables of a run in export order: DELETED first when it goes out, then
  // the synchronised order (extended tables last) restricted to Tables.
  QStringList RunTables();

  // Writes the data files of all tables of the run into WorkFolder. Starts a
  // new statistics list. False when a table fails; true after an abort too
  // (see LastRunAborted) with the files written so far.
  bool ExportAllTables(bool version1);
  // Writes WorkFolder/<table>.qsf and adds its statistics line. SYNDATE of
  // every row written is the time the table's export began. False when there
  // is no work folder, the statement does not open, the file cannot be written
  // or the connection to the database server was lost meanwhile.
  bool ExportTable(const QString& tableName, bool version1);
  // True when the last ExportAllTables stopped because of the abort flag.
  // For tests: whether the last export stopped on the abort flag.
  bool LastRunAborted() const { return lastRunAborted_; }

  // Deletes DELETED rows older than Days days; the number deleted, or -1 when
  // Days <= 0 or the statement failed.
  int PurgeDeleted(int days);

  // Writes the package header. False when it cannot be written.
  bool WriteSynInfo(const QString& fileName);
  // Packs WorkFolder (SynInfo first, then the data files) into FileName. An
  // existing package is replaced only by a complete new one. False when the
  // last ExportAllTables failed or was aborted (nothing reported: the run has
  // said why), when the target cannot be written (a user error) or packing
  // failed (the ZIP wrapper's text). After CoverPendingPackage, a file under
  // FileName that that look did not see is never replaced. The package written
  // stays open in WrittenPackage, for sending what was written wherever the
  // file goes from its folder meanwhile.
  bool CreatePackage();
  // Inserts the outgoing SYNEVENT row for the partner: window, type, now and
  // the statistics lines. False when the insert failed (reported by the engine).
  bool WriteSynEvent(int partnerNum, int dataType);

  // WorkFolder = a new temporary folder; false when none could be made.
  bool CreateWorkFolder();
  void RemoveWorkFolder();

  // The site the rows are exported for. Not owned: whoever owns both profiles
  // (TSynPairTemplate for its pair) links them and keeps Partner alive while
  // this profile runs. Assign leaves the link as it was.
  void SetPartner(const TSynBaseProfil& partner) { partner_ = &partner; }
  // Null until SetPartner: a single table's export needs no partner; the
  // package name, its header and the DELETED table do.
  const TSynBaseProfil* Partner() const { return partner_; }

  TSynEventList Events;
  TDateTime LastImportDate = 0;
  QString Tables;
  qint32 FilterTime = tftSinceLastSync;
  qint32 Skip = 0;
  TDateTime DateFrom = 0;
  TDateTime DateTo = 0;
  QString WorkFolder;
  QString FileName;
  bool SendDataEmail = false;
  bool SendDataFTP = false;
  QStringList Statistics;
  TProgressEvent OnPackProgress;
  // The package the last CreatePackage wrote, open for reading; null before.
  std::unique_ptr<QFile> WrittenPackage;

  // The texts the engine reports.
  static QString NoExportText();         // "Profil %s nemá povolen export dat."
  static QString NotWritableText();      // "Na zvolený disk není možno zapisovat. Zvolte jiný."
  static QString TableLineText();        // "Tabulka: %s, %d záznamů"
  static QString SectionCaptionText();   // "Data pro synchronizaci tabulky %s"
  static QString PendingPackageText();   // the package %1 not taken yet, its data since %2

 private:
  void progress(const QString& table, int count, int position) const;
  bool targetWritable() const;

  const TSynBaseProfil* partner_ = nullptr;
  // The files (device, inode) that CoverPendingPackage saw under the package's
  // names; Looked: it looked, so CreatePackage replaces only one of them.
  struct TSeenFiles {
    bool Looked = false;
    QList<QPair<quint64, quint64>> Files;
  } seen_;
  bool lastRunAborted_ = false;
  bool lastRunFailed_ = false;
};
