#include "CommandLine.h"

#include <QCoreApplication>
#include <QFile>

namespace CommandLine {

QStringList split(const QString& commandLine) {
  QStringList out;
  QString current;
  bool inQuotes = false, inArgument = false;
  for (QChar c : commandLine) {
    if (c == QLatin1Char('"')) {
      inQuotes = !inQuotes;
      inArgument = true;
    } else if ((c == QLatin1Char(' ') || c == QLatin1Char('\t')) && !inQuotes) {
      if (inArgument) out << current;
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) out << current;
  return out;
}

QString join(const QStringList& arguments) {
  QStringList parts;
  for (const QString& a : arguments) {
    if (a.isEmpty() || a.contains(QLatin1Char(' ')) || a.contains(QLatin1Char('\t'))) {
      parts << QLatin1Char('"') + a + QLatin1Char('"');
    } else {
      parts << a;
    }
  }
  return parts.join(QLatin1Char(' '));
}

QStringList processArguments() {
  if (QCoreApplication::instance()) return QCoreApplication::arguments().mid(1);
  QFile f(QStringLiteral("/proc/self/cmdline"));
  QStringList out;
  if (f.open(QIODevice::ReadOnly)) {
    const QList<QByteArray> parts = f.readAll().split('\0');
    for (qsizetype i = 1; i < parts.size(); ++i) {
      if (i == parts.size() - 1 && parts[i].isEmpty()) break;
      out << QString::fromLocal8Bit(parts[i]);
    }
  }
  return out;
}

}  // namespace CommandLine
