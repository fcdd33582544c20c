// CSV logs and the CP1250 codec: any file reads row by row without harm, and the
// codec round-trips every byte. Input: the log file's bytes.

#include "Cp1250.h"
#include "FuzzSupport.h"
#include "PellBaseClasses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = Fuzz::Bytes(data, size);
  const QString text = Cp1250::decode(bytes);
  Fuzz::Check(Cp1250::encode(text) == bytes, "CP1250 bytes do not round-trip");
  Fuzz::Check(Cp1250::upper(text).size() == text.size() && Cp1250::lower(text).size() == text.size(),
              "case mapping changed the length");

  const QString name = Fuzz::WriteFile(QStringLiteral("fuzz.csv"), bytes);
  if (name.isEmpty()) return 0;
  TBaseCSVObject csv;
  if (!csv.OpenRead(name)) return 0;
  for (int rows = 0; !csv.GetEof() && rows <= int(size); ++rows) {
    csv.ReadData();
    for (int i = 0; i < csv.Header.size(); ++i) {
      csv.FieldDateTime(csv.Header[i]);
      csv.FieldInteger(csv.Header[i]);
    }
    csv.FieldByIndex(int(csv.Values.size()));
  }
  Fuzz::Check(csv.GetEof(), "reading never reached the end");
  csv.Close();
  return 0;
}
