// Pieces shared by the import tests and the import benchmark (no GoogleTest
// here): an embedded profile made from the product's script files, row helpers, a table dump
// for row-by-row comparison, and a small package writer that packs whole
// tables the way a package carries them.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QVariant>
#include <memory>

#include "PellDBClasses.h"
#include "PellDateTime.h"
#include "PellTessaryConstants.h"
#include "Registry.h"
#include "ScriptFiles.h"
#include "ScriptRunnerProfile.h"
#include "SynPackage.h"

namespace PloverTestKit {

// One site: an embedded profile with its own engine.
struct TSite {
  std::unique_ptr<TDBEngine> Engine;
  QString Folder;
  QString Path;
  int Num = 0;
  QString Name;
  QStringList Errors;
};

// A profile in Folder (or at a server profile path) made from the product's script files (tables and
// starting rows, SYNSET allowing everything) with its number and name.
inline std::unique_ptr<TSite> MakeSite(const QString& folder, int num, const QString& name) {
  auto site = std::make_unique<TSite>();
  site->Folder = folder;
  site->Num = num;
  site->Name = name;
  // A folder of the embedded engine, or a server profile path (a database).
  site->Path = folder.contains(QStringLiteral("://")) ? folder : QStringLiteral("DIRECT://") + folder;
  site->Engine = std::make_unique<TDBEngine>();
  TSite* s = site.get();
  site->Engine->OnError = [s](const QString& text) { s->Errors << text; };
  site->Engine->OnErrorTable = [s](int, const QString& user, const QString& msg, const QString&, const QString& table,
                                   const QString& op) { s->Errors << QStringLiteral("%1 %2: %3 %4").arg(table, op, user, msg); };
  site->Engine->OnErrorQuery = [s](int, const QString& user, const QString& msg, const QString& sql, const QString&,
                                   const QString& op) { s->Errors << QStringLiteral("%1: %2 %3 [%4]").arg(op, user, msg, sql); };
  ScriptRunnerProfile::TProfileSpec spec;
  spec.Folder = folder;
  spec.ProfilNum = num;
  spec.Name = name;
  spec.ScriptFolder = QStringLiteral(PELL_BUILD_DIR "/bin");
  if (!ScriptRunnerProfile::CreateProfile(*site->Engine, spec, [s](const QString& text) { s->Errors << text; })) {
    qWarning("profile %s: %s", qPrintable(name), qPrintable(site->Errors.join(QLatin1Char('\n'))));
    return nullptr;
  }
  return site;
}

// Lets an engine without a server name reach the embedded profiles (as the
// machine settings of a site do), so a tool's manager lists the aliases.
inline bool AllowDirectServer() {
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey(PellTessaryConstants::RegistryServer, true)) return false;
  reg.WriteBool(QStringLiteral("Protocol_Direct"), true);
  return true;
}

// Opens a tool manager's engine on the local server, as the tool's start does.
inline bool OpenLocalServer(TDBEngine& engine) {
  engine.SetServerType(stLocal);
  return engine.OpenCorrect();
}

// Sets one column of the SYNSET row.
inline bool SetSynSet(TSite& site, const QString& column, bool value) {
  TPellQuery* q = site.Engine->AddQuery(QStringLiteral("Schema"));
  q->Close();
  q->SQL = QStringList{QStringLiteral("UPDATE \"SYNSET\" SET \"%1\" = :V").arg(column)};
  q->ParamByName(QStringLiteral("V"))->SetAsBoolean(value);
  return q->ExecSQL();
}

// A SYNSITES row at At for Partner.
inline bool AddPartner(TSite& at, const TSite& partner, bool import = true, bool impDeleted = true,
                       const QString& importTables = QString()) {
  TPellTable* t = at.Engine->AddTable(QStringLiteral("KitSites"), QStringLiteral("SYNSITES"));
  t->Close();
  t->IniTable(QStringLiteral("SYNSITES"), QString());
  if (!t->OpenTable() || !t->Append()) return false;
  t->FieldByName(QStringLiteral("CP"))->SetAsInteger(partner.Num);
  t->FieldByName(QStringLiteral("NAME"))->SetAsString(partner.Name);
  t->FieldByName(QStringLiteral("PROFILTYP"))->SetAsInteger(0);
  t->FieldByName(QStringLiteral("PROFILPATH"))->SetAsString(partner.Path);
  t->FieldByName(QStringLiteral("EXPORT"))->SetAsBoolean(true);
  t->FieldByName(QStringLiteral("IMPORT"))->SetAsBoolean(import);
  t->FieldByName(QStringLiteral("EXPDELETED"))->SetAsBoolean(true);
  t->FieldByName(QStringLiteral("IMPDELETED"))->SetAsBoolean(impDeleted);
  const QString tables = importTables.isEmpty()
                             ? QStringLiteral("ADDITION,ADDSET,CONNECT,DOCUMENT,FIRM,LINK,PERSON,TIMELINE,TIMEMEMO,TREE,"
                                              "TREELINK,USERSET,CATEGORY,EMAIL,NOTE,TABSET,TABDEF,TABROW,TABDATA,TABFILES,"
                                              "DOCFILES,ADDMEMO,LINKUSER")
                             : importTables;
  t->FieldByName(QStringLiteral("SET_EXPORT"))->SetAsString(QStringLiteral("Tables=") + tables);
  t->FieldByName(QStringLiteral("SET_IMPORT"))->SetAsString(QStringLiteral("Tables=") + tables);
  const bool ok = t->PostTable();
  t->Close();
  return ok;
}

// Inserts a row, or updates the row found by the leading Key columns of the
// primary index.
inline bool PutRow(TSite& site, const QString& table, const QVariantMap& values, const QStringList& key) {
  TPellTable* t = site.Engine->AddTable(QStringLiteral("KitRows"), table);
  t->Close();
  t->IniTable(table, QString());
  if (!t->OpenTable()) return false;
  QVariantList keyValues;
  for (const QString& k : key) keyValues << values.value(k);
  const bool found = !key.isEmpty() && t->FindKey(keyValues);
  if (!(found ? t->Edit() : t->Append())) return false;
  for (auto it = values.begin(); it != values.end(); ++it) {
    TField* f = t->FindField(it.key());
    if (!f) return false;
    if (it.value().isNull())
      f->Clear();
    else
      f->SetValue(it.value());
  }
  const bool ok = t->PostTable();
  t->Close();
  return ok;
}

inline bool DeleteRow(TSite& site, const QString& table, const QVariantList& key) {
  TPellTable* t = site.Engine->AddTable(QStringLiteral("KitRows"), table);
  t->Close();
  t->IniTable(table, QString());
  if (!t->OpenTable() || !t->FindKey(key)) return false;
  const bool ok = t->Delete();
  t->Close();
  return ok;
}

// The row with that primary key as column -> text; empty when missing.
inline QVariantMap GetRow(TSite& site, const QString& table, const QVariantList& key) {
  TPellTable* t = site.Engine->AddTable(QStringLiteral("KitRows"), table);
  t->Close();
  t->IniTable(table, QString());
  QVariantMap row;
  if (t->OpenTable() && t->FindKey(key))
    for (int i = 0; i < t->FieldCount(); ++i) row.insert(t->Fields(i)->FieldName(), t->Fields(i)->Value());
  t->Close();
  return row;
}

inline int CountRows(TSite& site, const QString& table) {
  TPellTable* t = site.Engine->AddTable(QStringLiteral("KitRows"), table);
  t->Close();
  t->IniTable(table, QString());
  const int n = t->OpenTable() ? t->RecordCount() : -1;
  t->Close();
  return n;
}

// A column's value as text. A data file carries no null for texts, numbers and
// Booleans (they travel as their zero value), so those nulls read as zero here;
// a null date stays visible.
inline QString ValueText(const TField* f) {
  if (!f->IsNull()) return f->Value().toString();
  switch (f->DataType()) {
    case ftDate:
    case ftDateTime:
      return QStringLiteral("<null>");
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftMemo:
    case ftFmtMemo:
    case ftBlob:
      return QString();
    case ftBoolean:
      return QStringLiteral("false");
    default:
      return QStringLiteral("0");
  }
}

// Every row of the table in primary-key order, one text per row, without the
// columns in Skip (SYNDATE by default: it is the change stamp of each site).
inline QStringList DumpTable(TSite& site, const QString& table, const QStringList& skip = {QStringLiteral("SYNDATE")}) {
  TPellTable* t = site.Engine->AddTable(QStringLiteral("KitRows"), table);
  t->Close();
  t->IniTable(table, QString());
  QStringList rows;
  if (!t->OpenTable()) return {QStringLiteral("<cannot open>")};
  for (t->First(); !t->Eof(); t->Next()) {
    QStringList cells;
    for (int i = 0; i < t->FieldCount(); ++i) {
      TField* f = t->Fields(i);
      if (skip.contains(f->FieldName(), Qt::CaseInsensitive)) continue;
      cells << f->FieldName() + QLatin1Char('=') + ValueText(f);
    }
    rows << cells.join(QLatin1Char('|'));
  }
  t->Close();
  return rows;
}

// The script type of a column type; 0 for a type a data file cannot hold.
inline int ScriptTypeOf(int dataType, quint8* flag) {
  *flag = 0;
  switch (dataType) {
    case ftString:
    case ftFixedChar:
      return ftString;
    case ftWideString:
      *flag = ScriptFlagWide;
      return ftWideString;
    case ftMemo:
    case ftFmtMemo:
      *flag = ScriptFlagWide;
      return ftMemo;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftAutoInc:
      return ftInteger;
    case ftBoolean:
      return ftBoolean;
    case ftFloat:
      return ftFloat;
    case ftBCD:
    case ftCurrency:
      return ftBCD;
    case ftDate:
      return ftDate;
    case ftDateTime:
      return ftDateTime;
    case ftBlob:
    case ftGraphic:
      return ftBlob;
    default:
      return 0;
  }
}

inline void CopyValue(const TField* from, TScriptField* to) {
  if (!from || from->IsNull()) {
    to->Clear();
    return;
  }
  switch (to->FieldType) {
    case ftInteger:
      to->SetAsInteger(from->AsInteger());
      break;
    case ftBoolean:
      to->SetAsBoolean(from->AsBoolean());
      break;
    case ftFloat:
      to->SetAsFloat(from->AsFloat());
      break;
    case ftBCD:
      to->SetAsCurrency(from->AsCurrency());
      break;
    case ftDate:
      to->SetAsDate(from->AsDateTime());
      break;
    case ftDateTime:
      to->SetAsDateTime(from->AsDateTime());
      break;
    case ftBlob:
      to->SetAsBytes(from->AsBytes());
      break;
    default:
      to->SetAsString(from->AsString());
      break;
  }
}

// Writes Folder/<Table>.qsf with every row of the table (TABDATA with the
// EDDATE, CPCT and CT of its TABROW row, as a package carries it).
inline bool WriteTableFile(TSite& site, const QString& table, const QString& folder) {
  TPellTable* t = site.Engine->AddTable(QStringLiteral("KitExport"), table);
  t->Close();
  t->IniTable(table, QString());
  if (!t->OpenTable()) return false;
  TPellTable* rows = nullptr;
  const bool cells = table == QStringLiteral("TABDATA");
  if (cells) {
    rows = site.Engine->AddTable(QStringLiteral("KitRows2"), QStringLiteral("TABROW"));
    rows->Close();
    rows->IniTable(QStringLiteral("TABROW"), QString());
    if (!rows->OpenTable()) return false;
  }
  TScriptFile file;
  file.FileName = QDir(folder).filePath(table + QStringLiteral(".qsf"));
  TScriptDataSection* section = file.AddDataSection(table, QStringLiteral("Data pro synchronizaci tabulky ") + table);
  std::vector<TField*> sources;
  for (int i = 0; i < t->FieldCount(); ++i) {
    quint8 flag = 0;
    const int type = ScriptTypeOf(t->Fields(i)->DataType(), &flag);
    if (type == 0) continue;
    section->Fields.Add(t->Fields(i)->FieldName(), type, t->Fields(i)->Size(), flag);
    sources.push_back(t->Fields(i));
  }
  if (cells) {
    section->Fields.Add(QStringLiteral("ROW_EDDATE"), ftDateTime, 0);
    section->Fields.Add(QStringLiteral("CPCT"), ftInteger, 0);
    section->Fields.Add(QStringLiteral("CT"), ftInteger, 0);
  }
  for (t->First(); !t->Eof(); t->Next()) {
    for (size_t i = 0; i < sources.size(); ++i) CopyValue(sources[i], section->Fields.GetItem(int(i)));
    if (cells) {
      const bool found = rows->FindKey(QVariantList{t->FieldByName(QStringLiteral("CPCR"))->AsInteger(),
                                                    t->FieldByName(QStringLiteral("CR"))->AsInteger()});
      const int n = int(sources.size());
      CopyValue(found ? rows->FieldByName(QStringLiteral("EDDATE")) : nullptr, section->Fields.GetItem(n));
      CopyValue(found ? rows->FieldByName(QStringLiteral("CPCT")) : nullptr, section->Fields.GetItem(n + 1));
      CopyValue(found ? rows->FieldByName(QStringLiteral("CT")) : nullptr, section->Fields.GetItem(n + 2));
    }
    section->SaveDataRecord();
  }
  t->Close();
  if (rows) rows->Close();
  file.SaveToFile();
  return true;
}

// A package from Site for the partner: Tables (and DELETED when WithDeleted)
// with all their rows.
inline bool WritePackage(TSite& site, const TSite& partner, const QStringList& tables, const QString& fileName,
                         const QString& workFolder, bool withDeleted = true, qint32 version = 5100) {
  QDir(workFolder).removeRecursively();
  QDir().mkpath(workFolder);
  if (withDeleted && !WriteTableFile(site, QStringLiteral("DELETED"), workFolder)) return false;
  for (const QString& table : tables)
    if (!WriteTableFile(site, table, workFolder)) return false;
  TSynInfo info;
  info.SourceNum = site.Num;
  info.SourceName = site.Name;
  info.DestNum = partner.Num;
  info.DestName = partner.Name;
  info.DateFrom = 0;
  info.DateTo = PellDateTime::now();
  info.DataVersion = version;
  TSynPackage package(fileName);
  package.WorkFolder = workFolder;
  return package.Create(info);
}

}  // namespace PloverTestKit
