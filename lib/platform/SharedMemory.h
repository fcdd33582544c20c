// A named block of shared memory that lives as long as one process uses it.
//
// Stands in for a Windows file mapping backed by the paging file: the block is a
// file "<name>.shm" (mode 0600) mapped shared, in the user's own folder of per-user
// names (SpecialFolders::runtimeDir, 0700 and checked to be the user's), so only this user's
// programs meet in it and no other account can make, take or block its name; it is
// freed with its last user. Files outlive their users, so the last-user rule is
// emulated with a second file beside it, "<name>.shm.lock", holding two OFD record
// locks:
//   byte 0  the guard, held exclusively while a user joins or leaves, so creating,
//           initialising and removing the block never overlap;
//   byte 1  the users' lock, held shared by every user while it has the block open.
// A joiner that can take the users' lock exclusively is alone: whatever block it
// finds is stale (its last user ended without leaving), so it starts a fresh one.
// A leaver that can take it exclusively is the last and removes the block. The
// kernel drops the locks of a process that dies, so a crash frees its share too.
// A block whose contents its owner wants kept (setKeep) outlives its users instead:
// the last leaves it in place, and a joiner that finds it left behind takes it as
// it is (when it is ours and large enough).
//
// One object is one user; it is not thread-safe. Two objects in one process are two
// users, exactly as two processes are.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

class TSharedMemoryBlock {
 public:
  // How the view is mapped: read only, read and write (shared), or copy on write
  // (private pages, the block itself never changes).
  enum class TAccess { ReadOnly = 0, ReadWrite = 1, CopyOnWrite = 2 };
  // The step of opening that failed.
  enum class TStep { Open, Create, Map };
  // Why opening failed: the step, the errno value and the file or folder it met
  // (the block, its lock, or the private folder that could not be had).
  struct TFailure {
    TStep Step = TStep::Open;
    int Code = 0;
    QString Path;
  };

  TSharedMemoryBlock() = default;
  ~TSharedMemoryBlock();
  TSharedMemoryBlock(const TSharedMemoryBlock&) = delete;
  TSharedMemoryBlock& operator=(const TSharedMemoryBlock&) = delete;

  // Joins the block Name of Size bytes, creating it when this is its only user.
  // A new block has all its pages allocated before it is mapped, so a full disk
  // fails here (ENOSPC) and never as a fault on a later write.
  // OnCreated runs (with the view) only in the joiner that created the block, while
  // no other user can join, so every later user finds it initialised.
  // On failure returns false with *Failure filled in; nothing stays open.
  // REQUIRES: !isOpen(), Size > 0, Name without '/'.
  [[nodiscard]] bool open(const QString& name, std::uint32_t size, TAccess access,
            const std::function<void(void* view)>& onCreated, TFailure* failure);

  // Unmaps the view and leaves the block; the last user removes it unless Keep
  // answers true for its contents. Idempotent.
  void close();

  // While Keep answers true for the block's contents, the block outlives its last
  // user (see above). Keep reads the view and is called while no user can join or
  // leave. REQUIRES: called before open.
  void setKeep(std::function<bool(const void* view)> keep) { keep_ = std::move(keep); }

  [[nodiscard]] bool isOpen() const { return view_ != nullptr; }
  void* view() const { return view_; }

  // The files of a block: "<lock dir>/<name>.shm" and its lock; empty when the user
  // has no private folder. The lock file stays when the block goes (removing it could
  // split later users between two locks).
  [[nodiscard]] static QString objectName(const QString& name);
  [[nodiscard]] static QString lockName(const QString& name);
  // Removes both (a test's block that no program uses any more).
  // For tests: removes a block its last user could not.
  static void remove(const QString& name);

 private:
  void* view_ = nullptr;
  std::uint32_t size_ = 0;
  int lockFd_ = -1;
  QString objectName_;
  std::function<bool(const void* view)> keep_;
};
