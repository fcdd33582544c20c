// Restore as the benchmark runs it, and its raw baseline: the archive unpacked
// by Info-ZIP's "unzip -P" and the profile's database copied whole with plain
// reads and writes. Shared by the benchmark and the cost probe that runs under
// callgrind.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <vector>

#include "PellDBClasses.h"
#include "RestoreClasses.h"

extern char** environ;

namespace RestoreBench {

// A restore of Tables (comma list) from Archive into the embedded profile Alias at Path.
class TRestoreRun {
 public:
  TRestoreRun(const QString& path, const QString& alias, const QString& archive, const QString& tables,
              const QString& password, const QString& logFile) {
    manager_.Journal.FileName.clear();
    manager_.LogFileName = logFile;
    manager_.OnUserError = manager_.OnError = [](const QString& text) { fprintf(stderr, "%s\n", qPrintable(text)); };
    manager_.Passwords = {password};
    manager_.DBEngine()->SetProfilPath(path);
    tmpl_.Name = QStringLiteral("Bench");
    tmpl_.ArchivFileName = archive;
    tmpl_.Tables = tables;
    tmpl_.ProfilName = alias;
  }
  ~TRestoreRun() { manager_.DBEngine()->Close(); }
  bool Open() { return manager_.DBEngine()->Open(); }
  // The restore itself; true when it succeeded.
  bool Run() { return manager_.Execute(&tmpl_) == orSuccess; }

 private:
  TRestoreManager manager_;
  TRestoreTemplate tmpl_{manager_};
};

// The whole file From copied to To by plain reads and writes of 1 MiB, and
// flushed to disk: Restore's commit is durable, so is the baseline's copy.
inline bool CopyWholeFile(const QString& from, const QString& to) {
  const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  ok = ok && ::fdatasync(out) == 0;
  return ::close(out) == 0 && ok;
}

// Runs Program with Arguments, its output to /dev/null; the child's CPU time
// (user and system, seconds) in Cpu. True when it ended with status 0.
inline bool RunChild(const QStringList& command, double* cpu) {
  std::vector<QByteArray> bytes;
  for (const QString& a : command) bytes.push_back(QFile::encodeName(a));
  std::vector<char*> argv;
  for (QByteArray& b : bytes) argv.push_back(b.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  if (cpu)
    *cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// File flushed to disk (fdatasync); false when it cannot be.
inline bool FlushFile(const QString& file) {
  const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fdatasync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

inline QStringList UnzipCommand(const QString& archive, const QString& password, const QString& folder) {
  return {QStringLiteral("unzip"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("-P"), password,
          archive, QStringLiteral("-d"), folder};
}

}  // namespace RestoreBench
