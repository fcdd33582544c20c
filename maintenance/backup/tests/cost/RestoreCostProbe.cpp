// Runs one restore, or the whole-file copy of its raw baseline, for the restore
// benchmark that counts their instructions under callgrind
// (--toggle-collect='*measured*'): everything is prepared outside the measured
// function. The environment (PELLANE_HOME and the rest) comes from the caller.
//
//   restore_costprobe restore PATH ALIAS ARCHIVE TABLES PASSWORD LOGFILE
//   restore_costprobe copy FROM TO
#include <QCoreApplication>
#include <cstdio>

#include "../bench/RestoreBaseline.h"

namespace {

__attribute__((noinline)) bool measuredRestore(RestoreBench::TRestoreRun& run) { return run.Run(); }

__attribute__((noinline)) bool measuredCopy(const QString& from, const QString& to) {
  return RestoreBench::CopyWholeFile(from, to);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 8 && args[1] == QLatin1String("restore")) {
    RestoreBench::TRestoreRun run(args[2], args[3], args[4], args[5], args[6], args[7]);
    if (!run.Open()) return 1;
    return measuredRestore(run) ? 0 : 1;
  }
  if (args.size() == 4 && args[1] == QLatin1String("copy")) return measuredCopy(args[2], args[3]) ? 0 : 1;
  fprintf(stderr, "usage: restore_costprobe restore PATH ALIAS ARCHIVE TABLES PASSWORD LOGFILE | copy FROM TO\n");
  return 2;
}
