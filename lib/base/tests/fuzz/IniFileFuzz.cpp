// INI files: any file reads without harm, and a written key either is refused or
// reads back as written, alone in its section (outside text never adds a key or
// a section). Input: section, key and value in CP1250, separated by zero bytes;
// the whole input is also read as a file.
#include <QFile>

#include "Cp1250.h"
#include "FuzzSupport.h"
#include "IniFile.h"
#include "PellExceptions.h"

namespace {

// The value as a reader gives it back: trimmed, one pair of enclosing quotes off.
QString readBack(const QString& value) {
  QString v = value.trimmed();
  if (v.size() >= 2 && v.front() == v.back() && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')))
    v = v.mid(1, v.size() - 2);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = Fuzz::Bytes(data, size);
  const QString name = Fuzz::WriteFile(QStringLiteral("fuzz.ini"), bytes);
  if (name.isEmpty()) return 0;
  {
    const TIniFile ini(name);
    for (const QString& section : ini.ReadSections()) {
      for (const QString& key : ini.ReadSection(section)) {
        ini.ReadString(section, key, QString());
        ini.ReadInteger(section, key, 0);
        ini.ReadFloat(section, key, 0);
        ini.ReadDateTime(section, key, 0);
      }
      ini.ReadSectionValues(section);
    }
  }

  QFile::remove(name);
  const QList<QByteArray> parts = Fuzz::Parts(bytes, 3);
  const QString section = Cp1250::decode(parts[0]);
  const QString key = Cp1250::decode(parts[1]);
  const QString value = Cp1250::decode(parts[2]);
  const bool refused = !TIniFile::WriteRefusal(section, key, value).isEmpty();
  try {
    TIniFile ini(name);
    ini.WriteString(section, key, value);
    Fuzz::Check(!refused, "a refused write went through");
  } catch (const EIniFileException&) {
    Fuzz::Check(!QFile::exists(name), "a refused write changed the file");
    if (!refused) {
      // Names and value pass, so only the encoding may refuse: the file's CP1250
      // bytes, written as they would be, must read back as other text.
      const QString direct = Fuzz::WriteFile(
          QStringLiteral("direct.ini"), Cp1250::encode(QLatin1Char('[') + section.trimmed() + QStringLiteral("]\r\n") +
                                                       key.trimmed() + QLatin1Char('=') + value + QStringLiteral("\r\n")));
      const TIniFile read(direct);
      Fuzz::Check(read.ReadSections() != QStringList{section.trimmed()} ||
                      read.ReadSection(section) != QStringList{key.trimmed()} ||
                      read.ReadString(section, key, QString()) != readBack(value),
                  "an accepted write raised");
      QFile::remove(direct);
    }
    return 0;
  }
  const TIniFile again(name);
  Fuzz::Check(again.ReadSections().size() == 1, "one write made more than one section");
  Fuzz::Check(again.ReadSections().value(0) == section.trimmed(), "the section reads back changed");
  Fuzz::Check(again.ReadSection(section).size() == 1, "one write made more than one key");
  Fuzz::Check(again.ReadSection(section).value(0) == key.trimmed(), "the key reads back changed");
  Fuzz::Check(again.ReadString(section, key, QString()) == readBack(value), "the value reads back changed");
  return 0;
}
