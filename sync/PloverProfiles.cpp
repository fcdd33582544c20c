#include "PloverProfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <exception>

#include "Cp1250.h"
#include "CrypTool.h"
#include "DodatkySetClasses.h"
#include "ExtendedTables.h"
#include "PellDBClasses.h"
#include "PellDataConstants.h"
#include "PellExceptions.h"
#include "PellGenerateWords.h"
#include "PellSysUtils.h"
#include "FileSystem.h"
#include "PellZip.h"
#include "PloverLookAhead.h"
#include "ScriptFiles.h"
#include "SynPackage.h"

namespace {

const QString kDeleted = QStringLiteral("DELETED");

// How many of the parts K3..K7 of TDeletedKey each lookup kind compares.
struct TLookupParts {
  TLookupKind kind;
  int parts;
};

constexpr TLookupParts kLookupKeyParts[] = {
    {TLookupKind::SiteRecord, 0},    {TLookupKind::AttachedRecord, 0}, {TLookupKind::TimeMemo, 1},
    {TLookupKind::TimelineGroup, 1}, {TLookupKind::Category, 1},       {TLookupKind::Addition, 3},
    {TLookupKind::TreeLink, 5},
};

constexpr int keyParts(TLookupKind kind) {
  for (const TLookupParts& row : kLookupKeyParts)
    if (row.kind == kind) return row.parts;
  return 0;
}

// Every kind has its one row, and the whole key fits TDeletedKey.
constexpr bool everyKindOnce() {
  for (int kind = 0; kind <= int(TLookupKind::AttachedRecord); ++kind) {
    int rows = 0;
    for (const TLookupParts& row : kLookupKeyParts) rows += int(row.kind) == kind ? 1 : 0;
    if (rows != 1) return false;
  }
  return std::size(kLookupKeyParts) == size_t(TLookupKind::AttachedRecord) + 1;
}
static_assert(everyKindOnce());
static_assert(keyParts(TLookupKind::TreeLink) == int(std::tuple_size_v<decltype(TDeletedKey::Parts)>));

// A received deletion whose PUVOD is at most this is recorded in DELETED; one
// above it is applied but not recorded.
constexpr int kLastRecordedOrigin = 10;
// TYP of an auto-numbering field (ADDSET, TABDEF): its local counter is kept.
constexpr int kAutoNumberTyp = 90;

// The kinds of item of the history of deletions, by table.
namespace ItemKind {
constexpr int OfRowId = -1;  // the incoming row's own ID
constexpr int Firm = 1, Person = 2, TimelineEntry = 3, Note = 4, Email = 5, Tree = 70, Category = 150, TabSet = 151,
              TabDef = 152, TabRow = 153, TabFiles = 155, DocFiles = 156, AddMemo = 157, LinkUser = 161,
              TimeMemo = 174;
// ADDITION and TREELINK rows carry their kind in ID, one of these ranges.
constexpr int FirstAddition = 31, LastAddition = 34, FirstTreeLink = 80, LastTreeLink = 84;
}  // namespace ItemKind

// How the rows of an extended table are matched (its SyncTypeImport).
namespace ExtImport {
constexpr int ByTableKind = 0;  // CPCEX, CEX; the table's identifier is the item kind
constexpr int ByRowKind = 1;    // ID, CPCEX, CEX; the row's ID is the item kind
constexpr int ByUserName = 2;   // DOMNAME, as USERSET
}  // namespace ExtImport

// How a received deletion finds the local row of its item kind, by the parts
// of its key (ID, CPCX, CX and K3..K7 = CW, CPCO, CO, CPCOB, COB).
enum class TDeletionLookup {
  Timeline,        // the entry group CPCX, CX, CW, judged by its first version
  Addition,        // ID, CPCO, CO, CPCX, CX
  TreeLink,        // ID and the whole key
  Category,        // CPCX, CX and the CRC of the upper-cased STRING in CW
  TimeMemo,        // CPCX, CX, CW
  SiteRecord,      // CPCX, CX
  KindSiteRecord,  // ID, CPCX, CX
};

struct TKindLookup {
  int first;
  int last;
  TDeletionLookup lookup;
  const char* index;  // of the local table; "" the primary one
};

constexpr TKindLookup kDeletionLookups[] = {
    {ItemKind::TimelineEntry, ItemKind::TimelineEntry, TDeletionLookup::Timeline, "iCPCE_CE_STARTD"},
    {ItemKind::FirstAddition, ItemKind::LastAddition, TDeletionLookup::Addition, "iMATRICE_DODATK"},
    {ItemKind::FirstTreeLink, ItemKind::LastTreeLink, TDeletionLookup::TreeLink, ""},
    {ItemKind::Category, ItemKind::Category, TDeletionLookup::Category, ""},
    {ItemKind::TimeMemo, ItemKind::TimeMemo, TDeletionLookup::TimeMemo, ""},
    {ItemKind::Firm, ItemKind::Person, TDeletionLookup::SiteRecord, ""},
    {ItemKind::Note, ItemKind::Email, TDeletionLookup::SiteRecord, ""},
    {ItemKind::Tree, ItemKind::Tree, TDeletionLookup::SiteRecord, ""},
    {ItemKind::TabSet, ItemKind::TabRow, TDeletionLookup::SiteRecord, ""},
    {ItemKind::TabFiles, ItemKind::AddMemo, TDeletionLookup::SiteRecord, ""},
    {ItemKind::LinkUser, ItemKind::LinkUser, TDeletionLookup::SiteRecord, ""},
};

// The entry of Kind; null for a kind of its own table (an extended table, or
// CONNECT, DOCUMENT, ADDSET, LINK by their ID).
constexpr const TKindLookup* kindLookup(int itemKind) {
  for (const TKindLookup& entry : kDeletionLookups)
    if (itemKind >= entry.first && itemKind <= entry.last) return &entry;
  return nullptr;
}

constexpr TDeletionLookup deletionLookup(int itemKind, bool extended) {
  if (const TKindLookup* entry = kindLookup(itemKind)) return entry->lookup;
  return extended ? TDeletionLookup::SiteRecord : TDeletionLookup::KindSiteRecord;
}

static_assert(deletionLookup(ItemKind::TabDef, false) == TDeletionLookup::SiteRecord);
static_assert(deletionLookup(154, false) == TDeletionLookup::KindSiteRecord);

constexpr bool writesRow(TRowAction action) { return action == TRowAction::Insert || action == TRowAction::Update; }

// Word sources of the tables that have one.
enum class TWordSource { None, Firm, Person, TreeLink, Connect, Document, Email };

QVariantList ints(std::initializer_list<int> values) {
  QVariantList list;
  for (int v : values) list << v;
  return list;
}

bool sameText(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The index values of Key in the history of deletions: kind, site, record and
// the first Parts of K3..K7.
QVariantList keyValues(const TDeletedKey& key, int parts) {
  QVariantList values = ints({key.ItemKind, key.SiteNum, key.RecordNum});
  for (int i = 0; i < parts; ++i) values << key.Parts[size_t(i)];
  return values;
}

// The CRC by which a deletion names a category: of its upper-cased text.
int categoryCrc(const QString& text) { return MakeCRC(Cp1250::upper(text)); }

}  // namespace

bool IsMailPackageName(const QString& fileName) {
  return QFileInfo(fileName).fileName().startsWith(QStringLiteral("Mail_"), Qt::CaseInsensitive);
}

TSynSubjectItem* TSynSubjectList::Find(int siteNum, int recordNum) const {
  for (const auto& item : items_)
    if (item->SiteNum == siteNum && item->RecordNum == recordNum) return item.get();
  return nullptr;
}

// --- Incoming rows ----------------------------------------------------------------

// The rows of one table file of the package: its data section (the data file
// owns it until the next table file opens) holds the values of the record
// read last. A column the file does not have reads as 0 or empty.
class TPloverProfil::TIncoming {
 public:
  TIncoming(TScriptDataSection& section, QString file, QString package)
      : section_(section), file_(std::move(file)), package_(std::move(package)) {}

  int Count() const { return section_.RecordCount; }
  const TScriptFieldList& Fields() const { return section_.Fields; }
  const TScriptField* Field(const QString& name) const { return section_.Fields.FieldByName(name); }

  // The next record; a damaged one raises EStreamError with the file and the package named.
  void LoadNext() {
    try {
      section_.LoadNextRecord();
    } catch (const EStreamError&) {
      // The import's transaction is rolled back: nothing of the package stays.
      throw EStreamError(QStringLiteral("Soubor %1.qsf v balíku %2 nelze načíst: %3")
                             .arg(section_.Name, package_, TScriptFile::DamagedErrorText(file_, 1)));
    }
  }

  int Int(const QString& name) const {
    const TScriptField* f = Field(name);
    return f ? f->GetAsInteger() : 0;
  }

  TDateTime Date(const QString& name) const {
    const TScriptField* f = Field(name);
    if (!f) return 0;
    return f->FieldType == ftDate ? f->GetAsDate() : f->GetAsDateTime();
  }

  QString Text(const QString& name) const {
    const TScriptField* f = Field(name);
    return f ? f->GetAsString() : QString();
  }

 private:
  TScriptDataSection& section_;
  const QString file_;
  const QString package_;
};

// --- Row mapping ------------------------------------------------------------------

// How one incoming column lands in the open table: the target field, or none
// when the table has no column of that name.
struct TPloverProfil::TRowMap {
  TDataSet* target = nullptr;
  std::vector<TField*> fields;  // one per incoming field
  TField* synDate = nullptr;    // the table's change stamp, when it has one
  bool dropZeros = false;       // the table's texts cannot hold U+0000
  QString table;
  QStringList key;              // the table's key columns, to name a row
};

// One fixed table of the import order.
struct TPloverProfil::TTableRule {
  QString name;
  QString index;           // empty: primary
  QStringList localKey;    // incoming columns that find the local row
  TLookupKind lookup = TLookupKind::SiteRecord;
  int itemKind = 0;        // ItemKind::OfRowId: the row's ID
  QString siteColumn;      // the DELETED site and record of the row
  QString recordColumn;
  QStringList extraKeys;   // K3..K7 columns ("" = 0); "#CRC" = CRC of STRING
  TWordSource words = TWordSource::None;
  int interval = 100;
  enum TSpecial { None, Counter, TreeLink, Email } special = None;
  QString counterMemo;     // HINT or BASE_SET
};

// --- Profile ------------------------------------------------------------------------

TPloverProfil::TPloverProfil()
    : Words(std::make_unique<TGenerateWords>()),
      importTable_(std::make_unique<TPellTable>()),
      deletedTable_(std::make_unique<TPellTable>(kDeleted)),
      dataFile_(std::make_unique<TScriptFile>()) {}

TPloverProfil::~TPloverProfil() = default;

void TPloverProfil::SetOnUserError(TTextEvent callback) {
  TSynBaseProfil::SetOnUserError(callback);
  dataFile_->OnError = [this](const QString& text) { DoUserError(text); };
}

void TPloverProfil::Assign(const TPellBaseProfil& source) {
  TSynBaseProfil::Assign(source);
  if (const auto* other = dynamic_cast<const TPloverProfil*>(&source)) {
    SelectedTables = other->SelectedTables;
    DateFrom = other->DateFrom;
    DateTo = other->DateTo;
    FileName = other->FileName;
    ActionAfterImport = other->ActionAfterImport;
    ArchivPath = other->ArchivPath;
    MaxEmail = other->MaxEmail;
  }
}

bool TPloverProfil::Validate() {
  if (!TSynBaseProfil::Validate()) return false;
  if (!DbImport) {
    DoUserError(QStringLiteral("Profil %1 nemá povolen import dat.").arg(Name));
    return false;
  }
  return true;
}

bool TPloverProfil::IsSameProfil(const TSynBaseProfil* other) const {
  if (!TSynBaseProfil::IsSameProfil(other)) return false;
  const auto* plover = dynamic_cast<const TPloverProfil*>(other);
  if (!plover) return true;
  return sameText(FileName, plover->FileName) && sameText(ArchivPath, plover->ArchivPath) &&
         ActionAfterImport == plover->ActionAfterImport;
}

TImportSettings TPloverProfil::ImportSettings() const {
  return TImportSettings{.SelectedTables = SelectedTables,
                         .TableMonitor = TableMonitor,
                         .MaxEmail = MaxEmail,
                         .ActionAfterImport = ActionAfterImport,
                         .ArchivPath = ArchivPath,
                         .SynEventMaxDay = SynEventMaxDay};
}

int TImportSettings::TableCount() const { return int(PellSysUtils::CommaTextNames(SelectedTables).size()); }

int TPloverProfil::TableCount() const { return int(PellSysUtils::CommaTextNames(SelectedTables).size()); }

void TPloverProfil::CreateWorkFolder() {
  packageEntries_.clear();
  WorkFolder = PellSysUtils::CreateTempDirectory();
}

void TPloverProfil::RemoveWorkFolder() {
  if (!WorkFolder.isEmpty()) PellSysUtils::RemoveTempDirectory(WorkFolder);
  WorkFolder.clear();
  packageEntries_.clear();
}

void TPloverProfil::InitZip(TPellZip& zip) {
  zip.SetPasswords(SynPackage::PackagePassword());
  zip.SetFileName(FileName);
  zip.SetBaseDirectory(WorkFolder);
  zip.TempDirectory = QDir(WorkFolder).filePath(QStringLiteral("zip"));
  QDir().mkpath(zip.TempDirectory);
  zip.OnError = [this](const QString& text) { DoError(text); };
  zip.OnGoOn = [this] { return GoOn(); };
}

bool TPloverProfil::ReadSynInfo() {
  const QString file = QDir(WorkFolder).filePath(SynPackage::SynInfoName);
  if (!QFileInfo::exists(file)) {
    // The package is left where it is: a missing header may be a copy still being written.
    LastFailure = TPackageFailure::NoHeader;
    DoUserError(QStringLiteral("V balíku %1 neexistuje soubor %2").arg(FileName, SynPackage::SynInfoName));
    return false;
  }
  TSynInfo info;
  try {
    info.LoadFromFile(file);
  } catch (const std::exception&) {
    LastFailure = TPackageFailure::BadHeader;
    return false;
  }
  Sender.ProfilNum = info.SourceNum;
  Sender.Name = info.SourceName;
  ProfilNum = info.DestNum;
  Name = info.DestName;
  DateFrom = info.DateFrom;
  DateTo = info.DateTo;
  DataVersion = info.DataVersion;
  return true;
}

bool TPloverProfil::OpenPackage(bool report) {
  bool result = false;
  const auto closeUnlessOpened = qScopeGuard([this, &result] {
    if (!result) ClosePackage();
  });
  LastFailure = TPackageFailure::None;
  Sender.ProfilNum = 0;
  Sender.Name.clear();
  Sender.Alias.clear();
  ProfilNum = 0;
  Name.clear();
  Alias.clear();
  DateFrom = DateTo = 0;
  DataVersion = 0;
  if (FileName.isEmpty()) {
    LastFailure = TPackageFailure::NoFileName;
    return false;
  }
  if (!QFileInfo(FileName).isFile()) {
    LastFailure = TPackageFailure::Missing;
    if (report) DoUserError(QStringLiteral("Nenalezen soubor %1.").arg(FileName));
    return false;
  }
  CreateWorkFolder();
  const auto removeWork = qScopeGuard([this] { RemoveWorkFolder(); });
  if (WorkFolder.isEmpty() || !QFileInfo(WorkFolder).isDir()) {
    LastFailure = TPackageFailure::NoWorkFolder;
    if (report) DoUserError(QStringLiteral("Nepodařilo se vytvořit pracovní adresář pro rozbalení balíčku."));
  } else {
    TPellZip& zip = package();
    // The wrapper's reason goes into the one message below.
    zip.OnError = nullptr;
    if (!zip.Extract(SynPackage::SynInfoName)) {
      LastFailure = TPackageFailure::CannotOpen;
      if (report) DoUserError(SynPackage::CannotOpenText(FileName, zip.LastError));
    } else {
      const bool read = [&] {
        const auto muted = qScopeGuard([this, saved = OnUserError] { OnUserError = saved; });
        if (!report) OnUserError = nullptr;
        return ReadSynInfo();
      }();
      if (!read && LastFailure == TPackageFailure::BadHeader) {
        if (report) DoUserError(SynPackage::CannotOpenText(FileName, SynPackage::BadHeaderReason()));
      } else if (DataVersion != RequiredDataVersion) {
        if (LastFailure == TPackageFailure::None) LastFailure = TPackageFailure::BadVersion;
        if (report && read)
          DoUserError(QStringLiteral("Neplatná verze přijatých dat (%1). Požadovaná verze je %2.")
                          .arg(DataVersion)
                          .arg(RequiredDataVersion));
      } else if (const QString reason = nonFileEntry(zip); !reason.isEmpty()) {
        LastFailure = TPackageFailure::CannotOpen;
        if (report) DoUserError(SynPackage::CannotOpenText(FileName, reason));
      } else {
        result = true;
      }
    }
  }
  return result;
}

QString TPloverProfil::nonFileEntry(TPellZip& zip) {
  QStringList names;
  if (!zip.GetFileList(names, true)) return zip.LastError.isEmpty() ? QStringLiteral("seznam položek nelze přečíst") : zip.LastError;
  // A table whose entry is a link would be passed over and lost with the package.
  if (!zip.NonFileEntries.isEmpty()) return QStringLiteral("položka %1 není obyčejný soubor").arg(zip.NonFileEntries.first());
  return {};
}

QString TPloverProfil::MissingDestinationText(const TPellBaseProfilList& serverProfiles, const QString& name) {
  // A profile that could not be looked into may be the one sought: its reason,
  // not a "not found" that sends the user looking for a missing profile.
  const auto* list = dynamic_cast<const TPellBaseDBProfilList*>(&serverProfiles);
  if (!list || list->Unreadable.isEmpty()) return TSynBaseProfilList::NotFoundText().arg(name);
  return QStringLiteral("Profil %1 nelze vyhledat, tyto profily se nepodařilo otevřít: %2")
      .arg(name, list->Unreadable.join(QStringLiteral("; ")));
}

QString TPloverProfil::AmbiguousDestinationText(const TPellBaseProfilList& serverProfiles, int number) {
  QStringList places, shown;
  for (int i = 0; i < serverProfiles.Count(); ++i) {
    const TPellBaseProfil* p = serverProfiles.GetItem(i);
    if (p->ProfilNum != number) continue;
    const QString place = p->AliasPath.isEmpty() ? p->ProfilPath : QDir::cleanPath(p->AliasPath);
    if (places.contains(place)) continue;
    places << place;
    shown << QStringLiteral("%1 (alias %2, %3)").arg(p->Name, p->Alias, place);
  }
  if (shown.size() < 2) return {};
  return QStringLiteral("Balík pro profil číslo %1 nelze importovat: toto číslo má více profilů: %2. "
                        "Balík zůstává na místě; ponechte číslo jen jednomu profilu.")
      .arg(number)
      .arg(shown.join(QStringLiteral(", ")));
}

bool TPloverProfil::ValidateTask(const TPellBaseProfilList& serverProfiles) {
  if (!OpenPackage(true)) return false;
  // A package that is not to be imported is not kept open.
  auto closeUnlessValid = qScopeGuard([this] { ClosePackage(); });
  const QString destName = Name;
  TPellBaseProfil* dest = serverProfiles.ProfilByProfilNum(ProfilNum);
  if (!dest) {
    DoUserError(MissingDestinationText(serverProfiles, destName));
    return false;
  }
  // Taking the first of two would bring the data into a profile nobody meant
  // (a copy whose folder became an alias), and the sender would count it sent.
  if (const QString twice = AmbiguousDestinationText(serverProfiles, ProfilNum); !twice.isEmpty()) {
    DoUserError(twice);
    return false;
  }
  // The window and version of the header survive taking over the destination.
  const TDateTime from = DateFrom, to = DateTo;
  const qint32 version = DataVersion;
  TSynBaseProfil::Assign(*dest);
  DateFrom = from;
  DateTo = to;
  DataVersion = version;
  if (DBEngine()) DBEngine()->SetProfilPath(ProfilPath);
  if (!Validate()) return false;
  if (!LoadSiteOf(&Sender) || !SiteImport) {
    DoUserError(QStringLiteral("Profil %1 nemá povolen import dat od profilu %2.")
                    .arg(Name, Sender.Name));
    return false;
  }
  closeUnlessValid.dismiss();
  return true;
}

bool TPloverProfil::GetPackageTables(QStringList& list) {
  list.clear();
  CreateWorkFolder();
  TPellZip& zip = package();
  // Listing follows opening the package, which has reported a package that cannot be read.
  zip.OnError = nullptr;
  QStringList names;
  const bool result = zip.GetFileList(names, true);
  RemoveWorkFolder();
  list = SynPackage::TablesOfEntries(names);
  return result;
}

bool TPloverProfil::ExtractPackage() {
  TPellZip& zip = package();
  packageEntries_.clear();
  // Checked again: the file may have been replaced since it was opened.
  if (const QString reason = nonFileEntry(zip); !reason.isEmpty()) {
    DoUserError(SynPackage::CannotOpenText(FileName, reason));
    ClosePackage();
    return false;
  }
  QStringList names;
  zip.GetFileList(names, true);
  const bool extracted = zip.Extract(QStringLiteral("*.*"));
  if (extracted) packageEntries_ = names;
  ClosePackage();
  return extracted;
}

TPellZip& TPloverProfil::package() {
  const FileSystem::TStatus file = FileSystem::Status(FileName);
  const bool same = package_ && packageFile_ == FileName && file.Exists && file.Device == packageDevice_ &&
                    file.Inode == packageInode_ && file.Size == packageSize_ && file.ModifiedNs == packageModifiedNs_;
  if (!same) {
    package_ = std::make_unique<TPellZip>();
    package_->KeepOpen = true;
    packageFile_ = FileName;
    packageDevice_ = file.Device;
    packageInode_ = file.Inode;
    packageSize_ = file.Size;
    packageModifiedNs_ = file.ModifiedNs;
  }
  InitZip(*package_);
  return *package_;
}

void TPloverProfil::ClosePackage() { package_.reset(); }

std::optional<TPloverProfil::TIncoming> TPloverProfil::openTableFile(const QString& tableName) {
  rowMap_.reset();
  brokenTable_ = false;
  dataFile_->Sections.Clear();
  QString entry = tableName + QStringLiteral(".qsf");
  // The package names its entries in any case, as the system that wrote it may.
  bool announced = false;
  for (const QString& name : std::as_const(packageEntries_)) {
    if (!sameText(name, entry)) continue;
    entry = name;
    announced = true;
    break;
  }
  const QString file = QDir(WorkFolder).filePath(entry);
  if (!QFileInfo(file).isFile()) {
    if (!announced) return std::nullopt;
    // The package announces the table but did not bring its file: marked imported
    // without it, the package would lose the table's rows for good.
    brokenTable_ = true;
    DoUserError(QStringLiteral("V balíku %1 chybí soubor %2.").arg(FileName, entry));
    return std::nullopt;
  }
  dataFile_->FileName = file;
  // A table file that is there but cannot be read fails the whole package:
  // skipping it would mark the package imported and lose its rows for good.
  QString reason;
  const TScriptTextEvent report = dataFile_->OnError;
  dataFile_->OnError = [&reason](const QString& text) { reason = text; };
  // The records stay in the file and are decoded one by one as they are imported.
  const bool loaded = dataFile_->OpenFromFile();
  dataFile_->OnError = report;
  TScriptDataSection* section = nullptr;
  if (!loaded)
    reason = reason.isEmpty() ? QStringLiteral("soubor nelze přečíst") : reason;
  else if (dataFile_->Sections.Count() == 0)
    reason = QStringLiteral("soubor neobsahuje žádný oddíl");
  else if (!(section = dynamic_cast<TScriptDataSection*>(dataFile_->Sections.GetItem(0))))
    reason = QStringLiteral("první oddíl souboru není datový");
  if (!section) {
    brokenTable_ = true;
    DoUserError(QStringLiteral("Soubor %1 v balíku %2 nelze načíst: %3").arg(entry, FileName, reason));
    return std::nullopt;
  }
  section->SeekDataFirst();
  const int count = section->RecordCount;
  const QString line = QStringLiteral("Tabulka: %1, %2 záznamů").arg(tableName).arg(count);
  if (run_->TableMonitor) Monitor(line);
  Statistics << line;
  Progress(QString(), -1, TableCounter);
  ++TableCounter;
  return std::make_optional<TIncoming>(*section, file, FileName);
}

// --- Reporting and polling ----------------------------------------------------------

bool TPloverProfil::lostConnection() const { return vQuitMode || (DBEngine() && !DBEngine()->Connected); }

bool TPloverProfil::progressStep(bool& ok, const QString& tableName, int interval, int position, int count) {
  if (interval > 0 && position % interval == 0) {
    Progress(QString(), count, position);
    SmallProgress(tableName, count, position);
  }
  if (!GoOn()) return false;
  if (lostConnection()) {
    ok = false;
    return false;
  }
  // The message loop and the progress hooks may run anything: a row written
  // after the import's transaction ended would stay when the import is rolled
  // back, and the package would be half in the profile.
  if (!DBEngine()->InTransaction()) {
    DoError(QStringLiteral("Tabulka %1: import běží mimo svou transakci (byla ukončena jinde); import se přerušuje.").arg(tableName));
    ok = false;
    return false;
  }
  return true;
}

bool TPloverProfil::isSelected(const QString& tableName) const {
  for (const QString& name : PellSysUtils::CommaTextNames(run_->SelectedTables))
    if (sameText(name, tableName)) return true;
  return false;
}

bool TPloverProfil::skippedTable() const { return !brokenTable_; }

std::optional<TPloverProfil::TIncoming> TPloverProfil::openImportTable(const QString& tableName,
                                                                       const QString& indexName) {
  std::optional<TIncoming> in = openTableFile(tableName);
  if (!in) return std::nullopt;
  importTable().Close();
  importTable().IniTable(tableName, indexName);
  if (!OpenTable(&importTable())) return std::nullopt;
  return in;
}

void TPloverProfil::closeImportTable() {
  if (importTable().State() == dsEdit || importTable().State() == dsInsert) importTable().Cancel();
  importTable().CancelRange();
  importTable().Close();
}

// --- Incoming values ----------------------------------------------------------------

namespace {

// The 16-bit units of Text's first Limit characters: a column's size counts
// characters, and a character beyond the 16-bit range (an emoji) is two units
// that a cut must never part.
qsizetype charactersToUnits(const QString& text, int limit) {
  qsizetype units = 0;
  for (int chars = 0; chars < limit && units < text.size(); ++chars)
    units += text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate() ? 2 : 1;
  return units;
}

}  // namespace

void TPloverProfil::buildRowMap(const TIncoming& in, TDataSet* target) {
  rowMap_ = std::make_unique<TRowMap>();
  rowMap_->target = target;
  const int count = in.Fields().Count();
  rowMap_->fields.resize(size_t(count), nullptr);
  for (int i = 0; i < count; ++i) rowMap_->fields[size_t(i)] = target->FindField(in.Fields().GetItem(i)->Name);
  rowMap_->synDate = target->FindField(QStringLiteral("SYNDATE"));
  if (auto* table = dynamic_cast<TPellBaseTable*>(target)) {
    rowMap_->dropZeros = table->Connection() && !table->Connection()->Dialect().TextHoldsZero();
    rowMap_->table = table->GetTableName();
    if (const TIndexDef* primary = table->IndexDefs.Primary()) rowMap_->key = primary->FieldList();
  }
}

void TPloverProfil::writeIncoming(const TIncoming& in, TDataSet* target) {
  if (!rowMap_ || rowMap_->target != target) buildRowMap(in, target);
  QStringList zeroColumns;
  for (int i = 0; i < in.Fields().Count(); ++i) {
    TField* field = rowMap_->fields[size_t(i)];
    if (!field) continue;  // a column this table does not have
    const TScriptField* value = in.Fields().GetItem(i);
    if (!value->HasValue()) {
      field->Clear();
      continue;
    }
    switch (value->FieldType) {
      case ftString:
      case ftMemo:
      case ftWideString: {
        QString text = value->GetAsString();
        const bool sized = field->DataType() == ftString || field->DataType() == ftWideString;
        const int limit = sized && field->Size() > 0 ? field->Size() : MaxMemoChars;
        if (text.size() > limit) text.truncate(charactersToUnits(text, limit));
        // A database server's text cannot hold U+0000: the row is stored without
        // it, and the value is named, rather than the package failing for good.
        if (rowMap_->dropZeros && text.contains(QChar(0))) {
          text.remove(QChar(0));
          zeroColumns << value->Name;
        }
        field->SetAsString(text);
        break;
      }
      case ftSmallint:
      case ftInteger:
      case ftWord:
        field->SetAsInteger(value->GetAsInteger());
        break;
      case ftBoolean:
        field->SetAsBoolean(value->GetAsBoolean());
        break;
      case ftFloat:
        field->SetAsFloat(value->GetAsFloat());
        break;
      case ftBCD:
        field->SetAsCurrency(value->GetAsCurrency());
        break;
      case ftDate:
      case ftDateTime: {
        // A null date travels as 0.
        const TDateTime date = value->FieldType == ftDate ? value->GetAsDate() : value->GetAsDateTime();
        if (date == 0)
          field->Clear();
        else
          field->SetAsDateTime(date);
        break;
      }
      case ftBlob:
        field->SetAsBytes(value->GetAsBytes());
        break;
      default:
        break;
    }
  }
  // A received row is a change of this site as of the import, so that the next
  // export to other partners relays it; the sender skips the echo by EDDATE.
  if (rowMap_->synDate && importStamp_ > 0) rowMap_->synDate->SetAsDateTime(importStamp_);
  if (zeroColumns.isEmpty()) return;
  QStringList key;
  for (const QString& column : std::as_const(rowMap_->key))
    if (TField* f = target->FindField(column)) key << f->AsString().remove(QChar(0));
  for (const QString& column : std::as_const(zeroColumns)) {
    const QString line =
        QStringLiteral("Tabulka %1, věta s klíčem %2, sloupec %3: text obsahoval znak s kódem 0, který databázový server neuloží; uložen bez něj.")
            .arg(rowMap_->table, key.join(QStringLiteral(", ")), column);
    Monitor(line);
    Notes << line;
  }
}

void TPloverProfil::deleteRange(TPellTable* table, const QVariantList& key) {
  if (!table->SetRange(key, key)) return;
  table->First();
  // Each pass either removes a row or steps over one whose deletion failed.
  for (int guard = table->RecordCount() + 1; !table->Eof() && guard > 0; --guard) {
    if (!table->Delete()) table->Next();
  }
  table->CancelRange();
}

// --- The decision rule ----------------------------------------------------------------

TRowAction TPloverProfil::CheckRecord(TPellTable& table, bool found, TLookupKind lookup, const TDeletedKey& rowKey,
                                      TDateTime incoming, bool apply) {
  TPellTable& deletions = deletedTable();
  if (!deletions.GetIndexName().isEmpty()) deletions.SetIndexName(QString());
  if (lostConnection()) return TRowAction::None;

  const QVariantList key = keyValues(rowKey, keyParts(lookup));
  bool deleted = false;
  TDateTime deletedAt = 0;
  // Most rows have no local deletion: one index probe settles that before the
  // range of deletions is walked for the newest one.
  if (deletions.FindKey(key) && deletions.SetRange(key, key)) {
    if (!deletions.Eof()) {
      deletions.Last();
      deletedAt = deletions.FieldByName(QStringLiteral("EDDATE"))->AsDateTime();
      deleted = deletedAt > incoming;
    }
    deletions.CancelRange();
  }

  TRowAction action = TRowAction::None;
  TField* localEdit = found ? table.FindField(QStringLiteral("EDDATE")) : nullptr;
  const TDateTime local = localEdit ? localEdit->AsDateTime() : 0;
  if (deleted) {
    // The local deletion wins over the older incoming row, but never removes a
    // local row that was edited after that deletion.
    action = found && !(local > deletedAt) ? TRowAction::DeleteLocal : TRowAction::None;
  } else if (found) {
    if (incoming > local) action = TRowAction::Update;
  } else {
    action = TRowAction::Insert;
  }
  if (apply) {
    switch (action) {
      case TRowAction::Insert:
        table.Append();
        break;
      case TRowAction::Update:
        table.Edit();
        break;
      case TRowAction::DeleteLocal:
        table.Delete();
        break;
      case TRowAction::None:
        break;
    }
  }
  return action;
}

// --- Received deletions --------------------------------------------------------------

bool TPloverProfil::importDeleted() {
  std::optional<TIncoming> in = openTableFile(kDeleted);
  if (!in) return skippedTable();
  QStringList allowed;
  GetTableList(allowed, false, true);
  allowed.removeAll(kDeleted);
  const int count = in->Count();
  bool result = true;
  for (int i = 0; i < count; ++i) {
    if (!progressStep(result, kDeleted, 100, i, count)) break;
    in->LoadNext();
    if (!applyDeletion(*in, allowed)) {
      result = false;
      break;
    }
  }
  SmallProgress(kDeleted, count, count);
  Progress(QString(), count, count);
  return result;
}

// The local table of a received deletion.
struct TPloverProfil::TDeletionTarget {
  QString table;
  QString index;
  bool extended = false;  // a synchronised extended table
};

// One received deletion: find the local row, remove it unless it was edited
// after the deletion, and keep the deletion in the local history.
bool TPloverProfil::applyDeletion(const TIncoming& in, const QStringList& allowedTables) {
  const TDeletedKey key = incomingDeletion(in);
  const TDateTime deletedAt = in.Date(QStringLiteral("EDDATE"));
  const std::optional<TDeletionTarget> target = deletionTarget(key.ItemKind, allowedTables);
  if (!target) return true;

  TPellTable& table = importTable();
  table.Close();
  table.IniTable(target->table, target->index);
  const bool opened = (!target->extended || DBEngine()->ExistsTable(target->table)) && OpenTable(&table);
  // Update: the deletion was not applied here (no local row, or a newer one).
  const TRowAction action = opened && findDeletedRow(key, target->extended) ? removeLocalRow(key, deletedAt)
                                                                              : TRowAction::Update;
  table.CancelRange();
  table.Close();

  if (in.Int(QStringLiteral("PUVOD")) > kLastRecordedOrigin) return true;
  return recordDeletion(in, key, deletedAt, action);
}

TDeletedKey TPloverProfil::incomingDeletion(const TIncoming& in) {
  TDeletedKey key;
  key.ItemKind = in.Int(QStringLiteral("ID"));
  key.SiteNum = in.Int(QStringLiteral("CPCX"));
  key.RecordNum = in.Int(QStringLiteral("CX"));
  const char* parts[] = {"CW", "CPCO", "CO", "CPCOB", "COB"};
  for (size_t i = 0; i < key.Parts.size(); ++i) key.Parts[i] = in.Int(QString::fromLatin1(parts[i]));
  return key;
}

std::optional<TPloverProfil::TDeletionTarget> TPloverProfil::deletionTarget(int itemKind,
                                                                          const QStringList& allowedTables) {
  TDeletionTarget target;
  target.table = PellDataConstants::IDToTableName(itemKind);
  if (const TKindLookup* entry = kindLookup(itemKind)) target.index = QString::fromLatin1(entry->index);
  if (target.table.isEmpty()) {
    const TExtendedTable* ext = ExtendedObject().Tables.TableByID(itemKind);
    if (ext && ext->Synchro) {
      target.table = ext->TableName;
      target.extended = true;
    }
  }
  if (target.table.isEmpty() || !allowedTables.contains(target.table, Qt::CaseInsensitive)) return std::nullopt;
  return target;
}

// Puts the open target table on the local row of Key; true when there is one.
bool TPloverProfil::findDeletedRow(const TDeletedKey& key, bool extended) {
  TPellTable& table = importTable();
  const int id = key.ItemKind, cpcx = key.SiteNum, cx = key.RecordNum;
  const auto& [cw, cpco, co, cpcob, cob] = key.Parts;
  switch (deletionLookup(id, extended)) {
    case TDeletionLookup::Timeline:
      return true;  // the group is looked at by removeLocalRow
    case TDeletionLookup::Addition:
      return table.FindKey(ints({id, cpco, co, cpcx, cx}));
    case TDeletionLookup::TreeLink:
      return table.FindKey(keyValues(key, int(key.Parts.size())));
    case TDeletionLookup::Category:
      if (table.SetRange(ints({cpcx, cx}), ints({cpcx, cx})))
        for (table.First(); !table.Eof(); table.Next())
          if (categoryCrc(table.FieldByName(QStringLiteral("STRING"))->AsString()) == cw) return true;
      return false;
    case TDeletionLookup::TimeMemo:
      return table.FindKey(ints({cpcx, cx, cw}));
    case TDeletionLookup::SiteRecord:
      return table.FindKey(ints({cpcx, cx}));
    case TDeletionLookup::KindSiteRecord:
      return table.FindKey(ints({id, cpcx, cx}));
  }
  return false;
}

// Removes the local row that findDeletedRow found, unless it was edited at or
// after DeletedAt: DeleteLocal when it went, Update when it stays.
TRowAction TPloverProfil::removeLocalRow(const TDeletedKey& key, TDateTime deletedAt) {
  TPellTable& table = importTable();
  const int cpcx = key.SiteNum, cx = key.RecordNum, cw = key.Parts[0];
  if (key.ItemKind == ItemKind::TimelineEntry) {
    // A timeline entry is a group of versions, the current ones and the
    // older: the whole group goes when its first current version is older.
    constexpr int currentVersions = 1, olderVersions = 0;
    table.CancelRange();
    const QVariantList current = ints({cpcx, cx, currentVersions, cw});
    if (!table.SetRange(current, current) || table.Eof()) {
      table.CancelRange();
      return TRowAction::Update;
    }
    table.First();
    const TDateTime first = table.FieldByName(QStringLiteral("EDDATE"))->AsDateTime();
    table.CancelRange();
    if (!(first < deletedAt)) return TRowAction::Update;
    deleteRange(&table, current);
    table.Close();
    OpenTable(&table);
    deleteRange(&table, ints({cpcx, cx, olderVersions, cw}));
    return TRowAction::DeleteLocal;
  }
  TField* edit = table.FindField(QStringLiteral("EDDATE"));
  if (edit && !(edit->AsDateTime() < deletedAt)) return TRowAction::Update;
  removeTableCells(key.ItemKind);
  table.Delete();  // a failure (a locked row) is passed over
  return TRowAction::DeleteLocal;
}

// The cells (TABDATA) of a user-table column (TABDEF) or row (TABROW) that goes.
void TPloverProfil::removeTableCells(int itemKind) {
  if (itemKind != ItemKind::TabDef && itemKind != ItemKind::TabRow) return;
  TPellTable& table = importTable();
  const auto value = [&table](const char* column) { return table.FieldByName(QString::fromLatin1(column))->AsInteger(); };
  const bool column = itemKind == ItemKind::TabDef;
  TPellTable* cells = DBEngine()->AddTable(QStringLiteral("ImportCells"), QStringLiteral("TABDATA"));
  cells->Close();
  cells->IniTable(QStringLiteral("TABDATA"), column ? QStringLiteral("iMATRICE") : QStringLiteral("iTABLE_ROW"));
  if (!OpenTable(cells)) return;
  deleteRange(cells, column ? ints({value("CPCM"), value("CM")}) : ints({value("ID"), value("CPCR"), value("CR")}));
  cells->Close();
}

// The received deletion into the local history, with what was done here in
// PUVOD; one that is there already (same key and time) is not written again.
bool TPloverProfil::recordDeletion(const TIncoming& in, const TDeletedKey& key, TDateTime deletedAt,
                                   TRowAction action) {
  TPellTable& deletions = deletedTable();
  if (!deletions.GetIndexName().isEmpty()) deletions.SetIndexName(QString());
  QVariantList values = keyValues(key, int(key.Parts.size()));
  values << deletedAt;
  if (deletions.FindKey(values)) return true;
  rowMap_.reset();
  if (!deletions.Append()) return false;
  writeIncoming(in, &deletions);
  deletions.FieldByName(QStringLiteral("PUVOD"))->SetAsInteger(int(action));
  if (!deletions.Post()) {
    deletions.Cancel();
    return false;
  }
  rowMap_.reset();
  return true;
}

// --- Tables -----------------------------------------------------------------------

namespace {

// A text as the local table stores it: without U+0000 where its texts cannot
// hold one (DropZeros, a server; writeIncoming drops it and names the value).
// Keys and words are looked for in that form.
QString asStored(QString text, bool dropZeros) {
  if (dropZeros) text.remove(QChar(0));
  return text;
}

TBaseGenWordsSubject* wordSource(TGenerateWords& words, TWordSource kind) {
  switch (kind) {
    case TWordSource::Firm:
      return words.Firm();
    case TWordSource::Person:
      return words.Person();
    case TWordSource::TreeLink:
      return words.TreeLink();
    case TWordSource::Connect:
      return words.Connect();
    case TWordSource::Document:
      return words.Document();
    case TWordSource::Email:
      return words.Email();
    default:
      return nullptr;
  }
}

}  // namespace

// What the special rules of a table need from the local row before the
// incoming one is written over it.
struct TPloverProfil::TLocalBefore {
  bool keepCounter = false;  // an auto-numbering field keeps its local counter
  int counter = 0;
  bool targetChanged = false;  // a TREELINK row that now points elsewhere
};

// The rows of one of the ordinary tables: each incoming row is found locally by
// the table's key, the decision rule chooses what happens, and a written row
// updates the word index.
bool TPloverProfil::importCommon(const TTableRule& rule) {
  std::optional<TIncoming> in = openImportTable(rule.name, rule.index);
  if (!in) return skippedTable();
  TPellTable& table = importTable();
  buildRowMap(*in, &table);
  bool ok = true;
  const int count = in->Count();
  TBaseGenWordsSubject* words = wordSource(*Words, rule.words);
  const std::unique_ptr<TPloverLookAhead> ahead = TPloverLookAhead::Open(
      table, deletedTable(), *Words, words, QDir(WorkFolder).filePath(rule.name + QStringLiteral(".qsf")),
      [this, &rule, words, dropZeros = rowMap_->dropZeros](TScriptDataSection& section) {
        const TIncoming row(section, QString(), FileName);
        TPloverLookAhead::TRow keys{incomingLocalKey(row, rule, dropZeros), keyValues(incomingDeletedKey(row, rule), keyParts(rule.lookup)), {}};
        if (words) {
          keys.Texts.reserve(qsizetype(words->Columns.size()));
          for (const auto& column : words->Columns) keys.Texts << asStored(row.Text(column.Name), dropZeros);
        }
        return keys;
      });
  for (int i = 0; i < count; ++i) {
    if (!progressStep(ok, rule.name, rule.interval, i, count)) break;
    if (ahead && i % TPloverLookAhead::kRows == 0) ahead->ReadAhead();
    in->LoadNext();
    const bool found = table.FindKey(incomingLocalKey(*in, rule, rowMap_->dropZeros));
    const TLocalBefore before = localBefore(*in, rule, found);
    const TRowAction action =
        CheckRecord(table, found, rule.lookup, incomingDeletedKey(*in, rule), in->Date(QStringLiteral("EDDATE")), true);
    if (writesRow(action)) writeCommonRow(*in, rule, words, action, before);
  }
  SmallProgress(rule.name, count, count);
  closeImportTable();
  return ok;
}

QVariantList TPloverProfil::incomingLocalKey(const TIncoming& in, const TTableRule& rule, bool dropZeros) {
  QVariantList key;
  for (const QString& column : rule.localKey) {
    const TScriptField* f = in.Field(column);
    if (!f)
      key << QVariant();
    else if (f->FieldType == ftString || f->FieldType == ftWideString || f->FieldType == ftMemo)
      key << asStored(f->GetAsString(), dropZeros);
    else
      key << f->GetAsInteger();
  }
  return key;
}

TDeletedKey TPloverProfil::incomingDeletedKey(const TIncoming& in, const TTableRule& rule) {
  TDeletedKey key;
  key.ItemKind = rule.itemKind != ItemKind::OfRowId ? rule.itemKind : in.Int(QStringLiteral("ID"));
  key.SiteNum = in.Int(rule.siteColumn);
  key.RecordNum = in.Int(rule.recordColumn);
  for (int j = 0; j < rule.extraKeys.size() && j < int(key.Parts.size()); ++j) {
    if (rule.extraKeys[j] == QStringLiteral("#CRC"))
      key.Parts[size_t(j)] = categoryCrc(in.Text(QStringLiteral("STRING")));
    else if (!rule.extraKeys[j].isEmpty())
      key.Parts[size_t(j)] = in.Int(rule.extraKeys[j]);
  }
  return key;
}

TPloverProfil::TLocalBefore TPloverProfil::localBefore(const TIncoming& in, const TTableRule& rule, bool found) {
  TLocalBefore before;
  if (!found) return before;
  TPellTable& table = importTable();
  if (rule.special == TTableRule::Counter && in.Int(QStringLiteral("TYP")) == kAutoNumberTyp) {
    before.counter = DodatkySetClasses::ReadIncrementLast(&table, rule.counterMemo);
    before.keepCounter = true;
  }
  if (rule.special == TTableRule::TreeLink)
    before.targetChanged = table.FieldByName(QStringLiteral("CPCZ"))->AsInteger() != in.Int(QStringLiteral("CPCZ")) ||
                           table.FieldByName(QStringLiteral("CZ"))->AsInteger() != in.Int(QStringLiteral("CZ"));
  return before;
}

void TPloverProfil::writeCommonRow(const TIncoming& in, const TTableRule& rule, TBaseGenWordsSubject* words,
                                   TRowAction action, const TLocalBefore& before) {
  TPellTable& table = importTable();
  // A tree link that moves to another target: the words of the old target go
  // (the local row as old and new state, the new texts emptied), and the note
  // keeps the local text in front of the incoming one.
  QString keptNote;
  if (before.targetChanged && words) {
    words->Clear();
    words->SetOldValues(&table);
    words->SetNewValues(&table);
    for (auto& column : words->Columns) column.NewText.clear();
    words->Generate();
    keptNote = PellSysUtils::RTFToPlainText(table.FieldByName(QStringLiteral("POZN"))->AsString(), true);
  }
  if (words) {
    words->Clear();
    if (!before.targetChanged) words->SetOldValues(&table);
  }
  writeIncoming(in, &table);
  if (!keptNote.isEmpty()) {
    QString incomingNote = PellSysUtils::RTFToPlainText(in.Text(QStringLiteral("POZN")), true);
    if (rowMap_->dropZeros) incomingNote.remove(QChar(0));  // named when the row was written
    table.FieldByName(QStringLiteral("POZN"))->SetAsString(keptNote + QStringLiteral("\r\n") + incomingNote);
  }
  if (before.keepCounter && action == TRowAction::Update)
    DodatkySetClasses::WriteIncrementLast(&table, rule.counterMemo, before.counter);
  if (words) words->SetNewValues(&table);
  if (rule.special == TTableRule::Email && run_->MaxEmail > 0 && words && tooLongEmail(in, *words)) {
    table.Cancel();
    return;
  }
  if (words) words->Generate();
  if (!table.Post()) {
    table.Cancel();
    throw EDatabaseError(-1, QStringLiteral("Post %1").arg(rule.name));
  }
}

// An e-mail whose texts take more than MaxEmail bytes is passed over, with a line to the monitor.
bool TPloverProfil::tooLongEmail(const TIncoming& in, const TBaseGenWordsSubject& words) {
  qsizetype length = 0;
  for (const auto& column : words.Columns) length += Cp1250::encode(column.NewText).size();
  if (length <= run_->MaxEmail) return false;
  Monitor(QStringLiteral("Příliš dlouhý mail \"%1\" (%2/%3, %4 bytů)")
                .arg(in.Text(QStringLiteral("SUBJECT")))
                .arg(in.Int(QStringLiteral("CPCEM")))
                .arg(in.Int(QStringLiteral("CEM")))
                .arg(length));
  return true;
}

bool TPloverProfil::importTimeline() {
  const QString name = QStringLiteral("TIMELINE");
  std::optional<TIncoming> in = openImportTable(name, QStringLiteral("iCPCE_CE_DIAROW"));
  if (!in) return skippedTable();
  TPellTable& table = importTable();
  buildRowMap(*in, &table);
  QSet<QString> accepted, deleted, skipped;
  bool ok = true;
  const int count = in->Count();
  for (int i = 0; i < count; ++i) {
    if (!progressStep(ok, name, 100, i, count)) break;
    in->LoadNext();
    const int cpce = in->Int(QStringLiteral("CPCE"));
    const int ce = in->Int(QStringLiteral("CE"));
    const int id = in->Int(QStringLiteral("ID"));
    const QString owner = asStored(in->Text(QStringLiteral("DIAROWNER")), rowMap_->dropZeros);
    const QString group = QStringLiteral("%1|%2|%3|%4").arg(cpce).arg(ce).arg(id).arg(owner);
    if (deleted.contains(group) || skipped.contains(group)) continue;
    if (!accepted.contains(group)) {
      QVariantList key = ints({cpce, ce});
      key << owner << id;
      const bool found = table.FindKey(key);
      const TDeletedKey groupKey{ItemKind::TimelineEntry, cpce, ce, {in->Int(QStringLiteral("CW"))}};
      const TRowAction action =
          CheckRecord(table, found, TLookupKind::TimelineGroup, groupKey, in->Date(QStringLiteral("EDDATE")), false);
      if (action == TRowAction::None) {
        skipped.insert(group);
        continue;
      }
      if (action == TRowAction::Update || action == TRowAction::DeleteLocal) deleteRange(&table, key);
      if (action == TRowAction::DeleteLocal) {
        deleted.insert(group);
        continue;
      }
      accepted.insert(group);
    }
    if (!table.Append()) throw EDatabaseError(-1, QStringLiteral("Append TIMELINE"));
    writeIncoming(*in, &table);
    for (const char* column : {"DISPLAYFROM", "DISPLAYTO", "STARTTIME", "DURATION"}) {
      TField* field = table.FindField(QString::fromLatin1(column));
      if (field && field->IsNull()) field->SetAsDateTime(0);
    }
    if (!table.Post()) {
      table.Cancel();
      throw EDatabaseError(-1, QStringLiteral("Post TIMELINE"));
    }
  }
  SmallProgress(name, count, count);
  closeImportTable();
  return ok;
}

bool TPloverProfil::importUsers(const QString& tableName, const QString& indexName) {
  std::optional<TIncoming> in = openImportTable(tableName, indexName);
  if (!in) return skippedTable();
  TPellTable& table = importTable();
  buildRowMap(*in, &table);
  bool ok = true;
  const int count = in->Count();
  const bool hasLogged = table.FindField(QStringLiteral("LOGGED")) != nullptr;
  for (int i = 0; i < count; ++i) {
    if (!progressStep(ok, tableName, 100, i, count)) break;
    in->LoadNext();
    const QString domName = asStored(in->Text(QStringLiteral("DOMNAME")), rowMap_->dropZeros);
    bool logged = false;
    if (table.FindKey(QVariantList{domName})) {
      const TField* edit = table.FindField(QStringLiteral("EDDATE"));
      if (!(in->Date(QStringLiteral("EDDATE")) > (edit ? edit->AsDateTime() : 0))) continue;
      if (hasLogged) logged = table.FieldByName(QStringLiteral("LOGGED"))->AsBoolean();
      if (!table.Edit()) throw EDatabaseError(-1, QStringLiteral("Edit %1").arg(tableName));
    } else if (!table.Append()) {
      throw EDatabaseError(-1, QStringLiteral("Append %1").arg(tableName));
    }
    writeIncoming(*in, &table);
    if (hasLogged) table.FieldByName(QStringLiteral("LOGGED"))->SetAsBoolean(logged);
    if (!table.Post()) {
      table.Cancel();
      throw EDatabaseError(-1, QStringLiteral("Post %1").arg(tableName));
    }
  }
  SmallProgress(tableName, count, count);
  closeImportTable();
  return ok;
}

bool TPloverProfil::importTabData() {
  const QString name = QStringLiteral("TABDATA");
  std::optional<TIncoming> in = openImportTable(name, QStringLiteral("iTABLE_ROW"));
  if (!in) return skippedTable();
  TPellTable& table = importTable();
  buildRowMap(*in, &table);
  TPellTable* rows = DBEngine()->AddTable(QStringLiteral("ImportRows"), QStringLiteral("TABROW"));
  rows->Close();
  rows->IniTable(QStringLiteral("TABROW"), QString());
  TPellTable* defs = DBEngine()->AddTable(QStringLiteral("ImportDefs"), QStringLiteral("TABDEF"));
  defs->Close();
  defs->IniTable(QStringLiteral("TABDEF"), QStringLiteral("iTABLE"));
  if (!OpenTable(rows) || !OpenTable(defs)) {
    closeImportTable();
    return true;
  }
  TSynSubjectList columns;
  int lastCpct = 0, lastCt = 0;
  bool rowFound = false;
  int rowCpcr = 0, rowCr = 0;
  bool haveColumns = false;
  bool ok = true;
  const int count = in->Count();
  for (int i = 0; i < count; ++i) {
    if (!progressStep(ok, name, 100, i, count)) break;
    in->LoadNext();
    const int cpcr = in->Int(QStringLiteral("CPCR"));
    const int cr = in->Int(QStringLiteral("CR"));
    if (!(rowFound && cpcr == rowCpcr && cr == rowCr)) {
      rowFound = rows->FindKey(ints({cpcr, cr}));
      rowCpcr = cpcr;
      rowCr = cr;
    }
    if (!rowFound) continue;
    if (rows->FieldByName(QStringLiteral("EDDATE"))->AsDateTime() != in->Date(QStringLiteral("ROW_EDDATE")))
      continue;
    const int cpct = in->Int(QStringLiteral("CPCT"));
    const int ct = in->Int(QStringLiteral("CT"));
    if (!haveColumns || cpct != lastCpct || ct != lastCt) {
      columns.Clear();
      if (defs->SetRange(ints({cpct, ct}), ints({cpct, ct}))) {
        for (defs->First(); !defs->Eof(); defs->Next())
          columns.Add(defs->FieldByName(QStringLiteral("CPCM"))->AsInteger(),
                      defs->FieldByName(QStringLiteral("CM"))->AsInteger());
        defs->CancelRange();
      }
      lastCpct = cpct;
      lastCt = ct;
      haveColumns = true;
    }
    const int cpcm = in->Int(QStringLiteral("CPCM"));
    const int cm = in->Int(QStringLiteral("CM"));
    if (!columns.Find(cpcm, cm)) continue;
    const QVariantList rowKey = ints({in->Int(QStringLiteral("ID")), cpcr, cr});
    bool cellFound = false;
    if (table.SetRange(rowKey, rowKey)) {
      for (table.First(); !table.Eof(); table.Next()) {
        if (table.FieldByName(QStringLiteral("CPCM"))->AsInteger() == cpcm &&
            table.FieldByName(QStringLiteral("CM"))->AsInteger() == cm) {
          cellFound = true;
          break;
        }
      }
    }
    if (cellFound ? !table.Edit() : !table.Append())
      throw EDatabaseError(-1, QStringLiteral("Edit TABDATA"));
    writeIncoming(*in, &table);
    if (!table.Post()) {
      table.Cancel();
      throw EDatabaseError(-1, QStringLiteral("Post TABDATA"));
    }
    table.CancelRange();
  }
  SmallProgress(name, count, count);
  rows->Close();
  defs->CancelRange();
  defs->Close();
  closeImportTable();
  return ok;
}

bool TPloverProfil::importExtTable(TExtendedTable& ext) {
  if (ext.ImportIndex.isEmpty()) ext.ImportIndex = importTable().GetPrimaryIndexName();
  const QString index = sameText(ext.ImportIndex, importTable().GetPrimaryIndexName()) ? QString() : ext.ImportIndex;
  TTableRule rule;
  rule.name = ext.TableName;
  rule.index = index;
  rule.siteColumn = QStringLiteral("CPCEX");
  rule.recordColumn = QStringLiteral("CEX");
  switch (ext.SyncTypeImport) {
    case ExtImport::ByTableKind:
      rule.localKey = QStringList{QStringLiteral("CPCEX"), QStringLiteral("CEX")};
      rule.itemKind = ext.ID;
      return importCommon(rule);
    case ExtImport::ByRowKind:
      rule.localKey = QStringList{QStringLiteral("ID"), QStringLiteral("CPCEX"), QStringLiteral("CEX")};
      rule.itemKind = ItemKind::OfRowId;
      return importCommon(rule);
    case ExtImport::ByUserName:
      return importUsers(ext.TableName, index);
    default:
      return true;
  }
}

bool TPloverProfil::applyAll() {
  using R = TTableRule;
  using L = TLookupKind;
  // The import order, made once: the rules are the same for every import.
  static const std::vector<R> order = [] {
    const auto rule = [](const char* name, const char* index, QStringList key, L lookup, int kind, const char* site,
                         const char* record, QStringList extra = {}, TWordSource words = TWordSource::None) {
      R r;
      r.name = QString::fromLatin1(name);
      r.index = QString::fromLatin1(index);
      r.localKey = std::move(key);
      r.lookup = lookup;
      r.itemKind = kind;
      r.siteColumn = QString::fromLatin1(site);
      r.recordColumn = QString::fromLatin1(record);
      r.extraKeys = std::move(extra);
      r.words = words;
      return r;
    };
    // TIMELINE, USERSET and TABDATA have rules of their own (below): only the name.
    const auto own = [](const char* name) {
      R r;
      r.name = QString::fromLatin1(name);
      return r;
    };
    std::vector<R> order;
    order.push_back(rule("FIRM", "", {"CPCF", "CF"}, L::SiteRecord, ItemKind::Firm, "CPCF", "CF", {}, TWordSource::Firm));
    order.push_back(rule("PERSON", "", {"CPCO", "CO"}, L::SiteRecord, ItemKind::Person, "CPCO", "CO", {}, TWordSource::Person));
    order.push_back(rule("NOTE", "", {"CPCN", "CN"}, L::SiteRecord, ItemKind::Note, "CPCN", "CN"));
    order.push_back(own("TIMELINE"));
    order.push_back(rule("TIMEMEMO", "", {"CPCE", "CE", "CW"}, L::TimeMemo, ItemKind::TimeMemo, "CPCE", "CE", {"CW"}));
    order.push_back(rule("CONNECT", "", {"ID", "CPCS", "CS"}, L::SiteRecord, ItemKind::OfRowId, "CPCS", "CS", {}, TWordSource::Connect));
    order.push_back(rule("DOCUMENT", "", {"ID", "CPCT", "CT"}, L::SiteRecord, ItemKind::OfRowId, "CPCT", "CT", {}, TWordSource::Document));
    order.push_back(rule("ADDSET", "", {"ID", "CPCM", "CM"}, L::SiteRecord, ItemKind::OfRowId, "CPCM", "CM"));
    order.back().special = R::Counter;
    order.back().counterMemo = QStringLiteral("HINT");
    order.push_back(rule("ADDITION", "iMATRICE_DODATK", {"ID", "CPCM", "CM", "CPCX", "CX"}, L::Addition, ItemKind::OfRowId, "CPCX", "CX",
                         {"", "CPCM", "CM"}));
    order.push_back(rule("CATEGORY", "", {"CPCC", "CC", "STRING"}, L::Category, ItemKind::Category, "CPCC", "CC", {"#CRC"}));
    order.push_back(rule("TREELINK", "", {"ID", "CPCX", "CX", "CW", "CPCO", "CO", "CPCOB", "COB"}, L::TreeLink, ItemKind::OfRowId, "CPCX", "CX",
                         {"CW", "CPCO", "CO", "CPCOB", "COB"}, TWordSource::TreeLink));
    order.back().special = R::TreeLink;
    order.push_back(rule("TREE", "", {"CPCOB", "COB"}, L::SiteRecord, ItemKind::Tree, "CPCOB", "COB"));
    order.push_back(rule("LINK", "", {"ID", "CPCL", "CL"}, L::SiteRecord, ItemKind::OfRowId, "CPCL", "CL"));
    order.push_back(rule("EMAIL", "", {"CPCEM", "CEM"}, L::SiteRecord, ItemKind::Email, "CPCEM", "CEM", {}, TWordSource::Email));
    order.back().interval = 1;
    order.back().special = R::Email;
    order.push_back(own("USERSET"));
    order.push_back(rule("TABSET", "", {"CPCT", "CT"}, L::SiteRecord, ItemKind::TabSet, "CPCT", "CT"));
    order.push_back(rule("TABDEF", "", {"CPCM", "CM"}, L::SiteRecord, ItemKind::TabDef, "CPCM", "CM"));
    order.back().special = R::Counter;
    order.back().counterMemo = QStringLiteral("BASE_SET");
    order.push_back(rule("TABROW", "", {"CPCR", "CR"}, L::SiteRecord, ItemKind::TabRow, "CPCR", "CR"));
    order.push_back(own("TABDATA"));
    order.push_back(rule("TABFILES", "", {"CPCD", "CD"}, L::SiteRecord, ItemKind::TabFiles, "CPCD", "CD"));
    order.push_back(rule("DOCFILES", "iDOCUMENT", {"ID", "CPCT", "CT"}, L::AttachedRecord, ItemKind::DocFiles, "CPCD", "CD"));
    order.push_back(rule("ADDMEMO", "iSUBJECT_MATRICE", {"ID", "CPCX", "CX", "CPCM", "CM"}, L::AttachedRecord, ItemKind::AddMemo, "CPCD", "CD"));
    order.push_back(rule("LINKUSER", "", {"CPCEX", "CEX"}, L::SiteRecord, ItemKind::LinkUser, "CPCEX", "CEX"));
    return order;
  }();

  bool result = true;
  if (DbImpDeleted && SiteImpDeleted) result = importDeleted();
  const bool cells = isSelected(QStringLiteral("TABROW")) && isSelected(QStringLiteral("TABDATA"));
  for (const R& r : order) {
    if (!result || RunAborted()) break;
    if (!isSelected(r.name)) continue;
    if ((r.name == QStringLiteral("TABROW") || r.name == QStringLiteral("TABDATA")) && !cells) continue;
    if (r.name != QStringLiteral("TIMELINE") && r.name != QStringLiteral("USERSET") && r.name != QStringLiteral("TABDATA") &&
        !DBEngine()->ExistsTable(r.name))
      continue;
    if (r.name == QStringLiteral("TIMELINE"))
      result = importTimeline();
    else if (r.name == QStringLiteral("USERSET"))
      result = importUsers(r.name, QString());
    else if (r.name == QStringLiteral("TABDATA"))
      result = importTabData();
    else
      result = importCommon(r);
  }
  TExtendedTableList& extended = ExtendedObject().Tables;
  for (int i = 0; i < extended.Count(); ++i) {
    if (!result || RunAborted()) break;
    TExtendedTable& ext = *extended.GetItems(i);
    if (!ext.Synchro || !isSelected(ext.TableName) || !DBEngine()->ExistsTable(ext.TableName)) continue;
    result = importExtTable(ext);
  }
  return result;
}

TImportResult TPloverProfil::Apply(const TImportSettings& settings, std::optional<TImportEvent> event) {
  run_ = &settings;
  const auto endRun = qScopeGuard([this] { run_ = nullptr; });
  return applyData(event);
}

bool TPloverProfil::ImportData(std::optional<TImportEvent> event) {
  return Apply(ImportSettings(), event) != TImportResult::Failed;
}

TImportResult TPloverProfil::applyData(std::optional<TImportEvent> event) {
  Statistics.clear();
  Notes.clear();
  TableCounter = 0;
  rowMap_.reset();
  importStamp_ = PellDateTime::now();
  if (!DBEngine()) return TImportResult::Failed;
  DBEngine()->SetProfilPath(ProfilPath);
  DBEngine()->InitTable(importTable_.get(), DBEngine()->ProfilName, QString(), QString());
  DBEngine()->InitTable(deletedTable_.get(), DBEngine()->ProfilName, kDeleted, QString());
  TPellTable* deletions = deletedTable_.get();
  TPellTable* words = DBEngine()->AddTable(QStringLiteral("WORDS"), QStringLiteral("WORDS"));
  TPellTable* words2 = DBEngine()->AddTable(QStringLiteral("Words2"), QStringLiteral("WORDS"));
  TPellTable* wordLink = DBEngine()->AddTable(QStringLiteral("WORDLINK"), QStringLiteral("WORDLINK"));
  TPellTable* siteSet = DBEngine()->AddTable(QStringLiteral("SITESET"), QStringLiteral("SITESET"));
  Words->SetTables(*siteSet, *words, *words2, *wordLink);
  Words->LastWordNumber = 0;
  ExtendedObject().ClearTables();
  ExtendedObject().LoadTables(DBEngine());

  const auto closeAll = [&] {
    closeImportTable();
    dataFile_->CloseStream();
    for (TPellTable* t : {deletions, words, words2, wordLink, siteSet}) {
      t->CancelRange();
      t->Close();
    }
  };
  // A package is marked imported by its rename after the commit: the commit must be on disk first.
  if (!DBEngine()->StartTransaction(true)) return TImportResult::Failed;
  // The rows' writes go to a database server in batches; their decisions
  // read the profile as every earlier row left it.
  DBEngine()->BatchWrites();
  // The word numbers of the import are kept for its transaction only.
  Words->BeginBatch();
  const auto endBatch = qScopeGuard([this] { Words->EndBatch(); });
  bool result = false;
  bool committed = false;
  try {
    // Inside the transaction, whose lock a second importer of the profile waits for.
    if (event && (event->EventType == setReceived || event->EventType == setReceivedByMail) &&
        packageInProfile(event->SiteNum)) {
      closeAll();
      DBEngine()->Rollback();
      return TImportResult::InProfile;
    }
    if (OpenTable(deletions) && OpenTable(words) && OpenTable(words2) && OpenTable(wordLink)) {
      result = applyAll();
      // The history row goes with the rows: a package is marked imported iff its rows stay.
      if (result && event && !RunAborted()) result = writeSynEvent(event->SiteNum, event->EventType, run_->SynEventMaxDay);
      if (result && !RunAborted() && !lostConnection()) {
        Words->UpdateSiteSet();
        closeAll();
        committed = DBEngine()->Commit();
        result = committed;
      }
    }
  } catch (const EStreamError& e) {
    DoUserError(e.Message);  // a damaged table file, named with its package
    result = false;
  } catch (const std::exception& e) {
    DoError(QString::fromUtf8(e.what()));
    result = false;
  }
  if (!committed) {
    closeAll();
    DBEngine()->Rollback();
    // An aborted import is no failure, but nothing of it stays.
    if (RunAborted() && !lostConnection() && result) return TImportResult::Aborted;
    return TImportResult::Failed;
  }
  return result ? TImportResult::Committed : TImportResult::Failed;
}

bool TPloverProfil::packageInProfile(int siteNum) {
  TPellQuery* query = DBEngine()->AddQuery(QStringLiteral("SynEventOfPackage"));
  query->Close();
  query->ClearParams();
  query->SQL = QStringList{QStringLiteral("SELECT COUNT(*) FROM \"SYNEVENT\" WHERE \"CP\" = :CP AND \"INCOMING\" = :INCOMING"),
                           QStringLiteral("AND \"DATE_1\" = :DATE_1 AND \"DATE_2\" = :DATE_2")};
  query->ParamByName(QStringLiteral("CP"))->SetAsInteger(siteNum);
  query->ParamByName(QStringLiteral("INCOMING"))->SetAsBoolean(true);
  query->ParamByName(QStringLiteral("DATE_1"))->SetAsDateTime(DateFrom);
  query->ParamByName(QStringLiteral("DATE_2"))->SetAsDateTime(DateTo);
  if (!query->OpenQuery()) throw EDatabaseError(-1, QStringLiteral("SYNEVENT"));
  const bool found = !query->Eof() && query->Fields(0)->AsInteger() > 0;
  query->Close();
  return found;
}

bool TPloverProfil::WriteSynEvent(int siteNum, int eventType) { return writeSynEvent(siteNum, eventType, SynEventMaxDay); }

bool TPloverProfil::writeSynEvent(int siteNum, int eventType, int maxDays) {
  if (!DBEngine()) return false;
  DBEngine()->SetProfilPath(ProfilPath);
  PurgeOldRows(SynBaseConstants::TableSynEvent, QStringLiteral("CRDATE"), maxDays);
  TPellQuery* query = DBEngine()->AddQuery(QStringLiteral("SYNEVENT"));
  query->Close();
  query->ClearParams();
  query->SQL = QStringList{
      QStringLiteral("INSERT INTO \"SYNEVENT\" (\"CP\",\"INCOMING\",\"DATE_1\",\"DATE_2\",\"DATA_TYP\",\"CRDATE\",\"STATISIC\")"),
      QStringLiteral("VALUES (:CP,:INCOMING,:DATE_1,:DATE_2,:DATA_TYP,:CRDATE,:STATISIC)")};
  query->ParamByName(QStringLiteral("CP"))->SetAsInteger(siteNum);
  query->ParamByName(QStringLiteral("INCOMING"))->SetAsBoolean(true);
  query->ParamByName(QStringLiteral("DATE_1"))->SetAsDateTime(DateFrom);
  query->ParamByName(QStringLiteral("DATE_2"))->SetAsDateTime(DateTo);
  query->ParamByName(QStringLiteral("DATA_TYP"))->SetAsInteger(eventType);
  query->ParamByName(QStringLiteral("CRDATE"))->SetAsDateTime(PellDateTime::now());
  query->ParamByName(QStringLiteral("STATISIC"))->SetAsString(Statistics.join(QStringLiteral("\r\n")));
  return query->ExecSQL();
}
