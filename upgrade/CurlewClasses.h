// The engine of the upgrade tool Curlew: the conversion of a profile of the
// previous major version (data versions 4000 to 5099, read through the old
// engine of FFObject.h) into a new profile of data version 5100 on the local
// database server.
//
// TCurlewManager checks the old profile (CheckSourceProfil), then Execute
// creates the new profile from TessaryScript.qsf, copies the 28 tables with
// their fix-ups and the selection tables, moves the chosen add-sets into the
// firm columns ICO and DIC, opens the partner sites both ways, loads SYNSET
// from TessaryData.qsf and posts message 434; the end message 435 carries the
// result. Every step that fails fails the run with its line in the report and
// Curlew.log; a failed or stopped run removes only what it created (its alias,
// the files it wrote, its folders when empty), and an alias or folder that is
// already taken is refused before anything is made.
//
// TUpgradeSourceProfilList reads Tessary4_FF.ini (CP1250) of the previous
// version's client; OldProfileListFile finds it through the user's registry.
// The window owns one manager; everything runs on its thread, and the manager
// lets the window process its messages between steps and every 100 rows.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "FFObject.h"
#include "NewProfilePlace.h"
#include "PellDBClasses.h"
#include "PellPluginEngines.h"
#include "ScriptSQLFiles.h"

// The old profile (read only; its engine is the old one, not the manager's).
class TUpgradeSourceProfil : public TPellBaseDBProfil {
 public:
  void Assign(const TPellBaseProfil& source) override;

  QString OldAlias;     // the alias part of the path, upper case
  bool Opened = false;  // the last check succeeded
};

class TUpgradeSourceProfilList : public TPellBaseDBProfilList {
 public:
  std::unique_ptr<TPellBaseProfil> DoCreateProfil() const override { return std::make_unique<TUpgradeSourceProfil>(); }
  TUpgradeSourceProfil* GetItem(int index) const {
    return static_cast<TUpgradeSourceProfil*>(TPellBaseProfilList::GetItem(index));
  }
  // Entries numbered 10 or less are not profiles of their own and are skipped.
  void LoadFromIni(const QString& fileName);
  TUpgradeSourceProfil* ProfilByPath(const QString& path) const;  // without case

  qint32 LastCP = 0;
};

// Tessary4_FF.ini of the previous version's installation, from the value
// ProgramPath of the user's key \SOFTWARE\PELLANE\Tessary\4.0\Server; empty when
// the key, the value or the file is missing.
QString OldProfileListFile();

// One add-set of firms of the old profile (ADDSET rows with ID 41).
struct TAddSet {
  qint32 CPCM = 0;
  qint32 CM = 0;
  qint32 TYP = 0;
  QString DESC;
};
using TAddSetList = std::vector<std::unique_ptr<TAddSet>>;

// The 28 tables of the conversion in their copy order.
const QStringList& UpgradeTables();

// The fix-ups of one copied row (Table: the old table's name), after the
// columns were copied: Old is the old row, Dest the new row in insert state.
void FixTableFields(const QString& table, const TffTable& old, TDataSet* dest);
// CW of a DELETED row of kind 3: the CRC-16 of STRING plus (COUNT mod 65535)
// x 65535 in 32-bit arithmetic (the remainder keeps the sign of COUNT).
qint32 DeletedCW(const QString& string, qint32 count);
// Copies every column of Dest from the old column of the same name by Dest's
// column type; a column the old row lacks keeps its default.
void CopyFields(const TffTable& old, TDataSet* dest);

class TCurlewManager : public TPellDBManager {
 public:
  // OldEngine: the old engine (the stand-in when none is given).
  explicit TCurlewManager(std::unique_ptr<TffEngine> oldEngine = nullptr);
  ~TCurlewManager() override;

  // The script runner and the new profile report through the manager's callbacks.
  void SetOnError(TTextEvent callback) override;
  // During a run a user error is also a line of the report and the log.
  void DoUserError(const QString& text) override;
  void Abort() override;
  void DoSendEndMessageToServer(QByteArray& request, int& size, TPellBaseDBEngine*& engine, QString& name) override;

  // Opens the old profile of SourceProfil's path and reads its identity, users
  // and firm add-sets; the result is also kept in SourceProfil->Opened.
  bool CheckSourceProfil();
  // The source page is complete: the old profile passed its check and has a data
  // version this program converts (FirstSourceVersion to the version before
  // the current data version).
  bool SourceConvertible() const;
  static constexpr int FirstSourceVersion = 4000;
  // The rule of SourceConvertible as the source page states it.
  static QString SourceVersionRule();
  // The add-set page is complete: each conversion asked for has its add-set.
  bool AddSetsChosen() const;
  // The server of the new profile: ServerType and ServerName when a name was
  // given on the command line, else the machine's local server.
  void InitServer();
  // Why the new profile cannot be made with DestProfil's alias and folder; empty when it can.
  QString CheckDestination();
  // The whole conversion; true on success.
  bool Execute();

  QString ExePath;       // the program's home with a trailing "/"
  QString ProfilesPath;  // ExePath + "Profiles"
  std::unique_ptr<TUpgradeSourceProfil> SourceProfil;
  std::unique_ptr<TUpgradeSourceProfilList> OldProfiles;
  std::unique_ptr<TFlashFilerObject> FlashFiler;
  std::unique_ptr<TffTable> SourceTable;
  qint32 ServerType = -1;
  QString ServerName;
  std::unique_ptr<TPellBaseDBProfil> DestProfil;
  TAddSetList AddSets;
  bool ConvertICO = false, ConvertDIC = false;
  bool DeleteAddSetICO = true, DeleteAddSetDIC = true;
  TAddSet* AddSetICO = nullptr;
  TAddSet* AddSetDIC = nullptr;
  std::unique_ptr<TScriptSQLFile> ScriptRunner;
  QStringList SelectionNames;
  TProgramPerformedPluginRequest EndRequest;
  // The old engine's error texts (the program gives it under /DEBUG).
  std::function<void(const QString&)> OnDebug;

 protected:
  bool CreateEmptyProfil();
  bool RunScript(const QString& fileName, const QStringList* sections);
  bool CopyTables();
  bool CopyTable(const QString& table);
  bool PrepareRecord(const QString& table, TDataSet* dest);
  bool CopySelectionTables();
  bool ConvertAddSets();
  bool UpdateSynSites();
  bool RunDataScript();

 private:
  void report(const QString& text);
  bool execStatement(const QStringList& lines);
  QString destFolder() const;
  void removeCreated();

  // What the run made, so that a failure removes exactly that.
  TNewProfilePlace created_;
};
