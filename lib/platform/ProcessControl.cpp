#include "ProcessControl.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The children started by ProcessControl::start that have not been collected yet,
// with the short name the kernel gives each once its program runs and its program file.
struct TChild {
  QString Comm;
  QString ExePath;  // canonical; empty when the program was found through PATH
};
// Never destroyed: a watcher thread may still use them while the program exits.
std::mutex& gChildrenMutex = *new std::mutex;
std::map<pid_t, TChild>& gChildren = *new std::map<pid_t, TChild>;
// Wait statuses of ended children, oldest first, until someone takes them.
std::deque<std::pair<pid_t, int>>& gExitStatuses = *new std::deque<std::pair<pid_t, int>>;
constexpr size_t kKeptStatuses = 256;
// What run keeps of a program's output; the rest is read and dropped.
constexpr qsizetype kKeptOutput = 1 << 20;

// Collects Pid when it is a child started here that has ended.
// REQUIRES: gChildrenMutex held.
void collectLocked(std::map<pid_t, TChild>::iterator it) {
  int status = 0;
  const pid_t r = waitpid(it->first, &status, WNOHANG);
  if (r != it->first && !(r < 0 && errno == ECHILD)) return;
  if (r == it->first) {
    gExitStatuses.emplace_back(r, status);
    if (gExitStatuses.size() > kKeptStatuses) gExitStatuses.pop_front();
  }
  gChildren.erase(it);
}

// Waits in the background for the end of the child Pid and collects it then, so it
// never stays a zombie when nobody asks about it. The wait leaves the child for the
// collection under the lock, which keeps its status.
void watchChild(pid_t pid) {
  try {
    std::thread([pid] {
      siginfo_t info{};
      while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
      std::lock_guard<std::mutex> lock(gChildrenMutex);
      const auto it = gChildren.find(pid);
      if (it != gChildren.end()) collectLocked(it);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child is collected by the next query instead.
  }
}

QByteArray readSmallFile(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

// 'Z' (zombie), 'X' (dead) or another state letter; 0 when the process is gone.
char processState(qint64 pid) {
  const QByteArray stat = readSmallFile("/proc/" + QByteArray::number(pid) + "/stat");
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0 || close + 2 >= stat.size()) return 0;
  return stat.at(close + 2);
}

QString readComm(const QByteArray& base) { return QString::fromLocal8Bit(readSmallFile(base + "/comm")).trimmed(); }

QString readExe(const QByteArray& base) {
  char target[4096];
  const ssize_t n = readlink((base + "/exe").constData(), target, sizeof target);
  QString exe = n > 0 ? QFile::decodeName(QByteArray(target, n)) : QString();
  if (exe.endsWith(QStringLiteral(" (deleted)"))) exe.chop(10);
  return exe;
}

// The kernel's short name of a process running File: its base name, cut to 15 bytes.
QString commOf(const QByteArray& file) {
  QByteArray name = file.mid(file.lastIndexOf('/') + 1);
  return QString::fromLocal8Bit(name.left(15));
}

// A child of ours whose program is still being loaded shows our own name and
// executable for a moment after the start returned (the kernel lets the parent go on
// before it renames the child); it is shown under the name it is about to take, so a
// check by name right after a start does not take it for another program.
// A child that is ending has given up its memory before it becomes a zombie, and the
// kernel no longer shows its executable; until it is collected it is still running,
// so it keeps the program file it was started with (a check by name must not take it
// for gone before its exit status can be collected).
void nameStartingChild(qint64 pid, ProcessControl::TProcessInfo* info) {
  TChild child;
  {
    std::lock_guard<std::mutex> lock(gChildrenMutex);
    const auto it = gChildren.find(pid_t(pid));
    if (it == gChildren.end()) return;
    child = it->second;
  }
  if (info->ExePath.isEmpty()) info->ExePath = child.ExePath;
  if (info->Comm == child.Comm) return;
  if (info->Comm == readComm("/proc/self") && info->ExePath == readExe("/proc/self")) info->Comm = child.Comm;
}

bool readInfo(qint64 pid, ProcessControl::TProcessInfo* info) {
  const char state = processState(pid);
  if (state == 0 || state == 'Z' || state == 'X') return false;
  const QByteArray base = "/proc/" + QByteArray::number(pid);
  info->ProcessId = pid;
  info->Comm = readComm(base);
  info->ExePath = readExe(base);
  nameStartingChild(pid, info);
  return true;
}

}  // namespace

namespace ProcessControl {

namespace {

// Starts Argv as posix_spawn below does (stdin /dev/null, output to OutFd, no other
// descriptors, default signals, a session of its own), in a child that the kernel kills
// when the calling thread ends. Only async-signal-safe calls between fork and exec.
// 0 or the errno value of the start.
int forkEndingWithCaller(pid_t* pid, char* const* argv, const char* dir, int outFd) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (child == 0) {
    int error = 0;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || (outFd >= 0 && (dup2(outFd, 1) < 0 || dup2(outFd, 2) < 0))) error = errno;
    if (error == 0) {
      syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);  // the report pipe closes at exec
      fcntl(report[1], F_SETFD, FD_CLOEXEC);
      if (dir && chdir(dir) != 0) error = errno;
    }
    if (error == 0) {
      execvp(argv[0], argv);
      error = errno;
    }
    (void)!::write(report[1], &error, sizeof error);
    _exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == ssize_t(sizeof error) && error != 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  *pid = child;
  return 0;
}

// Starts the program; with OutFd 0 or above its standard output and error go there.
qint64 spawn(const QStringList& arguments, const QString& folder, int outFd, int* errorCode,
             bool endsWithCaller = false) {
  auto fail = [&](int code) {
    if (errorCode) *errorCode = code;
    return qint64(0);
  };
  if (arguments.isEmpty() || arguments.first().isEmpty()) return fail(ENOENT);
  QString program = arguments.first();
  // The program is found from our folder, not from the child's new one.
  if (program.contains(QLatin1Char('/')) && QDir::isRelativePath(program)) program = QFileInfo(program).absoluteFilePath();

  std::vector<QByteArray> storage;
  storage.reserve(arguments.size());
  storage.push_back(QFile::encodeName(program));
  for (qsizetype i = 1; i < arguments.size(); ++i) storage.push_back(arguments[i].toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outFd, 2);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const QByteArray dir = QFile::encodeName(folder);
  if (!folder.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, dir.constData());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

  const QString exePath = program.contains(QLatin1Char('/')) ? QFileInfo(program).canonicalFilePath() : QString();
  pid_t pid = 0;
  int rc;
  {
    // Registered under the lock, so a concurrent reaper cannot miss the new child.
    std::lock_guard<std::mutex> lock(gChildrenMutex);
    rc = endsWithCaller ? forkEndingWithCaller(&pid, argv.data(), folder.isEmpty() ? nullptr : dir.constData(), outFd)
                        : posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    if (rc == 0) {
      gChildren.emplace(pid, TChild{commOf(storage.front()), exePath});
      // A status kept for an earlier child of the same number is not this one's.
      std::erase_if(gExitStatuses, [pid](const std::pair<pid_t, int>& s) { return s.first == pid; });
    }
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(rc);
  watchChild(pid);
  if (errorCode) *errorCode = 0;
  return pid;
}

// Reads what is there from Fd into Output (up to kKeptOutput); false at the end of
// the stream or on an error, true when more may come.
bool readOutput(int fd, QByteArray& output) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (output.size() < kKeptOutput) output.append(buffer, qMin<qsizetype>(n, kKeptOutput - output.size()));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

TRunResult runHere(const QStringList& arguments, const TRunOptions& options) {
  TRunResult result;
  int pipeFds[2] = {-1, -1};
  if (options.CaptureOutput && pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    result.ErrorCode = errno;
    return result;
  }
  const qint64 pid = spawn(arguments, options.Folder, pipeFds[1], &result.ErrorCode, options.EndsWithCaller);
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  int out = pipeFds[0];
  if (pid <= 0) {
    if (out >= 0) ::close(out);
    return result;
  }
  result.Started = true;
  // Readable once the child has ended; without it (an old kernel) the wait looks
  // again every 50 ms.
  const int pidFd = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
  QDeadlineTimer deadline = options.TimeLimitMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                    : QDeadlineTimer(options.TimeLimitMs);
  int status = 0;
  while (!takeExitStatus(pid, &status)) {
    if (!result.TimedOut && deadline.hasExpired()) {
      // The whole session: a program it started must not hold us or the output.
      // The program itself through its pidfd, which cannot name a later process.
      ::kill(-pid_t(pid), SIGKILL);
      if (pidFd >= 0) syscall(SYS_pidfd_send_signal, pidFd, SIGKILL, nullptr, 0);
      else ::kill(pid_t(pid), SIGKILL);
      result.TimedOut = true;
      deadline = QDeadlineTimer(QDeadlineTimer::Forever);
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (out >= 0) fds[count++] = {out, POLLIN, 0};
    if (pidFd >= 0) fds[count++] = {pidFd, POLLIN, 0};
    qint64 wait = deadline.remainingTime();
    if (pidFd < 0 && (wait < 0 || wait > 50)) wait = 50;
    if (::poll(fds, count, int(qMin<qint64>(wait, 1 << 30))) < 0 && errno != EINTR) {
      QThread::msleep(50);  // cannot wait on the descriptors: look again a little later
      continue;
    }
    if (out >= 0 && fds[0].revents != 0 && !readOutput(out, result.Output)) {
      ::close(out);
      out = -1;
    }
  }
  // What the program wrote before it ended; a program it left running may keep the
  // pipe open, so this takes only what is there now.
  if (out >= 0) {
    readOutput(out, result.Output);
    ::close(out);
  }
  if (pidFd >= 0) ::close(pidFd);
  result.End = endOf(status);
  return result;
}

}  // namespace

qint64 start(const QStringList& arguments, const QString& folder, int* errorCode) {
  return spawn(arguments, folder, -1, errorCode);
}

TRunResult run(const QStringList& arguments, const TRunOptions& options) {
  if (!options.KeepEventsFlowing || !QCoreApplication::instance()) return runHere(arguments, options);
  // The wait goes to a thread of its own; this thread's events go on meanwhile.
  TRunOptions inner = options;
  inner.KeepEventsFlowing = false;
  TRunResult result;
  QEventLoop loop;
  std::thread worker;
  try {
    worker = std::thread([&] {
      result = runHere(arguments, inner);
      QMetaObject::invokeMethod(&loop, [&loop] { loop.exit(); }, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    return runHere(arguments, inner);
  }
  loop.exec();
  worker.join();
  return result;
}

void reapChildren() {
  std::lock_guard<std::mutex> lock(gChildrenMutex);
  for (auto it = gChildren.begin(); it != gChildren.end();) {
    const auto next = std::next(it);
    collectLocked(it);
    it = next;
  }
}

bool takeExitStatus(qint64 pid, int* status) {
  reapChildren();
  std::lock_guard<std::mutex> lock(gChildrenMutex);
  for (auto it = gExitStatuses.begin(); it != gExitStatuses.end(); ++it) {
    if (it->first != pid) continue;
    if (status) *status = it->second;
    gExitStatuses.erase(it);
    return true;
  }
  return false;
}

TEnd endOf(int status) {
  TEnd end;
  if (WIFEXITED(status)) {
    end.Exited = true;
    end.Code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.Signal = WTERMSIG(status);
  }
  return end;
}

bool listProcesses(QList<TProcessInfo>& list) {
  reapChildren();
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  while (dirent* e = readdir(proc)) {
    bool ok = false;
    const qint64 pid = QByteArray(e->d_name).toLongLong(&ok);
    if (!ok || pid <= 0) continue;
    TProcessInfo info;
    if (readInfo(pid, &info)) list.append(info);
  }
  closedir(proc);
  return true;
}

bool processInfo(qint64 pid, TProcessInfo* info) {
  if (pid <= 0) return false;
  reapChildren();
  TProcessInfo local;
  if (!readInfo(pid, &local)) {
    // A child may have ended since the collection above; it is collected before it is
    // reported gone, so no zombie of ours outlives the answer.
    reapChildren();
    return false;
  }
  if (info) *info = local;
  return true;
}

bool isAlive(qint64 pid) { return processInfo(pid, nullptr); }

bool canSignal(qint64 pid) { return isAlive(pid) && kill(static_cast<pid_t>(pid), 0) == 0; }

bool requestClose(qint64 pid) { return pid > 0 && kill(static_cast<pid_t>(pid), SIGTERM) == 0; }

bool terminate(qint64 pid) { return pid > 0 && kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

void stopHere() { raise(SIGSTOP); }

}  // namespace ProcessControl

// --- SIGTERM on the event loop ---------------------------------------------------

namespace {
int gClosePipe[2] = {-1, -1};

void onTerm(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(gClosePipe[1], &byte, 1);
  errno = saved;
}
}  // namespace

class TCloseRequestHandler::TNotifier : public QSocketNotifier {
 public:
  TNotifier(int fd, std::function<void()> onClose)
      : QSocketNotifier(fd, QSocketNotifier::Read), onClose_(std::move(onClose)) {
    connect(this, &QSocketNotifier::activated, this, [this] {
      char buffer[16];
      while (read(gClosePipe[0], buffer, sizeof buffer) > 0) {
      }
      if (onClose_) onClose_();
    });
  }

 private:
  std::function<void()> onClose_;
};

TCloseRequestHandler::TCloseRequestHandler(std::function<void()> onClose) {
  if (gClosePipe[0] >= 0 || pipe2(gClosePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new TNotifier(gClosePipe[0], std::move(onClose));
  struct sigaction sa {};
  sa.sa_handler = onTerm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
}

TCloseRequestHandler::~TCloseRequestHandler() {
  if (!notifier_) return;
  signal(SIGTERM, SIG_DFL);
  delete notifier_;
  ::close(gClosePipe[0]);
  ::close(gClosePipe[1]);
  gClosePipe[0] = gClosePipe[1] = -1;
}
