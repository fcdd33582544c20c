// The script runner: executes a script/data file against a profile.
//
// A TScriptSQLFile reads a .qsf file section by section and runs it through one
// query object of the database layer: "TBLCRT" and "SCRIPT" sections as
// statement texts, "DATA" sections as inserts of their rows. Each section is
// read and checked in full before any of it runs. Sections already run stay in
// the profile; no transaction spans the file.
//
// The runner belongs to one manager and runs on its thread; it never runs an
// event loop itself but asks its caller's OnGoOn between sections and every
// 100 rows (a window lets its loop run there, so that Abort works). Abort is sticky: an aborted runner refuses further runs until
// ClearAbort, and a run it stopped returns false with Aborted set, so a caller
// never takes an aborted run for a finished one.
#pragma once

#include <QStringList>
#include <memory>

#include "PellBaseClasses.h"
#include "ScriptFiles.h"

class TPellBaseQuery;
class TPellSQLObject;

class TScriptSQLFile : public TScriptFile {
 public:
  TScriptSQLFile();
  ~TScriptSQLFile() override;

  // Runs FileName against the profile of Query. Tables, when given, limits the
  // run to the sections whose name it holds (compared without case). False when
  // the file is missing (nothing reported), damaged, of another data version
  // than RequiredVersion, when a statement or an insert fails (reported by the
  // query), or when the run was aborted (Aborted then stays set).
  bool ExecuteFile(TPellBaseQuery* query, const QString& fileName, const QStringList* tables = nullptr);
  void Abort() { Aborted = true; }
  void ClearAbort() { Aborted = false; }
  // The file's data version against RequiredVersion (0: any); reports a mismatch.
  bool CheckVersion();

  bool Aborted = false;
  int RequiredVersion = 0;
  // Asked between sections and every 100 inserted rows; false aborts the run.
  TGoOnEvent OnGoOn;

  static QString VersionErrorText(const QString& fileName, int version, int required);

 protected:
  bool ExecuteSection(TPellBaseQuery* query, TScriptSection* section);
  bool FillTable(TPellBaseQuery* query, TScriptDataSection* section);
  // Asks OnGoOn (a false answer aborts), then tells whether the run may go on.
  bool goOn();

  std::unique_ptr<TPellSQLObject> sql_;  // writes the inserts of data sections
};

namespace ScriptSQLFiles {
// Each field's current value into the query's parameter of the same name.
void SetRecordParams(TPellBaseQuery* query, const TScriptFieldList& fields);
}  // namespace ScriptSQLFiles
