/*
 * Reads the version block stamped into an ELF executable and looks up keys in it. read maps the
 * whole file, checks the ELF magic and little-endian byte order, then picks the 64- or 32-bit
 * header types for findSection. findSection loads the section-name table and compares each
 * section's name with kSection, returning that section's bytes up to the first NUL. value then
 * scans those bytes as "Key=Value" lines.
 */
#include "VersionResource.h"

#include <QFile>
#include <cstring>
#include <elf.h>

namespace VersionResource {

namespace {

// Finds the section named kSection in a mapped ELF image and returns its bytes.
// Every offset is checked against the image, so a damaged file reads as "no block".
template <class Ehdr, class Shdr>
QByteArray findSection(const uchar* image, qint64 size) {
  if (size < qint64(sizeof(Ehdr))) return {};
  Ehdr header;
  std::memcpy(&header, image, sizeof header);
  // Headers are indexed by sizeof(Shdr), so a different entry size or a name-table index past
  // e_shnum reads as "no block".
  if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum) return {};
  const auto sectionAt = [&](quint64 index, Shdr& out) {
    const quint64 offset = quint64(header.e_shoff) + index * sizeof(Shdr);
    // The offset is summed in 64 bits: e_shoff 0x1000 and index 3 with 64-byte headers gives
    // 0x10C0, which needs a file of at least 0x1100 bytes.
    if (header.e_shoff == 0 || offset + sizeof(Shdr) > quint64(size)) return false;
    std::memcpy(&out, image + offset, sizeof out);
    return true;
  };
  const auto bytesOf = [&](const Shdr& s) {
    // SHT_NOBITS sections take no bytes in the file, so they yield an empty block.
    if (s.sh_type == SHT_NOBITS || quint64(s.sh_offset) + s.sh_size > quint64(size)) return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(image + s.sh_offset), qsizetype(s.sh_size));
  };
  Shdr names;
  if (!sectionAt(header.e_shstrndx, names)) return {};
  const QByteArray nameTable = bytesOf(names);
  for (quint64 i = 0; i < header.e_shnum; ++i) {
    Shdr s;
    if (!sectionAt(i, s) || s.sh_name >= quint64(nameTable.size())) continue;
    if (std::strcmp(nameTable.constData() + s.sh_name, kSection) == 0) {
      QByteArray block = bytesOf(s);
      const qsizetype end = block.indexOf('\0');
      return end < 0 ? block : block.left(end);
    }
  }
  return {};
}

}  // namespace

QByteArray read(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const qint64 size = file.size();
  // A file shorter than e_ident cannot hold the magic, class and data bytes checked below.
  if (size < EI_NIDENT) return {};
  const uchar* image = file.map(0, size);
  if (!image) return {};
  if (std::memcmp(image, ELFMAG, SELFMAG) != 0 || image[EI_DATA] != ELFDATA2LSB) return {};
  if (image[EI_CLASS] == ELFCLASS64) return findSection<Elf64_Ehdr, Elf64_Shdr>(image, size);
  if (image[EI_CLASS] == ELFCLASS32) return findSection<Elf32_Ehdr, Elf32_Shdr>(image, size);
  return {};
}

QString value(const QByteArray& block, const QString& key) {
  for (const QByteArray& line : block.split('\n')) {
    const qsizetype eq = line.indexOf('=');
    // The key must be non-empty and ends at the first '=', so "Version=1=2" gives "1=2".
    if (eq > 0 && QString::fromUtf8(line.left(eq)).compare(key, Qt::CaseInsensitive) == 0)
      return QString::fromUtf8(line.mid(eq + 1));
  }
  return {};
}

}  // namespace VersionResource
