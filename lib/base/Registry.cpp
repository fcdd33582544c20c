/*
 * Maps the registry interface onto one INI file per root: a key path is a section name, a value is
 * an entry in that section, and each value text carries a type mark that the readers check and
 * strip. Value reads and writes go through file_, so they need a successful OpenKey first. Key
 * queries and DeleteKey read the root file afresh on each call, and resolve turns each key
 * argument into a full path.
 */
#include "Registry.h"

#include <QDir>
#include <QFileInfo>

#include "IniFile.h"
#include "SpecialFolders.h"

namespace {

// Slashes become backslashes and only the outer backslashes go: "/SOFTWARE/PELLANE/" gives
// "SOFTWARE\PELLANE", and inner backslashes stay as written.
QString trimBackslashes(QString path) {
  path.replace(QLatin1Char('/'), QLatin1Char('\\'));
  while (path.startsWith(QLatin1Char('\\'))) path.remove(0, 1);
  while (path.endsWith(QLatin1Char('\\'))) path.chop(1);
  return path;
}

// The file of a root. The machine's file is root's and its group's (the service
// account reads it): a tool run as root that rewrites it keeps that owner and group.
std::unique_ptr<TIniFile> storeFile(const QString& fileName) {
  auto file = std::make_unique<TIniFile>(fileName);
  file->SetKeepOwner(true);
  return file;
}

}  // namespace

QString TRegistry::rootFileName(TRegRoot root) {
  if (root == TRegRoot::HKEY_LOCAL_MACHINE) return SpecialFolders::etcDir() + QStringLiteral("/registry.ini");
  return SpecialFolders::userConfigDir() + QStringLiteral("/registry.ini");
}

TRegistry::TRegistry(TRegRoot root) : root_(root) {}

QString TRegistry::RootReadError(TRegRoot root) { return TIniFile(rootFileName(root)).ReadError(); }
TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(TRegRoot root) {
  // With file_ gone, value reads and writes do nothing until OpenKey opens a key in the new root.
  CloseKey();
  root_ = root;
  file_.reset();
}

QString TRegistry::resolve(const QString& key) const {
  QString k = key;
  k.replace(QLatin1Char('/'), QLatin1Char('\\'));
  // A leading backslash, or no open key, makes the path absolute: with "A\B" open, "C\" gives
  // "A\B\C", "\C" gives "C" and an empty key gives "A\B".
  if (k.startsWith(QLatin1Char('\\')) || current_.isEmpty()) return trimBackslashes(k);
  const QString rel = trimBackslashes(k);
  return rel.isEmpty() ? current_ : current_ + QLatin1Char('\\') + rel;
}

bool TRegistry::KeyExists(const QString& key) const {
  const QString path = resolve(key);
  TIniFile ini(rootFileName(root_));
  const QString prefix = path + QLatin1Char('\\');
  for (const QString& s : ini.ReadSections()) {
    // The prefix keeps its backslash, so "A\B" exists because of a section "A\B\C" but not because
    // of "A\BC".
    if (s.compare(path, Qt::CaseInsensitive) == 0 || s.startsWith(prefix, Qt::CaseInsensitive)) return true;
  }
  // The empty path is the root, which exists even when the file has no sections.
  return path.isEmpty();
}

bool TRegistry::OpenKey(const QString& key, bool canCreate) {
  const QString path = resolve(key);
  // The path is resolved already; the leading backslash stops KeyExists from resolving it against
  // the open key a second time.
  if (!KeyExists(path.isEmpty() ? QString() : QLatin1Char('\\') + path)) {
    if (!canCreate) return false;
    const QString fileName = rootFileName(root_);
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    const std::unique_ptr<TIniFile> ini = storeFile(fileName);
    // An empty section marks the key; write and drop a marker value to create it.
    ini->BeginUpdate();
    ini->WriteString(path, QStringLiteral("@"), QString());
    ini->DeleteKey(path, QStringLiteral("@"));
    ini->EndUpdate();
    if (!QFileInfo::exists(fileName)) return false;
  }
  current_ = path;
  open_ = true;
  // Every open starts writable; OpenKeyReadOnly sets the flag only after this succeeds, and it
  // passes canCreate false, so a read-only open never creates a key.
  readOnly_ = false;
  file_ = storeFile(rootFileName(root_));
  return true;
}

bool TRegistry::OpenKeyReadOnly(const QString& key) {
  if (!OpenKey(key, false)) return false;
  readOnly_ = true;
  return true;
}

void TRegistry::CloseKey() {
  current_.clear();
  open_ = false;
  file_.reset();
}

bool TRegistry::DeleteKey(const QString& key) {
  const QString path = resolve(key);
  // The root itself is never deleted.
  if (path.isEmpty()) return false;
  const std::unique_ptr<TIniFile> ini = storeFile(rootFileName(root_));
  const QString prefix = path + QLatin1Char('\\');
  bool found = false;
  ini->BeginUpdate();
  for (const QString& s : ini->ReadSections()) {
    if (s.compare(path, Qt::CaseInsensitive) == 0 || s.startsWith(prefix, Qt::CaseInsensitive)) {
      ini->EraseSection(s);
      found = true;
    }
  }
  ini->EndUpdate();
  // An open key gets a file object made after the erase.
  if (file_) file_ = storeFile(rootFileName(root_));
  return found;
}

QStringList TRegistry::GetKeyNames() const {
  QStringList out;
  TIniFile ini(rootFileName(root_));
  const QString prefix = current_.isEmpty() ? QString() : current_ + QLatin1Char('\\');
  for (const QString& s : ini.ReadSections()) {
    if (!prefix.isEmpty() && !s.startsWith(prefix, Qt::CaseInsensitive)) continue;
    // Only the first part below the open key counts: with "A" open, "A\B\C" and "a\b" give "B"
    // once (the first spelling is kept), while "A" itself and "AB\C" give nothing.
    const QString child = s.mid(prefix.size()).section(QLatin1Char('\\'), 0, 0);
    if (!child.isEmpty() && !out.contains(child, Qt::CaseInsensitive)) out << child;
  }
  return out;
}

QStringList TRegistry::GetValueNames() const {
  return open_ && file_ ? file_->ReadSection(current_) : QStringList();
}

bool TRegistry::ValueExists(const QString& name) const {
  return open_ && file_ && file_->ValueExists(current_, name);
}

bool TRegistry::DeleteValue(const QString& name) {
  if (!open_ || readOnly_ || !ValueExists(name)) return false;
  file_->DeleteKey(current_, name);
  return true;
}

TRegDataType TRegistry::GetDataType(const QString& name) const {
  bool found = false;
  const QString v = raw(name, &found);
  if (!found) return TRegDataType::rdUnknown;
  if (v.startsWith(QLatin1String("i:"))) return TRegDataType::rdInteger;
  if (v.startsWith(QLatin1String("b:"))) return TRegDataType::rdBinary;
  if (v.startsWith(QLatin1String("s:"))) return TRegDataType::rdString;
  // An unmarked value: "42" counts as an integer, "abc" or an empty value as text.
  bool number = false;
  v.toInt(&number);
  return number ? TRegDataType::rdInteger : TRegDataType::rdString;
}

QString TRegistry::raw(const QString& name, bool* found) const {
  *found = ValueExists(name);
  return *found ? file_->ReadString(current_, name, QString()) : QString();
}

void TRegistry::writeRaw(const QString& name, const QString& value) {
  // Writes to a closed or read-only key are dropped.
  if (!open_ || readOnly_) return;
  file_->WriteString(current_, name, QLatin1Char('"') + value + QLatin1Char('"'));
}

QString TRegistry::ReadString(const QString& name) const {
  bool found = false;
  const QString v = raw(name, &found);
  if (!found) return {};
  // Text without the "s:" mark comes back whole, so an integer stored as "i:5" reads as "i:5".
  return v.startsWith(QLatin1String("s:")) ? v.mid(2) : v;
}

int TRegistry::ReadInteger(const QString& name, int def) const {
  bool found = false;
  const QString v = raw(name, &found);
  if (!found) return def;
  bool ok = false;
  // Both "i:7" and an unmarked "7" give 7; "s:7" does not parse and gives Def.
  const int i = (v.startsWith(QLatin1String("i:")) ? v.mid(2) : v).toInt(&ok);
  return ok ? i : def;
}

bool TRegistry::ReadBool(const QString& name, bool def) const { return ReadInteger(name, def ? 1 : 0) != 0; }

QByteArray TRegistry::ReadBinary(const QString& name) const {
  bool found = false;
  const QString v = raw(name, &found);
  // Only values marked "b:" decode: "b:0AFF" gives the bytes 0x0A and 0xFF.
  return found && v.startsWith(QLatin1String("b:")) ? QByteArray::fromHex(v.mid(2).toLatin1()) : QByteArray();
}

void TRegistry::WriteString(const QString& name, const QString& value) { writeRaw(name, QStringLiteral("s:") + value); }
void TRegistry::WriteInteger(const QString& name, int value) { writeRaw(name, QStringLiteral("i:") + QString::number(value)); }
void TRegistry::WriteBool(const QString& name, bool value) { WriteInteger(name, value ? 1 : 0); }
void TRegistry::WriteBinary(const QString& name, const QByteArray& value) {
  writeRaw(name, QStringLiteral("b:") + QString::fromLatin1(value.toHex().toUpper()));
}
