/*
 * Builds a new profile or the system database by pointing a TDBEngine at a folder or a server path
 * and running .qsf files through TScriptSQLFile. openOn must succeed before any runFile.
 * CreateProfile then runs the table script, then either the starting rows or the example rows, and
 * finally writes the site number and name into the first SITESET row. Each step stops the chain at
 * its first failure.
 */
#include "FileSystem.h"
#include "NewProfilePlace.h"
#include "ScriptRunnerProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "PellDBClasses.h"
#include "ScriptSQLFiles.h"
#include "SpecialFolders.h"

namespace ScriptRunnerProfile {

namespace {

void report(const TTextEvent& onError, const QString& text) {
  if (onError) onError(text);
}

bool runFile(TDBEngine& engine, const QString& file, const TTextEvent& onError) {
  TScriptSQLFile runner;
  runner.RequiredVersion = 5100;
  runner.OnError = onError;
  TPellQuery* query = engine.AddQuery(QStringLiteral("Tmp_Script"));
  if (!QFile::exists(file)) {
    report(onError, QStringLiteral("Soubor %1 neexistuje.").arg(file));
    return false;
  }
  // The query is closed whether or not the run succeeded, so the next runFile starts on a closed
  // query.
  const bool ok = runner.ExecuteFile(query, file);
  query->Close();
  return ok;
}

bool isServerPath(const QString& folder) { return folder.contains(QStringLiteral("://")); }

bool openOn(TDBEngine& engine, const QString& folder, const TTextEvent& onError) {
  if (isServerPath(folder)) {
    // A profile on a database server is a database: created when missing.
    engine.Close();
    engine.SetProfilPath(folder);
    // The alias is added only when Open succeeds, because && stops at the first false.
    return engine.Open() && engine.AddAlias(engine.ProfilName, engine.ProfilName, true);
  }
  // This is checked before MakeFolders, so only a folder created by this call gets owner-only
  // permissions; an existing folder keeps its own.
  const bool existed = QFileInfo(folder).isDir();
  if (const FileSystem::TFileResult made = FileSystem::MakeFolders(folder, 0777); !made) {
    report(onError, FolderNotMadeText(folder, made));
    return false;
  }
  // A new profile's folder holds CRM data: private to its owner.
  if (!existed) QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  engine.Close();
  engine.SetProfilPath(QStringLiteral("DIRECT://") + QDir::cleanPath(folder));
  return engine.Open();
}

}  // namespace

QString ProductScriptFolder() { return SpecialFolders::programHome(); }

bool CreateProfile(TDBEngine& engine, const TProfileSpec& spec, const TTextEvent& onError) {
  const QString scripts = spec.ScriptFolder.isEmpty() ? ProductScriptFolder() : spec.ScriptFolder;
  if (!openOn(engine, spec.Folder, onError)) return false;
  if (!runFile(engine, scripts + QStringLiteral("/TessaryScript.qsf"), onError)) return false;
  const QString data = spec.Example ? QStringLiteral("/TessaryExample.qsf") : QStringLiteral("/TessaryData.qsf");
  if (!runFile(engine, scripts + data, onError)) return false;

  TPellTable* siteSet = engine.AddTable(QStringLiteral("SiteSet_Dest"), QStringLiteral("SITESET"));
  if (!siteSet->OpenTable()) return false;
  siteSet->First();
  // Edit is tried only when a first row exists, so an empty SITESET reaches the report below.
  bool ok = !siteSet->Eof() && siteSet->Edit();
  if (ok) {
    siteSet->FieldByName(QStringLiteral("PROFIL_CP"))->SetAsInteger(spec.ProfilNum);
    // With no name given, a server profile takes the engine's profile name and a folder takes its
    // last part: "/data/Prof1" gives "Prof1".
    siteSet->FieldByName(QStringLiteral("PROFIL_NAME"))
        ->SetAsString(spec.Name.isEmpty() ? (isServerPath(spec.Folder) ? engine.ProfilName : QDir(spec.Folder).dirName())
                                          : spec.Name);
    ok = siteSet->PostTable();
  } else {
    report(onError, QStringLiteral("Tabulka SITESET neobsahuje žádný záznam."));
  }
  // The table is closed on the success path and the failure path alike.
  siteSet->Close();
  return ok;
}

bool CreateSystemDatabase(TDBEngine& engine, const QString& folder, const QString& scriptFolder,
                          const TTextEvent& onError) {
  const QString scripts = scriptFolder.isEmpty() ? ProductScriptFolder() : scriptFolder;
  if (!openOn(engine, folder, onError)) return false;
  // Other engines find the system database by its alias.
  if (!engine.AddAlias(QStringLiteral("!System"), QDir::cleanPath(folder), true)) return false;
  return runFile(engine, scripts + QStringLiteral("/TessarySystem.qsf"), onError);
}

}  // namespace ScriptRunnerProfile
