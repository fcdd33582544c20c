// The profiles of the backup and restore benchmarks: one private environment
// per process (its folders and PELLANE_* variables, which child processes
// inherit), and embedded profiles made from the product's script files with a
// given number of firms; and the CPU clock and median both benchmarks report.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "PellDBClasses.h"
#include "ScriptRunnerProfile.h"

namespace BenchKit {

// The process's private environment; made on first use.
inline const QString& Root() {
  static QTemporaryDir dir;
  static const QString base = [] {
    // PELL_BENCH_KEEP keeps the environment (profiles, archives) for a look afterwards.
    if (qEnvironmentVariableIsSet("PELL_BENCH_KEEP")) {
      dir.setAutoRemove(false);
      fprintf(stderr, "environment kept in %s\n", qPrintable(dir.path()));
    }
    const QString path = dir.path();
    for (const char* sub : {"etc", "home", "config", "tmp", "data", "out"}) QDir(path).mkpath(sub);
    qputenv("PELLANE_ETC", (path + "/etc").toUtf8());
    qputenv("PELLANE_HOME", (path + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (path + "/config").toUtf8());
    qputenv("TMPDIR", (path + "/tmp").toUtf8());
    return path;
  }();
  return base;
}

inline bool FillFirms(TDBEngine& engine, int rows) {
  if (!engine.StartTransaction()) return false;
  TPellQuery* insert = engine.AddQuery(QStringLiteral("Fill"));
  insert->SQL = QStringList{QStringLiteral(
      "INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\", \"ULICE\", \"MISTO\", \"PSC\", \"ICO\", \"TELEFON\", "
      "\"EMAIL\", \"POZN\", \"CRDATE\", \"EDDATE\", \"COUNTER\") VALUES (:CPCF, :CF, :FIRMA, :ULICE, :MISTO, :PSC, "
      ":ICO, :TELEFON, :EMAIL, :POZN, :CRDATE, :EDDATE, :COUNTER)")};
  for (int i = 1; i <= rows; ++i) {
    insert->ParamByName("CPCF")->SetAsInteger(1);
    insert->ParamByName("CF")->SetAsInteger(i);
    insert->ParamByName("FIRMA")->SetAsString(QStringLiteral("Obchodní společnost č. %1 s.r.o.").arg(i));
    insert->ParamByName("ULICE")->SetAsString(QStringLiteral("Dlouhá %1").arg(i % 500));
    insert->ParamByName("MISTO")->SetAsString(QStringLiteral("Praha"));
    insert->ParamByName("PSC")->SetAsString(QStringLiteral("110 00"));
    insert->ParamByName("ICO")->SetAsString(QString::number(10000000 + i));
    insert->ParamByName("TELEFON")->SetAsString(QStringLiteral("+420 222 333 444"));
    insert->ParamByName("EMAIL")->SetAsString(QStringLiteral("info%1@example.cz").arg(i));
    insert->ParamByName("POZN")->SetAsString(QStringLiteral("Poznámka k firmě %1, kontakt přes obchodní oddělení.").arg(i));
    insert->ParamByName("CRDATE")->SetAsDateTime(45000.25 + i * 0.0001);
    insert->ParamByName("EDDATE")->SetAsDateTime(45600.5 + i * 0.0001);
    insert->ParamByName("COUNTER")->SetAsInteger(i);
    if (!insert->ExecSQL()) {
      engine.Rollback();
      return false;
    }
  }
  return engine.Commit();
}

// An embedded profile ALIAS with Rows firms in the private environment.
class TBenchProfile {
 public:
  TBenchProfile(const QString& alias, int rows) : Alias(alias) {
    const QString base = Root();
    Out = base + "/out/" + alias;
    QDir().mkpath(Out);
    Folder = base + "/data/" + alias;
    Path = QStringLiteral("DIRECT://") + Folder;
    const TTextEvent report = [](const QString& text) { fprintf(stderr, "%s\n", qPrintable(text)); };
    TDBEngine engine;
    engine.OnError = report;
    ScriptRunnerProfile::TProfileSpec spec;
    spec.Folder = Folder;
    spec.Name = alias;
    spec.ScriptFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + "/../bin";
    if (!ScriptRunnerProfile::CreateProfile(engine, spec, report)) return;
    DatabaseFile = Folder + "/profile.db";
    engine.GetTableNames(alias, Tables, false);
    Ready = FillFirms(engine, rows);
    engine.Close();
  }

  QString Alias, Folder, Path, DatabaseFile, Out;
  QStringList Tables;
  bool Ready = false;
};

// CPU seconds this process has used (not its children).
inline double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace BenchKit
