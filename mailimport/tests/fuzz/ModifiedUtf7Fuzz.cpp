// IMAP mailbox names in modified UTF-7: any bytes a server sends decode without
// harm; a name that decodes strictly encodes back to exactly the server's bytes;
// and any name (UTF-16 without lone surrogates) encodes into printable ASCII that
// decodes back to the same name. Input: a server's name; the same bytes read as
// UTF-8 are also encoded.
#include "FuzzSupport.h"
#include "PellIMAP.h"

namespace {

bool wellFormed(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      ++i;
    } else if (text[i].isSurrogate()) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = Fuzz::Bytes(data, size);
  const QString decoded = PellIMAP::FromModifiedUtf7(bytes);
  QString strict;
  if (PellIMAP::DecodeModifiedUtf7(bytes, strict)) {
    Fuzz::Check(PellIMAP::ToModifiedUtf7(strict) == bytes, "a strictly decoded name does not encode back to the server's");
  }

  for (const QString& name : {QString::fromUtf8(bytes), decoded}) {
    if (!wellFormed(name)) continue;
    const QByteArray encoded = PellIMAP::ToModifiedUtf7(name);
    for (const char c : encoded) Fuzz::Check(c >= 0x20 && c <= 0x7e, "an encoded name holds a byte outside printable ASCII");
    Fuzz::Check(PellIMAP::FromModifiedUtf7(encoded) == name, "a name changed on encoding and decoding");
  }
  return 0;
}
