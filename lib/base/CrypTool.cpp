/*
 * Computes a 16-bit CRC. makeTable builds, at compile time, the remainder for each possible top
 * byte, and MakeCRC folds in one input byte per step; text is first turned into its CP1250 bytes.
 */
#include "CrypTool.h"

#include <array>

#include "Cp1250.h"

namespace {

constexpr std::array<quint16, 256> makeTable() {
  std::array<quint16, 256> table{};
  for (int i = 0; i < 256; ++i) {
    quint16 value = 0;
    quint16 b = quint16(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      if ((value ^ b) & 0x8000) {
        value = quint16((value << 1) ^ 0x1021);
      } else {
        value = quint16(value << 1);
      }
      b = quint16(b << 1);
    }
    table[i] = value;
  }
  return table;
}

constexpr std::array<quint16, 256> kTable = makeTable();

}  // namespace

int MakeCRC(const QByteArray& bytes) {
  quint16 crc = 0;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    crc = quint16(kTable[((crc >> 8) ^ b) & 0xFF] ^ (crc << 8));
  }
  return crc;
}

int MakeCRC(const QString& text) { return MakeCRC(Cp1250::encode(text)); }
