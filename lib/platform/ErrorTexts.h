// The operating system's error codes (errno) in the user's language.
//
// Every message of the system is Czech; a reason the C library gives in English
// ("Operation not permitted") would end one in English. The common codes have a
// Czech text of their own; any other keeps the library's text in parentheses after
// a Czech word, so that nothing is lost.
#pragma once

#include <QString>

class QFileDevice;

// The Czech reason for Error (an errno value), in lower case for use after a colon.
[[nodiscard]] QString SystemErrorText(int error);

// The reason a file of Qt's failed, in Czech. Qt words a failure of the system
// with the C library's English text of its errno (a few in words of its own);
// that text is taken back to its code. Any other reason is Qt's own, kept.
[[nodiscard]] QString FileErrorText(const QFileDevice& file);

// Outside text (a name from a command line) as part of one line of a message: a
// control character, a line break above all, is shown as its code ("\n", "\x1b").
[[nodiscard]] QString OneLineText(const QString& text);
