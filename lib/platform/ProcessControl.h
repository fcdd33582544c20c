// Processes and signals: what stands in for CreateProcess, process snapshots,
// WM_CLOSE to a tool's window and TerminateProcess. It is the one place of the system
// that starts a program: to let it go (start), or to wait for its end with a time
// limit (run); Elevation runs a program as root through run.
//
// A tool's "window handle" is its process id; the close request is SIGTERM, which a
// tool turns into an ordinary close on its event loop (TCloseRequestHandler);
// termination is SIGKILL. Programs started here run in a session of their own with
// default signal dispositions, stdin on /dev/null and no inherited descriptors.
//
// Parents reap their children: every child started here is waited for in the
// background as soon as it ends, whether anybody asks for its result or not, so none
// stays a zombie; its wait status is kept for takeExitStatus. Every query below first
// collects those that have ended, so a finished child is never mistaken for a live
// process. A zombie that some other parent has not collected yet counts as ended too.
// The routines are safe from any thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace ProcessControl {

// Starts Arguments[0] (searched on PATH when it has no '/'; a relative path is taken
// from the current folder) with the rest as its arguments, in Folder (the current
// one when empty). Returns the process id, or 0 with *ErrorCode set to the errno
// value when the program could not be started.
[[nodiscard]] qint64 start(const QStringList& arguments, const QString& folder, int* errorCode = nullptr);

// What such a wait status says about how the process ended.
struct TEnd {
  bool Exited = false;  // it ended by itself, with Code
  int Code = 0;
  int Signal = 0;       // the signal that ended it, else 0
};

// How a program run to its end (run) went.
struct TRunResult {
  bool Started = false;  // false: ErrorCode (errno) says why
  int ErrorCode = 0;
  bool TimedOut = false;  // still running at the time limit: it was killed
  TEnd End;               // how it ended, when Started
  QByteArray Output;      // its standard output and error together, when captured
  // Started, ended by itself in time, with exit code 0.
  [[nodiscard]] bool Succeeded() const { return Started && !TimedOut && End.Exited && End.Code == 0; }
};

struct TRunOptions {
  QString Folder;              // the current one when empty
  int TimeLimitMs = -1;        // below 0: no limit
  bool CaptureOutput = false;  // else the program writes to our standard output and error
  // The calling thread's event loop goes on while the program runs (a window stays
  // painted, its timers tick). REQUIRES: the calling thread has a Qt event loop.
  bool KeepEventsFlowing = false;
  // The program (and so its session) is killed when the thread that waits for it ends,
  // also when this process is killed: a step that root runs for a caller never outlives
  // the caller's wait.
  bool EndsWithCaller = false;
};

// Starts Arguments as start does and waits for its end. At the time limit the program
// and whatever it started in its session are killed (SIGKILL) and TimedOut is set; the
// wait for its end goes on until it has ended, so nothing is left behind.
[[nodiscard]] TRunResult run(const QStringList& arguments, const TRunOptions& options = {});

// What the process list reports about one process.
struct TProcessInfo {
  qint64 ProcessId = 0;
  QString ExePath;  // the executable, empty when it cannot be read (another user's process)
  QString Comm;     // the kernel's short name: the file name that was executed, up to 15 bytes
};

// The running processes (zombies left out). False when /proc cannot be read.
[[nodiscard]] bool listProcesses(QList<TProcessInfo>& list);
// One running process; false when Pid does not name one.
[[nodiscard]] bool processInfo(qint64 pid, TProcessInfo* info);

// Whether Pid names a running process (not a zombie).
[[nodiscard]] bool isAlive(qint64 pid);
// Whether Pid runs and this process may signal it (the "open with full access" test).
[[nodiscard]] bool canSignal(qint64 pid);
// SIGTERM: asks the process to close. False when no signal could be sent.
[[nodiscard]] bool requestClose(qint64 pid);
// SIGKILL. The exit status is the signal's; callers keep their own result code.
[[nodiscard]] bool terminate(qint64 pid);
// SIGSTOP to this process: it goes on when another sends SIGCONT. A test's
// fault hook holds a program between two steps with it.
void stopHere();
// Collects the children started here that have ended.
void reapChildren();
// The wait status (as waitpid gives it) of a child started here that has ended: true
// once, then the status is forgotten. False while the child runs, for a process not
// started here, and for a child whose status was not asked for among the last 256
// that ended.
[[nodiscard]] bool takeExitStatus(qint64 pid, int* status);

[[nodiscard]] TEnd endOf(int status);

}  // namespace ProcessControl

// Turns SIGTERM into a call of OnClose on the event loop of the thread that made the
// object (REQUIRES: a QCoreApplication). One object per process at a time; its
// destructor restores the default SIGTERM.
class TCloseRequestHandler {
 public:
  explicit TCloseRequestHandler(std::function<void()> onClose);
  ~TCloseRequestHandler();
  TCloseRequestHandler(const TCloseRequestHandler&) = delete;
  TCloseRequestHandler& operator=(const TCloseRequestHandler&) = delete;

 private:
  class TNotifier;
  TNotifier* notifier_ = nullptr;
};
