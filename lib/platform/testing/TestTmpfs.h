// A small tmpfs of a test's own, mounted on a folder for the life of the object:
// a disk that fills (Size) or a folder that takes no new file (SetReadOnly), as
// root only; Mounted() is false otherwise, and the test skips.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>

class TTestTmpfs {
 public:
  explicit TTestTmpfs(const QString& folder, const QByteArray& size = "4m", const QByteArray& mode = "0755")
      : folder_(QFile::encodeName(folder)), size_(size) {
    mounted_ = ::geteuid() == 0 &&
               ::mount("tmpfs", folder_.constData(), "tmpfs", 0, ("size=" + size_ + ",mode=" + mode).constData()) == 0;
  }
  ~TTestTmpfs() {
    if (mounted_) ::umount2(folder_.constData(), MNT_DETACH);
  }
  TTestTmpfs(const TTestTmpfs&) = delete;
  TTestTmpfs& operator=(const TTestTmpfs&) = delete;

  bool Mounted() const { return mounted_; }
  bool SetReadOnly(bool readOnly) {
    return ::mount("tmpfs", folder_.constData(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0),
                   ("size=" + size_).constData()) == 0;
  }

 private:
  QByteArray folder_;
  QByteArray size_;
  bool mounted_ = false;
};
