/*
 * Tells whether a host is this machine and, for any other host, gives each account's warning about
 * a login without TLS once.
 */
#include "PlainLogin.h"

#include <QHostAddress>

bool IsLoopbackHost(const QString& host) {
  QString h = host.trimmed();
  // A bracketed IPv6 literal such as "[::1]" becomes "::1", which QHostAddress can parse.
  if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
  if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(h);
  return !address.isNull() && address.isLoopback();
}

QString TPlainLoginWarnings::Check(const QString& kind, const QString& account, const QString& host,
                                   const QString& setting) {
  if (IsLoopbackHost(host)) return {};
  // Kind, account and the trimmed, lower-cased host are joined by line breaks, so host "Srv " and
  // host "srv" of the same account count as one warning.
  const QString key = kind + QLatin1Char('\n') + account + QLatin1Char('\n') + host.trimmed().toLower();
  if (warned_.contains(key)) return {};
  warned_.insert(key);
  return QStringLiteral("Upozornění: %1 účet %2 na serveru %3 se spojuje bez šifrování (TLS), přihlašovací údaje i data "
                        "jdou sítí čitelně. Šifrování zapíná nastavení %4.")
      .arg(kind, account, host.trimmed(), setting);
}
