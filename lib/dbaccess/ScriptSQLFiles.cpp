/*
 * Runs a script file through one query. After the header and the data version pass, it reads each
 * numbered section in turn. TBLCRT and SCRIPT sections run as one statement text each, and any
 * other kind runs as one parameterized insert per row. goOn asks the caller's OnGoOn between
 * sections and every 100 rows. A false answer sets Aborted, which stays set and makes later runs
 * fail at once.
 */
#include "ScriptSQLFiles.h"

#include "PellDBTables.h"
#include "PellSQL.h"

TScriptSQLFile::TScriptSQLFile() : sql_(std::make_unique<TPellSQLObject>()) {}
TScriptSQLFile::~TScriptSQLFile() = default;

QString TScriptSQLFile::VersionErrorText(const QString& fileName, int version, int required) {
  return QStringLiteral("Špatná verze dat souboru %1 (%2). Požadovaná verze je %3.")
      .arg(fileName)
      .arg(version)
      .arg(required);
}

// RequiredVersion 0 accepts any data version; otherwise only an exact match passes, e.g. required
// 5 fails for file versions 4 and 6.
bool TScriptSQLFile::CheckVersion() {
  if (RequiredVersion == 0 || GetDataVersion() == RequiredVersion) return true;
  DoError(VersionErrorText(FileName, GetDataVersion(), RequiredVersion));
  return false;
}

bool TScriptSQLFile::goOn() {
  if (OnGoOn && !OnGoOn()) Aborted = true;
  return !Aborted;
}

bool TScriptSQLFile::ExecuteFile(TPellBaseQuery* query, const QString& fileName, const QStringList* tables) {
  FileName = fileName;
  Sections.Clear();
  // An aborted runner stays aborted until its owner clears it.
  if (Aborted || !query || !OpenRead()) return false;
  bool result = ReadFileHeader() && CheckVersion();
  int run = 0;  // TBLCRT and SCRIPT sections run so far
  for (int i = 1; result && i <= SectionCount; ++i) {
    if (!goOn()) {
      result = false;
      break;
    }
    // The whole section is read and checked before any of it runs.
    std::unique_ptr<TScriptBaseSection> section = ReadNextSection(i);
    if (!section) {
      result = false;
      break;
    }
    if (tables && !tables->contains(section->Name, Qt::CaseInsensitive)) continue;
    if (section->Kind == QLatin1String(KindTblCrt)) {
      // Progress counts only statement sections against SectionCount, e.g. 3 TBLCRT among 10
      // sections ends at 3 of 10.
      DoProgress(QStringLiteral("Vytvářím tabulku %1 ...").arg(section->Name), SectionCount, ++run);
      result = ExecuteSection(query, static_cast<TScriptSection*>(section.get()));
    } else if (section->Kind == QLatin1String(KindScript)) {
      DoProgress(QStringLiteral("Provádím zpracování ..."), SectionCount, ++run);
      result = ExecuteSection(query, static_cast<TScriptSection*>(section.get()));
    } else {
      result = FillTable(query, static_cast<TScriptDataSection*>(section.get()));
    }
  }
  // Bytes after the last announced section mean the count is wrong.
  if (result && BytesLeft() != 0) {
    DoError(DamagedErrorText(FileName, SectionCount + 1));
    result = false;
  }
  // Reached on every path after OpenRead succeeded, since the loop leaves by break.
  CloseStream();
  // An Abort that comes between polls, e.g. during the last rows, still makes the run return
  // false.
  return result && !Aborted;
}

bool TScriptSQLFile::ExecuteSection(TPellBaseQuery* query, TScriptSection* section) {
  query->Close();
  query->ClearParams();
  query->SQL = section->Lines;
  return query->ExecSQL();
}

bool TScriptSQLFile::FillTable(TPellBaseQuery* query, TScriptDataSection* section) {
  if (section->RecordCount == 0) return true;
  query->Close();
  query->ClearParams();
  query->SQL.clear();
  sql_->InsertIntoTableWithParams(query->SQL, section->Name, section->Fields.GetFieldNames());
  section->SeekDataFirst();
  const QString progress = QStringLiteral("Plním tabulku %1 ...").arg(section->Name);
  for (int n = 1; n <= section->RecordCount; ++n) {
    // Polled at rows 100, 200, and so on; rows inserted before a stop or a failed insert stay in
    // the table.
    if (n % 100 == 0 && !goOn()) return false;
    DoProgress(progress, section->RecordCount, n);
    section->LoadNextRecord();
    ScriptSQLFiles::SetRecordParams(query, section->Fields);
    if (!query->ExecSQL()) return false;
  }
  return true;
}

void ScriptSQLFiles::SetRecordParams(TPellBaseQuery* query, const TScriptFieldList& fields) {
  for (int i = 0; i < fields.Count(); ++i) {
    const TScriptField* f = fields.GetItem(i);
    f->SaveParam(query->ParamByName(f->Name));
  }
}
