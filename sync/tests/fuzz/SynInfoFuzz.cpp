// The package header SynInfo: any bytes read or are refused without harm, a
// name never holds more bytes than its length field declares, and what was read
// writes back to a header that reads the same. Input: the SynInfo file's bytes.
#include <QBuffer>
#include <QtEndian>

#include "Cp1250.h"
#include "FuzzSupport.h"
#include "PellExceptions.h"
#include "SynPackage.h"

namespace {

TSynInfo read(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  TSynInfo info;
  info.ReadFromStream(buffer);
  return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = Fuzz::Bytes(data, size);
  TSynInfo info;
  try {
    info = read(bytes);
  } catch (const EPellException&) {
    return 0;
  }
  // Both length fields lie inside what was read.
  const qint32 sourceLength = qFromLittleEndian<qint32>(bytes.constData() + 4);
  const qint32 destLength = qFromLittleEndian<qint32>(bytes.constData() + 13 + sourceLength);
  Fuzz::Check(Cp1250::encode(info.SourceName).size() <= sourceLength, "the source name outgrew its length");
  Fuzz::Check(Cp1250::encode(info.DestName).size() <= destLength, "the destination name outgrew its length");

  QBuffer out;
  out.open(QIODevice::WriteOnly);
  info.WriteToStream(out);
  const TSynInfo again = read(out.data());
  Fuzz::Check(again.SourceNum == info.SourceNum && again.SourceName == info.SourceName &&
                  again.DestNum == info.DestNum && again.DestName == info.DestName &&
                  again.DataVersion == info.DataVersion,
              "the header changed when written and read again");
  return 0;
}
