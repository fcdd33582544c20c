// Logins that cross the network without TLS.
//
// The TLS settings of the mail and FTP accounts are off unless switched on, as
// the settings files have always had them; a login without TLS to another
// machine sends the account's name and password readable on the way. The
// programs keep working so, but say it: TPlainLoginWarnings gives the warning
// for an account once for the life of its owner (one run of a tool, one run of
// the monitor). Owned by that owner; one thread.
#pragma once

#include <QSet>
#include <QString>

// True iff Host names this machine by its loopback address or as "localhost";
// nothing is looked up.
bool IsLoopbackHost(const QString& host);

class TPlainLoginWarnings {
 public:
  // The warning for a login without TLS by Account (its kind, e.g. "FTP", in
  // Kind) to Host, naming Setting, the key that switches TLS on. Empty when
  // Host is this machine or the account was already warned about.
  QString Check(const QString& kind, const QString& account, const QString& host, const QString& setting);

 private:
  QSet<QString> warned_;
};
