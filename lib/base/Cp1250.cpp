// CP1250 table of the upper half (0x80..0xFF); the lower half is ASCII.
#include "Cp1250.h"

#include <array>

namespace {

// Entry i is the UTF-16 unit of byte 0x80 + i; bytes below 0x80 map to the same code unit, so only
// the upper half needs a table.
constexpr std::array<char16_t, 128> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

}  // namespace

namespace Cp1250 {

bool toByte(QChar c, unsigned char* byte) {
  const char16_t u = c.unicode();
  // ASCII units map to themselves without a lookup.
  if (u < 0x80) {
    *byte = static_cast<unsigned char>(u);
    return true;
  }
  // Reverse lookup by a linear scan of the 128 entries: a unit found at index i gives byte 0x80 +
  // i, so index 0 gives 0x80.
  for (int i = 0; i < 128; ++i) {
    if (kHigh[i] == u) {
      *byte = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  }
  // A unit outside the table reports false and leaves *byte unwritten; the table holds no
  // surrogate, so each half of a pair fails.
  return false;
}

bool fits(const QString& text) {
  unsigned char b;
  for (QChar c : text)
    if (c.unicode() >= 0x80 && !toByte(c, &b)) return false;
  return true;
}

QByteArray encode(const QString& text) {
  QByteArray out;
  // Each UTF-16 unit becomes exactly one byte, so the output has text.size() bytes and a surrogate
  // pair becomes two '?'.
  out.reserve(text.size());
  for (QChar c : text) {
    unsigned char b;
    out.append(toByte(c, &b) ? static_cast<char>(b) : '?');
  }
  return out;
}

QString decode(const char* data, qsizetype size) {
  QString out;
  // Every byte has a mapping, so each position of the presized string is written.
  out.resize(size);
  QChar* dst = out.data();
  for (qsizetype i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    // A byte of 0x80 or above indexes kHigh at b - 0x80, so byte 0x80 reads entry 0.
    dst[i] = QChar(b < 0x80 ? char16_t(b) : kHigh[b - 0x80]);
  }
  return out;
}

QString decode(const QByteArray& bytes) { return decode(bytes.constData(), bytes.size()); }

QString upper(const QString& text) {
  QString out(text);
  // toUpper works on one UTF-16 unit at a time, so the result keeps the input's length; it does
  // not check that the cased text still fits CP1250.
  for (QChar& c : out) c = c.toUpper();
  return out;
}

QString lower(const QString& text) {
  QString out(text);
  for (QChar& c : out) c = c.toLower();
  return out;
}

}  // namespace Cp1250
