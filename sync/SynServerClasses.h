// The common bases of the synchronisation tools and their text log Synchro.log.
//
// TSynServerTemplate is a tool template that writes Synchro.log (one line per
// finished or cancelled synchronisation, the newest line first) and mails the
// part of it that covers the last DaysLog days as the protocol of a run.
// TSynServerManager is a database tool manager whose profiles are
// synchronisation profiles and which loads the partner sites of a profile.
//
// Synchro.log is shared by every synchronisation program of the folder, which
// may write at the same time: a writer holds an exclusive lock on
// "<log>.lock" while it reads the file and replaces it by a complete new copy,
// so no line of another writer and no older line is ever lost. A tool's line
// also drops, in that rewrite, the lines older than the tool's LogMaxDay days. The manager owns
// its profile list; templates refer to the manager. Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <type_traits>

#include "IniFile.h"
#include "OspreyClasses.h"
#include "SynBaseProfiles.h"
#include "TernProfiles.h"

class TSynServerManager;

namespace SynchroLog {

inline const QString FileName = QStringLiteral("Synchro.log");

// Inserts Line in front of the file FileName (created when missing) under the
// lock; the file is replaced as a whole by rename. Raises EInOutError when the
// file cannot be read, written or locked.
// Only tests call it: a line in front of a log file, under its lock.
void InsertLine(const QString& fileName, const QString& line);
// The line of a message: "dd.mm.yyyy hh:mm:ss - [!!! ]text".
QString FormatLine(TDateTime time, const QString& text, bool error);
// The date of a line (midnight), from the text before its first blank; 0 when
// there is no blank or that text is no date "dd.mm.yyyy".
TDateTime LineDate(const QString& line);
// The lines of the file in CP1250, newest first; empty when the file is missing.
QStringList ReadLines(const QString& fileName);
// The protocol of the last DaysLog days of Lines (see TSynServerTemplate::SendProtocol).
QStringList Protocol(const QStringList& lines, int daysLog);

}  // namespace SynchroLog

class TSynServerTemplate : public TOspreyTemplate {
 public:
  explicit TSynServerTemplate(TOspreyManager& manager);

  void Assign(const TPellBaseTemplate& source) override;
  bool IsEqual(const TOspreyTemplate& other) const override;

  // One line to the file named by the mail settings' log file name; the lines of
  // more than the manager's LogMaxDay days ago go in the same rewrite.
  void WriteSynLog(const QString& text, bool error);
  // While packages are sealed and opened with the password every installation
  // knows: says so to the monitor, the tool log and the standard error.
  void WarnOfDefaultPassword();
  // A failed run: Line (a sentence without its full stop) to the tool log, and
  // with the last error reported during the run as a failure line to Synchro.log.
  void WriteFailedRun(const QString& line);
  // The mail log of the run becomes the protocol of Synchro.log.
  void SendProtocol();
  // True iff the tool's window could offer Source (see TPellBaseProfil::IsHiddenAlias); else the
  // window's user error for a template whose profile is not in its list.
  bool CheckOfferedSource(const TSynBaseProfil& source);

  qint32 DaysLog = 0;
};

// A template that pairs a source profile, exported by the export engine, with a
// destination Dest (a plain site, or in the direct tool a profile that exports
// too). It owns both; the source's partner is the destination and, when the
// destination exports, the other way round. The engines stay the manager's.
template <class TDest>
class TSynPairTemplate : public TSynServerTemplate {
 public:
  explicit TSynPairTemplate(TOspreyManager& manager)
      : TSynServerTemplate(manager), source_(std::make_unique<TTernProfil>()), dest_(std::make_unique<TDest>()) {
    linkPartners();
  }
  ~TSynPairTemplate() override {
    source_->DetachDBEngine();
    dest_->DetachDBEngine();
  }

  void InitProfiles() override {
    InitProfil(source_.get());
    InitProfil(dest_.get());
  }
  void Assign(const TPellBaseTemplate& source) override {
    TSynServerTemplate::Assign(source);
    if (auto* other = dynamic_cast<const TSynPairTemplate*>(&source)) {
      source_->Assign(*other->source_);
      dest_->Assign(*other->dest_);
      linkPartners();
    }
  }
  bool IsEqual(const TOspreyTemplate& other) const override {
    auto* pair = dynamic_cast<const TSynPairTemplate*>(&other);
    return TSynServerTemplate::IsEqual(other) && pair && source_->IsSameProfil(pair->source_.get()) &&
           dest_->IsSameProfil(pair->dest_.get());
  }

  TTernProfil* Source() const { return source_.get(); }
  TDest* Dest() const { return dest_.get(); }

  // The source becomes Profil (its alias too) on Engine, which is pointed at
  // its database, and reads its SYNSET.
  void TakeSource(const TSynBaseProfil& profil, TPellBaseDBEngine& engine) {
    source_->Assign(profil);
    source_->Alias = profil.Alias;
    source_->SetDBEngine(engine);
    engine.SetProfilPath(source_->ProfilPath);
    source_->LoadSynSet();
  }

 protected:
  // The destination's number, name and path in the template's section.
  void LoadDest(TIniFile& ini) {
    dest_->SetProfil(ini.ReadInteger(Name, QStringLiteral("DestProfilNum"), 0),
                     ini.ReadString(Name, QStringLiteral("DestProfilName"), QString()),
                     ini.ReadString(Name, QStringLiteral("DestProfilPath"), QString()));
  }
  void SaveDest(TIniFile& ini) const {
    ini.WriteInteger(Name, QStringLiteral("DestProfilNum"), dest_->ProfilNum);
    ini.WriteString(Name, QStringLiteral("DestProfilName"), dest_->Name);
    ini.WriteString(Name, QStringLiteral("DestProfilPath"), dest_->ProfilPath);
  }
  // The source's alias, path, tables, row selection and package file name.
  void SaveSource(TIniFile& ini) const {
    const TTernProfil& src = *source_;
    ini.WriteInteger(Name, QStringLiteral("SourceProfilNum"), src.ProfilNum);
    ini.WriteString(Name, QStringLiteral("SourceProfilName"), src.Alias);
    ini.WriteString(Name, QStringLiteral("SourceProfilPath"), src.ProfilPath);
    ini.WriteString(Name, QStringLiteral("Tables"), src.Tables);
    src.WriteSelection(ini, Name);
    ini.WriteString(Name, QStringLiteral("FileName"), src.FileName);
  }

  std::unique_ptr<TTernProfil> source_;
  std::unique_ptr<TDest> dest_;

 private:
  void linkPartners() {
    source_->SetPartner(*dest_);
    if constexpr (std::is_base_of_v<TTernProfil, TDest>) dest_->SetPartner(*source_);
  }
};

class TSynServerManager : public TOspreyDBManager {
 public:
  TSynServerManager();
  ~TSynServerManager() override;

  // The server's profiles as synchronisation profiles, on the manager's engine.
  // (The framework's Profiles() list makes its own profile class; the tools use
  // this list instead.)
  TSynBaseProfilList& SynProfiles();
  // Loads SynProfiles from the engine's aliases.
  void LoadSynProfiles();
  // Which side of a synchronisation a tool offers its profiles for.
  enum class TDirection { Export, Import, Either };
  // True iff a tool working in Direction may offer Profil: no "$" alias (hidden
  // profiles), and when the profile opens, no data-collection profile and a
  // SYNSET that allows Direction (Either: export or import). Opens the profile
  // on Engine (the manager's engine when null).
  bool IsOfferedProfil(TSynBaseProfil* profil, TDirection direction, TPellBaseDBEngine* engine = nullptr);
  // LoadSynProfiles, then drops every profile IsOfferedProfil refuses.
  void LoadOfferedProfiles(TDirection direction);
  // Connects the engine to the machine's own database server and loads the
  // profiles offered for import anew (a profile made since the last call is
  // found); false (DoError) when the server cannot be reached.
  bool OpenLocalDatabase();
  // Every SYNSITES row of Profil's database into List; descendants filter.
  virtual void LoadSites(TSynBaseProfil* profil, TSynBaseProfilList* list);

  qint32 SynEventMaxDay = 0;
  // Synchro.log of the program's folder (set by the import and export managers).
  QString SynLogFileName;

 protected:
  // The inherited LoadSites, then only the sites that Keep accepts stay.
  void LoadSitesWhere(TSynBaseProfil* profil, TSynBaseProfilList* list,
                      const std::function<bool(const TSynBaseProfil&)>& keep);

 private:
  std::unique_ptr<TSynBaseProfilList> synProfiles_;
};
