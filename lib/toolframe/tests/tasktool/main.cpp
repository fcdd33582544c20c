// A stand-in tool program: pell_tasktool <block name> <task number> <mode>.
// It finds its record by the task number, registers its process as the window and
// reports running, then by mode:
//   vanish  ends at once without a result (an abnormal end);
//   handle  waits; the close request finishes the record with 1 (cancelled);
//   ignore  waits and ignores the close request.
#include <QCoreApplication>
#include <csignal>
#include <optional>
#include <unistd.h>

#include "ProcessControl.h"
#include "ServerMMFile.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) return 2;
  TServerMMFile table;
  table.SetMappingName(QString::fromLocal8Bit(argv[1]));
  if (!table.Initialize()) return 3;
  const int slot = table.TaskIndexOf(QByteArray(argv[2]).toInt());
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
