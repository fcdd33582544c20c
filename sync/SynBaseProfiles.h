// Synchronisation profiles, partner sites, synchronised tables and the history of
// synchronisations.
//
// TSynBaseProfil is a database profile that knows its synchronisation switches.
// As a profile of the server it stands for a database: LoadSynSet reads the one
// row of SYNSET into the Db* switches. As a partner site it stands for a row of
// another database's SYNSITES: LoadSynSites and LoadSite fill ProfilTyp, the Site*
// switches, SysDeleted, the table texts, DomName and Email (the memo columns
// SET_EXPORT and SET_IMPORT hold "name=value" lines). The import and the export
// load the partner's row into the profile of their own database (LoadSiteOf), so
// one object then carries both.
//
// The profile owns one SQL builder for its life; its engine belongs to its list
// or its owner. TSynEvent is one SYNEVENT row; the loaders read a site's history
// newest first. Everything here runs on the thread that owns the engine.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <set>
#include <vector>

#include "PellDBEngines.h"
#include "SynBaseConstants.h"

class TDataSet;
class TPellSQLObject;

// --- Synchronised tables -------------------------------------------------------------

class TSynTable {
 public:
  void SetName(const QString& value) { Name = value.toUpper(); }

  QString Name;  // upper case
  bool CheckExists = false;
  QString IndexName = SynBaseConstants::SynDateIndex;
};

class TSynTableList {
 public:
  TSynTable* AddTable(const QString& name);
  int Count() const { return int(items_.size()); }
  TSynTable* GetItem(int index) const { return items_.at(size_t(index)).get(); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TSynTable>> items_;
};

// --- History rows ----------------------------------------------------------------------

class TSynEvent {
 public:
  void Assign(const TSynEvent& source);
  // CP, INCOMING, DATE_1, DATE_2, DATA_TYP and the lines of the memo STATISIC.
  void ReadFromDataSet(TDataSet* dataSet);

  qint32 CP = 0;
  bool Incoming = false;
  TDateTime Date1 = 0;
  TDateTime Date2 = 0;
  qint32 DataTyp = -1;
  QStringList Statistics;
};

class TSynEventList {
 public:
  TSynEvent* Add();
  int Count() const { return int(items_.size()); }
  TSynEvent* GetItem(int index) const { return items_.at(size_t(index)).get(); }
  void Clear() { items_.clear(); }
  // Clears, then appends a copy of every event of Source, in order.
  void Assign(const TSynEventList& source);

 private:
  std::vector<std::unique_ptr<TSynEvent>> items_;
};

// --- Profiles ----------------------------------------------------------------------------

class TSynBaseProfil : public TPellBaseDBProfil {
 public:
  TSynBaseProfil();
  ~TSynBaseProfil() override;

  // The base clear, then every switch false, both table texts empty, SysDeleted
  // false, ProfilTyp -1 and no alias.
  void Clear() override;
  // The base copy; from another TSynBaseProfil also ProfilTyp, the switches,
  // SysDeleted, the table texts, Email and DomName (not SynEventMaxDay).
  void Assign(const TPellBaseProfil& source) override;
  // Opens the profile (data version 5100), refuses a data-collection profile and
  // reads SYNSET; each refusal is a user error.
  bool Validate() override;
  // Same profile number and the same path without regard to case.
  virtual bool IsSameProfil(const TSynBaseProfil* other) const;

  // SYNSET of the profile's own database into the Db* switches; false when the
  // engine or the table does not open.
  bool LoadSynSet();
  // The synchronised tables in their fixed order: the fifteen main tables,
  // DELETED when asked, the four user-table tables, the optional tables that exist
  // (all four without an engine), and with WithExtended the synchronised extended
  // tables in the order of the extended-table list as last loaded.
  void GetTableList(QStringList& list, bool withDeleted, bool withExtended) const;
  QString GetTableListText(bool withDeleted, bool withExtended) const;
  // GetTableList without DELETED after reloading the extended-table list.
  void GetExportTables(QStringList& list, bool withExtended);
  bool IsExportTable(const QString& name) const;
  bool IsImportTable(const QString& name) const;
  // Deletes the rows of Table whose DateField lies more than Days days before now;
  // the number deleted, or -1 when Days is 0 or less or the statement failed.
  int PurgeOldRows(const QString& table, const QString& dateField, int days);
  int PurgeSynEvents();
  // Moves to the first row whose CP is SiteNum; false (at the end) when none.
  static bool FindSiteRow(TDataSet* dataSet, int siteNum);
  // The site fields from this database's SYNSITES row of SiteNum; false (nothing
  // changed) when the table does not open or has no such row.
  bool LoadSite(int siteNum);
  bool LoadSiteOf(const TSynBaseProfil* site) { return site && LoadSite(site->ProfilNum); }
  void ReadSiteFields(TDataSet* dataSet);

  TPellSQLObject* SQL() const { return sql_.get(); }

  qint32 ProfilTyp = -1;
  bool DbExport = true;
  bool DbImport = true;
  bool DbExpDeleted = true;
  bool DbImpDeleted = true;
  bool SiteExpDeleted = true;
  bool SiteImpDeleted = true;
  bool SysDeleted = false;
  bool SiteExport = true;
  bool SiteImport = true;
  QString ExportTables;
  QString ImportTables;
  QString DomName;
  QString Email;
  qint32 SynEventMaxDay = 0;

 private:
  std::unique_ptr<TPellSQLObject> sql_;
};

class TSynBaseProfilList : public TPellBaseDBProfilList {
 public:
  using TPellBaseDBProfilList::TPellBaseDBProfilList;
  TSynBaseProfil* GetItem(int index) const {
    return static_cast<TSynBaseProfil*>(TPellBaseProfilList::GetItem(index));
  }
  std::unique_ptr<TPellBaseProfil> DoCreateProfil() const override { return std::make_unique<TSynBaseProfil>(); }
  // The first item other than Profil with Profil's number; null when none.
  // Only tests call it: a second profile with the same site number.
  TSynBaseProfil* FindSameNumber(const TSynBaseProfil* profil) const;
  // "Profil %1 nenalezen v seznamu profilů.": a profile a tool's list lacks.
  static QString NotFoundText();
};

// Fills List with a site per SYNSITES row of Profil's database, ordered by NAME,
// CP and PROFILTYP; the database switches of a site are false. Nothing when
// Profil is null or has no engine.
void LoadSynSites(TSynBaseProfilList* list, TSynBaseProfil* profil);

// --- History loaders -----------------------------------------------------------------------

// The SYNEVENT rows of a site and direction, newest DATE_2 first: at most TopCount
// (all when 0 or less), with UpToNow only rows whose DATE_2 is not in the future,
// and only the given types (all when empty).
void LoadSynEvents(TSynEventList& list, TPellBaseDBEngine* engine, TPellSQLObject* sql, int siteNum, bool incoming,
                   int topCount, bool upToNow, const std::set<int>& types);
// Outgoing events; with SentOnly only packages created, direct synchronisations
// and packages sent, and none from the future.
void LoadOutgoingEvents(TSynEventList& list, TPellBaseDBEngine* engine, TPellSQLObject* sql, int siteNum,
                        int topCount, bool sentOnly);
void LoadIncomingEvents(TSynEventList& list, TPellBaseDBEngine* engine, TPellSQLObject* sql, int siteNum,
                        int topCount);
