// Names of a block that another user (nobody) takes in /dev/shm, where blocks of
// every user once met: a folder at the lock's name and the blocks of 64 names. Made
// by Take (false when they cannot be made: not root), removed by Remove or with the
// object. A test's fixture; one thread.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <vector>

class TForeignShmNames {
 public:
  explicit TForeignShmNames(const QString& name) : name_(name.toUtf8()) {}
  ~TForeignShmNames() { Remove(); }
  TForeignShmNames(const TForeignShmNames&) = delete;
  TForeignShmNames& operator=(const TForeignShmNames&) = delete;

  bool Take() {
    const QByteArray uid = QByteArray::number(geteuid());
    folder_ = "/dev/shm/" + name_ + "-" + uid + ".lock";
    if (mkdir(folder_.constData(), 0777) != 0 || chown(folder_.constData(), 65534, 65534) != 0) return false;
    for (int i = 0; i < 64; ++i) {
      const QByteArray object = "/dev/shm/" + name_ + (i == 0 ? QByteArray() : "~" + QByteArray::number(i)) + "-" + uid;
      const int fd = ::open(object.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd < 0) return false;
      objects_.push_back(object);
      const bool given = fchown(fd, 65534, 65534) == 0;
      ::close(fd);
      if (!given) return false;
    }
    return true;
  }
  void Remove() {
    if (!folder_.isEmpty()) rmdir(folder_.constData());
    folder_.clear();
    for (const QByteArray& object : objects_) unlink(object.constData());
    objects_.clear();
  }

 private:
  QByteArray name_;
  QByteArray folder_;
  std::vector<QByteArray> objects_;
};
