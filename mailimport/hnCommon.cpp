#include "hnCommon.h"

#include "PellCotx.h"

namespace hnCommon {

QString AccountServer(const QString& record) {
  QString server;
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
