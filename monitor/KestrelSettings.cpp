/*
 * Derives the work folder's slash-terminated form and tells whether another path names the same
 * folder.
 */
#include "KestrelSettings.h"

#include <QFileInfo>

QString TKestrelSettings::WorkFolder() const { return WithoutTrailingSlash(WorkPath) + QLatin1Char('/'); }

bool TKestrelSettings::IsWorkFolder(const QString& path) const {
  if (WithoutTrailingSlash(path).compare(WithoutTrailingSlash(WorkPath), Qt::CaseInsensitive) == 0)
    return true;
  // canonicalFilePath is empty for a folder that does not exist, so an empty result never matches.
  const QString real = QFileInfo(path).canonicalFilePath();
  return !real.isEmpty() && real == QFileInfo(WorkPath).canonicalFilePath();
}
