#include "ztFileInfo.h"

#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>

namespace {

// This order sets both the line order and the placeholder order. LegalCopyright, LegalTradeMarks
// and Comments get no value from versionString, so they never appear as lines.
const QStringList kVersionNames = {
    QStringLiteral("CompanyName"),     QStringLiteral("FileDescription"),  QStringLiteral("FileVersion"),
    QStringLiteral("InternalName"),    QStringLiteral("LegalCopyright"),   QStringLiteral("LegalTradeMarks"),
    QStringLiteral("OriginalFileName"), QStringLiteral("ProductName"),     QStringLiteral("ProductVersion"),
    QStringLiteral("Comments")};

QString runningProgram() { return QCoreApplication::applicationFilePath(); }

// canonicalFilePath is empty for a missing file; the isEmpty check stops two empty paths from
// counting as equal.
bool isRunningProgram(const QString& fileName) {
  const QString own = QFileInfo(runningProgram()).canonicalFilePath();
  return !own.isEmpty() && QFileInfo(fileName).canonicalFilePath() == own;
}

// The version strings the build gave the running program, by name; empty for any
// other file.
QString versionString(const QString& fileName, const QString& name) {
  // With no application version set, even the running program counts as having no version
  // information.
  if (!isRunningProgram(fileName) || QCoreApplication::applicationVersion().isEmpty()) return {};
  if (name == QLatin1String("CompanyName")) return QCoreApplication::organizationName();
  if (name == QLatin1String("FileDescription")) return QCoreApplication::applicationName();
  if (name == QLatin1String("FileVersion") || name == QLatin1String("ProductVersion"))
    return QCoreApplication::applicationVersion();
  if (name == QLatin1String("InternalName")) return QCoreApplication::applicationName();
  if (name == QLatin1String("OriginalFileName")) return QFileInfo(fileName).fileName();
  if (name == QLatin1String("ProductName")) return QStringLiteral("Pellane");
  return {};
}

}  // namespace

// A function-local static, built on the first call.
const QList<TztFileInfo::TCopyrightStart>& TztFileInfo::CopyrightStarts() {
  static const QList<TCopyrightStart> starts = {{QStringLiteral("Pellane"), 1998},
                                                {QStringLiteral("Norvanta"), 2004}};
  return starts;
}

TztFileInfo::TztFileInfo(const QString& fileName) : fileName_(fileName.isEmpty() ? runningProgram() : fileName) {
  read();
}

void TztFileInfo::SetFileName(const QString& fileName) {
  // An unchanged name keeps the current lines without reading again.
  if (fileName == fileName_) return;
  fileName_ = fileName;
  read();
}

QString TztFileInfo::Value(const QString& name) const {
  // The '=' in the prefix stops "FileVersion" from matching the "FileVersionEx=" line.
  const QString prefix = name + QLatin1Char('=');
  for (const QString& line : lines_)
    if (line.startsWith(prefix)) return line.mid(prefix.size());
  return {};
}

void TztFileInfo::read() {
  lines_.clear();
  for (const QString& name : kVersionNames) {
    const QString value = versionString(fileName_, name);
    if (!value.isEmpty()) lines_.append(name + QLatin1Char('=') + value);
  }
  // Value reads lines_ as built so far, so CompanyName must already be appended; the company is
  // empty for any other file.
  const QString company = Value(QStringLiteral("CompanyName"));
  const int year = QDate::currentDate().year();
  QString copyright = QString::number(year);
  // The first matching prefix wins and puts its start year and a dash in front of the current
  // year.
  for (const TCopyrightStart& start : CopyrightStarts())
    if (company.startsWith(start.companyPrefix, Qt::CaseInsensitive)) {
      copyright = QString::number(start.year) + QLatin1Char('-') + copyright;
      break;
    }
  // Read before the fixed lines are appended, so FileVersionEx repeats FileVersion, or is empty
  // when FileVersion is absent.
  const QString fileVersion = Value(QStringLiteral("FileVersion"));
  lines_.append(QStringLiteral("FileName=") + fileName_);
  // When the company is empty the line ends in a space.
  lines_.append(QStringLiteral("Copyright=") + copyright + QLatin1Char(' ') + company);
  lines_.append(QStringLiteral("FileVersionEx=") + fileVersion);
}

QString FillFileInfoTemplate(const QString& templateText, const QString& fileName) {
  const TztFileInfo info(fileName);
  QString text = templateText;
  QStringList names = {QStringLiteral("FileName"), QStringLiteral("Copyright")};
  names += kVersionNames;
  // FileVersion sits at index 4 here, so FileVersionEx is inserted at index 5.
  names.insert(names.indexOf(QStringLiteral("FileVersion")) + 1, QStringLiteral("FileVersionEx"));
  for (const QString& name : names)
    text.replace(QStringLiteral("<!--") + name + QStringLiteral("-->"), info.Value(name), Qt::CaseSensitive);
  return text;
}
