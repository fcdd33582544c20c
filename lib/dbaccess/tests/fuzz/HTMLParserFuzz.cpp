// HTML text extraction: any text gives its plain text without harm. Input: the
// HTML body, UTF-8.
#include "FuzzSupport.h"
#include "HTMLParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString html = QString::fromUtf8(Fuzz::Bytes(data, size));
  const QString text = HTMLToText(html);
  Fuzz::Check(text.isEmpty() || text.endsWith(QLatin1String("\r\n")), "the text does not end its last line");
  return 0;
}
