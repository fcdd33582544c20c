/*
 * Keeps a most-recent-first list of texts in one INI section, stored as Count plus Value_1,
 * Value_2 and so on. Saving rewrites the whole list with the new text first, drops older copies of
 * it and trims the list to the MaxCount limit kept in the MAIN section.
 */
#include "PellControlUtils.h"

#include "IniFile.h"

namespace PellControlUtils {

namespace {

const QString kCount = QStringLiteral("Count");
QString valueKey(int n) { return QStringLiteral("Value_%1").arg(n); }

}  // namespace

QStringList LoadHistory(const TIniFile& ini, const QString& section) {
  QStringList out;
  // A missing Count reads as 0, so an absent section yields an empty list; empty numbered entries
  // are skipped rather than kept as gaps.
  const int count = ini.ReadInteger(section, kCount, 0);
  for (int n = 1; n <= count; ++n) {
    const QString v = ini.ReadString(section, valueKey(n), QString());
    if (!v.isEmpty()) out << v;
  }
  return out;
}

void SaveHistory(TIniFile& ini, const QString& section, const QString& text) {
  // A text the INI file cannot hold (a pasted line break) is not remembered.
  if (text.isEmpty() || !TIniFile::WriteRefusal(section, valueKey(1), text).isEmpty()) return;
  // Only the head is compared, so saving the text that is already first writes nothing.
  if (ini.ReadString(section, valueKey(1), QString()) == text) return;
  QStringList values{text};
  const int stored = ini.ReadInteger(section, kCount, 0);
  for (int n = 1; n <= stored; ++n) {
    const QString v = ini.ReadString(section, valueKey(n), QString());
    if (!v.isEmpty() && v != text) values << v;
  }
  ini.BeginUpdate();
  int maxCount = ini.ReadInteger(QStringLiteral("MAIN"), QStringLiteral("MaxCount"), -1);
  if (maxCount == -1) {
    maxCount = 20;
    ini.WriteInteger(QStringLiteral("MAIN"), QStringLiteral("MaxCount"), maxCount);
  }
  // A MaxCount of 0 or below leaves the list untrimmed; a limit of 20 with 21 values keeps the
  // newest 20.
  if (maxCount > 0 && maxCount < values.size()) values = values.mid(0, maxCount);
  ini.WriteInteger(section, kCount, int(values.size()));
  for (int n = 1; n <= values.size(); ++n) ini.WriteString(section, valueKey(n), values[n - 1]);
  ini.EndUpdate();
}

}  // namespace PellControlUtils
