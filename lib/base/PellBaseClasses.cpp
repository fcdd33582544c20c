/*
 * Implements the base layer shared by the tools: owning lists that copy items through a virtual
 * factory, an in-memory INI text kept as named sections of raw lines, a Czech collating comparer,
 * profiles, templates and a manager whose callbacks carry errors, progress and abort checks,
 * registry access below a base key, CSV and XML log writers, and plug-in modules loaded from
 * libraries. A profile reaches the manager only through the pointer a template hands it in
 * InitProfil, and each report is dropped when no callback or manager is set. Log lines are encoded
 * in CP1250 with CR LF endings and flushed one by one, while settings go through TIniFile with one
 * locked update per save.
 */
#include "PellBaseClasses.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "Cp1250.h"
#include "ErrorTexts.h"
#include "FileSystem.h"
#include "LogFile.h"
#include "IniFile.h"
#include "PellDateTime.h"
#include "PellExceptions.h"
#include "PellSysUtils.h"
#include "PellTessaryConstants.h"
#include "PellDialogs.h"
#include "PluginLibrary.h"
#include "SpecialFolders.h"

namespace {
// A log names firms, addresses and subjects: a new one is its writer's alone, whatever
// the umask (the account's windows and services are one account).
constexpr QFileDevice::Permissions kLogPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}  // namespace

// --- Items and lists ------------------------------------------------------------

TBaseSomeItem* TBaseSomeList::Add(std::unique_ptr<TBaseSomeItem> item) {
  items_.push_back(std::move(item));
  return items_.back().get();
}

void TBaseSomeList::Assign(const TBaseSomeList& source) {
  // Self-assignment returns at once, because Clear would otherwise empty the source before it is
  // copied.
  if (&source == this) return;
  Clear();
  for (int i = 0; i < source.Count(); ++i) {
    // Each copy comes from DoCreateItem, so a derived list makes items of its own type, and the
    // item's virtual Assign copies what that type shares with the source.
    TBaseSomeItem* item = Add(DoCreateItem());
    item->Assign(*source.GetItem(i));
  }
}

std::unique_ptr<TBaseSomeItem> TBaseSomeList::DoCreateItem() const { return std::make_unique<TBaseSomeItem>(); }

void TBaseSubjectItem::Assign(const TBaseSomeItem& source) {
  // Fields are copied only from a TBaseSubjectItem; a source of any other type leaves this item
  // unchanged.
  if (auto* s = dynamic_cast<const TBaseSubjectItem*>(&source)) {
    SiteNum = s->SiteNum;
    RecordNum = s->RecordNum;
  }
}

void TBaseSubjectItem::Clear() {
  SiteNum = 0;
  RecordNum = 0;
}

void TBaseSubjectItem::SetKey(int siteNum, int recordNum) {
  SiteNum = siteNum;
  RecordNum = recordNum;
}

void TNamedSubjectItem::Assign(const TBaseSomeItem& source) {
  TBaseSubjectItem::Assign(source);
  if (auto* s = dynamic_cast<const TNamedSubjectItem*>(&source)) Name = s->GetDescription();
}

void TNamedSubjectItem::Clear() {
  TBaseSubjectItem::Clear();
  Name.clear();
}

void TPellEnumItem::Assign(const TBaseSomeItem& source) {
  if (auto* s = dynamic_cast<const TPellEnumItem*>(&source)) {
    ID = s->ID;
    Description = s->Description;
    Tag = s->Tag;
  }
}

void TPellColorItem::Assign(const TBaseSomeItem& source) {
  TPellEnumItem::Assign(source);
  if (auto* s = dynamic_cast<const TPellColorItem*>(&source)) Color = s->Color;
}

void TPellColorList::LoadDatasetIni(const TPellIniField& iniField, const QString& section, bool withID) {
  Clear();
  // Items are numbered from 1 under the keys Color_n, Desc_n and ID_n; a missing Count reads as 0
  // and leaves the list empty.
  const int count = iniField.ReadInteger(section, QStringLiteral("Count"), 0);
  for (int n = 1; n <= count; ++n) {
    // The cast requires this list's DoCreateItem to make TPellColorItem objects.
    auto* item = static_cast<TPellColorItem*>(Add(DoCreateItem()));
    item->Color = iniField.ReadInteger(section, QStringLiteral("Color_%1").arg(n), 0);
    item->Description = iniField.ReadString(section, QStringLiteral("Desc_%1").arg(n), QString());
    // Without IDs each item's ID is its colour, so a list saved with withID false reads back with
    // ID equal to Color.
    item->ID = withID ? iniField.ReadInteger(section, QStringLiteral("ID_%1").arg(n), 0) : item->Color;
  }
}

void TPellColorList::SaveDatasetIni(TPellIniField& iniField, const QString& section, bool withID) const {
  // The section is removed first, so the keys of a longer earlier list do not survive: after
  // shrinking from 5 items to 3, Color_4 and Color_5 are gone.
  iniField.DeleteSection(section);
  iniField.WriteInteger(section, QStringLiteral("Count"), Count());
  for (int n = 1; n <= Count(); ++n) {
    const TPellColorItem* item = GetItem(n - 1);
    iniField.WriteInteger(section, QStringLiteral("Color_%1").arg(n), item->Color);
    iniField.WriteString(section, QStringLiteral("Desc_%1").arg(n), item->Description);
    if (withID) iniField.WriteInteger(section, QStringLiteral("ID_%1").arg(n), item->ID);
  }
}

// --- TPellIniField ------------------------------------------------------------------

void TPellIniField::LoadFromStrings(const QStringList& lines) {
  sections_.clear();
  for (const QString& line : lines) {
    // A line is a header only when it both starts with '[' and ends with ']'; lines before the
    // first header are dropped.
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      // For "[Main]" the name is mid(1, 6 - 2), which is "Main"; spaces inside the brackets stay
      // part of the name.
      sections_.push_back({line.mid(1, line.size() - 2), {}});
    } else if (!sections_.empty()) {
      sections_.back().lines << line;
    }
  }
}

void TPellIniField::LoadFromText(const QString& text) {
  // CR LF is tried before the single characters, so a Windows line end does not leave an empty
  // line between two lines.
  static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
  QStringList lines = text.split(breaks);
  // A text ending in a line break splits into a final empty string; dropping it keeps "a\r\n" from
  // reading as two lines.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  LoadFromStrings(lines);
}

QStringList TPellIniField::SaveToStrings() const {
  QStringList out;
  for (const Section& s : sections_) {
    // With WriteSectionHeaders false only the lines are written, and the sections run together
    // without their names.
    if (WriteSectionHeaders) out << QStringLiteral("[%1]").arg(s.name);
    out << s.lines;
  }
  return out;
}

QString TPellIniField::SaveToText() const {
  const QStringList lines = SaveToStrings();
  // An empty field gives an empty text; otherwise every line, the last one too, ends in CR LF.
  return lines.isEmpty() ? QString() : lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

const TPellIniField::Section* TPellIniField::find(const QString& section) const {
  for (const Section& s : sections_) {
    // Names match without case; of several sections with one name, the first wins.
    if (s.name.compare(section, Qt::CaseInsensitive) == 0) return &s;
  }
  return nullptr;
}

TPellIniField::Section* TPellIniField::find(const QString& section) {
  // The non-const lookup reuses the const one and casts the result back, which holds because the
  // object itself is non-const here.
  return const_cast<Section*>(static_cast<const TPellIniField*>(this)->find(section));
}

int TPellIniField::findKey(const QStringList& lines, const QString& key) {
  for (int i = 0; i < lines.size(); ++i) {
    const qsizetype eq = lines[i].indexOf(QLatin1Char('='));
    // The key is the whole text before the first '=', compared without case and untrimmed, so "
    // Key=1" does not match "Key"; lines without '=' are skipped.
    if (eq >= 0 && lines[i].left(eq).compare(key, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

QString TPellIniField::ReadString(const QString& section, const QString& key, const QString& def) const {
  const Section* s = find(section);
  if (!s) return def;
  const int i = findKey(s->lines, key);
  if (i < 0) return def;
  // The value is everything after the first '=', untrimmed: for "Path=a=b" it is "a=b".
  return s->lines[i].mid(s->lines[i].indexOf(QLatin1Char('=')) + 1);
}

int TPellIniField::ReadInteger(const QString& section, const QString& key, int def) const {
  // A missing key is passed on as an empty text, together with def.
  return PellSysUtils::InternalValueToInteger(ReadString(section, key, QString()), def);
}

bool TPellIniField::ReadBool(const QString& section, const QString& key, bool def) const {
  const Section* s = find(section);
  // Only a missing section or key gives def; a present key is true only for exactly "1", so "true"
  // or "2" reads as false.
  if (!s || findKey(s->lines, key) < 0) return def;
  return ReadString(section, key, QString()) == QLatin1String("1");
}

void TPellIniField::WriteString(const QString& section, const QString& key, const QString& value) {
  Section* s = find(section);
  if (!s) {
    // A new section goes at the end and a new key at the end of its section; an existing key is
    // rewritten in place, spelled as given now.
    sections_.push_back({section, {}});
    s = &sections_.back();
  }
  const QString line = QStringLiteral("%1=%2").arg(key, value);
  const int i = findKey(s->lines, key);
  if (i >= 0) {
    s->lines[i] = line;
  } else {
    s->lines << line;
  }
}

void TPellIniField::WriteStringDef(const QString& section, const QString& key, const QString& value, const QString& def) {
  // A value equal to its default is not stored: the key is removed, so a later read falls back to
  // the same default.
  if (value != def) {
    WriteString(section, key, value);
  } else {
    DeleteKey(section, key);
  }
}

void TPellIniField::WriteInteger(const QString& section, const QString& key, int value) {
  WriteString(section, key, QString::number(value));
}

void TPellIniField::WriteBool(const QString& section, const QString& key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TPellIniField::DeleteSection(const QString& section) {
  // Only the first section with a matching name is removed; a later duplicate stays.
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (it->name.compare(section, Qt::CaseInsensitive) == 0) {
      sections_.erase(it);
      return;
    }
  }
}

void TPellIniField::DeleteKey(const QString& section, const QString& key) {
  Section* s = find(section);
  if (!s) return;
  const int i = findKey(s->lines, key);
  // Only the first matching key line is removed.
  if (i >= 0) s->lines.removeAt(i);
}

// --- TSortObject ----------------------------------------------------------------------

int TSortObject::ApplyDirection(int result) const {
  // Descending order flips the sign of a non-zero result; equal stays 0.
  if (result == 0 || Ascending) return result;
  return result > 0 ? -1 : 1;
}

int TSortObject::CompareStrings(const QString& a, const QString& b, bool emptyLast) const {
  // With emptyLast an empty text sorts after every non-empty one in both directions, because these
  // returns bypass ApplyDirection.
  if (emptyLast) {
    if (a.isEmpty() && !b.isEmpty()) return 1;
    if (!a.isEmpty() && b.isEmpty()) return -1;
  }
  // The collator is built on the first call and shared by every later comparison; compare may
  // return any signed number, normalised below to -1, 0 or 1.
  static const QCollator collator = [] {
    QCollator c{QLocale(QLocale::Czech, QLocale::CzechRepublic)};
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  const int r = collator.compare(a, b);
  return ApplyDirection(r < 0 ? -1 : (r > 0 ? 1 : 0));
}

int TSortObject::CompareFloats(double a, double b) const {
  // Equal values give 0 before the direction applies; a NaN is neither equal nor greater, so it
  // counts as the smaller value.
  if (a == b) return 0;
  return ApplyDirection(a > b ? 1 : -1);
}

TSortObject& SortObject() {
  // One comparer for the whole process, built on first use, so its Ascending setting is shared by
  // every caller.
  static TSortObject instance;
  return instance;
}

// --- Profiles ---------------------------------------------------------------------------

void TPellBaseProfil::SetProfilPath(const QString& path) {
  // Alias is derived from the path's last directory only when the path changes, so setting the
  // same path again keeps an alias set by hand.
  if (path == ProfilPath) return;
  ProfilPath = path;
  Alias = PellSysUtils::LastDirectory(path);
}

// Alias and AliasPath are left as they are.
void TPellBaseProfil::Clear() {
  ProfilNum = 0;
  Name.clear();
  ProfilPath.clear();
  Version = 0;
  DataCollection = 0;
  Flag1 = Flag2 = false;
}

// The manager pointer and the callbacks are not copied; the target keeps its own.
void TPellBaseProfil::Assign(const TPellBaseProfil& source) {
  ProfilNum = source.ProfilNum;
  Name = source.Name;
  ProfilPath = source.ProfilPath;
  Alias = source.Alias;
  AliasPath = source.AliasPath;
  Version = source.Version;
  DataCollection = source.DataCollection;
  Flag1 = source.Flag1;
  Flag2 = source.Flag2;
}

void TPellBaseProfil::DoError(const QString& text) {
  if (OnError) OnError(text);
}

void TPellBaseProfil::DoUserError(const QString& text) {
  if (OnUserError) OnUserError(text);
}

// Unlike SetProfilPath this does not derive Alias; IniAlias fills it later when it is still empty.
void TPellBaseProfil::SetProfil(int profilNum, const QString& name, const QString& path) {
  ProfilNum = profilNum;
  Name = name;
  ProfilPath = path;
}

void TPellBaseProfil::IniAlias() {
  if (Alias.isEmpty()) Alias = PellSysUtils::LastDirectory(ProfilPath);
}

bool TPellBaseProfil::CheckVersion(bool report) {
  // A profile passes only at exactly the current data version, whether its own is older or newer.
  if (Version == PellTessaryConstants::DataVersion) return true;
  if (report) {
    DoUserError(QStringLiteral("Neplatná verze profilu %1 (%2). Požadovaná verze je %3.")
                    .arg(Name)
                    .arg(Version)
                    .arg(PellTessaryConstants::DataVersion));
  }
  return false;
}

bool TPellBaseProfil::IsHiddenAlias(const QString& alias) { return alias.startsWith(QLatin1Char('$')); }

void TPellBaseProfilList::Assign(const TPellBaseProfilList& source) {
  // Self-assignment returns at once, as Clear would empty the source first.
  if (&source == this) return;
  Clear();
  for (int i = 0; i < source.Count(); ++i) {
    // CreateProfil makes the list's own profile type, and Assign copies the base fields into it.
    std::unique_ptr<TPellBaseProfil> p = CreateProfil();
    p->Assign(*source.GetItem(i));
    items_.push_back(std::move(p));
  }
}

void TPellBaseProfilList::RemoveProfil(TPellBaseProfil* profil) {
  // Removal is by identity; the profile is destroyed with its unique_ptr, so the pointer passed in
  // must not be used afterwards.
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->get() == profil) {
      items_.erase(it);
      return;
    }
  }
}

TPellBaseProfil* TPellBaseProfilList::AddProfil() { return Add(CreateProfil()); }

// Without a manager a run is not aborted and GoOn returns true, so a profile also works on its
// own.
bool TPellBaseProfil::RunAborted() const { return manager_ && manager_->Aborted; }

bool TPellBaseProfil::GoOn() const { return !manager_ || manager_->GoOn(); }

void TPellBaseProfil::Monitor(const QString& text) const {
  if (manager_) manager_->DoMonitor(text);
}

void TPellBaseProfil::Progress(const QString& text, int count, int position) const {
  if (manager_) manager_->DoProgress(text, count, position);
}

void TPellBaseProfil::SmallProgress(const QString& text, int count, int position) const {
  if (manager_) manager_->DoSmallProgress(text, count, position);
}

TPellBaseProfil* TPellBaseProfilList::Add(std::unique_ptr<TPellBaseProfil> profil) {
  items_.push_back(std::move(profil));
  return items_.back().get();
}

TPellBaseProfil* TPellBaseProfilList::ProfilByProfilNum(int number) const {
  for (const auto& p : items_) {
    if (p->ProfilNum == number) return p.get();
  }
  return nullptr;
}

TPellBaseProfil* TPellBaseProfilList::ProfilByAlias(const QString& alias) const {
  for (const auto& p : items_) {
    if (p->Alias.compare(alias, Qt::CaseInsensitive) == 0) return p.get();
  }
  return nullptr;
}

// --- Templates ----------------------------------------------------------------------------

void TPellBaseTemplate::InitProfil(TPellBaseProfil* profil) {
  // The callbacks capture this, so the template must outlive the profiles it initialised.
  profil->SetManager(Manager());
  // The profile's user errors go through the template's UserError to the manager.
  profil->SetOnUserError([this](const QString& text) { UserError(text); });
  // What a profile's engine reports (a damaged archive, a file that cannot be
  // written) goes where the manager's own errors go: the tool log.
  profil->OnError = [this](const QString& text) {
    Manager().DoError(text);
  };
}

void TPellBaseTemplate::UserError(const QString& text) {
  Manager().DoUserError(text);
}

TPellBaseTemplate* TPellBaseTemplateList::AddTemplate(const QString& name) {
  std::unique_ptr<TPellBaseTemplate> t = CreateTemplate();
  // The name is set before InitProfiles runs, and the list takes ownership only after that.
  t->Name = name;
  t->InitProfiles();
  items_.push_back(std::move(t));
  return items_.back().get();
}

TPellBaseTemplate* TPellBaseTemplateList::FindTemplate(const QString& name) const {
  for (const auto& t : items_) {
    // Names match without case; the first match wins and nullptr means none.
    if (t->Name.compare(name, Qt::CaseInsensitive) == 0) return t.get();
  }
  return nullptr;
}

int TPellBaseTemplateList::IndexOf(const TPellBaseTemplate* item) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == item) return int(i);
  }
  return -1;
}

// index must be a valid position, such as a non-negative result of IndexOf.
void TPellBaseTemplateList::Delete(int index) { items_.erase(items_.begin() + index); }

// --- Manager ------------------------------------------------------------------------------

void TPellBaseManager::SetOnError(TTextEvent callback) {
  // The wrapper stores each error in LastErrorText before the caller's handler sees it, and stores
  // it also when no handler was given; a second call replaces the first wrapper.
  OnError = [this, callback = std::move(callback)](const QString& text) {
    LastErrorText = text;
    if (callback) callback(text);
  };
}

void TPellBaseManager::SetOnUserError(TTextEvent callback) {
  OnUserError = [this, callback = std::move(callback)](const QString& text) {
    LastErrorText = text;
    if (callback) callback(text);
  };
}

void TPellBaseManager::BeforeExecute() {
  // Each run starts unaborted with no last error, so LastErrorText after a run belongs to that
  // run.
  Running = true;
  Aborted = false;
  LastErrorText.clear();
}

void TPellBaseManager::DoError(const QString& text) {
  if (OnError) OnError(text);
}

void TPellBaseManager::DoUserError(const QString& text) {
  if (OnUserError) OnUserError(text);
}

void TPellBaseManager::DoProgress(const QString& text, int count, int position) {
  if (OnProgress) OnProgress(text, count, position);
}

void TPellBaseManager::DoSmallProgress(const QString& text, int count, int position) {
  if (OnSmallProgress) OnSmallProgress(text, count, position);
}

void TPellBaseManager::DoMonitor(const QString& text) {
  if (OnMonitor) OnMonitor(text);
}

void TPellBaseManager::DoProcessMessages() {
  if (OnProcessMessages) OnProcessMessages(this);
}

bool TPellBaseManager::GoOn() {
  // The message handler runs before Aborted is read, so an abort requested from it stops the run
  // at this check.
  DoProcessMessages();
  return !Aborted;
}

void TPellBaseManager::LoadFromIni() {
  if (IniFileName.isEmpty()) return;
  TIniFile ini(IniFileName, IniHoldsSecrets);
  // Read problems do not raise here: they are kept for the caller in IniReadError and
  // IniReadWarning.
  IniReadError = ini.ReadError();
  IniReadWarning = ini.ReadWarning();
  DoLoadFromIni(ini);
}

void TPellBaseManager::SaveToIni() {
  if (IniFileName.isEmpty()) return;
  TIniFile ini(IniFileName, IniHoldsSecrets);
  // Every write of DoSaveToIni reaches the file in one rewrite under its lock; EndUpdate raises
  // when that write fails.
  ini.BeginUpdate();
  DoSaveToIni(ini);
  ini.EndUpdate();
}

void TPellBaseManager::WriteLog(const QString& text) { WriteLogLine(LogFileName, text); }

void TPellBaseManager::WriteLogLine(const QString& fileName, const QString& text) {
  // An empty file name turns logging off; an empty text writes a bare line end without a time
  // stamp.
  if (fileName.isEmpty()) return;
  QString line;
  if (!text.isEmpty()) line = QStringLiteral("%1  %2").arg(PellDateTime::formatLogStamp(PellDateTime::now()), text);
  line.replace(QChar(0), QLatin1Char(' '));  // a value may carry one; no log line does
  // In place under the log's lock, which a purge takes too (TLightControllerManager::TestLog_Txt).
  if (const FileSystem::TFileResult appended = LogFile::AppendLine(fileName, Cp1250::encode(line + QStringLiteral("\r\n")));
      !appended)
    throw EInOutError(appended.Reason());
}

// --- CSV and XML logs --------------------------------------------------------------

// --- Registry below a base key --------------------------------------------------

TPellBaseRegistry::TPellBaseRegistry() : Registry(RootKey) {}

void TPellBaseRegistry::SetRoot(TRegRoot rootKey, const QString& basePath) {
  RootKey = rootKey;
  Registry.SetRootKey(rootKey);
  BasePath = basePath;
  // The base path keeps a trailing backslash, so OpenKey can append a sub-key directly:
  // "Soft\Pell" becomes "Soft\Pell\".
  if (!BasePath.isEmpty() && !BasePath.endsWith(QLatin1Char('\\'))) BasePath += QLatin1Char('\\');
}

bool TPellBaseRegistry::OpenKey(const QString& subKey, bool canCreate) {
  // With no base path no key is opened.
  if (BasePath.isEmpty()) return false;
  try {
    // Always from the root, also while another key is open.
    return Registry.OpenKey(QLatin1Char('\\') + BasePath + subKey, canCreate);
  } catch (const std::exception&) {
    // Any exception from the registry layer reads as a key that could not be opened.
    return false;
  }
}

void TPellBaseRegistry::CloseKey() { Registry.CloseKey(); }

bool TPellBaseRegistry::ValueExists(const QString& name) const { return Registry.ValueExists(ValuePrefix + name); }

int TPellBaseRegistry::ReadInteger(const QString& name, int def) const {
  const QString full = ValuePrefix + name;
  // A missing value gives def; a value of another type raises instead of being converted.
  switch (Registry.GetDataType(full)) {
    case TRegDataType::rdUnknown:
      return def;
    case TRegDataType::rdInteger:
      return Registry.ReadInteger(full, def);
    default:
      throw ERegistryException(QStringLiteral("Chybný typ hodnoty registru %1.").arg(full));
  }
}

// Any non-zero integer is true; def goes in as 1 or 0.
bool TPellBaseRegistry::ReadBool(const QString& name, bool def) const { return ReadInteger(name, def ? 1 : 0) != 0; }

void TPellBaseRegistry::WriteInteger(const QString& name, int value) { Registry.WriteInteger(ValuePrefix + name, value); }

void TPellBaseRegistry::WriteBool(const QString& name, bool value) { WriteInteger(name, value ? 1 : 0); }

namespace {

[[noreturn]] void raiseFileError(const QString& fileName, const QFileDevice& file, bool writing) {
  const QString text = writing ? QStringLiteral("Nelze zapsat do souboru %1: %2") : QStringLiteral("Nelze otevřít soubor %1: %2");
  throw EInOutError(text.arg(fileName, FileErrorText(file)));
}

void writeBytes(QFile& file, const QString& fileName, const QString& line) {
  const QByteArray bytes = Cp1250::encode(line + QStringLiteral("\r\n"));
  // Flushed line by line: a log must hold every row written before a crash.
  if (file.write(bytes) != bytes.size() || !file.flush()) raiseFileError(fileName, file, true);
}

}  // namespace

TBaseCSVObject::~TBaseCSVObject() { Close(); }

bool TBaseCSVObject::OpenWrite(const QString& fileName, bool rewrite) {
  Close();
  FileName = fileName;
  // A file is truncated when rewrite is set or when it does not exist yet, otherwise appended to.
  const bool create = rewrite || !QFile::exists(fileName);
  auto file = std::make_unique<QFile>(fileName);
  const QIODevice::OpenMode mode = create ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::WriteOnly | QIODevice::Append;
  // The permissions apply only when the file is created; an existing log keeps its own.
  if (!file->open(mode, kLogPermissions)) raiseFileError(fileName, *file, false);
  file_ = std::move(file);
  Opened = true;
  // An empty file has no header yet either (a device is no log file).
  if (create || (file_->size() == 0 && !file_->isSequential())) writeLine(Header, false);
  return true;
}

bool TBaseCSVObject::OpenRead(const QString& fileName) {
  Close();
  FileName = fileName;
  // A missing file returns false without raising; a file that exists but cannot be opened raises.
  if (!QFile::exists(fileName)) return false;
  auto file = std::make_unique<QFile>(fileName);
  if (!file->open(QIODevice::ReadOnly)) raiseFileError(fileName, *file, false);
  file_ = std::move(file);
  Opened = true;
  // RowIndex starts at -1, so reading the header row brings it to 0; that row becomes Header and
  // Values starts empty for the first data row.
  RowIndex = -1;
  Values.clear();
  ReadData();
  Header = Values;
  Values.clear();
  return true;
}

bool TBaseCSVObject::GetEof() const { return !file_ || file_->atEnd(); }

void TBaseCSVObject::ReadData() {
  ++RowIndex;
  // At the end of the file Values keeps the previous row, while RowIndex still advances.
  if (GetEof()) return;
  QByteArray line = file_->readLine();
  // Both LF and CR LF endings are stripped before decoding.
  if (line.endsWith('\n')) line.chop(1);
  if (line.endsWith('\r')) line.chop(1);
  Values = SplitLine(Cp1250::decode(line), QuoteChar, Delimiter);
}

void TBaseCSVObject::WriteData() { writeLine(Values, true); }

void TBaseCSVObject::writeLine(const QStringList& values, bool dropQuotes) {
  if (!file_) throw EInOutError(QStringLiteral("Soubor %1 není otevřen.").arg(FileName));
  writeBytes(*file_, FileName, formatLine(values, dropQuotes));
}

void TBaseCSVObject::AppendShared(const QString& fileName) {
  const QByteArray head = Cp1250::encode(formatLine(Header, false) + QStringLiteral("\r\n"));
  // Only the data row drops the quote character from its values; the header is written as it
  // stands.
  const QByteArray row = Cp1250::encode(formatLine(Values, true) + QStringLiteral("\r\n"));
  if (const FileSystem::TFileResult appended = LogFile::AppendLine(fileName, row, head); !appended)
    throw EInOutError(appended.Reason());
}

QString TBaseCSVObject::formatLine(const QStringList& values, bool dropQuotes) const {
  QStringList parts;
  parts.reserve(values.size());
  for (QString value : values) {
    // formatLine does no escaping, so a quote left inside a value could end the field early when
    // SplitLine reads it back.
    if (dropQuotes) value.remove(QuoteChar);
    // CR LF becomes one space before the single characters are replaced, so "a\r\nb" gives "a b",
    // not two spaces.
    value.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // A zero byte ends the line for the readers of a log: a value may carry one.
    value.replace(QChar(0), QLatin1Char(' '));
    // Every value is quoted, empty ones too.
    parts << QuoteChar + value + QuoteChar;
  }
  return parts.join(Delimiter);
}

void TBaseCSVObject::Close() {
  if (file_) {
    file_->close();
    file_.reset();
  }
  Opened = false;
}

int TBaseCSVObject::FieldIndex(const QString& name) const {
  // Names match without case as Cp1250::upper sees it; the first equal header wins, and -1 for an
  // absent name becomes an empty text in FieldByIndex.
  const QString wanted = Cp1250::upper(name);
  for (int i = 0; i < Header.size(); ++i) {
    if (Cp1250::upper(Header[i]) == wanted) return i;
  }
  return -1;
}

QString TBaseCSVObject::FieldByIndex(int index) const {
  return index >= 0 && index < Values.size() ? Values[index] : QString();
}

QString TBaseCSVObject::FieldString(const QString& name) const { return FieldByIndex(FieldIndex(name)); }

TDateTime TBaseCSVObject::FieldDateTime(const QString& name) const {
  TDateTime value = 0;
  // A text that does not parse reads as 0, just like a missing field.
  if (!PellDateTime::parseDateTime(FieldString(name), &value)) return 0;
  return value;
}

int TBaseCSVObject::FieldInteger(const QString& name) const {
  int value = 0;
  if (!PellNumber::textToInt(FieldString(name), &value)) return 0;
  return value;
}

QStringList TBaseCSVObject::SplitLine(const QString& line, QChar quoteChar, QChar delimiter) {
  QStringList values;
  // At most one value more than delimiters: the list is allocated once, as a long
  // run of delimiters grown value by value costs far more than its size.
  values.reserve(line.count(delimiter) + 1);
  const qsizetype n = line.size();
  qsizetype p = 0;
  while (p < n) {
    // A quoted value ends at the first quote that is followed by a delimiter or ends the line, so
    // an inner quote is kept: the line "a"b",c gives a"b and c; with no closing quote the value
    // runs to the end.
    if (line[p] == quoteChar) {
      ++p;
      qsizetype end = p;
      while (end < n && !(line[end] == quoteChar && (end == n - 1 || line[end + 1] == delimiter))) ++end;
      values << line.mid(p, end - p);
      p = end + 1;
      if (p < n && line[p] == delimiter) ++p;
    } else {
      qsizetype end = line.indexOf(delimiter, p);
      if (end < 0) end = n;
      values << line.mid(p, end - p);
      // A trailing delimiter adds no empty last value: "a," gives only a, ",a" gives an empty
      // value and a, and an empty line gives an empty list.
      p = end + 1;
    }
  }
  return values;
}

TPellBaseXML::~TPellBaseXML() { Close(); }

bool TPellBaseXML::OpenWrite(const QString& fileName) {
  Close();
  FileName = fileName;
  auto file = std::make_unique<QFile>(fileName);
  if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) raiseFileError(fileName, *file, false);
  file_ = std::move(file);
  // The declaration names windows-1250 because writeBytes encodes every line in CP1250.
  writeLine(QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1250\" ?>"));
  return true;
}

void TPellBaseXML::WriteHeader() { WriteElementHeader(RootName); }
void TPellBaseXML::WriteFooter() { WriteElementFooter(RootName); }
void TPellBaseXML::WriteElementHeader(const QString& name) { writeLine(QLatin1Char('<') + name + QLatin1Char('>')); }
void TPellBaseXML::WriteElementFooter(const QString& name) { writeLine(QStringLiteral("</") + name + QLatin1Char('>')); }

void TPellBaseXML::WriteElementString(const QString& name, const QString& value) {
  // Only the value is escaped; the element name goes in as given.
  writeLine(QLatin1Char('<') + name + QLatin1Char('>') + EscapeText(value) + QStringLiteral("</") + name + QLatin1Char('>'));
}

void TPellBaseXML::WriteElementDateTime(const QString& name, TDateTime value) {
  WriteElementString(name, PellDateTime::formatShortDate(value) + QLatin1Char(' ') + PellDateTime::formatLongTime(value));
}

void TPellBaseXML::WriteElementInteger(const QString& name, int value) { WriteElementString(name, QString::number(value)); }

void TPellBaseXML::Close() {
  if (file_) {
    file_->close();
    file_.reset();
  }
}

QString TPellBaseXML::EscapeText(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (QChar c : value) {
    const char16_t u = c.unicode();
    switch (u) {
      // Quotes and apostrophes are escaped too, so the text would also fit inside an attribute.
      case '"': out += QStringLiteral("&quot;"); break;
      case '&': out += QStringLiteral("&amp;"); break;
      case '\'': out += QStringLiteral("&apos;"); break;
      case '<': out += QStringLiteral("&lt;"); break;
      case '>': out += QStringLiteral("&gt;"); break;
      default:
        // Control characters other than tab and line ends are not XML characters;
        // C1 controls would become CP1250 bytes that have no character at all.
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || (u >= 0x80 && u <= 0x9F) || u == 0xFFFE || u == 0xFFFF) {
          out += QLatin1Char(' ');
        } else {
          out += c;
        }
    }
  }
  return out;
}

void TPellBaseXML::writeLine(const QString& line) {
  if (!file_) throw EInOutError(QStringLiteral("Soubor %1 není otevřen.").arg(FileName));
  writeBytes(*file_, FileName, line);
}

// --- Module registry ----------------------------------------------------------------

void TPellBaseModul::Assign(const TPellBaseModul* source) {
  // A null source leaves the module unchanged.
  if (!source) return;
  Name = source->Name;
  Description = source->Description;
  MenuName = source->MenuName;
  Version = source->Version;
  Copyright = source->Copyright;
  ExeName = source->ExeName;
  ExeParams = source->ExeParams;
  PluginPath = source->PluginPath;
  Active = source->Active;
  Separator = source->Separator;
  ShortCut = source->ShortCut;
}

QString TPellBaseModul::GetFileName() const {
  if (PluginPath.isEmpty()) return ExeName;
  // PluginPath and ExeName are joined with one slash; an empty PluginPath leaves ExeName as given.
  return PluginPath.endsWith(QLatin1Char('/')) ? PluginPath + ExeName : PluginPath + QLatin1Char('/') + ExeName;
}

TBaseBplModul::~TBaseBplModul() {
  try {
    if (external_) external_->Close();  // a plug-in's code: whatever it raises stays here
  } catch (...) {
  }
  // The external object is freed before its library is unloaded.
  FreeExternalModul();
  UnloadBpl();
}

void TBaseBplModul::Assign(const TPellBaseModul* source) {
  TPellBaseModul::Assign(source);
  if (auto bpl = dynamic_cast<const TBaseBplModul*>(source)) ClassName = bpl->ClassName;
}

bool TBaseBplModul::Init() { return IsValidModul() && InitBpl(); }

bool TBaseBplModul::InitBpl() {
  // Neither step repeats work: a loaded library and an existing object are reused.
  if (!LoadBpl() || !CreateExternalModul()) return false;
  if (external_->Init()) return true;
  // An object whose Init fails is freed, while its library stays loaded until UnloadBpl.
  FreeExternalModul();
  return false;
}

// Without an external object there is nothing to close, and the result is false.
bool TBaseBplModul::Close() { return external_ && external_->Close(); }

bool TBaseBplModul::LoadBpl() {
  if (package_) return true;
  const QString file = GetFileName();
  if (!QFile::exists(file)) {
    // A missing file or a load error is shown only in a debug run; otherwise the caller sees just
    // false.
    if (IsDebug()) ShowMessageError(QStringLiteral("Nenalezen soubor %1.").arg(file));
    return false;
  }
  QString error;
  package_ = PluginLibrary::Load(file, &error);
  if (!package_ && IsDebug()) ShowMessageError(error);
  return package_ != nullptr;
}

bool TBaseBplModul::CreateExternalModul() {
  if (!package_) return false;
  if (external_) return true;
  PluginLibrary::TFactory factory = PluginLibrary::FindClass(ClassName);
  if (!factory) {
    if (IsDebug()) ShowMessageError(QStringLiteral("Nenalezen class %1 v %2.").arg(ClassName, GetFileName()));
    return false;
  }
  // The module owns the factory's object and gives it a pointer back to itself.
  external_.reset(factory());
  if (external_) external_->modul_ = this;
  return external_ != nullptr;
}

void TBaseBplModul::FreeExternalModul() { external_.reset(); }

void TBaseBplModul::UnloadBpl() {
  if (!package_) return;
  FreeExternalModul();  // an object of the library must not outlive its code
  PellSysUtils::UnloadPackageAndForms(package_);
  package_ = nullptr;
}

TPellBaseModulList::TPellBaseModulList()
    : DefaultPluginPath(SpecialFolders::programHome()) {}

TPellBaseModulList::~TPellBaseModulList() = default;

TPellBaseModul* TPellBaseModulList::Add(std::unique_ptr<TPellBaseModul> modul) {
  items_.push_back(std::move(modul));
  return items_.back().get();
}

std::unique_ptr<TPellBaseModul> TPellBaseModulList::DoCreateModul() const {
  return std::make_unique<TPellBaseModul>();
}

void TPellBaseModulList::Assign(const TPellBaseModulList* source) {
  if (!source) return;
  DefaultPluginPath = source->DefaultPluginPath;
  Clear();
  // Each copy comes from CreateModul, so a derived list keeps its module type; the default plug-in
  // path is copied before the items.
  for (const auto& modul : source->items_) Add(CreateModul())->Assign(modul.get());
}

void TPellBaseModulList::LoadFromIni() {
  // A missing file leaves the list as it is, while an existing one clears it before reading, even
  // when it cannot be read.
  if (IniFileName.isEmpty() || !QFile::exists(IniFileName)) return;
  Clear();
  TIniFile ini(IniFileName);
  DoLoadFromIni(ini);
}

void TPellBaseModulList::SaveToIni() {
  if (IniFileName.isEmpty()) return;
  TIniFile ini(IniFileName);
  // All writes of DoSaveToIni go out in one rewrite under the file's lock; EndUpdate raises when
  // the write fails.
  ini.BeginUpdate();
  DoSaveToIni(ini);
  ini.EndUpdate();
}
