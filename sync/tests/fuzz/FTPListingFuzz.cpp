// FTP directory listings: any reply parses without harm, and every entry has a
// usable name on one line. Input: the listing as the server sends it.
#include "FuzzSupport.h"
#include "SynFTP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const TFTPListItem& item : ParseFTPListing(QString::fromUtf8(Fuzz::Bytes(data, size)))) {
    Fuzz::Check(!item.Name.isEmpty() && item.Name != QLatin1String(".") && item.Name != QLatin1String(".."),
                "an entry without a usable name");
    Fuzz::Check(!item.Name.contains(QLatin1Char('\r')) && !item.Name.contains(QLatin1Char('\n')),
                "a line end stayed in a name");
  }
  return 0;
}
