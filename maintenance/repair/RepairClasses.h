// The repair tool Repair: its template (profiles with the tables to rebuild, and
// whether unused selections are removed) and its manager (program settings, a
// second engine for the temporary profile, the runner of the product's table
// script).
//
// A table T of a profile is rebuilt inside one write transaction of that profile,
// which holds T against other writers from the first read to the replacement: T
// is copied (as a table image) into the temporary profile "$RepairTmp" as
// "#Tmp_T" and cut down to its first index there; its rows are copied one by one
// into the fresh, empty T that the product's table script made in the temporary
// profile; rows the fresh table refuses are counted and kept in a table image
// beside the profile; then the fresh T replaces the profile's T and the
// transaction commits. An abort or a failure rolls back: the profile's T stays
// as it was. The temporary profile and its folder live for one profile and are
// removed on every path.
//
// Selections: a row of SELSET names a selection table (V1, V2, ...) by FNAME. The
// clean-up deletes the rows whose table is gone and the selection tables no row
// names; only tables of the selection shape are ever deleted.
//
// The manager owns the templates, the temporary engine and the script runner;
// the template owns its profiles. Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "OspreyClasses.h"

class TDBEngine;
class TScriptSQLFile;
class TRepairManager;

class TRepairProfil : public TPellBaseDBProfil {
 public:
  void Assign(const TPellBaseProfil& source) override;
  // The same alias and the same Tables text.
  bool IsEqual(const TRepairProfil& other) const;
  // Tables read as a comma list (blanks around names dropped, empty entries skipped).
  QStringList TableNames() const;
  int TableCount() const { return int(TableNames().size()); }

  QString Tables;  // comma list of the tables to rebuild
};

class TRepairProfilList : public TPellBaseDBProfilList {
 public:
  using TPellBaseDBProfilList::TPellBaseDBProfilList;
  std::unique_ptr<TPellBaseProfil> DoCreateProfil() const override { return std::make_unique<TRepairProfil>(); }
  TRepairProfil* GetItem(int index) const { return static_cast<TRepairProfil*>(TPellBaseProfilList::GetItem(index)); }
  TRepairProfil* ProfilByAlias(const QString& alias) const;
  TRepairProfil* AddProfil() { return static_cast<TRepairProfil*>(TPellBaseProfilList::AddProfil()); }
  // Chosen: the server's Profil joins the list (its alias and path, no table yet)
  // unless it is there; else it leaves it. The profile that joined, or null.
  TRepairProfil* SetChosen(const TPellBaseDBProfil& profil, bool chosen);
  // The same count, and for each profile one of the same alias that IsEqual accepts.
  bool IsEqual(const TRepairProfilList& other) const;
};

// The texts of the run, as the tool log and the monitor show them.
namespace RepairTexts {
inline const QString CheckProfile = QStringLiteral("Kontrola profilu %1");
inline const QString CreatingTables = QStringLiteral("Vytváření prázdných tabulek");
inline const QString CheckingTables = QStringLiteral("Kontrola tabulek");
inline const QString Table = QStringLiteral("tabulka %1");
inline const QString NotChecked = QStringLiteral("nekontrolováno");
inline const QString RowCount = QStringLiteral("počet vět: %1");
inline const QString Copied = QStringLiteral("zkopírováno vět: %1");
inline const QString Refused = QStringLiteral("chybných vět: %1");
inline const QString RefusedKept = QStringLiteral("chybné věty uloženy do souboru %1");
inline const QString Unreadable = QStringLiteral("nečitelných vět: %1");
inline const QString DamagedKept = QStringLiteral("původní soubor profilu uložen jako %1");
inline const QString NothingChanged = QStringLiteral("data profilu se nezměnila, původní soubor se neuchovává");
inline const QString KeptBecause = QStringLiteral("původní soubor se uchovává, protože %1");
inline const QString UntoldApart = QStringLiteral("Věty tabulek %1 v profilu %2 nelze od sebe rozlišit; soubor profilu zůstal beze změny.");
inline const QString MixedRows = QStringLiteral("Věty tabulky %1 v profilu %2 nelze odlišit od vět jiné tabulky; soubor profilu zůstal beze změny.");
inline const QString ForeignRowsOfTable = QStringLiteral(
    "Tabulku %1 v profilu %2 nelze opravit: na stránkách, které nepatří žádné tabulce, leží neporušené věty tabulky, "
    "kterou skript tabulek nevytváří (počet vět: %3); soubor profilu zůstal beze změny.");
inline const QString ForeignRowsOfTables = QStringLiteral(
    "Tabulky %1 v profilu %2 nelze opravit: na stránkách, které nepatří žádné tabulce, leží neporušené věty tabulky, "
    "kterou skript tabulek nevytváří (počet vět: %3); soubor profilu zůstal beze změny.");
inline const QString NotReadable = QStringLiteral("Tabulku %1 v profilu %2 nelze celou přečíst; vyberte ji k opravě.");
inline const QString CheckFailed = QStringLiteral("Nový soubor profilu %1 neprošel kontrolou: %2");
inline const QString NotReplaced = QStringLiteral("Soubor profilu %1 nebylo možné nahradit: %2");
inline const QString NoRoomForProfile = QStringLiteral("Profil %1 nelze opravit: na disku se souborem %2 není volné místo.");
inline const QString NoRoomForTemp = QStringLiteral("Dočasný soubor %1 nelze zapsat: na disku není volné místo.");
inline const QString NoRoomForCopy = QStringLiteral("Původní soubor profilu %1 nelze uložit jako %2: na disku není volné místo.");
inline const QString CheckSelections = QStringLiteral("Kontrola výběrů");
inline const QString SelectionDeleted = QStringLiteral("Smazán výběr %1");
inline const QString SelectionTableDeleted = QStringLiteral("Smazán soubor výběru %1");
inline const QString CannotOpen = QStringLiteral("Tabulku %1 v profilu %2 nebylo možné otevřít.");
inline const QString InUse = QStringLiteral("Profil %1 má otevřený jiný program (%2); opravit jej lze, až jej žádný program nepoužívá.");
inline const QString BadTableName = QStringLiteral("Název tabulky \"%1\" v profilu %2 není platný.");
inline const QString NoScript = QStringLiteral("Skript tabulek %1 neexistuje.");
inline const QString NoTempProfile = QStringLiteral("Dočasný profil %1 nelze vytvořit.");
inline const QString ProfileFailed = QStringLiteral("Kontrola profilu %1 se nezdařila.");
inline const QString EmptyTemplate = QStringLiteral("Není vybrána žádná tabulka ke kontrole.");
}  // namespace RepairTexts

namespace RepairNames {
// The temporary profile's alias.
inline const QString TempAlias = QStringLiteral("$RepairTmp");
// A plain table name: a letter or "_", then letters, digits and "_".
bool IsPlainTableName(const QString& name);
// The columns of a selection table (upper case, any order).
bool HasSelectionShape(const QStringList& columns);
}  // namespace RepairNames

class TRepairTemplate : public TOspreyTemplate {
 public:
  explicit TRepairTemplate(TOspreyManager& manager);
  ~TRepairTemplate() override;

  void Assign(const TPellBaseTemplate& source) override;
  void LoadFromIni(TIniFile& ini) override;
  void SaveToIni(TIniFile& ini) override;
  bool IsEqual(const TOspreyTemplate& other) const override;
  QString EmptyReason() const override;
  // Rebuilds the tables of each profile in order; a profile that fails makes
  // the result 9 and ends the run, as does an abort (result 1).
  void Execute(int& result) override;

  int TableCount() const;
  // True iff every chosen table of P was rebuilt (or left as a selection table
  // the script does not define) and, with CheckSelections, its selections cleaned.
  bool RepairProfile(TRepairProfil& profil);
  // Rebuilds one table of the profile the manager's engine is set to. True iff
  // it was replaced, left unchecked, or the run was aborted (then unchanged).
  bool RepairTable(const QString& tableName);
  bool CleanSelections(TRepairProfil& profil);

  TRepairManager* RepairManager() const;
  TRepairProfilList& Profiles() { return profiles_; }
  const TRepairProfilList& Profiles() const { return profiles_; }

  bool CheckSelections = false;

 private:
  void report(const QString& text, int indent);  // monitor (indented) and tool log
  bool openTempProfile();
  bool checkTables(const QStringList& names, const QString& alias);
  // Copies the rows of "#Tmp_T" one by one into the fresh T of the temporary
  // profile; rows T refuses go to RefusedTable (named when there is one). False
  // when a table does not open or a refused row cannot be kept; an abort ends
  // the copy early with true.
  // Expected (when known and larger) is the row count reported.
  bool copyRows(const QString& tableName, int& total, int& copied, QString& refusedTable, qint64 expected = -1);
  // The embedded engine: the profile's file rebuilt from the table script with
  // every row that can be read, checked, and swapped in; the old file is kept
  // beside it when the rows differ or it was damaged. True iff replaced (or the
  // run was aborted, then unchanged).
  bool repairProfileFile(TRepairProfil& profil, const QStringList& names);
  // The steps of repairProfileFile, in order, on what the run has learnt so far.
  // Each is false when it failed (and said why); a stop leaves it true, and the
  // caller, seeing the abort, replaces nothing.
  struct TFileRun;
  // The profile's file taken for the repair (held against every other program).
  bool openDamaged(TFileRun& run);
  // The script's tables whose schema rows are gone, known by their script shape;
  // every chosen table is in the file or among them (a selection table aside).
  bool findLostTables(TFileRun& run);
  // No row of uncertain table: none that two tables may own, none of a table the
  // script does not make on pages no table takes, none of a lost table not chosen.
  bool tablesCertain(TFileRun& run);
  // The tables the script does not make, made in the temporary profile as stored.
  bool makeOtherTables(TFileRun& run);
  // The Chosen-th chosen table rebuilt row by row in the temporary profile.
  bool rebuildTable(TFileRun& run, int chosen);
  // Every row of Table that can be read, in its unkeyed work table; Expected is
  // the most rows any count knows of.
  bool loadWorkTable(TFileRun& run, const QString& table, qint64& expected);
  // The tables not rebuilt, copied whole into the new file.
  bool copyOtherTables(TFileRun& run);
  // The new file checked whole and compared with the old one.
  bool checkFresh(TFileRun& run);
  // The old file kept beside when something changed, and the new one put in its place.
  bool replaceFile(TFileRun& run);
  // The refused rows of RefusedTable kept in an image beside the profile; its file.
  bool keepRefused(const QString& tableName, const QString& refusedTable, QString& file);
  // The folder beside the profile for the image of refused rows.
  QString refusedFolder() const;

  TRepairProfilList profiles_;
};

using TRepairTemplateList = TOspreyTemplateListOf<TRepairTemplate>;

class TRepairManager : public TOspreyDBManager {
 public:
  TRepairManager();
  ~TRepairManager() override;

  void DoLoadFromIni(TIniFile& ini) override;
  void DoSaveToIni(TIniFile& ini) override;
  // The inherited wiring of the manager's engine, then the same for TempEngine.
  void IniDBEngines() override;
  std::unique_ptr<TOspreyTemplateList> CreateTemplates() override;

  // The profiles the window offers (Profiles()): those of the server, without
  // the "$" ones unless SystemProfiles; with WithoutDataCollection also without
  // every profile that opens and is a data-collection profile.
  void LoadRepairProfiles(bool withoutDataCollection);
  // The table names of the server's Profil on the manager's engine; none when it
  // does not open.
  QStringList ProfileTables(TPellBaseDBProfil& profil);

  TDBEngine* TempEngine() const { return tempEngine_.get(); }
  TScriptSQLFile* ScriptRunner() const { return scriptRunner_.get(); }

  bool SystemProfiles = false;
  QString ExePath;     // the program's home, with a trailing "/"; the table script is there
  QString TempFolder;  // the working folder of the profile in work

 private:
  std::unique_ptr<TDBEngine> tempEngine_;
  std::unique_ptr<TScriptSQLFile> scriptRunner_;
};
