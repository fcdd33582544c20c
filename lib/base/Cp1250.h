// Code page 1250 at the file boundary.
//
// Every file and record the system defines is CP1250 bytes on disk; inside the
// programs text is QString. This codec is the one place where the two meet.
// Stateless; safe from any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace Cp1250 {

// The CP1250 bytes of Text. A character that CP1250 cannot hold becomes '?'.
QByteArray encode(const QString& text);

// The text of CP1250 bytes. The five bytes that CP1250 leaves undefined
// (0x81, 0x83, 0x88, 0x90, 0x98) map to the control characters of the same value,
// so decode(encode(x)) and encode(decode(b)) round-trip every byte.
QString decode(const QByteArray& bytes);
QString decode(const char* data, qsizetype size);

// The CP1250 byte of one character; returns false when it has none.
bool toByte(QChar c, unsigned char* byte);

// Whether every character of Text has a CP1250 byte (encode loses nothing).
bool fits(const QString& text);

// Upper and lower case of CP1250 text, one character for one (no "SS" for "ß"),
// as the system compares names and computes checksums.
QString upper(const QString& text);
// Only tests call it: lower case as CP1250 has it.
QString lower(const QString& text);

}  // namespace Cp1250
