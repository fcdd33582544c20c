// Version information of program files.
//
// Windows programs carry a version resource that any program can read from the
// file. Here the build stamps every executable with a block of "Key=Value" lines
// (UTF-8, LF, NUL-terminated) in its own ELF section, VersionResource::kSection
// (cmake/PellaneTargets.cmake, pell_stamp_version_info), so the block is read from
// the file without running it. Stateless; any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace VersionResource {

inline constexpr char kSection[] = ".pellane_version";

// The block of an ELF file (64- or 32-bit, little-endian); empty when the file
// cannot be read, is no such file or has no block.
[[nodiscard]] QByteArray read(const QString& fileName);

// The value of Key (compared without case) in a block; empty when missing.
[[nodiscard]] QString value(const QByteArray& block, const QString& key);

}  // namespace VersionResource
