// What one row appended to a CSV log costs as the log grows: the row goes to the
// end of the file in place, so a row into a 100 MB log should cost what a row into
// a 1 KB log costs (the ratio of the two "LogAppend" figures).
//
// Every 1,000 rows the log is cut back to its starting size (outside the timing),
// so each run measures rows into a log of about the size its argument names.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include "Cp1250.h"
#include "PellBaseClasses.h"

namespace {

class TBenchLog : public TBaseCSVObject {
 public:
  void FillHeader() override {
    TBaseCSVObject::FillHeader();
    Header << QStringLiteral("číslo úlohy") << QStringLiteral("typ úlohy") << QStringLiteral("název")
           << QStringLiteral("čas spuštění") << QStringLiteral("aktuální čas") << QStringLiteral("text");
  }
};

void BM_LogAppend(benchmark::State& state) {
  const qint64 size = state.range(0);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Planner.csv"));
  TBenchLog log;
  log.FillHeader();
  log.Values = QStringList{QStringLiteral("1"), QStringLiteral("TERN"), QStringLiteral("Odeslání dat do Brna"),
                           QStringLiteral("17.12.2026 03:00:00"), QStringLiteral("17.12.2026 03:00:01"),
                           QStringLiteral("Úloha dokončena (úspěch).")};
  {
    // The log of the asked size: its header and rows like the one appended.
    const QByteArray head = Cp1250::encode(QStringLiteral("\"číslo úlohy\";\"typ úlohy\";\"název\";\"čas spuštění\";"
                                                          "\"aktuální čas\";\"text\"\r\n"));
    const QByteArray row = Cp1250::encode(QStringLiteral("\"1\";\"TERN\";\"Odeslání dat do Brna\";\"17.12.2026 03:00:00\";"
                                                         "\"17.12.2026 03:00:01\";\"Úloha spuštěna\"\r\n"));
    QByteArray block;
    while (block.size() < (1 << 20)) block += row;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
      state.SkipWithError("the log cannot be made");
      return;
    }
    qint64 written = file.write(head);
    while (written + block.size() <= size) written += file.write(block);
    while (written + row.size() <= size) written += file.write(row);
  }
  const qint64 start = QFile(path).size();
  int rows = 0;
  for (auto _ : state) {
    log.AppendShared(path);
    if (++rows % 1000 == 0) {
      state.PauseTiming();
      QFile::resize(path, start);
      state.ResumeTiming();
    }
  }
  state.counters["log_bytes"] = double(start);
}
BENCHMARK(BM_LogAppend)->Arg(1 << 10)->Arg(100 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
