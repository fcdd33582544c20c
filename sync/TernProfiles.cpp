#include "TernProfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include "Cp1250.h"
#include "IniFile.h"
#include "PellDBClasses.h"
#include "PellExceptions.h"
#include "PellSysUtils.h"
#include "PellZip.h"
#include "PloverClasses.h"
#include "ScriptFiles.h"
#include "SynPackage.h"

namespace {

const char* const kExportQueryName = "Export";
const char* const kCountQueryName = "ExportCount";
const char* const kEventQueryName = "SYNEVENT";
const char* const kDeletedTable = "DELETED";
const char* const kTabDataTable = "TABDATA";
const char* const kSynDateField = "SYNDATE";
const char* const kDataExtension = "qsf";
const int kProgressInterval = 100;
const int kMaxEvents = 99;

// Copies the rows of a data set into a data section. The field definitions are
// the script file's own (LoadFieldsFromDataSet); each column is matched to its
// data-set field once per table, and each row then goes straight from the held
// field values into the section's record stream.
class TExportRecordWriter {
 public:
  TExportRecordWriter(TDataSet& dataSet, TScriptDataSection& section, bool version1)
      : dataSet_(dataSet), section_(section) {
    section_.Fields.LoadFieldsFromDataSet(&dataSet_);
    for (int i = 0; i < section_.Fields.Count(); ++i) {
      TScriptField* target = section_.Fields.GetItem(i);
      // A version-1 file has no flag byte: its texts can only be 8-bit.
      if (version1) target->Flag = 0;
      const TField* field = dataSet_.FindField(target->Name);
      columns_.push_back({target, field ? field->Index() : -1});
      if (synDate_ < 0 && QString::compare(target->Name, kSynDateField, Qt::CaseInsensitive) == 0) synDate_ = i;
    }
    widen_ = !version1;
  }

  // Every record carries Stamp as its SYNDATE (when the table has one): set
  // once, the value stays for each record written.
  void SetStamp(TDateTime stamp) {
    if (synDate_ < 0) return;
    TScriptField* target = columns_[size_t(synDate_)].target;
    if (target->FieldType == ftDate)
      target->SetAsDate(stamp);
    else if (target->FieldType == ftDateTime)
      target->SetAsDateTime(stamp);
  }

  // The current row of the data set as the next record. False, with nothing
  // written, when a text column written as CP1250 meets a value CP1250 cannot
  // hold: that column is UTF-16 from then on, and the table's file is to be
  // written again from its first row.
  bool WriteRow() {
    for (int i = 0; i < int(columns_.size()); ++i) {
      if (i == synDate_) continue;
      TScriptField* target = columns_[size_t(i)].target;
      const int source = columns_[size_t(i)].source;
      // One read of the held value per column: text QString, integers and money
      // qint64, Boolean bool, float and dates double, blobs QByteArray.
      const QVariant value = source >= 0 ? dataSet_.Fields(source)->Value() : QVariant();
      if (!value.isValid()) {
        target->Clear();  // written as the type's zero value
        continue;
      }
      switch (target->FieldType) {
        case ftString:
        case ftMemo:
        case ftWideString: {
          const QString text = value.toString();
          if (widen_ && target->IsNarrowText() && !Cp1250::fits(text)) {
            target->Clear();
            target->Widen();
            return false;
          }
          target->SetAsString(text);
          break;
        }
        case ftSmallint:
        case ftInteger:
        case ftWord:
          target->SetAsInteger(qint32(value.toLongLong()));
          break;
        case ftBoolean:
          target->SetAsBoolean(value.toBool());
          break;
        case ftFloat:
          target->SetAsFloat(value.toDouble());
          break;
        case ftBCD:
          target->SetAsCurrency(value.toLongLong());
          break;
        case ftDate:
          target->SetAsDate(value.toDouble());
          break;
        case ftDateTime:
          target->SetAsDateTime(value.toDouble());
          break;
        case ftBlob:
          target->SetAsBytes(value.toByteArray());
          break;
        default:
          target->Clear();
          break;
      }
    }
    section_.SaveDataRecord();
    return true;
  }

 private:
  struct Column {
    TScriptField* target;
    int source;  // the data-set field's index, -1 when none
  };

  TDataSet& dataSet_;
  TScriptDataSection& section_;
  std::vector<Column> columns_;
  int synDate_ = -1;
  // A text column goes out as CP1250 while every value of the table fits it, so
  // that Czech packages stay as they always were; one value beyond CP1250 makes
  // the whole column UTF-16 in this file (not in a version-1 file).
  bool widen_ = false;
};

QString withTrailingSlash(const QString& folder) {
  if (folder.isEmpty() || folder.endsWith(QLatin1Char('/'))) return folder;
  return folder + QLatin1Char('/');
}

// A name as part of a file name: no path or wildcard characters, plain letters.
QString safeFileName(const QString& name) {
  return PellSysUtils::CzechConvert(PellSysUtils::ChangeBadChars(name, QStringLiteral("\\/:*?\"<>|"), QLatin1Char('_')));
}

}  // namespace

TTernProfil::TTernProfil() = default;
TTernProfil::~TTernProfil() = default;

QString TTernProfil::NoExportText() { return QStringLiteral("Profil %1 nemá povolen export dat."); }
QString TTernProfil::NotWritableText() { return QStringLiteral("Na zvolený disk není možno zapisovat. Zvolte jiný."); }
QString TTernProfil::TableLineText() { return QStringLiteral("Tabulka: %1, %2 záznamů"); }
QString TTernProfil::SectionCaptionText() { return QStringLiteral("Data pro synchronizaci tabulky %1"); }
QString TTernProfil::PendingPackageText() {
  return QStringLiteral("Balík %1 partner dosud nepřevzal: nový balík obsahuje i jeho data (změny od %2).");
}

void TTernProfil::Assign(const TPellBaseProfil& source) {
  TSynBaseProfil::Assign(source);
  const auto* other = dynamic_cast<const TTernProfil*>(&source);
  if (!other) return;
  Tables = other->Tables;
  FilterTime = other->FilterTime;
  DateFrom = other->DateFrom;
  DateTo = other->DateTo;
  Events.Assign(other->Events);
  Skip = other->Skip;
  LastImportDate = other->LastImportDate;
  FileName = other->FileName;
  SendDataEmail = other->SendDataEmail;
  SendDataFTP = other->SendDataFTP;
}

bool TTernProfil::Validate() {
  if (!TSynBaseProfil::Validate()) return false;
  if (!DbExport) {
    DoUserError(NoExportText().arg(Name));
    return false;
  }
  return true;
}

bool TTernProfil::IsSameProfil(const TSynBaseProfil* other) const {
  if (!TSynBaseProfil::IsSameProfil(other)) return false;
  const auto* tern = dynamic_cast<const TTernProfil*>(other);
  if (!tern) return true;
  // The table lists count as the same in any order: the run orders them anyway.
  QStringList mine = PellSysUtils::FromCommaText(Tables);
  QStringList theirs = PellSysUtils::FromCommaText(tern->Tables);
  mine.sort();
  theirs.sort();
  if (mine != theirs) return false;
  if (FilterTime != tern->FilterTime) return false;
  if (QString::compare(FileName, tern->FileName, Qt::CaseInsensitive) != 0) return false;
  if (FilterTime == tftManual && (DateFrom != tern->DateFrom || DateTo != tern->DateTo)) return false;
  if (FilterTime == tftSinceLastSync && Skip != tern->Skip) return false;
  return true;
}

bool TTernProfil::ExportsDeleted() const { return DbExpDeleted && SiteExpDeleted; }

int TTernProfil::TableCount() const {
  int count = int(PellSysUtils::CommaTextNames(Tables).size());
  if (DbExpDeleted && partner_ && partner_->SiteExpDeleted) ++count;
  return count;
}

void TTernProfil::LoadEvents(int partnerNum) {
  Events.Clear();
  LastImportDate = 0;
  // The engine is pointed at this profile only when it stands elsewhere, so
  // that open tables and queries of this profile stay open.
  if (!OpenDBEngine()) return;
  LoadOutgoingEvents(Events, DBEngine(), SQL(), partnerNum, kMaxEvents, true);
  TSynEventList incoming;
  LoadIncomingEvents(incoming, DBEngine(), SQL(), partnerNum, 1);
  LastImportDate = incoming.Count() > 0 ? incoming.GetItem(0)->Date2 : 0;
}

TDateTime TTernProfil::EventDate(int index) const {
  if (Events.Count() == 0) return 0;
  index = std::abs(index);
  if (index > Events.Count() - 1) index = Events.Count() - 1;
  return Events.GetItem(index)->Date2;
}

void TTernProfil::ComputeInterval() {
  switch (FilterTime) {
    case tftSinceLastSync:
      DateFrom = EventDate(Skip);
      DateTo = PellDateTime::now();
      break;
    case tftSinceChosenSync:
      DateTo = PellDateTime::now();
      break;
    case tftEverything:
      DateFrom = 0;
      DateTo = PellDateTime::now();
      break;
    default:
      break;
  }
}

bool TTernProfil::CoverPendingPackage() {
  seen_ = {};
  if (FileName.isEmpty() || WorkFolder.isEmpty()) return false;
  // Every name the package may wait under, in one look: an import run moves it
  // between them only under the folder's lock.
  const auto folder = LockPackageFolder(FileName);
  QStringList waiting = ClaimedPackagesOf(FileName);
  waiting.prepend(FileName);
  QStringList packages;
  for (const QString& file : waiting) {
    const FileSystem::TStatus st = FileSystem::Status(file, false);
    if (!st.Exists) continue;
    seen_.Files << qMakePair(st.Device, st.Inode);
    if (st.Regular) packages << file;
  }
  seen_.Looked = true;
  if (FilterTime == tftEverything || !partner_) return false;
  bool grew = false;
  for (const QString& file : packages) {
    TSynPackage package(file);
    package.WorkFolder = QDir(WorkFolder).filePath(QStringLiteral("pending"));
    QDir().mkpath(package.WorkFolder);
    const bool read = package.ReadHeader();
    PellSysUtils::RemoveTempDirectory(package.WorkFolder);
    // A file that is no package of this route carries nothing the partner could take.
    if (!read || package.Info.SourceNum != ProfilNum || package.Info.DestNum != partner_->ProfilNum) continue;
    bool sent = false;
    for (int i = 0; i < Events.Count() && !sent; ++i) {
      const TSynEvent* event = Events.GetItem(i);
      sent = (event->DataTyp == setSentByMail || event->DataTyp == setSentByFtp) && event->Date2 == package.Info.DateTo;
    }
    if (sent) continue;  // it went out to the partner
    if (package.Info.DateFrom < DateFrom) {
      DateFrom = package.Info.DateFrom;
      grew = true;
    }
    // Mode 0 has no upper bound; the others select up to DateTo.
    if (FilterTime != tftSinceLastSync && package.Info.DateTo > DateTo) {
      DateTo = package.Info.DateTo;
      grew = true;
    }
  }
  return grew;
}

QString TTernProfil::DefaultPackageName() const {
  if (!partner_ || Name.isEmpty() || partner_->Name.isEmpty()) return {};
  return QStringLiteral("Od [%1] pro [%2]").arg(safeFileName(Name), safeFileName(partner_->Name));
}

void TTernProfil::BuildPackageFileName(const QString& defaultFolder) {
  const int slash = FileName.lastIndexOf(QLatin1Char('/'));
  // The root folder keeps its one slash; any other folder loses its trailing one.
  QString folder = slash > 0 ? FileName.left(slash) : (slash == 0 ? QStringLiteral("/") : QString());
  QString name = FileName.mid(slash + 1);
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0) name = name.left(dot);
  if (folder.isEmpty()) folder = defaultFolder;
  if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  if (name.isEmpty()) name = DefaultPackageName();
  if (!folder.isEmpty() && !name.isEmpty()) FileName = folder + name + SynPackage::PackageExt;
}

QString TTernProfil::RowFilter(const QString& syndateField, bool isDeletedTable) const {
  TPellSQLObject* sql = SQL();
  QString filter;
  switch (FilterTime) {
    case tftSinceLastSync:
      filter = QStringLiteral("%1 >= %2").arg(syndateField, sql->DateTimeLiteral(false, DateFrom));
      break;
    case tftSinceChosenSync:
    case tftManual:
      filter = QStringLiteral("%1 BETWEEN %2 AND %3")
                   .arg(syndateField, sql->DateTimeLiteral(false, DateFrom), sql->DateTimeLiteral(false, DateTo));
      break;
    default:
      break;
  }
  if (isDeletedTable && !SysDeleted) {
    const QString origin = QStringLiteral("%1 < %2").arg(sql->Field(QStringLiteral("PUVOD"))).arg(10);
    filter = filter.isEmpty() ? origin : filter + QStringLiteral(" AND ") + origin;
  }
  return filter;
}

QStringList TTernProfil::TableStatement(const QString& tableName) const {
  TPellSQLObject* sql = SQL();
  QStringList lines;
  if (tableName.compare(QLatin1String(kTabDataTable), Qt::CaseInsensitive) == 0) {
    // Cells carry no change stamp of their own: they follow their table row.
    const QString td = QStringLiteral("td");
    const QString tr = QStringLiteral("tr");
    const QString columns = QStringList{sql->FieldNamesToScript(QString(), td),
                                        sql->Field(QStringLiteral("EDDATE"), tr, QStringLiteral("ROW_EDDATE")),
                                        sql->Field(QStringLiteral("CPCT"), tr), sql->Field(QStringLiteral("CT"), tr)}
                                .join(QStringLiteral(", "));
    lines << QStringLiteral("SELECT %1 FROM %2").arg(columns, sql->Table(QLatin1String(kTabDataTable), td));
    const QString on = QStringLiteral("%1 = %2 and %3 = %4")
                           .arg(sql->Field(QStringLiteral("CPCR"), tr), sql->Field(QStringLiteral("CPCR"), td),
                                sql->Field(QStringLiteral("CR"), tr), sql->Field(QStringLiteral("CR"), td));
    sql->LeftJoin(lines, QStringLiteral("TABROW"), on, tr);
    const QString filter = RowFilter(sql->Field(QLatin1String(kSynDateField), tr), false);
    if (!filter.isEmpty()) lines << QStringLiteral("WHERE %1").arg(filter);
    lines << QStringLiteral("ORDER BY %1").arg(QStringList{sql->Field(QStringLiteral("CPCT"), tr),
                                                             sql->Field(QStringLiteral("CT"), tr),
                                                             sql->Field(QStringLiteral("CPCR"), td),
                                                             sql->Field(QStringLiteral("CR"), td)}
                                                   .join(QStringLiteral(", ")));
    return lines;
  }
  sql->SelectFromTable(lines, tableName, QString(), QString(), false, QString());
  const bool isDeleted = tableName.compare(QLatin1String(kDeletedTable), Qt::CaseInsensitive) == 0;
  const QString filter = RowFilter(sql->Field(QLatin1String(kSynDateField)), isDeleted);
  if (!filter.isEmpty()) lines << QStringLiteral("WHERE %1").arg(filter);
  return lines;
}

QStringList TTernProfil::RunTables() {
  QStringList run;
  if (ExportsDeleted()) run << QLatin1String(kDeletedTable);
  QStringList order;
  GetExportTables(order, true);
  const QStringList chosen = PellSysUtils::FromCommaText(Tables);
  for (const QString& table : order)
    for (const QString& name : chosen)
      if (name.trimmed() == table) {
        run << table;
        break;
      }
  return run;
}

bool TTernProfil::ExportAllTables(bool version1) {
  // A run starts its own statistics: the SYNEVENT row of this run must not
  // carry the lines of an earlier run of the same template.
  Statistics.clear();
  lastRunAborted_ = false;
  lastRunFailed_ = false;
  bool result = true;
  const QStringList tables = RunTables();
  for (const QString& table : tables) {
    if (!GoOn()) {
      lastRunAborted_ = true;
      break;
    }
    if (!ExportTable(table, version1)) {
      result = false;
      break;
    }
    if (RunAborted()) lastRunAborted_ = true;
  }
  SmallProgress(QString(), -1, -1);
  lastRunFailed_ = !result;
  return result;
}

bool TTernProfil::ExportTable(const QString& tableName, bool version1) {
  // Without a work folder the file would land in the current folder.
  if (WorkFolder.isEmpty() || !OpenDBEngine()) return false;
  const TDateTime stamp = PellDateTime::now();
  // The count and the rows come from one state of the database.
  const bool ownTransaction = !DBEngine()->InTransaction() && DBEngine()->StartReadTransaction();
  const auto endTransaction = qScopeGuard([&]() noexcept {
    try {
      if (ownTransaction) DBEngine()->Commit();  // a failure was reported by the engine; a destructor never raises
    } catch (...) {
    }
  });
  // The rows are read forward and written to the file one by one; the count for
  // the progress comes from a query of its own, so no table is held in memory.
  const QStringList statement = TableStatement(tableName);
  TPellQuery* counter = DBEngine()->AddQuery(QLatin1String(kCountQueryName));
  counter->Close();
  counter->SQL = QStringList{QStringLiteral("SELECT COUNT(*) FROM (")} + statement + QStringList{QStringLiteral(") rows_")};
  if (!counter->OpenQuery()) return false;
  const int count = counter->Eof() ? 0 : counter->Fields(0)->AsInteger();
  counter->Close();
  TPellQuery* query = DBEngine()->AddQuery(QLatin1String(kExportQueryName));
  query->Close();
  query->UniDirectional = true;
  query->SQL = statement;
  if (!query->OpenQuery()) return false;

  const QString line = TableLineText().arg(tableName).arg(count);
  Monitor(line);
  Statistics << line;

  TScriptFile file;
  file.FileName = withTrailingSlash(WorkFolder) + tableName + QLatin1Char('.') + QLatin1String(kDataExtension);
  if (version1) file.Version = 1;
  TScriptDataSection* section = file.AddDataSection(tableName, SectionCaptionText().arg(tableName));
  TExportRecordWriter writer(*query, *section, version1);
  writer.SetStamp(stamp);

  int row = 0;
  try {
    // Written once, unless a text column must become UTF-16 on the way: then
    // the file starts again with the column widened (at most once per column).
    for (bool complete = false; !complete;) {
      row = 0;
      complete = true;
      file.BeginSave();
      section->BeginRecords();
      for (query->First(); !query->Eof(); query->Next()) {
        ++row;
        const bool step = row % kProgressInterval == 0;
        if (step) progress(tableName, count, row);
        if (step ? !GoOn() : RunAborted()) {
          --row;
          break;
        }
        if (!writer.WriteRow()) {
          complete = false;
          file.CloseStream();
          break;
        }
      }
    }
    progress(tableName, count, row);
    query->Close();
    section->EndRecords();
    file.EndSave();
  } catch (const EPellException& e) {
    query->Close();
    file.CloseStream();
    DoError(QStringLiteral("%1: %2").arg(file.FileName, e.Message));
    QFile::remove(file.FileName);
    return false;
  }
  return DBEngine()->Connected;
}

int TTernProfil::PurgeDeleted(int days) { return PurgeOldRows(QLatin1String(kDeletedTable), QStringLiteral("EDDATE"), days); }

bool TTernProfil::WriteSynInfo(const QString& fileName) {
  TSynInfo info;
  info.SourceNum = ProfilNum;
  info.SourceName = Name;
  info.DestNum = partner_ ? partner_->ProfilNum : 0;
  info.DestName = partner_ ? partner_->Name : QString();
  info.DateFrom = DateFrom;
  info.DateTo = DateTo;
  info.DataVersion = Version;
  try {
    info.SaveToFile(fileName);
  } catch (const EPellException& e) {
    DoError(QStringLiteral("%1: %2").arg(fileName, e.Message));
    return false;
  }
  return true;
}

bool TTernProfil::targetWritable() const {
  if (FileName.isEmpty()) return false;
  QFileInfo target(FileName);
  if (!target.isAbsolute()) return false;
  if (target.exists() && !target.isFile()) return false;
  // The nearest folder that exists decides: the missing ones are made in it.
  QDir dir = target.absoluteDir();
  while (!dir.exists()) {
    if (!dir.cdUp()) return false;
  }
  QFileInfo folder(dir.absolutePath());
  return folder.isDir() && folder.isWritable();
}

bool TTernProfil::CreatePackage() {
  // A package of an aborted or failed export would lack rows: never let it
  // replace a good one.
  if (RunAborted() || lastRunAborted_ || lastRunFailed_) return false;
  // The text names the package, so an unattended run's log says where it failed.
  const QString notWritable = QStringLiteral("%1 Balík: %2").arg(NotWritableText(), FileName.isEmpty() ? QStringLiteral("(nezadán)") : FileName);
  if (!targetWritable()) {
    DoUserError(notWritable);
    return false;
  }
  const QString folder = QFileInfo(FileName).absolutePath();
  if (!QDir().mkpath(folder)) {
    DoUserError(notWritable);
    return false;
  }
  TSynPackage package(FileName);
  package.WorkFolder = WorkFolder;
  TPellZip zip;
  package.InitZip(zip);
  zip.OnFileProgress = OnPackProgress;
  zip.OnError = [this](const QString& text) { DoError(text); };
  zip.OnGoOn = [this] { return GoOn(); };
  if (seen_.Looked) {
    // What a run of the import put back under the name after the look is
    // waiting unread, and this package does not hold its data.
    zip.MayReplace = [this, seen = seen_.Files](QString* why) {
      const FileSystem::TStatus st = FileSystem::Status(FileName, false);
      if (!st.Exists || seen.contains(qMakePair(st.Device, st.Inode))) return true;
      *why = QStringLiteral("pod tímto jménem mezitím přibyl balík, který partner dosud nepřevzal; zůstává na místě");
      return false;
    };
  }
  seen_ = {};
  zip.KeepWritten = true;
  WrittenPackage.reset();
  if (!WriteSynInfo(withTrailingSlash(WorkFolder) + SynPackage::SynInfoName)) return false;
  zip.FileMasks << SynPackage::SynInfoName << QStringLiteral("*.") + SynPackage::DataFileExt;
  if (!zip.Compress()) return false;
  WrittenPackage = zip.TakeWritten();
  return true;
}

bool TTernProfil::WriteSynEvent(int partnerNum, int dataType) {
  if (!OpenDBEngine()) return false;
  PurgeSynEvents();
  const TDateTime now = PellDateTime::now();
  TPellQuery* query = DBEngine()->AddQuery(QLatin1String(kEventQueryName));
  query->Close();
  QStringList lines;
  SQL()->InsertIntoTableWithParams(lines, QStringLiteral("SYNEVENT"),
                                   QStringLiteral("CP,INCOMING,DATE_1,DATE_2,DATA_TYP,CRDATE,STATISIC"));
  query->SQL = lines;
  query->ClearParams();
  query->ParamByName(QStringLiteral("CP"))->SetAsInteger(partnerNum);
  query->ParamByName(QStringLiteral("INCOMING"))->SetAsBoolean(false);
  query->ParamByName(QStringLiteral("DATE_1"))->SetAsDateTime(DateFrom);
  query->ParamByName(QStringLiteral("DATE_2"))->SetAsDateTime(DateTo > now ? now : DateTo);
  query->ParamByName(QStringLiteral("DATA_TYP"))->SetAsInteger(dataType);
  query->ParamByName(QStringLiteral("CRDATE"))->SetAsDateTime(now);
  QString statistics;
  for (const QString& line : Statistics) statistics += line + QStringLiteral("\r\n");
  query->ParamByName(QStringLiteral("STATISIC"))->SetAsString(statistics);
  const bool ok = query->ExecSQL();
  query->ClearParams();
  return ok;
}

void TTernProfil::ReadSelection(TIniFile& ini, const QString& s) {
  FilterTime = ini.ReadInteger(s, QStringLiteral("FilterTime"), 0);
  Skip = FilterTime == tftSinceLastSync ? ini.ReadInteger(s, QStringLiteral("Skip"), 0) : 0;
  DateFrom = (FilterTime == tftSinceChosenSync || FilterTime == tftManual) ? ini.ReadDateTime(s, QStringLiteral("DateFrom"), 0)
                                                                           : 0;
  if (FilterTime == tftManual) {
    DateTo = ini.ReadDateTime(s, QStringLiteral("DateTo"), 0);
  } else if (FilterTime == tftSinceChosenSync) {
    DateTo = PellDateTime::now();
  }
}

void TTernProfil::WriteSelection(TIniFile& ini, const QString& s) const {
  ini.WriteInteger(s, QStringLiteral("FilterTime"), FilterTime);
  if (FilterTime == tftSinceLastSync) ini.WriteInteger(s, QStringLiteral("Skip"), Skip);
  if (FilterTime == tftSinceChosenSync || FilterTime == tftManual) ini.WriteDateTime(s, QStringLiteral("DateFrom"), DateFrom);
  if (FilterTime == tftManual) ini.WriteDateTime(s, QStringLiteral("DateTo"), DateTo);
}

bool TTernProfil::CreateWorkFolder() {
  WorkFolder = PellSysUtils::CreateTempDirectory();
  return !WorkFolder.isEmpty() && QFileInfo(WorkFolder).isDir();
}

void TTernProfil::RemoveWorkFolder() {
  if (!WorkFolder.isEmpty()) PellSysUtils::RemoveTempDirectory(WorkFolder);
  WorkFolder.clear();
}

void TTernProfil::progress(const QString& table, int count, int position) const {
  SmallProgress(table, count, position);
  Progress(QString(), count, position);
}
