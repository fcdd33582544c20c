#include "FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

// flock excludes open files, not threads: one descriptor per folder serves the whole
// process. Its holder thread may take the lock again (a file written while another
// of its folder is being updated); other threads of the process wait here.
struct THeldFolder {
  int fd = -1;
  int count = 0;
  std::thread::id owner;
};
std::mutex gMutex;
std::condition_variable gReleased;
std::map<QByteArray, THeldFolder> gHeld;

}  // namespace

TFileLock::TFileLock(const QString& fileName) {
  const QByteArray folder = QFile::encodeName(QFileInfo(fileName).absolutePath());
  std::unique_lock<std::mutex> lock(gMutex);
  for (auto it = gHeld.find(folder); it != gHeld.end(); it = gHeld.find(folder)) {
    if (it->second.owner == std::this_thread::get_id()) {
      ++it->second.count;
      folder_ = folder;
      held_ = true;
      return;
    }
    gReleased.wait(lock);
  }
  gHeld[folder] = THeldFolder{-1, 1, std::this_thread::get_id()};
  lock.unlock();
  // Waiting for another program happens outside the process's own mutex.
  int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int rc = fd < 0 ? -1 : 0;
  while (fd >= 0 && (rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  lock.lock();
  if (rc != 0) {
    if (fd >= 0) ::close(fd);
    gHeld.erase(folder);
    gReleased.notify_all();
    return;
  }
  gHeld[folder].fd = fd;
  folder_ = folder;
  held_ = true;
}

TFileLock::~TFileLock() {
  if (!held_) return;
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gHeld.find(folder_);
  if (it == gHeld.end() || --it->second.count > 0) return;
  ::close(it->second.fd);  // closing drops the lock
  gHeld.erase(it);
  gReleased.notify_all();
}
