// The operating system's error codes (errno) in the user's language.
//
// Every message of the system is Czech; a reason the C library gives in English
// ("Operation not permitted") would end one in English. The common codes have a
// Czech text of their own; any other keeps the library's text in parentheses after
// a Czech word, so that nothing is lost.
#pragma once

#include <QString>

// The Czech reason for Error (an errno value), in lower case for use after a colon.
QString SystemErrorText(int error);
