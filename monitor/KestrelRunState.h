// What the running monitor knows while it runs, beside its settings: where the
// system's programs and its text log are, whether it runs as the service, the
// busy flags of the engine's daily clean-ups and the guard of its settings file.
// Set by the program that runs the monitor (the window or the service) and by the
// engine; never stored in Kestrel.ini. TKestrelManager is one. Main thread only.
#pragma once

#include <QString>
#include <memory>

#include "StartGuard.h"

class TKestrelRunState {
 public:
  // Tern in ProgramFolder.
  QString ExportProgramPath() const;

  // Set by the service program: the start and stop rows name it.
  bool ServiceMode = false;
  // While the engine's log purge runs (TKestrelTemplate::PurgeLog).
  bool PurgeBusy = false;
  // While the engine deletes old imported packages (DeleteOldImportedPackages).
  bool DeleteBusy = false;
  // Where the system's programs are: the folder of the running program (never the
  // program home, which holds only the data of an installation).
  QString ProgramFolder;
  // The text log of the running program: <program home>/<program>.log.
  QString TextLogFileName;
  // The name of Tern's single-instance lock: held while Tern runs.
  QString ExportInstanceName = QStringLiteral("PellaneTern");
  // The guard of the settings file (made on the engine's first claim when not given).
  std::shared_ptr<TStartGuard> HomeLock;
};
