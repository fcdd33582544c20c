// RTF to plain text: any text converts without harm; a refusal leaves no text.
// Input: the RTF as CP1250 bytes, as notes and memos are stored.
#include "Cp1250.h"
#include "FuzzSupport.h"
#include "RtfText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QString text = QStringLiteral("before");
  const bool ok = RtfText::toPlainText(Cp1250::decode(Fuzz::Bytes(data, size)), text);
  Fuzz::Check(ok || text.isEmpty(), "a refused text left text behind");
  return 0;
}
