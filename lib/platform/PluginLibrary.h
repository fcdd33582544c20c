// Plug-in libraries: what stands in for run-time packages and their class registry.
//
// A plug-in library is a shared object that exports
//   extern "C" void PellRegisterClasses(PluginLibrary::TRegistrar& registrar);
// (write it with PELL_PLUGIN_ENTRY). Load opens the library with dlopen and calls
// that entry once, which registers the library's entry classes by name with a
// factory each; FindClass then looks a class up by name (without case) among the
// classes of every loaded library. Unload forgets the library's classes and closes it.
// Objects made by a library's factories must be freed before it is unloaded.
//
// The registry is process-wide (the loaded libraries are) and guarded by a mutex.
#pragma once

#include <QString>

class TPellBaseExternalModul;

namespace PluginLibrary {

using TFactory = TPellBaseExternalModul* (*)();

class TRegistrar {
 public:
  virtual void RegisterClass(const char* name, TFactory factory) = 0;

 protected:
  ~TRegistrar() = default;
};

// The handle of the loaded library, or nullptr with Error (the loader's text).
// Loading a library that is loaded already returns the same handle.
void* Load(const QString& fileName, QString* error);
// The factory registered under Name, or nullptr.
[[nodiscard]] TFactory FindClass(const QString& name);
// Forgets the classes registered by Handle and closes the library. Nothing for nullptr.
void Unload(void* handle);

}  // namespace PluginLibrary

#define PELL_PLUGIN_ENTRY \
  extern "C" __attribute__((visibility("default"))) void PellRegisterClasses(PluginLibrary::TRegistrar& registrar)
