// A stand-in tool program: pell_tasktool <block name> <task number> <mode> [wait ms].
// It finds its record by the task number, registers its process as the window and
// reports running, then by mode:
//   vanish  ends at once without a result (an abnormal end);
//   handle  waits; the close request finishes the record with 1 (cancelled);
//   ignore  waits and ignores the close request.
// It waits up to <wait ms> (default 30 s) for its record to appear.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <optional>
#include <unistd.h>

#include "ProcessControl.h"
#include "ServerMMFile.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4 && argc != 5) return 2;
  const qint64 waitMs = argc == 5 ? QByteArray(argv[4]).toLongLong() : 30000;
  TServerMMFile table;
  table.SetMappingName(QString::fromLocal8Bit(argv[1]));
  if (!table.Initialize()) return 3;
  // The planner enters the run right after it created the process, so the record may
  // not be there yet when this process looks: wait for it, within a bound.
  const int taskNum = QByteArray(argv[2]).toInt();
  int slot = table.TaskIndexOf(taskNum);
  QElapsedTimer waited;
  waited.start();
  while (slot < 0 && waited.elapsed() < waitMs) {
    QThread::msleep(5);
    slot = table.TaskIndexOf(taskNum);
  }
  if (slot < 0) return 4;
  const QByteArray mode = argv[3];
  // The answer to the close request is in place before the tool reports running.
  std::optional<TCloseRequestHandler> onClose;
  if (mode == "ignore") {
    signal(SIGTERM, SIG_IGN);
  } else {
    onClose.emplace([&] {
      table.FinishTask(slot, trUserCancel);
      app.quit();
    });
  }
  table.GetTask(slot)->Handle = static_cast<quint32>(getpid());
  table.StartTask(slot);
  if (mode == "vanish") return 0;
  return app.exec();
}
