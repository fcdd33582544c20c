// The import tool Plover: its template (one package file and what happens to it
// after the import) and its manager (program settings, the partner sites that
// may send to a profile).
//
// A run checks the package (it opens, the destination profile is on the server
// and allows import from the sender), applies it with the import engine
// (TPloverProfil) in one transaction, writes the SYNEVENT row, Synchro.log and the
// tool log, and then renames, deletes or archives the package. A file that is
// not a readable package, or whose import failed, stays where it is.
//
// One call, TPloverTemplate::Import, does all of that for a package path and the
// import settings and answers what became of the package; Plover's run and the
// monitor (which runs the same template in its own process) both use it.
// The template owns the sender and the import profile; the manager owns the
// templates and the site list. Main thread only.
#pragma once

#include <QString>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "FileSystem.h"
#include "StartGuard.h"
#include "PloverProfiles.h"
#include "SynServerClasses.h"

class TPloverManager;

// One run's exclusive claim on a package file: a guard on the file itself
// (TStartGuard::TKind::TheFile), held until the package has been applied and
// renamed, deleted or archived. A run of another program home or another monitor
// that tries the same file meanwhile, or finds it treated by then, sees it held
// elsewhere and leaves it alone. The lock goes with the object; one thread.
//
// In a folder that others write (Tern replaces its package under the same name
// every run), the claim then moves the package to a name of its own beside it
// (MoveToOwnName, ClaimedPackageName): every later step reads, renames or
// deletes that name, never a package put under the old name meanwhile, and no
// watcher of the folder takes it (it has no package extension). A run that ends
// without treating it puts it back (PutBack); one that was killed leaves it under
// that name, unheld, and the next run of Plover or the monitor takes it from there.
class TPackageClaim {
 public:
  TPackageClaim() = default;
  ~TPackageClaim() { Release(); }
  TPackageClaim(const TPackageClaim&) = delete;
  TPackageClaim& operator=(const TPackageClaim&) = delete;
  // A claim taken at a run's start passes to the template that imports.
  TPackageClaim(TPackageClaim&& other) noexcept
      : package_(std::move(other.package_)), file_(std::move(other.file_)), lock_(std::move(other.lock_)),
        notes_(std::move(other.notes_)) {
    other.package_.clear();
    other.file_.clear();
    other.notes_.clear();
  }
  TPackageClaim& operator=(TPackageClaim&& other) noexcept;

  // Acquired: this run holds File. HeldElsewhere: another run holds it, or the
  // file that was opened has left its name since. Failed: there is no such file,
  // it cannot be read or its file system has no locks (the run's checks report
  // what they find; the profile still takes no package twice).
  TStartGuard::TState Claim(const QString& file);
  // The package a run on Package imports: one left by a killed run (claimLeftOf)
  // first, else Package itself (Claim); HeldElsewhere also when Package is not
  // there and a running import holds one of its name.
  TStartGuard::TState ClaimNext(const QString& package);
  // REQUIRES: Held() under the package's own name. Moves the held package to a
  // claimed name of its own: Acquired; HeldElsewhere when it is gone meanwhile (or
  // the file moved is one that another run holds); Failed when it cannot be moved
  // (*Error says why, Czech).
  TStartGuard::TState MoveToOwnName(QString* error);
  // A held package under a claimed name goes back to its own name when that is
  // free (else it stays, for the next run to take). Then let go.
  void PutBack();
  void Release();
  bool Held() const { return lock_ != nullptr; }
  // Whether this claim holds File (the name it was claimed by).
  bool Holds(const QString& file) const { return Held() && package_ == file; }
  // The package's own name, and the name it is held under now.
  const QString& Package() const { return package_; }
  const QString& File() const { return file_; }
  bool Moved() const { return Held() && file_ != package_; }
  // Whether this run owns File now: the claim holds it and the name still names
  // the file claimed, not one put in its place since.
  bool Owns(const QString& file) const { return Held() && file_ == file && lock_->Names(file); }
  // What the last ClaimNext left alone at a claimed name or set aside, one line
  // each (Czech).
  const QStringList& Notes() const { return notes_; }

 private:
  // Under the folder's lock: claims the oldest package that a run of Package left
  // under a claimed name without holding it any more (it was killed): Acquired
  // (held, under that name), HeldElsewhere when every such package is held by a
  // running import, Failed when there is none. Only this account's own regular
  // file is taken (never through a link); anything else at such a name is left
  // alone, and an own one that is no readable package is set aside
  // ("<name>.poskozeny"); Notes says so for each.
  TStartGuard::TState claimLeftOf(const QString& package);

  QString package_;  // the name the package was claimed by
  QString file_;     // the name it is held under
  std::unique_ptr<TStartGuard> lock_;
  QStringList notes_;
};

// The lock of a package folder's hand-off (the folder's own lock, as for a file
// replaced by renames): a claim's moves of a package between its name and a
// claimed name, and Tern's look at what waits under the package's names and its
// write of the next package, each happen whole under it. Waits.
std::unique_ptr<TFileLock> LockPackageFolder(const QString& package);

// A free name beside Package under which a claim holds it ("<package>.importing",
// "<package>_1.importing", ...): no package name, so no watcher takes it.
QString ClaimedPackageName(const QString& package);
// The package name that the claimed name FileName (no folder) stands for; empty
// when FileName is no claimed name.
QString ClaimedPackageOrigin(const QString& fileName);
// The packages of the name Package that wait under a claimed name (held by a
// running import or left by a killed one), oldest first.
QStringList ClaimedPackagesOf(const QString& package);

// The line of a run that leaves Package to the run that claimed it.
QString PackageTakenText(const QString& package);

// The package file of a command-line switch "/FILE=..." or "/FILE:..." (the text
// from its seventh character); empty when Parameter is no such switch.
QString PloverFileSwitch(const QString& parameter);

// What became of a package handed to the import (TPloverTemplate::Import).
struct [[nodiscard]] TImportOutcome {
  enum class TKind {
    Imported,  // applied, and the file renamed, deleted or archived
    Taken,     // another run claimed the file: nothing read, nothing imported
    InProfile, // its rows are in the profile already (a copy, or applied before a crash): nothing imported, the file treated as imported
    Refused,   // a check failed (no connection, the file cannot be read, no destination, no permission)
    Failed,    // the import failed (rolled back), or the file could not be renamed, deleted or archived after it
    Stopped,   // the manager's abort came: rolled back, the file stays
  };
  TKind Kind = TKind::Refused;
  // Taken and InProfile: the line that says why; Refused and Failed: the last
  // error reported during the import.
  QString Reason;
  // Every error reported during the call, in order (TPackageImport::HoldErrors);
  // none for Taken.
  QStringList Errors;
  // What the claim left alone at the package's claimed names or set aside there (TPackageClaim::Notes).
  QStringList Notes;
};

// A package handed to the import, with the settings it is imported by: a value
// for that one call, which the import reads and never stores (the template's own
// settings play no part and stay as they are). The package's name stays with the
// template as its FileName, and the checks leave the profile it went to as the
// template's destination.
struct TPackageImport {
  QString Package;
  // SelectedTables empty: the package's tables that the sender's site row accepts.
  TImportSettings Settings{};
  // The connection: without LocalServer the run's own (the manager's engine as the
  // run set it up, its profiles loaded when none are); with it, the call connects to
  // the machine's database server, loads the profiles anew and closes the connection
  // when it ends, so that no profile stays open between packages (the monitor:
  // Repair and Restore could never take one).
  bool LocalServer = false;
  // The import's steps as lines to the manager's monitor.
  bool StepLines = true;
  // The imported name (rename, archive) carries the time of the import.
  bool StampImportedName = true;
  // The errors reported during the call go only into the outcome (the caller
  // reports them with what became of the package), not on to the manager's hooks.
  bool HoldErrors = false;
  // An applied package whose action failed still gets the imported name in its
  // folder, so that a watcher of the folder does not import it again.
  bool NeverKeepApplied = false;
  // Called once the package is claimed and passed its checks, before it is
  // applied, with the settings it is applied by (SelectedTables filled in).
  std::function<void(const TImportSettings&)> OnChecked{};
  // The package is under a name of its own already (the monitor's work folder,
  // which only the monitor writes, each file under a new name): claimed where it
  // is, not moved first.
  bool InPlace = false;
};

class TPloverTemplate : public TSynServerTemplate {
 public:
  explicit TPloverTemplate(TOspreyManager& manager);
  ~TPloverTemplate() override;

  void InitProfiles() override;
  void Assign(const TPellBaseTemplate& source) override;
  void LoadFromIni(TIniFile& ini) override;
  void SaveToIni(TIniFile& ini) override;
  bool Validate() override;
  bool IsEqual(const TOspreyTemplate& other) const override;
  QString EmptyReason() const override;
  void Execute(int& result) override;

  // Imports one package: opens the connection it needs (TPackageImport::LocalServer),
  // claims the file, opens and checks it (Validate), applies it with its history
  // row in one transaction and then renames, deletes or archives it, all by the
  // request's settings; the claim, the package and the connection it opened are
  // let go however the call ends. Every error of the call is in the outcome.
  // Plover's run and the monitor both hand their packages over here.
  TImportOutcome Import(const TPackageImport& request);
  // The tables of the package that the sender's site row lets in, as a comma
  // text; empty when the package cannot be listed. REQUIRES: Validate passed.
  QString AcceptedTables();
  // One table of the package as the window lists it: ticked when the sender's
  // site row lets it in, open to the user only then and with SelectTables.
  struct TPackageTable {
    QString Name;
    bool Accepted = false;
    bool Choosable = false;
    bool operator==(const TPackageTable&) const = default;
  };
  // Opens the package (reporting when Report), looks its destination up among
  // the manager's profiles (not there: the user error, when Report) and checks
  // the task quietly unless Report; the package's tables with what the sender
  // may bring here. The package file, action and archive folder stay as they
  // were; SelectedTables becomes the accepted tables.
  QList<TPackageTable> PackageTables(bool report);
  // When this template names the same package file as Shown: takes over the
  // sender and destination that Shown found in it, so that showing a stored
  // template's package is no change of the template.
  void TakePackageProfiles(const TPloverTemplate& shown);
  // The file a run on Package reads: the one its start claimed, else Package, else
  // (Package is not there) the oldest of its name under a claimed name.
  QString PackageToRead(const QString& package) const;
  // The name of a treated package in its folder (rename and archive), made from
  // its own name (not the name a claim holds it under); unless Plain, the time of
  // the import follows the name.
  QString ImportedName(bool plain) const;

  TPloverManager* PloverManager() const;
  TSynBaseProfil* Sender() const { return &import_->Sender; }
  TPloverProfil* ImportProfile() const { return import_.get(); }

 private:
  // The steps of Import, in order, on what one call carries between them (its
  // request, the claim's notes); a step answers how the call ends, or nothing
  // when the next step follows.
  struct TImportCall;
  struct TImportEnd {
    TImportOutcome::TKind Kind;
    QString Reason;  // as TImportOutcome::Reason
  };
  // The steps one after another: connect, claim, check, apply.
  TImportEnd importSteps(TImportCall& call);
  // LocalServer: connects to the machine's database server.
  std::optional<TImportEnd> connect(const TImportCall& call);
  // Claims the package (or takes the claim of the run's start) and moves it to
  // a claimed name of its own; every later step reads that name.
  std::optional<TImportEnd> claimPackage(TImportCall& call);
  std::optional<TImportEnd> moveToOwnName(const TPackageImport& request);
  // Checks the claimed package (Validate): the settings it is applied by, or
  // none when a check failed (reported).
  std::optional<TImportSettings> checkPackage(const TImportCall& call);
  // Applies the checked package by Settings and treats its file.
  TImportEnd applyPackage(const TPackageImport& request, const TImportSettings& settings);
  // Extracts the package into a work folder of its own and applies its rows.
  TImportResult applyRows(const TPackageImport& request, const TImportSettings& settings);
  // Lets go of what the call holds, in this order: the claim (a package not
  // treated back under its own name), the package's archive (the template's
  // FileName is the package's own name again), the connection the call opened
  // (last: the search for the destination looked into every profile of the
  // machine).
  void endImport(const TImportCall& call);
  // Another run holds the package: said to the monitor; the call ends Taken.
  TImportEnd taken(const TPackageImport& request);
  // The action after a good import; never deletes or replaces another file.
  // REQUIRES: this run's claim holds the file (checked: refused otherwise).
  bool treatPackage(TAfterImport action, const QString& archivPath, bool stamped);

  TPackageClaim claim_;
  // The package's own name while a claim holds it under another; else empty.
  QString packageName_;
  std::unique_ptr<TPloverProfil> import_;
};

using TPloverTemplateList = TOspreyTemplateListOf<TPloverTemplate>;

class TPloverManager : public TSynServerManager {
 public:
  TPloverManager();
  ~TPloverManager() override;

  void DoLoadFromIni(TIniFile& ini) override;
  void DoSaveToIni(TIniFile& ini) override;
  std::unique_ptr<TOspreyTemplateList> CreateTemplates() override;
  // The partner sites of Profil that allow import.
  void LoadSites(TSynBaseProfil* profil, TSynBaseProfilList* list) override;

  TSynBaseProfilList Sites;
  bool SelectTables = false;
  QString ImportPath;
  QString ArchivPath;
  qint32 MaxEmail = 0;
  // The package of an unattended run's /FILE switch, claimed when the run
  // starts, before anything reads the package. Execute takes it over.
  TPackageClaim StartClaim;
};
