// Stored IMAP account passwords: the table scrambling of Heron.ini.
//
// A stored password is upper-case hexadecimal text: a start index into a table of
// 256 bytes, each password byte (CP1250) XOR the table entry at the running index,
// the end marker (the table entry after the last byte, i.e. the encoding of a zero
// byte) and three to six random filler digits. The panel encodes, the service
// decodes; both use the table of the machine registry value "ImapTable" under
// "\SOFTWARE\PELLANE\Server\Keys\" (256 bytes), else the built-in one.
//
// A damaged stored text never raises to the caller: it is logged with its error
// code (0 too short, 1 bad start index, 2 bad digit pair, 3 no end marker) and
// decodes to the empty text. Stateless apart from the table; any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace PellPassword {

// The scramble table in use.
QByteArray PasswordTable();
// Clear is the password and the result true, or Clear is empty and the result false
// after an error line of the method "pwdDecode" with the parameter "ErrorCode".
bool pwdDecode(const QString& stored, QString& clear);
QString DecodePassword(const QString& stored);
// A new stored text (random start index and filler) for Clear.
QString EncodePassword(const QString& clear);

}  // namespace PellPassword
