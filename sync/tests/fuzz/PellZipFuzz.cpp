// ZIP extraction into a private folder: any archive extracts or is refused
// without harm, nothing is written outside the folder, and no extracted file
// holds more than its entry declares. Input: the archive's bytes.
#include <zip.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "FuzzSupport.h"
#include "PellZip.h"

namespace {

// The largest size any entry of the archive declares, by bare name.
QHash<QString, qint64> declaredSizes(const QString& archive) {
  QHash<QString, qint64> sizes;
  int error = 0;
  zip_t* z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
  if (!z) return sizes;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    const QString name = QString::fromUtf8(st.name).section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    const qint64 size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
    sizes[name] = std::max(sizes.value(name), size);
  }
  zip_discard(z);
  return sizes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QDir root(Fuzz::Folder());
  const QString archive = Fuzz::WriteFile(QStringLiteral("fuzz.zip"), Fuzz::Bytes(data, size));
  if (archive.isEmpty()) return 0;
  const QString base = root.filePath(QStringLiteral("out"));
  TPellZip zip;
  zip.SetFileName(archive);
  zip.SetBaseDirectory(base);
  zip.SetPasswords(QStringLiteral("qmvk\nheslo"));
  zip.MaxExtractSize = qint64(64) << 20;
  QStringList names;
  zip.GetFileList(names, true);
  zip.Extract(QStringLiteral("*.*"));

  const QHash<QString, qint64> declared = declaredSizes(archive);
  QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    Fuzz::Check(info.isFile() && !info.isSymLink() && info.path() == QFileInfo(base).filePath(),
                "extraction made something other than a file in its folder");
    Fuzz::Check(declared.contains(info.fileName()), "a file no entry names");
    Fuzz::Check(info.size() <= declared.value(info.fileName()), "a file holds more than its entry declares");
  }
  const QStringList top = root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  Fuzz::Check(top.size() <= 2, "extraction wrote beside its folder");
  QDir(base).removeRecursively();
  return 0;
}
