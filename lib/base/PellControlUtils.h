// Histories of the text fields that remember the values last entered.
//
// A history is one INI section per field ("Count", "Value_1" newest first, ...);
// the section "MAIN" of the same file holds "MaxCount". The combo-box routines of
// the windows (lib/visual) fill and save their items through these two.
#pragma once

#include <QString>
#include <QStringList>

class TIniFile;

namespace PellControlUtils {

// The non-empty stored values, newest first.
QStringList LoadHistory(const TIniFile& ini, const QString& section);
// Puts Text at the head of the history. Writes nothing for an empty text or for the
// text that already stands first. INI errors propagate.
void SaveHistory(TIniFile& ini, const QString& section, const QString& text);

}  // namespace PellControlUtils
