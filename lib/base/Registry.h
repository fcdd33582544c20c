// The registry store.
//
// Windows keeps machine and user settings in the registry; here each root is an
// INI file: HKEY_LOCAL_MACHINE is $PELLANE_ETC/registry.ini (default /etc/pellane)
// and HKEY_CURRENT_USER is $XDG_CONFIG_HOME/pellane/registry.ini (default
// ~/.config). A key path ("\SOFTWARE\PELLANE\Server\") is a section named by the
// path without its outer backslashes, compared without case; a key exists when
// its section or a section below it exists. Values are typed: "s:" text,
// "i:" 32-bit integer, "b:" hexadecimal binary.
//
// TRegistry follows the shape of the Windows registry object the programs were
// written against: choose a root, open a key, read and write values, close.
// Writes reach the file at once. Not thread-safe; one object per use.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class TIniFile;

enum class TRegRoot { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER };
// What a stored value holds; rdUnknown when the value is missing. A value
// written without a type mark counts as an integer when it is a number.
enum class TRegDataType { rdUnknown, rdString, rdInteger, rdBinary };

class TRegistry {
 public:
  explicit TRegistry(TRegRoot root = TRegRoot::HKEY_CURRENT_USER);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // The file that holds a root (for installers and tests).
  static QString rootFileName(TRegRoot root);
  // Why the file of Root cannot be read (Czech, naming the file), or empty when it
  // can or does not exist. An unreadable file reads as empty, so the caller says why.
  static QString RootReadError(TRegRoot root);

  TRegRoot RootKey() const { return root_; }
  void SetRootKey(TRegRoot root);

  // Opens the key; creates it when CanCreate (a created key exists even without values).
  // Relative paths (no leading backslash) are below the open key.
  bool OpenKey(const QString& key, bool canCreate);
  bool OpenKeyReadOnly(const QString& key);
  void CloseKey();
  bool KeyExists(const QString& key) const;
  // Only tests call it: removes what a test wrote.
  bool DeleteKey(const QString& key);  // the key and every key below it

  // Only tests call it: lists the sub-keys a test wrote.
  QStringList GetKeyNames() const;    // direct sub-keys of the open key
  QStringList GetValueNames() const;
  bool ValueExists(const QString& name) const;
  bool DeleteValue(const QString& name);
  TRegDataType GetDataType(const QString& name) const;

  // Missing values: empty text, and the integer readers return the default.
  QString ReadString(const QString& name) const;
  int ReadInteger(const QString& name, int def = 0) const;
  bool ReadBool(const QString& name, bool def = false) const;
  QByteArray ReadBinary(const QString& name) const;
  void WriteString(const QString& name, const QString& value);
  void WriteInteger(const QString& name, int value);
  void WriteBool(const QString& name, bool value);
  // Only tests call it: binary values written as a peer would.
  void WriteBinary(const QString& name, const QByteArray& value);

 private:
  QString resolve(const QString& key) const;
  QString raw(const QString& name, bool* found) const;
  void writeRaw(const QString& name, const QString& value);

  TRegRoot root_;
  std::unique_ptr<TIniFile> file_;
  QString current_;  // open key path without outer backslashes; empty = none/root
  bool open_ = false;
  bool readOnly_ = false;
};
