/*
 * Maps a TSynEventType value to the Czech label of a SYNEVENT history row. The switch covers the
 * values 0 to 5, and any other integer gives an empty string.
 */
#include "SynBaseConstants.h"

QString SynEventTypeToStr(int type) {
  switch (type) {
    case setPackageCreated: return QStringLiteral("Vytvoření synchronizačního balíku");
    case setDirect: return QStringLiteral("Přímá synchronizace");
    case setSentByMail: return QStringLiteral("Odeslání synchronizačního balíku e-mailem");
    case setReceived: return QStringLiteral("Příjem synchronizačního balíku");
    case setReceivedByMail: return QStringLiteral("Příjem synchronizačního balíku z e-mailu");
    case setSentByFtp: return QStringLiteral("Odeslání synchronizačního balíku na FTP");
    default: return {};
  }
}
