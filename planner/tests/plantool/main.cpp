// A stand-in tool program for the planner tests, started as the planner starts a
// tool: pell_plantool /BLOCK=<task table> /MODE=<mode> [/ARGS=<file>] /EXECUTE
// /TASKNUM=n [/TIMEOUTMIN=m]. It writes its arguments to the /ARGS file (one a line),
// finds its record by the task number, registers its process as the window, reports
// running, then by mode:
//   ok      finishes with result 0;   fail  finishes with result 9;
//   vanish  ends without a result;    handle  waits; the close request finishes with 1;
//   ignore  waits and ignores the close request;
//   wait    finishes with result 0 once the /WAITFOR file exists (at most a minute);
//   linger  finishes with result 0 once the /WAITFOR file exists, then ends once
//           the file /WAITFOR.end exists (each at most a minute).
// With /PLAN it is a tool's plan dialog instead: it waits (at most a minute) until the
// /WAITFOR file exists, then answers its parameters "/MODE=ok /TEMPLATE="Týden""
// in the table's header; mode "cancel" answers nothing, as a cancelled dialog.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <csignal>
#include <optional>
#include <unistd.h>

#include "ProcessControl.h"
#include "ServerMMFile.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString block, mode, argsFile, waitFor;
  bool plan = false;
  int taskNum = 0;
  const QStringList args = app.arguments().mid(1);
  for (const QString& a : args) {
    if (a.startsWith(QLatin1String("/BLOCK="))) block = a.mid(7);
    if (a.startsWith(QLatin1String("/MODE="))) mode = a.mid(6);
    if (a.startsWith(QLatin1String("/ARGS="))) argsFile = a.mid(6);
    if (a.startsWith(QLatin1String("/TASKNUM="))) taskNum = a.mid(9).toInt();
    if (a.startsWith(QLatin1String("/WAITFOR="))) waitFor = a.mid(9);
    if (a == QLatin1String("/PLAN")) plan = true;
  }
  if (!argsFile.isEmpty()) {
    QFile out(argsFile);
    if (out.open(QIODevice::WriteOnly)) out.write(args.join(QLatin1Char('\n')).toUtf8());
  }
  TServerMMFile table;
  table.SetMappingName(block);
  if (!table.Initialize()) return 3;
  if (plan) {
    QElapsedTimer waited;
    waited.start();
    while (!waitFor.isEmpty() && !QFile::exists(waitFor) && waited.elapsed() < 60000) QThread::msleep(5);
    if (mode == QLatin1String("cancel") || (!waitFor.isEmpty() && !QFile::exists(waitFor))) return 0;
    WriteShortString(table.GetHeader()->PlanParameters,
                     QStringLiteral("/BLOCK=%1 /MODE=ok /TEMPLATE=\"Týden\"").arg(block));
    return 0;
  }
  // The planner enters the run right after it started us.
  int slot = -1;
  QElapsedTimer waited;
  waited.start();
  while ((slot = table.TaskIndexOf(taskNum)) < 0 && waited.elapsed() < 60000) QThread::msleep(5);
  if (slot < 0) return 4;
  std::optional<TCloseRequestHandler> onClose;
  if (mode == QLatin1String("ignore")) {
    signal(SIGTERM, SIG_IGN);
  } else {
    onClose.emplace([&] {
      table.FinishTask(slot, trUserCancel);
      app.quit();
    });
  }
  table.GetTask(slot)->Handle = static_cast<quint32>(getpid());
  table.StartTask(slot);
  if (mode == QLatin1String("ok")) table.FinishTask(slot, trSuccess);
  if (mode == QLatin1String("fail")) table.FinishTask(slot, trError);
  if (mode == QLatin1String("ok") || mode == QLatin1String("fail") || mode == QLatin1String("vanish")) return 0;
  const auto waitForFile = [](const QString& file) {
    QElapsedTimer deadline;
    deadline.start();
    while (!QFile::exists(file) && deadline.elapsed() < 60000) QThread::msleep(10);
  };
  if (mode == QLatin1String("wait") || mode == QLatin1String("linger")) {
    waitForFile(waitFor);
    table.FinishTask(slot, trSuccess);
    if (mode == QLatin1String("linger")) waitForFile(waitFor + QStringLiteral(".end"));
    return 0;
  }
  return app.exec();
}
