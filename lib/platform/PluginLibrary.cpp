/*
 * Keeps two process-wide lists under one mutex: the handles opened by Load, and the classes that
 * each library's entry registered, each tagged with its library's handle. FindClass scans the
 * classes in registration order and returns the first whose name matches, ignoring case. A
 * duplicate name from a later library is therefore not found while the earlier one is loaded.
 */
#include "PluginLibrary.h"

#include <dlfcn.h>

#include <QFile>
#include <algorithm>
#include <mutex>
#include <vector>

namespace PluginLibrary {

namespace {

struct TClassEntry {
  QString Name;
  TFactory Factory;
  void* Handle;
};

std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<TClassEntry>& classes() {
  static std::vector<TClassEntry> list;
  return list;
}

class TLibraryRegistrar final : public TRegistrar {
 public:
  explicit TLibraryRegistrar(void* handle) : handle_(handle) {}
  void RegisterClass(const char* name, TFactory factory) override {
    // A null name or factory is skipped without a word.
    if (name && factory) classes().push_back({QString::fromUtf8(name), factory, handle_});
  }

 private:
  void* handle_;
};

std::vector<void*>& loaded() {
  static std::vector<void*> list;
  return list;
}

}  // namespace

void* Load(const QString& fileName, QString* error) {
  std::lock_guard<std::mutex> lock(registryMutex());
  // Cleared first, so the text read after a failed dlopen belongs to this call.
  dlerror();
  void* handle = dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = QString::fromLocal8Bit(dlerror());
    return nullptr;
  }
  // dlopen counts references: a library loaded before keeps one reference only.
  if (std::find(loaded().begin(), loaded().end(), handle) != loaded().end()) {
    dlclose(handle);
    return handle;
  }
  loaded().push_back(handle);
  using TEntry = void (*)(TRegistrar&);
  // A library without the entry still loads, but registers no class.
  if (auto entry = reinterpret_cast<TEntry>(dlsym(handle, "PellRegisterClasses"))) {
    TLibraryRegistrar registrar(handle);
    // The entry runs with the registry mutex held, and std::mutex is not recursive. It therefore
    // must not call Load, FindClass or Unload.
    entry(registrar);
  }
  return handle;
}

TFactory FindClass(const QString& name) {
  std::lock_guard<std::mutex> lock(registryMutex());
  for (const TClassEntry& e : classes())
    if (e.Name.compare(name, Qt::CaseInsensitive) == 0) return e.Factory;
  return nullptr;
}

void Unload(void* handle) {
  if (!handle) return;
  std::lock_guard<std::mutex> lock(registryMutex());
  const auto it = std::find(loaded().begin(), loaded().end(), handle);
  // A handle that was never loaded here, or was already unloaded, is ignored, so a second Unload
  // does not close the library twice.
  if (it == loaded().end()) return;
  loaded().erase(it);
  // The classes go before dlclose, since their factory pointers lead into the library's code.
  std::erase_if(classes(), [handle](const TClassEntry& e) { return e.Handle == handle; });
  dlclose(handle);
}

}  // namespace PluginLibrary
