// Export of 100,000 FIRM rows by the export engine, beside the baseline of the
// same rows read with a raw SQLite SELECT and written with the .qsf writer.
//
// Both are measured in the same run on the same profile; the counters give rows
// per second of each and the engine's time as a multiple of the baseline's, in
// wall time and in the process's CPU time (which a loaded machine disturbs less);
// the passes alternate, and the label gives the range of the passes' CPU ratios
// and their median.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <vector>

#include "PellDBClasses.h"
#include "ScriptFiles.h"
#include "ScriptRunnerProfile.h"
#include "TernProfiles.h"

namespace {

// 100,000 rows unless PELL_BENCH_ROWS says otherwise.
int RowCount() {
  const int n = qEnvironmentVariableIntValue("PELL_BENCH_ROWS");
  return n > 0 ? n : 100000;
}

// One embedded profile made from the product's script files, filled once per process.
class TBenchProfile {
 public:
  TBenchProfile() {
    const QString base = dir_.path();
    for (const char* sub : {"etc", "home", "config", "tmp", "data"}) QDir(base).mkpath(sub);
    qputenv("PELLANE_ETC", (base + "/etc").toUtf8());
    qputenv("PELLANE_HOME", (base + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (base + "/config").toUtf8());
    qputenv("TMPDIR", (base + "/tmp").toUtf8());
    Path = QStringLiteral("DIRECT://") + base + "/data/BENCH";
    const TTextEvent report = [](const QString& text) { fprintf(stderr, "%s\n", qPrintable(text)); };
    engine_.OnError = report;
    // The script files lie in bin/ of the build, beside the folder of this program.
    ScriptRunnerProfile::TProfileSpec spec;
    spec.Folder = base + "/data/BENCH";
    spec.Name = QStringLiteral("Bench");
    spec.ScriptFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + "/../bin";
    if (!ScriptRunnerProfile::CreateProfile(engine_, spec, report)) return;
    DatabaseFile = base + "/data/BENCH/profile.db";
    Ready = fill();
    engine_.Close();
  }

  QString Path;
  QString DatabaseFile;
  bool Ready = false;

 private:
  // Through the database layer, whose connection knows the collations of the indexes.
  bool fill() {
    if (!engine_.StartTransaction()) return false;
    TPellQuery* insert = engine_.AddQuery(QStringLiteral("Fill"));
    insert->SQL = QStringList{QStringLiteral(
        "INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\", \"ULICE\", \"MISTO\", \"PSC\", \"ICO\", "
        "\"TELEFON\", \"EMAIL\", \"KATEGORIE\", \"POZN\", \"CREATOR\", \"LASTEDIT\", \"CRDATE\", "
        "\"EDDATE\", \"SYNDATE\", \"SITE\", \"COUNTER\") VALUES (:CPCF, :CF, :FIRMA, :ULICE, :MISTO, :PSC, "
        ":ICO, :TELEFON, :EMAIL, :KATEGORIE, :POZN, :CREATOR, :LASTEDIT, :CRDATE, :EDDATE, :SYNDATE, :SITE, "
        ":COUNTER)")};
    for (int i = 1, rows = RowCount(); i <= rows; ++i) {
      insert->ParamByName("CPCF")->SetAsInteger(1);
      insert->ParamByName("CF")->SetAsInteger(i);
      insert->ParamByName("FIRMA")->SetAsString(QStringLiteral("Obchodní společnost č. %1 s.r.o.").arg(i));
      insert->ParamByName("ULICE")->SetAsString(QStringLiteral("Dlouhá %1").arg(i % 500));
      insert->ParamByName("MISTO")->SetAsString(QStringLiteral("Praha"));
      insert->ParamByName("PSC")->SetAsString(QStringLiteral("110 00"));
      insert->ParamByName("ICO")->SetAsString(QStringLiteral("12345678"));
      insert->ParamByName("TELEFON")->SetAsString(QStringLiteral("+420 222 333 444"));
      insert->ParamByName("EMAIL")->SetAsString(QStringLiteral("info@example.cz"));
      insert->ParamByName("KATEGORIE")->SetAsString(QStringLiteral("Zákazník"));
      insert->ParamByName("POZN")->SetAsString(
          QStringLiteral("Poznámka k firmě %1, kontakt přes obchodní oddělení.").arg(i));
      insert->ParamByName("CREATOR")->SetAsString(QStringLiteral("admin"));
      insert->ParamByName("LASTEDIT")->SetAsString(QStringLiteral("admin"));
      insert->ParamByName("CRDATE")->SetAsDateTime(45000.25 + i * 0.0001);
      insert->ParamByName("EDDATE")->SetAsDateTime(45600.5 + i * 0.0001);
      insert->ParamByName("SYNDATE")->SetAsDateTime(45600.5 + i * 0.0001);
      insert->ParamByName("SITE")->SetAsInteger(1);
      insert->ParamByName("COUNTER")->SetAsInteger(i);
      if (!insert->ExecSQL()) {
        engine_.Rollback();
        return false;
      }
    }
    return engine_.Commit();
  }

  QTemporaryDir dir_;
  TDBEngine engine_;
};

TBenchProfile& Profile() {
  static TBenchProfile profile;
  return profile;
}

// The file type of a declared SQLite column type of the schema.
int ScriptTypeOf(const char* declared) {
  const QString d = QString::fromLatin1(declared ? declared : "").toUpper();
  if (d.startsWith("VARCHAR")) return ftString;
  if (d == "MEMO" || d == "TEXT") return ftMemo;
  if (d == "SMALLINT") return ftSmallint;
  if (d == "INTEGER") return ftInteger;
  if (d == "BOOLEAN") return ftBoolean;
  if (d == "TIMESTAMP" || d == "DATETIME") return ftDateTime;
  if (d == "DATE") return ftDate;
  if (d.startsWith("DECIMAL")) return ftBCD;
  if (d == "BLOB") return ftBlob;
  return ftFloat;
}

// The baseline: SELECT with the SQLite C API, every value straight into the .qsf writer.
// Db stays open from pass to pass, as the engine's connection does: a connection
// opened anew would read the database's pages through the kernel again each pass.
int RawExport(sqlite3* db, const QString& target) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM FIRM", -1, &st, nullptr);
  TScriptFile file;
  file.FileName = target;
  TScriptDataSection* section = file.AddDataSection(QStringLiteral("FIRM"), QStringLiteral("Data"));
  const int columns = sqlite3_column_count(st);
  std::vector<int> types;
  for (int c = 0; c < columns; ++c) {
    types.push_back(ScriptTypeOf(sqlite3_column_decltype(st, c)));
    section->Fields.Add(QString::fromUtf8(sqlite3_column_name(st, c)), types.back(), 0);
  }
  int rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) {
      TScriptField* field = section->Fields.GetItem(c);
      if (sqlite3_column_type(st, c) == SQLITE_NULL) {
        field->Clear();
        continue;
      }
      switch (types[size_t(c)]) {
        case ftString:
        case ftMemo:
          field->SetAsString(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                               sqlite3_column_bytes(st, c)));
          break;
        case ftSmallint:
        case ftInteger:
          field->SetAsInteger(sqlite3_column_int(st, c));
          break;
        case ftBoolean:
          field->SetAsBoolean(sqlite3_column_int(st, c) != 0);
          break;
        case ftDateTime:
          field->SetAsDateTime(sqlite3_column_double(st, c));
          break;
        default:
          field->SetAsFloat(sqlite3_column_double(st, c));
          break;
      }
    }
    section->SaveDataRecord();
    ++rows;
  }
  sqlite3_finalize(st);
  file.SaveToFile();
  return rows;
}

// The CPU time the process has used, in seconds.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The row count of a statistics line "Tabulka: %s, %d záznamů".
int RowsOfLine(const QString& line) {
  const QStringList parts = line.split(QLatin1Char(' '));
  return parts.size() >= 3 ? parts.at(parts.size() - 2).toInt() : 0;
}

void BM_ExportFirm(benchmark::State& state) {
  TBenchProfile& profile = Profile();
  if (!profile.Ready) {
    state.SkipWithError("the benchmark profile could not be made");
    return;
  }
  TDBEngine engine;
  TPellBaseManager manager;
  TTernProfil source;
  source.SetManager(manager);
  source.SetDBEngine(engine);
  source.SetProfil(1, QStringLiteral("Bench"), profile.Path);
  source.FilterTime = tftEverything;
  engine.SetProfilPath(profile.Path);
  if (!source.CreateWorkFolder()) {
    state.SkipWithError("no work folder");
    return;
  }
  // One unmeasured pass of each, so that neither pays for a cold page cache.
  source.ExportTable(QStringLiteral("FIRM"), false);
  sqlite3* db = nullptr;
  sqlite3_open_v2(QFile::encodeName(profile.DatabaseFile).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> rawDb(db, &sqlite3_close);
  RawExport(db, source.WorkFolder + "/RAW.qsf");
  double engineSeconds = 0;
  double rawSeconds = 0;
  double engineCpu = 0;
  double rawCpu = 0;
  int engineRows = 0;
  int rawRows = 0;
  std::vector<double> cpuRatios;  // engine / baseline, pass by pass (the same rows each pass)
  for (auto _ : state) {
    QElapsedTimer timer;
    double cpu = ProcessCpuSeconds();
    timer.start();
    const bool ok = source.ExportTable(QStringLiteral("FIRM"), false);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double passCpu = ProcessCpuSeconds() - cpu;
    engineCpu += passCpu;
    if (!ok) {
      state.SkipWithError("the export failed");
      break;
    }
    engineSeconds += seconds;
    engineRows += RowsOfLine(source.Statistics.last());
    state.SetIterationTime(seconds);

    cpu = ProcessCpuSeconds();
    timer.restart();
    rawRows += RawExport(db, source.WorkFolder + "/RAW.qsf");
    rawSeconds += double(timer.nsecsElapsed()) / 1e9;
    const double rawPassCpu = ProcessCpuSeconds() - cpu;
    rawCpu += rawPassCpu;
    if (rawPassCpu > 0) cpuRatios.push_back(passCpu / rawPassCpu);
  }
  source.RemoveWorkFolder();
  // Rows per second in the standard column, the baseline in the label: every
  // benchmark of the program reports the same columns (CSV needs that).
  state.SetItemsProcessed(engineRows);
  std::sort(cpuRatios.begin(), cpuRatios.end());
  if (engineSeconds > 0 && rawSeconds > 0 && rawCpu > 0 && engineRows > 0 && rawRows > 0 && !cpuRatios.empty())
    state.SetLabel(QStringLiteral("baseline %1 rows/s, engine/baseline %2x, CPU %3x (passes: %4x to %5x over %6, median %7x)")
                       .arg(qRound64(rawRows / rawSeconds))
                       .arg((engineSeconds / engineRows) / (rawSeconds / rawRows), 0, 'f', 2)
                       .arg((engineCpu / engineRows) / (rawCpu / rawRows), 0, 'f', 2)
                       .arg(cpuRatios.front(), 0, 'f', 2)
                       .arg(cpuRatios.back(), 0, 'f', 2)
                       .arg(cpuRatios.size())
                       .arg(cpuRatios[cpuRatios.size() / 2], 0, 'f', 2)
                       .toStdString());
}

}  // namespace

BENCHMARK(BM_ExportFirm)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
