// A mail message as it comes from an IMAP server: any bytes parse or are refused
// without harm, the body kind is one the importer knows, and every attachment name
// is a bare file name that cannot leave the attachment folder.
// Input: the message text (RFC 822 header and MIME body).
#include "FuzzSupport.h"
#include "PellIMAP.h"
#include "PellSysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PellIMAP::TImapHeader header;
  QString body;
  QString names;
  int bodyKind = -1;
  if (!PellIMAP::ReadMessageText(Fuzz::Bytes(data, size), &header, &body, &names, &bodyKind)) return 0;
  Fuzz::Check(bodyKind == -1 || bodyKind == 0 || bodyKind == 1, "an unknown body kind");
  // The names come as comma text: a name holding a comma or a blank is quoted.
  for (const QString& name : PellSysUtils::FromCommaText(names)) {
    Fuzz::Check(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')),
                "an attachment name holds a folder");
    const QString trimmed = name.trimmed();
    Fuzz::Check(trimmed != QLatin1String(".") && trimmed != QLatin1String(".."), "an attachment name is a folder");
    Fuzz::Check(!name.contains(QChar(0)), "an attachment name holds a zero character");
  }
  return 0;
}
