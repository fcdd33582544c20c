// What the readers of outside text cost as their input grows: each benchmark runs
// at n and 10n, and a linear reader takes about ten times as long for the second
// (its time per item, the "per_item" counter, stays level).
//
// - IniPlanner: Planner.ini with n task sections of 15 keys, read as the planner
//   reads it at every check (every section, every key).
// - IniMonitor: Kestrel.ini with n mailboxes of 9 keys each in [MAIN].
// - CsvSemicolons: a CSV log with a row that is a run of n ";", read.
// - CommandLineTokens: a command line of n short arguments, split.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include "Cp1250.h"
#include "CommandLine.h"
#include "IniFile.h"
#include "PellBaseClasses.h"

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return QString();
  return path;
}

void perItem(benchmark::State& state, qint64 items) {
  state.counters["per_item"] =
      benchmark::Counter(double(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const char* const kTaskKeys[] = {"TaskType", "Description", "ExeFileName", "Parameters", "Enabled",  "TimeOut", "RunType",
                                 "StartDate", "StartTime", "Interval",  "DaysOfWeek", "LastRunTime", "LastEndTime",
                                 "LastResult", "ParentTask"};

void BM_IniPlanner(benchmark::State& state) {
  const int tasks = int(state.range(0));
  QTemporaryDir dir;
  QByteArray text = "[MAIN]\r\nCheckInterval=60\r\n";
  for (int t = 1; t <= tasks; ++t) {
    text += "[" + QByteArray::number(t) + "]\r\n";
    for (const char* key : kTaskKeys) text += QByteArray(key) + "=value " + QByteArray::number(t) + "\r\n";
  }
  const QString path = writeFile(dir, "Planner.ini", text);
  for (auto _ : state) {
    const TIniFile ini(path);
    qint64 sum = 0;
    for (const QString& section : ini.ReadSections()) {
      for (const char* key : kTaskKeys) sum += ini.ReadString(section, QLatin1String(key), QString()).size();
    }
    benchmark::DoNotOptimize(sum);
  }
  perItem(state, tasks);
}
BENCHMARK(BM_IniPlanner)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

const char* const kMailKeys[] = {"MailEnabled_", "MailHost_",    "MailPort_",        "MailAccount_", "MailPassCrypt_",
                                 "MailPassword_", "MailSubject_", "MailTestSubject_", "MailTLS_"};

void BM_IniMonitor(benchmark::State& state) {
  const int mails = int(state.range(0));
  QTemporaryDir dir;
  QByteArray text = "[MAIN]\r\nMailCount=" + QByteArray::number(mails) + "\r\n";
  for (int n = 1; n <= mails; ++n) {
    for (const char* key : kMailKeys) text += QByteArray(key) + QByteArray::number(n) + "=x\r\n";
  }
  const QString path = writeFile(dir, "Kestrel.ini", text);
  for (auto _ : state) {
    const TIniFile ini(path);
    qint64 sum = 0;
    for (int n = 1; n <= mails; ++n) {
      for (const char* key : kMailKeys) sum += ini.ReadString("MAIN", QLatin1String(key) + QString::number(n), QString()).size();
    }
    benchmark::DoNotOptimize(sum);
  }
  perItem(state, mails);
}
BENCHMARK(BM_IniMonitor)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_CsvSemicolons(benchmark::State& state) {
  const int n = int(state.range(0));
  QTemporaryDir dir;
  const QString path = writeFile(dir, "log.csv", "\"kod\";\"akce\";\"text\"\r\n" + QByteArray(n, ';') + "\r\n");
  for (auto _ : state) {
    TBaseCSVObject csv;
    csv.OpenRead(path);
    while (!csv.GetEof()) csv.ReadData();
    benchmark::DoNotOptimize(csv.Values.size());
  }
  perItem(state, n);
}
BENCHMARK(BM_CsvSemicolons)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_CommandLineTokens(benchmark::State& state) {
  const int n = int(state.range(0));
  QString line;
  line.reserve(qsizetype(n) * 3);
  for (int i = 0; i < n; ++i) line += QStringLiteral("\"\" ");
  for (auto _ : state) benchmark::DoNotOptimize(CommandLine::split(line).size());
  perItem(state, n);
}
BENCHMARK(BM_CommandLineTokens)->Arg(80000)->Arg(800000)->Unit(benchmark::kMillisecond);

}  // namespace
