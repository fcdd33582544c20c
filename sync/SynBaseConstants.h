// Constants of the synchronisation engine: the event types of the history table
// SYNEVENT (column DATA_TYP) with their texts, and the names of the
// synchronisation tables and their columns that several units share.
// Stateless.
#pragma once

#include <QString>

// What a SYNEVENT row records.
enum TSynEventType : int {
  setPackageCreated = 0,  // export: package created and kept
  setDirect = 1,          // direct synchronisation, on both sides
  setSentByMail = 2,      // export: package sent by e-mail
  setReceived = 3,        // import of a package file
  setReceivedByMail = 4,  // import of a package whose file name begins with "Mail_"
  setSentByFtp = 5,       // export: package uploaded by FTP
};

// The text of an event type; empty for any other value.
QString SynEventTypeToStr(int type);

namespace SynBaseConstants {

inline const QString TableSynSet = QStringLiteral("SYNSET");
inline const QString TableSynSites = QStringLiteral("SYNSITES");
inline const QString TableSynEvent = QStringLiteral("SYNEVENT");
inline const QString TableDeleted = QStringLiteral("DELETED");

// The index by which the export walks a synchronised table.
inline const QString SynDateIndex = QStringLiteral("iSYNDATE");

}  // namespace SynBaseConstants
