#include "CommandLine.h"

#include <QCoreApplication>
#include <QFile>

namespace CommandLine {

namespace {

// Walks the command line by the splitting rule: Keep gets each character of an
// argument, End the end of each argument.
template <typename Keep, typename End>
void walk(const QString& commandLine, Keep keep, End end) {
  bool inQuotes = false, inArgument = false;
  for (const QChar c : commandLine) {
    if (c == QLatin1Char('"')) {
      inQuotes = !inQuotes;
      inArgument = true;
    } else if ((c == QLatin1Char(' ') || c == QLatin1Char('\t')) && !inQuotes) {
      if (inArgument) end();
      inArgument = false;
    } else {
      keep(c);
      inArgument = true;
    }
  }
  if (inArgument) end();
}

}  // namespace

QStringList split(const QString& commandLine) {
  // Counted first, so the list is allocated once: a list of hundreds of thousands of
  // arguments grown step by step costs far more than its size.
  qsizetype count = 0;
  walk(commandLine, [](QChar) {}, [&count] { ++count; });
  QStringList out;
  out.reserve(count);
  QString current;
  walk(
      commandLine, [&current](QChar c) { current += c; },
      [&] {
        out.append(std::move(current));
        current = QString();
      });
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
