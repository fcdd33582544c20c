/*
 * Supplies the package password and the package error texts, writes and reads the TSynInfo header
 * in a fixed binary layout, and wraps TPellZip for TSynPackage. Create saves the header into
 * WorkFolder and packs it together with the data files; ReadHeader extracts the header, checks it
 * and sets State. InitZip gives every zip object the same password, folders and callbacks, and
 * Create drops the cached reader because it rebuilds the file.
 */
#include "SynPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Cp1250.h"
#include "ErrorTexts.h"
#include "PellExceptions.h"
#include "PellSysUtils.h"
#include "PellTessaryConstants.h"
#include "PellZip.h"
#include "Registry.h"

namespace SynPackage {

namespace {

const QString kDefaultPackagePassword = QStringLiteral("qmvk");

}  // namespace

// A non-empty PackagePassword value under the server key's "Keys" subkey wins; an empty or missing
// value falls back to the built-in default.
QString PackagePassword() {
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  if (reg.OpenKeyReadOnly(PellTessaryConstants::RegistryServer + QStringLiteral("Keys"))) {
    const QString value = reg.ReadString(QStringLiteral("PackagePassword"));
    if (!value.isEmpty()) return value;
  }
  return kDefaultPackagePassword;
}

// Also true when the registry holds the same text as the built-in default.
bool PackagePasswordIsDefault() { return PackagePassword() == kDefaultPackagePassword; }

QString DefaultPasswordWarning() {
  // Empty when a custom password is set. The registry path in the text drops the first character
  // of RegistryServer.
  if (!PackagePasswordIsDefault()) return QString();
  return QStringLiteral("Upozornění: balíky se šifrují a otevírají vestavěným heslem produktu, které zná každá instalace; "
                        "přečte je kdokoli, kdo je dostane do ruky. Nastavte vlastní heslo PackagePassword v [%1Keys] "
                        "souboru %2 (pellane-setup je nastaví), stejné na všech místech, která si posílají balíky.")
      .arg(PellTessaryConstants::RegistryServer.mid(1), TRegistry::rootFileName(TRegRoot::HKEY_LOCAL_MACHINE));
}

// Example: the entries "Orders." + DataFileExt, "readme.txt" and the deleted-rows table give only
// "Orders"; the suffix match ignores case, and the table keeps the entry's own case.
QStringList TablesOfEntries(const QStringList& entryNames) {
  QStringList tables;
  const QString suffix = QLatin1Char('.') + DataFileExt;
  for (const QString& name : entryNames) {
    if (!name.endsWith(suffix, Qt::CaseInsensitive)) continue;
    const QString table = name.left(name.size() - suffix.size());
    if (table.compare(DeletedTable, Qt::CaseInsensitive) == 0) continue;
    tables << table;
  }
  return tables;
}

// Example: the reason " damaged. " is trimmed to "damaged" and appended after ": "; an empty or
// blank reason adds nothing after the file name.
QString CannotOpenText(const QString& fileName, const QString& reason) {
  QString text = QStringLiteral("Nepodařilo se otevřít balík %1").arg(fileName);
  QString why = reason.trimmed();
  if (why.endsWith(QLatin1Char('.'))) why.chop(1);
  if (!why.isEmpty()) text += QStringLiteral(": ") + why;
  return text;
}

QString BadHeaderReason() { return QStringLiteral("soubor %1 je poškozený").arg(SynInfoName); }

}  // namespace SynPackage

// --- Header ------------------------------------------------------------------------

namespace {

// Layout: a 32-bit length, the Cp1250 bytes cut to MaxNameBytes, then one zero byte; the length
// written is that of the cut bytes, so ReadName's limit holds.
void WriteName(QIODevice& s, const QString& name) {
  const QByteArray bytes = Cp1250::encode(name).left(SynPackage::MaxNameBytes);
  PellSysUtils::StreamWriteInteger(s, qint32(bytes.size()));
  if (s.write(bytes) != bytes.size()) throw EStreamError(QStringLiteral("Chyba zápisu do streamu"));
  PellSysUtils::StreamWriteByte(s, 0);
}

QString ReadName(QIODevice& s) {
  const qint32 length = PellSysUtils::StreamReadInteger(s);
  // A negative or oversized length is refused before anything is read, so a damaged length cannot
  // request a huge buffer.
  if (length < 0 || length > SynPackage::MaxNameBytes)
    throw EStreamError(QStringLiteral("Neplatná délka textu v hlavičce balíku (%1).").arg(length));
  // The name and its terminator, which must be a zero byte: anything else is a
  // damaged header, not one more character. The name ends at its first zero byte.
  QByteArray bytes = PellSysUtils::StreamReadExact(s, qint64(length) + 1);
  if (bytes.back() != '\0') throw EStreamError(QStringLiteral("Text v hlavičce balíku není ukončen nulovým bajtem."));
  const qsizetype zero = bytes.indexOf('\0');
  // A zero inside the counted bytes ends the name early; the checked terminator is always removed.
  if (zero >= 0) bytes.truncate(zero);
  return Cp1250::decode(bytes);
}

}  // namespace

// The field order must match ReadFromStream exactly, because no tag precedes the fields.
void TSynInfo::WriteToStream(QIODevice& s) const {
  PellSysUtils::StreamWriteInteger(s, SourceNum);
  WriteName(s, SourceName);
  PellSysUtils::StreamWriteInteger(s, DestNum);
  WriteName(s, DestName);
  PellSysUtils::StreamWriteFloat(s, DateFrom);
  PellSysUtils::StreamWriteFloat(s, DateTo);
  PellSysUtils::StreamWriteInteger(s, DataVersion);
}

void TSynInfo::ReadFromStream(QIODevice& s) {
  // Reading into a temporary leaves *this unchanged when a read throws partway.
  TSynInfo read;
  read.SourceNum = PellSysUtils::StreamReadInteger(s);
  read.SourceName = ReadName(s);
  read.DestNum = PellSysUtils::StreamReadInteger(s);
  read.DestName = ReadName(s);
  read.DateFrom = PellSysUtils::StreamReadFloat(s);
  read.DateTo = PellSysUtils::StreamReadFloat(s);
  read.DataVersion = PellSysUtils::StreamReadInteger(s);
  *this = read;
}

void TSynInfo::SaveToFile(const QString& fileName) const {
  QFile file(fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw EInOutError(QStringLiteral("Nepodařilo se zapsat soubor %1: %2.").arg(fileName, FileErrorText(file)));
  WriteToStream(file);
  // flush reports a failed write before the file is closed at the end of the scope.
  if (!file.flush())
    throw EInOutError(QStringLiteral("Nepodařilo se zapsat soubor %1: %2.").arg(fileName, FileErrorText(file)));
}

void TSynInfo::LoadFromFile(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw EInOutError(QStringLiteral("Soubor %1 nelze otevřít.").arg(fileName));
  ReadFromStream(file);
}

// --- Package -----------------------------------------------------------------------

TSynPackage::TSynPackage(const QString& fileName) : fileName_(fileName) {}
TSynPackage::~TSynPackage() = default;

TPellZip& TSynPackage::reader() {
  if (!reader_) {
    reader_ = std::make_unique<TPellZip>();
    reader_->KeepOpen = true;
  }
  // The reader is built once, with KeepOpen set, but InitZip runs on every call, so changes to
  // WorkFolder, the callbacks or the registry password reach it.
  InitZip(*reader_);
  return *reader_;
}

void TSynPackage::InitZip(TPellZip& zip) const {
  zip.SetPasswords(SynPackage::PackagePassword());
  zip.SetFileName(fileName_);
  zip.SetBaseDirectory(WorkFolder);
  // Temporary files go into a "zip" subfolder of WorkFolder, or nowhere given when WorkFolder is
  // empty.
  zip.TempDirectory = WorkFolder.isEmpty() ? QString() : QDir(WorkFolder).filePath(QStringLiteral("zip"));
  zip.OnError = OnError;
  zip.OnFileProgress = OnFileProgress;
}

bool TSynPackage::Create(const TSynInfo& info) {
  if (WorkFolder.isEmpty()) {
    if (OnError) OnError(QStringLiteral("Není zadán pracovní adresář balíku."));
    return false;
  }
  try {
    // The header must be in WorkFolder before packing, because the masks below take their files
    // from there.
    info.SaveToFile(QDir(WorkFolder).filePath(SynPackage::SynInfoName));
  } catch (const EPellException& e) {
    if (OnError) OnError(e.Message);
    return false;
  }
  reader_.reset();  // the file is built anew
  TPellZip zip;
  InitZip(zip);
  // Only the header and the data files are packed; anything else in WorkFolder stays out.
  zip.FileMasks = QStringList{SynPackage::SynInfoName, QStringLiteral("*.") + SynPackage::DataFileExt};
  return zip.Compress();
}

bool TSynPackage::ReadHeader() {
  // Reset first, so every failing path leaves at least CannotOpen and an empty Info.
  Info = TSynInfo();
  State = TState::CannotOpen;
  if (!reader().Extract(SynPackage::SynInfoName)) return false;
  const QString header = QDir(WorkFolder).filePath(SynPackage::SynInfoName);
  // Extraction can succeed without producing the file when the package has no such entry.
  if (!QFileInfo::exists(header)) {
    State = TState::NoHeader;
    if (OnError) OnError(QStringLiteral("V balíku %1 neexistuje soubor %2").arg(fileName_, SynPackage::SynInfoName));
    return false;
  }
  try {
    Info.LoadFromFile(header);
  } catch (const EPellException&) {
    State = TState::BadHeader;
    Info = TSynInfo();
    if (OnError) OnError(SynPackage::CannotOpenText(fileName_, SynPackage::BadHeaderReason()));
    return false;
  }
  // On a version mismatch Info keeps the values read, so the caller can still see where the
  // package came from.
  if (Info.DataVersion != PellTessaryConstants::DataVersion) {
    State = TState::BadVersion;
    if (OnError)
      OnError(QStringLiteral("Neplatná verze přijatých dat (%1). Požadovaná verze je %2.")
                  .arg(Info.DataVersion)
                  .arg(PellTessaryConstants::DataVersion));
    return false;
  }
  State = TState::Ok;
  return true;
}

bool TSynPackage::GetTables(QStringList& tables) {
  tables.clear();
  QStringList entries;
  const bool ok = reader().GetFileList(entries, true);
  // Tables are taken from whatever entries were listed even when the listing failed; the returned
  // result reports that failure.
  tables = SynPackage::TablesOfEntries(entries);
  return ok;
}

