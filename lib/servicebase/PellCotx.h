// Record text ("Cotx"): one line of named values.
//
// A record is pairs joined by commas; a pair is a double quote, the name, "=",
// the escaped value and a double quote ("A=1","B=x%2Cy"). Values escape every
// character below 32 and the characters " % , = as "%" and two upper-case
// hexadecimal digits, so a record never spans lines; names are written as they
// are and must not hold commas, double quotes or "=". A list of records is the
// records joined by CR LF. A template is text with placeholders "<!--NAME-->".
// Readers are lenient: a pair may stand without its quotes, and a pair without
// "=" is a name with an empty value.
//
// Settings sections, log parameters, query rows and the importer's account
// records all travel in this form. Stateless; any thread.
#pragma once

#include <QString>
#include <QVariant>

namespace PellCotx {

// The escaped form of a value, and back. Unescaping turns "%" and two hexadecimal
// digits (either case) into that byte (CP1250), drops "%" with two characters that
// are no hexadecimal number, and keeps a "%" that has fewer than two characters after it.
QString CotxEscape(const QString& value);
// The byte that the two hexadecimal digits (either case) at At give; -1 when they are none.
int HexByte(const QString& text, qsizetype at);
QString CotxUnescape(const QString& text);

// --- Writing ---------------------------------------------------------------
// Pair is the written pair. SkipEmpty and an empty value: Pair empty, true.
// An empty name: Pair empty, false.
bool CotxPair(const QString& name, const QString& value, QString& pair, bool skipEmpty);
// Appends the pair to Record (after a comma when Record is not empty); same results as CotxPair.
bool CotxAddString(const QString& name, const QString& value, QString& record, bool skipEmpty);
// Adds a value of a variant: integers (every width but 16-bit signed) in decimal,
// double in the locale-independent float text, QDateTime/QDate as "d.M.yyyy h:mm",
// Booleans "1"/"0", QString as it is. Any other type adds nothing and gives false.
bool CotxAddVariant(const QString& name, const QVariant& value, QString& record, bool skipEmpty);
// The text of a variant as CotxAddVariant writes it; false for a refused type.
bool CotxVariantText(const QVariant& value, QString& text);
// Text becomes Item when empty, else Text, Separator and Item. Always true.
bool AppendItem(const QString& item, QString& text, const QString& separator);

// --- Reading a named field (exact, case-sensitive name) ---------------------
// The field counts only at the start of the record or right after a double quote
// or a comma, so "ID" is not found in the tail of "CPID".
bool CotxGetString(const QString& name, const QString& record, QString& value);
bool CotxGetInt(const QString& name, const QString& record, int& value);
// Only 0 and 1 are Booleans; anything else gives false and leaves Value alone.
bool CotxGetBool(const QString& name, const QString& record, bool& value);
QString CotxReadString(const QString& name, const QString& record, const QString& def);
bool CotxReadBool(const QString& name, const QString& record, bool def);

// --- Walking a record --------------------------------------------------------
// Takes the text up to the first comma (and the comma) off Record; false when Record is empty.
bool CotxNextItem(QString& record, QString& item);
// Takes the next pair off Record, its quotes removed and its value unescaped;
// true whenever Record was not empty (an empty item gives an empty name and value).
bool CotxNextPair(QString& record, QString& name, QString& value);

// --- Walking a list ----------------------------------------------------------
// Position counts from 1 (0 or less is taken as 1). Line runs to the next CR LF;
// Position then points after it, or becomes INT_MAX at the end. False with an
// empty Line when Position is beyond the text.
bool NextLine(const QString& text, QString& line, int& position);
// As NextLine; with SkipBlank, lines that are empty or blanks only are passed over.
bool NextLineEx(const QString& text, QString& line, int& position, bool skipBlank);

// --- Templates -------------------------------------------------------------------
// Fills "<!--NAME-->" (name without regard to case) with the record's values.
// Multi: Records is a list and every line (blank ones too) fills its own copy,
// the copies joined by CR LF. RemoveUnfilled removes placeholders left over.
// Only the template's placeholders are filled or removed, never text that a value
// brought in; linear in the template and the records.
QString FillTemplate(const QString& templ, const QString& records, bool removeUnfilled, bool multi);
// Removes the innermost placeholder that closes first; false when none is complete.
// Only tests call it: the step FillTemplate repeats.
bool RemoveFirstPlaceholder(QString& text);

}  // namespace PellCotx
