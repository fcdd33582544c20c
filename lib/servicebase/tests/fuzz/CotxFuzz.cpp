// Record text: any record, list and template is walked and filled without harm,
// and a written pair reads back as written. Input: name, value and a record or
// template in CP1250, separated by zero bytes.
#include "Cp1250.h"
#include "FuzzSupport.h"
#include "PellCotx.h"

using namespace PellCotx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QList<QByteArray> parts = Fuzz::Parts(Fuzz::Bytes(data, size), 3);
  const QString name = Cp1250::decode(parts[0]);
  const QString value = Cp1250::decode(parts[1]);
  const QString text = Cp1250::decode(parts[2]);

  Fuzz::Check(CotxUnescape(CotxEscape(value)) == value, "a value changed on escaping");
  QString record;
  const bool nameUsable = !name.isEmpty() && !name.contains(QLatin1Char(',')) &&
                          !name.contains(QLatin1Char('"')) && !name.contains(QLatin1Char('='));
  if (CotxAddString(name, value, record, false) && nameUsable) {
    QString read;
    Fuzz::Check(CotxGetString(name, record, read) && read == value, "a written pair reads back changed");
  }

  QString rest = text;
  QString pairName, pairValue;
  for (qsizetype left = rest.size() + 1; CotxNextPair(rest, pairName, pairValue); left = rest.size())
    Fuzz::Check(rest.size() < left, "walking a record does not advance");
  QString line;
  int position = 1;
  for (int lines = 0; NextLineEx(text, line, position, true); ++lines)
    Fuzz::Check(lines <= text.size(), "walking a list does not end");
  FillTemplate(text, value + QStringLiteral("\r\n") + record, true, true);
  FillTemplate(text, record, false, false);
  QString placeholders = text;
  for (qsizetype left = placeholders.size() + 1; RemoveFirstPlaceholder(placeholders); left = placeholders.size())
    Fuzz::Check(placeholders.size() < left, "removing placeholders does not end");
  return 0;
}
