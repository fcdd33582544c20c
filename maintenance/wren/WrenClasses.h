// The engine of the new-profile wizard Wren.
//
// TWrenManager creates a new profile on the local database server: empty tables
// from TessaryScript.qsf, then by the chosen source the starting rows of
// TessaryData.qsf (an empty profile), a copy of chosen table groups of a
// profile of the local server or of another server, or the example rows of
// TessaryExample.qsf; last the site settings (SITESET) and the server's
// messages 434 and 435. The script files lie in the program's home (ExePath).
//
// A run never touches what it did not create: an alias, a database or a
// folder that is already taken is refused before anything is made, and a
// failed or stopped run removes only its own alias, database, files and
// folders, so the same name works on the next try. A copy that skips a table
// or loses rows fails and names them (RunReport, the window's list, Wren.log).
//
// The window (WrenForm.h) owns one manager; everything runs on its thread. The
// manager asks OnProcessMessages between steps and every 100 copied rows, and
// LoginUser for a remote source's user; it shows nothing itself.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "NewProfilePlace.h"
#include "PellDBClasses.h"
#include "PellPluginEngines.h"
#include "ScriptSQLFiles.h"

// Where the new profile's data come from.
enum TWrenSourceMode : int {
  smNone = -1,
  smEmpty = 0,    // the starting rows only
  smLocal = 1,    // a copy of a profile of the local server
  smRemote = 2,   // a copy of a profile on another server, given by its path
  smExample = 3,  // the example rows
};

// A copy of a profile's SITESET row.
class TSiteSetData {
 public:
  // All sixteen values from the current row of a data set.
  void ReadFromDataSet(TDataSet* dataSet);
  void Assign(const TSiteSetData& source) { *this = source; }

  qint32 ProfilNum = 0;
  QString ProfilName;
  bool AccessFirm = true;
  bool AccessPerson = true;
  bool AccessNote = true;
  bool AccessDiar = true;
  bool AccessCommon = true;
  bool AccessTree = true;
  bool ReadOnlyProfil = false;
  bool ReadOnlyFirm = false;
  bool ReadOnlyPerson = false;
  bool ReadOnlyCommon = false;
  bool ReadOnlyTree = false;
  QString CDRomPath;
  QString DiarPath;
  qint32 Version = 0;

  // The eleven flags and their SITESET columns, in the row's order.
  struct TFlag {
    const char* Column;
    bool TSiteSetData::*Member;
  };
  static const std::vector<TFlag>& Flags();
};

class TNewSourceProfil : public TPellBaseDBProfil {
 public:
  // The inherited reading, then the whole row into SiteSet.
  void DoOpenProfil(TDataSet* dataSet) override;
  TSiteSetData SiteSet;
};

class TNewDestProfil : public TPellBaseDBProfil {
 public:
  TSiteSetData SiteSet;
};

// One optional part of the data.
struct TGroupTable {
  qint32 Id = 0;
  bool Checked = true;
  QString Name;
};

class TGroupTableList {
 public:
  int Count() const { return int(items_.size()); }
  TGroupTable* GetItem(int index) const { return items_.at(size_t(index)).get(); }
  TGroupTable* Add(int id);  // a checked group with its name
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TGroupTable>> items_;
};

namespace WrenGroups {
// The name and the tables of a group (1 to 8).
QString Name(int id);
QStringList Tables(int id);
// The groups offered for a source mode, in the order shown.
QList<int> ForMode(int mode);
// The sections to load from TessaryData.qsf: Checked are the tables of the
// checked groups, Copied the tables copied from the source.
QStringList DataSections(int mode, const QStringList& checked, const QStringList& copied);
}  // namespace WrenGroups

// The wizard's pages and their order, which depends on the welcome page's
// choice (Standard: the recommended settings) and the source mode.
namespace WrenPages {
enum TWrenPage { wpNone, wpWelcome, wpSource, wpGroups, wpWren, wpRights, wpRedirect, wpFinish };
struct TNeighbours {
  TWrenPage Previous = wpNone;
  TWrenPage Next = wpNone;
};
TNeighbours Neighbours(TWrenPage page, bool standard, int mode);
}  // namespace WrenPages

// The folder an empty profile of that name gets: Path up to its last folder
// separator, then the name without the characters a folder name cannot hold,
// in letters without accents (blanks stay).
QString WrenFolderForName(const QString& path, const QString& name);

// A caption and its value, as the window's lists show them.
using TWrenInfoRow = QPair<QString, QString>;
// The six access rights (Ano/Ne), then the whole-profile read-only flag when
// it is set, else the four read-only flags.
QList<TWrenInfoRow> WrenRightsRows(const TSiteSetData& site);

// What the copy did with one table.
struct TWrenCopiedTable {
  QString Table;
  bool Opened = true;  // false: the table was skipped
  int Rows = 0;        // rows of the source
  int Dropped = 0;     // rows the new profile refused
};

class TWrenManager : public TPellDBManager {
 public:
  // Engine on the local server (the machine's server key), opened.
  TWrenManager();
  ~TWrenManager() override;

  void SetOnError(TTextEvent callback) override;
  void SetOnUserError(TTextEvent callback) override;
  void IniDBEngines() override;
  void Abort() override;
  void DoSendEndMessageToServer(QByteArray& request, int& size, TPellBaseDBEngine*& engine, QString& name) override;

  // Stores the mode and rebuilds Groups when it changes.
  void SetSourceMode(int mode);
  // The local server's profiles without the system ones ("$").
  void LoadLocalProfiles();
  // A number from 1000 to 27999 that the source and its partners do not use.
  void ProposeProfilNumber();
  // The new profile's folder; its alias is the folder's last name.
  void SetDestFolder(const QString& folder);
  // Opens the source (validated, data version 5100) and proposes name, folder
  // and settings of the copy from it; false after a user error.
  bool OpenSourceProfil();
  // Remote source only: asks LoginUser until a user of the source logs in
  // (true) or the dialog is cancelled (false).
  bool Login(const QString& caption);
  // Whether a user of the source profile has this name and password.
  bool CheckLogin(const QString& userName, const QString& password);
  int CountChecked() const;
  // The tables of the checked groups, sorted, each once.
  void CollectTables(QStringList& list) const;
  // Whether the site number is the source's own or one of its partner sites'.
  bool NumberInUse(int number) const;
  // The source page is complete: an empty or example profile, or a local or
  // remote one with its path.
  bool SourceChosen() const;
  // The new profile's page is complete: a name, a number and a folder other than
  // the system database's ("!System").
  bool DestinationFilled() const;
  // Why the new profile cannot be made where and as it is set: a number in
  // use, a taken alias or folder, the system database; empty when it can.
  QString CheckDestination();
  // Why the user may not leave the new profile's page forward: a number under
  // kMinProfilNum, else CheckDestination's reason; empty when they may.
  QString DestinationPageError();
  static constexpr int kMinProfilNum = 10;
  // About the opened source: name, number, path, data version, the diary
  // redirection when set, and its rights.
  QList<TWrenInfoRow> SourceInfoRows() const;
  // The lines of the finish page's summary.
  QStringList SummaryLines() const;
  // The whole run; true when the profile was created.
  bool Execute();

  std::unique_ptr<TPellBaseDBProfilList> LocalProfiles;
  std::unique_ptr<TNewSourceProfil> SourceProfil;
  std::unique_ptr<TNewDestProfil> DestProfil;
  TGroupTableList Groups;
  int SourceMode = smNone;
  QStringList DataTables;
  QStringList CopiedTables;
  std::unique_ptr<TScriptSQLFile> ScriptRunner;
  std::unique_ptr<TDBEngine> SourceEngine;
  QString ExePath;  // the program's home with a trailing "/"
  TProgramPerformedPluginRequest EndRequest;
  // Site numbers the source knows: its own and its partner sites'.
  QList<int> SourceNumbers;
  // What the last run's copy did, table by table, and the lines that say
  // what went wrong (also in the window's list and Wren.log).
  std::vector<TWrenCopiedTable> CopyResults;
  QStringList RunReport;

  // The login dialog: false when cancelled; on true the name and password.
  std::function<bool(const TPellBaseDBProfil& profil, QString& userName, QString& password, const QString& caption)>
      LoginUser;

 protected:
  bool CreateDestProfil();
  bool RunScript(const QString& fileName, const QStringList* sections);
  bool CopyData();
  TWrenCopiedTable CopyTable(TPellTable* source, TPellTable* dest);
  bool WriteSiteSet();

 private:
  QString destFolder() const;
  // False (reported) when opening this path would re-point an alias of the machine.
  bool directPathKeepsAliases(const QString& path);
  void readSourceNumbers();
  void report(const QString& text);
  void log(const QString& text);
  // Takes away what this run created, nothing else.
  void removeCreated();

  // What the run made, so that a failure removes exactly that.
  TNewProfilePlace created_;
};

// The texts of the engine that the window shows too.
namespace WrenTexts {
inline const QString rErrNoValidPassword = QStringLiteral("Neplatné uživatelské jméno nebo heslo.");
inline const QString rFolderHoldsData = QStringLiteral("Zvolený adresář již obsahuje data");
inline const QString rNotCreated = QStringLiteral("Profil NEBYL vytvořen.");
// %1: the least number.
inline const QString rErrNoValidProfilNum = QStringLiteral("Číslo profilu musí být alespoň %1.");
inline const QString rProfilName = QStringLiteral("Jméno profilu");
inline const QString rProfilCP = QStringLiteral("Číslo profilu");
inline const QString rProfilPath = QStringLiteral("Cesta k profilu");
inline const QString rProfilVersion = QStringLiteral("Verze dat");
inline const QString rProfilRedirDiar = QStringLiteral("Přesměrování diáře");
inline const QString rProfilAccessFirm = QStringLiteral("Přístup k adresáři kontaktů");
inline const QString rProfilAccessPerson = QStringLiteral("Přístup k adresáři osob");
inline const QString rProfilAccessCommon = QStringLiteral("Přístup k dodatkům a vazbám");
inline const QString rProfilAccessTree = QStringLiteral("Přístup ke stromům");
inline const QString rProfilAccessDiar = QStringLiteral("Přístup k diáři");
inline const QString rProfilAccessNote = QStringLiteral("Přístup k projektům");
inline const QString rProfilReadOnlyProfil = QStringLiteral("Celý profil pouze pro čtení");
inline const QString rProfilReadOnlyFirm = QStringLiteral("Adresář kontaktů pouze pro čtení");
inline const QString rProfilReadOnlyPerson = QStringLiteral("Adresář osob pouze pro čtení");
inline const QString rProfilReadOnlyCommon = QStringLiteral("Dodatky a vazby pouze pro čtení");
inline const QString rProfilReadOnlyTree = QStringLiteral("Stromy pouze pro čtení");
inline const QString rYes = QStringLiteral("Ano");
inline const QString rNo = QStringLiteral("Ne");
}  // namespace WrenTexts
