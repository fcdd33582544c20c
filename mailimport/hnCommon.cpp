/*
 * Reads and writes IMAP account records as key–value text through PellCotx, checks each account's
 * creator against the profile's users, copies the server keys of an account for a new one, and
 * supplies two resource texts. Keeps no state.
 */
#include "hnCommon.h"

#include "PellCotx.h"

namespace hnCommon {

// A key the record lacks gives an empty string or the shared hnCommon default, so reading here and
// in the panel agree.
TAccount TAccount::FromRecord(const QString& record) {
  using namespace PellCotx;
  TAccount a;
  a.TargetHost = CotxReadString(QStringLiteral("TargetHost"), record, QString());
  a.TargetPort = CotxReadString(QStringLiteral("TargetPort"), record, QString());
  a.UserName = CotxReadString(QStringLiteral("UserName"), record, QString());
  a.Password = CotxReadString(QStringLiteral("Password"), record, QString());
  a.AutoTLS = CotxReadBool(QStringLiteral("AutoTLS"), record, kDefaultAutoTLS);
  a.FullSSL = CotxReadBool(QStringLiteral("FullSSL"), record, kDefaultFullSSL);
  a.Folders = CotxReadString(QStringLiteral("Folders"), record, QString());
  a.Creator = CotxReadString(QStringLiteral("Creator"), record, QString());
  a.MarkUnimported = CotxReadBool(QStringLiteral("MarkUnimported"), record, kDefaultMarkUnimported);
  return a;
}

QString TAccount::Record() const {
  // Flags are stored as "1" or "0"; the array's order fixes the order of keys in the written
  // record.
  const auto flag = [](bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); };
  const std::pair<const char*, QString> pairs[] = {
      {"TargetHost", TargetHost}, {"TargetPort", TargetPort}, {"UserName", UserName},
      {"Password", Password},     {"AutoTLS", flag(AutoTLS)}, {"FullSSL", flag(FullSSL)},
      {"Folders", Folders},       {"Creator", Creator},       {"MarkUnimported", flag(MarkUnimported)},
  };
  QString record;
  for (const auto& [name, value] : pairs) PellCotx::CotxAddString(QLatin1String(name), value, record, false);
  return record;
}

QString CreatorFault(const QStringList& records, const std::function<bool(const QString&)>& isUser) {
  for (const QString& record : records) {
    // The panel's list ends at the first empty record, so records after it are never checked.
    if (record.isEmpty()) break;
    if (!isUser(TAccount::FromRecord(record).Creator)) return QStringLiteral("V nastaveni IMAP serveru se nepodařilo ověřit uživatele");
  }
  return {};
}

QString AccountServer(const QString& record) {
  QString server;
  // Only keys present are copied: a record with just TargetHost and FullSSL yields those two keys,
  // in this order.
  for (const char* key : {"TargetHost", "TargetPort", "AutoTLS", "FullSSL"}) {
    QString value;
    if (PellCotx::CotxGetString(QLatin1String(key), record, value))
      PellCotx::CotxAddString(QLatin1String(key), value, server, false);
  }
  return server;
}

QString AttachmentCategoryDefault() { return QStringLiteral("Příloha"); }

QString LogSubFolder() { return QStringLiteral("Pellane\\Import e-mailů z IMAP serveru"); }

}  // namespace hnCommon
