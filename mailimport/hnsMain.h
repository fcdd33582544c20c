// The service object of Heron: sets up the log and the settings storage, takes its
// system service name from the cluster settings and runs the importer in a service
// list, activated by Start and deactivated by Stop.
//
// Owned by the program's main function; Create, Start, Stop and the destructor run
// on the main thread, the importer on its own worker.
#pragma once

#include <QString>
#include <memory>

class TPlStorageIni;
class TPlServiceList;
class TStartGuard;

class TNorvantaHeron {
 public:
  TNorvantaHeron();
  ~TNorvantaHeron();  // ServiceDestroy
  TNorvantaHeron(const TNorvantaHeron&) = delete;
  TNorvantaHeron& operator=(const TNorvantaHeron&) = delete;

  // The creation steps; false when the settings cannot be loaded (the service then
  // keeps its default names and holds no importer; ErrorText names the file and the
  // reason when it holds no settings), or when another Heron already runs on the
  // same settings file or its guard cannot be taken (ErrorText says so): two
  // importers of one configuration would only race each other.
  bool Create();
  // Steps 2, 4 and 5 of the creation alone: the settings storage and the names from
  // the cluster settings, with no log and no importer (what "/install" needs).
  bool LoadNames();
  // Activates the importer; false when there is none.
  bool Start();
  // Deactivates it; returns once its message in hand has ended. systemd stops the
  // service with SIGTERM at a system shutdown too, so that is a Stop as well.
  void Stop();

  QString Name() const { return name_; }
  QString DisplayName() const { return displayName_; }
  // Why Start refused, in Czech; empty otherwise.
  QString ErrorText() const { return error_; }
  // What the reading of the settings file has to tell (TIniFile::ReadWarning: UTF-8
  // with a broken byte, read as CP1250), in Czech; Create logs it once.
  QString ReadWarning() const { return warning_; }
  // The folder of the log file; empty while the log has no file.
  QString LogFolder() const { return logFolder_; }

 private:
  QString name_ = QStringLiteral("NorvantaHeron");
  QString displayName_ = QStringLiteral("NORVANTA Heron");
  std::unique_ptr<TPlStorageIni> storage_;
  std::unique_ptr<TPlServiceList> list_;
  bool hasImporter_ = false;
  // Takes the guard of the settings file (TStartGuard::LockFileFor); false, with
  // ErrorText, when another process holds it or it cannot be taken.
  bool claimSettings();
  std::unique_ptr<TStartGuard> instance_;
  QString error_;
  QString warning_;
  QString logFolder_;
};
