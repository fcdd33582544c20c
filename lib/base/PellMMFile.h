// A named block of shared memory, mapped into this process.
//
// The programs of the system meet in such blocks (the task table is one). The first
// user creates the block and initialises it through AfterCreated; later users open
// the existing block and see what the others wrote. The block lives while one user
// has it open; after the last one closed it, the next Open starts from a fresh block,
// unless its contents ask to be kept (KeepWhenUnused).
// The platform layer (SharedMemory.h) supplies the block; this class gives it the
// system's interface and error texts.
//
// The wrapper takes no lock on the contents: descendants decide who writes what. One
// object belongs to one thread.
#pragma once

#include <QString>
#include <cstdint>

#include "PellExceptions.h"
#include "SharedMemory.h"

// Opening a block failed; the message names the step and the error number, Path
// the file or folder the failure met and ErrorCode its errno value.
class EMemoryMappedFile : public EPellException {
 public:
  EMemoryMappedFile(const QString& message, const QString& path, int errorCode)
      : EPellException(message), Path(path), ErrorCode(errorCode) {}
  QString Path;
  int ErrorCode = 0;
};

class TPellMMFile {
 public:
  // Inactive, no view, size 0, empty name, access kind 1.
  TPellMMFile() = default;
  virtual ~TPellMMFile();
  TPellMMFile(const TPellMMFile&) = delete;
  TPellMMFile& operator=(const TPellMMFile&) = delete;

  // Makes the block active: opens it, or creates it when no other user has it, maps
  // it and, in the creating process only, calls AfterCreated. Nothing when active.
  // Raises EMemoryMappedFile on failure and stays inactive.
  void Open();
  // Unmaps the block; the last user's Close frees it. Nothing when inactive.
  void Close();
  // True opens, false closes; a call that does not change the state does nothing.
  void OpenMapping(bool active);

  // 0 read only, 1 read and write (the default), 2 copy on write (changes stay in
  // this process). REQUIRES: called before Open.
  void SetAccess(int kind);
  // For tests: which access SetAccess chose.
  int Access() const { return access_; }

  bool Active() const { return active_; }
  // Start of the view while active, else nullptr.
  void* Memory() const { return memory_; }
  std::uint32_t Size() const { return size_; }
  void SetSize(std::uint32_t size) { size_ = size; }
  QString MappingName() const { return mappingName_; }
  void SetMappingName(const QString& name) { mappingName_ = name; }

 protected:
  // Runs once, right after this process created and mapped the block, before any
  // other user can open it. The base fills the view with zero bytes; descendants
  // call it and then write their initial contents.
  virtual void AfterCreated();
  // Whether a block with these contents (Size bytes at View) outlives its last user,
  // to be found as it is by the next Open. The base keeps none; a descendant that
  // keeps blocks closes in its own destructor, where this still answers for it.
  virtual bool KeepWhenUnused(const void* view) const;

 private:
  int access_ = 1;
  bool active_ = false;
  void* memory_ = nullptr;
  std::uint32_t size_ = 0;
  QString mappingName_;
  TSharedMemoryBlock block_;
};
