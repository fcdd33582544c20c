/*
 * Opens and closes the platform block behind TPellMMFile, keeping active_ and memory_ in step with
 * it. Open and Close both go through OpenMapping, which returns early when the state would not
 * change. On opening it hands the block a keep callback and a created callback, so AfterCreated
 * runs only in the creating process. A platform failure becomes EMemoryMappedFile, which names the
 * failed step.
 */
#include "PellMMFile.h"

#include <QScopeGuard>
#include <cstring>

TPellMMFile::~TPellMMFile() { Close(); }

// Out-of-range kinds fall back to read and write: SetAccess(5) or SetAccess(-1) gives 1, so the
// cast to TAccess below only ever sees 0, 1 or 2.
void TPellMMFile::SetAccess(int kind) { access_ = kind >= 0 && kind <= 2 ? kind : 1; }

void TPellMMFile::OpenMapping(bool active) {
  if (active == active_) return;
  if (!active) {
    block_.close();
    active_ = false;
    memory_ = nullptr;
    return;
  }
  TSharedMemoryBlock::TFailure failure;
  const auto created = [this](void* view) {
    memory_ = view;
    active_ = true;
    AfterCreated();
  };
  // A failed set-up of a new block (AfterCreated threw) leaves it closed.
  auto closeBlock = qScopeGuard([this] { OpenMapping(false); });
  block_.setKeep([this](const void* view) { return KeepWhenUnused(view); });
  const bool ok =
      block_.open(mappingName_, size_, static_cast<TSharedMemoryBlock::TAccess>(access_), created, &failure);
  // Dismissed only after open returns, so a throw from AfterCreated inside open still runs the
  // guard. The created callback has already set active_ true, so OpenMapping(false) really closes
  // the block instead of returning early.
  closeBlock.dismiss();
  if (!ok) {
    active_ = false;
    memory_ = nullptr;
    using TStep = TSharedMemoryBlock::TStep;
    const char* text = failure.Step == TStep::Open     ? "OpenFileMapping failed with Error Code: %1"
                       : failure.Step == TStep::Create ? "CreateFileMapping failed with Error Code: %1"
                                                       : "MapViewOfFile failed with Error Code: %1";
    throw EMemoryMappedFile(QString::fromLatin1(text).arg(failure.Code), failure.Path, failure.Code);
  }
  // Read again here because the created callback runs only for a new block; an existing block gets
  // its view only this way.
  memory_ = block_.view();
  active_ = true;
}

void TPellMMFile::Open() { OpenMapping(true); }

void TPellMMFile::Close() { OpenMapping(false); }

void TPellMMFile::AfterCreated() {
  // A new block is zero already; a read-only view could not be written anyway.
  if (access_ == 0 || !memory_) return;
  std::memset(memory_, 0, size_);
}

bool TPellMMFile::KeepWhenUnused(const void*) const { return false; }
