// The direct synchronisation tool Avocet: its template (a source profile of the
// server, a destination that is a database of its own, the tables of each
// direction, the row selection and which directions run) and its manager
// (program settings, a second database engine for the destination side, the
// partner sites of both sides).
//
// A run needs no package: for each enabled direction the export engine
// (TTernProfil) writes the changed rows of one database into a work folder and
// the import engine (TPloverProfil) applies that folder to the other database
// in one transaction of the receiving profile. Direction 1 goes from the source
// to the destination, direction 2 back; a failed or aborted direction 1 leaves
// both profiles as they were and direction 2 does not run. Each finished
// direction writes a SYNEVENT row (type "direct") on both sides.
//
// The template owns its two profiles; the manager owns the templates, the
// second engine and the site lists. Main thread only; the two engines are used
// one after the other.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "SynServerClasses.h"
#include "TernProfiles.h"

class TAvocetManager;
class TDBEngine;
class TPloverProfil;

class TAvocetTemplate : public TSynPairTemplate<TTernProfil> {
 public:
  explicit TAvocetTemplate(TOspreyManager& manager);
  ~TAvocetTemplate() override;

  void Assign(const TPellBaseTemplate& source) override;
  void LoadFromIni(TIniFile& ini) override;
  void SaveToIni(TIniFile& ini) override;
  bool Validate() override;
  bool IsEqual(const TOspreyTemplate& other) const override;
  QString EmptyReason() const override;
  QString GetNewTemplateName() const override;
  void Execute(int& result) override;

  // What the window works out for the pair: each side on its engine with its
  // SYNSET, its row about the other side, its events for the other side and
  // its interval. False when a side does not open (or has no SYNSET); then
  // Failed, when given, names the first such side.
  bool PrepareRun(QString* failed = nullptr);

  // One direction: Export (on its engine, for Partner) writes its rows into a
  // work folder that Importer (on the other engine, from its Sender) applies.
  // True when both succeeded or the run was aborted (then nothing was applied).
  bool SynchronizeDirection(TTernProfil& exporter, TSynBaseProfil& partner, TPloverProfil& importer);
  // The tables of Chosen that Exporter's row about Importer still lets it
  // export and Importer's row about Exporter still lets it import, in the
  // same order; each other one gives a line in Skipped.
  static QStringList AllowedTables(const QString& chosen, const TSynBaseProfil& exporter,
                                   const TSynBaseProfil& importer, QStringList* skipped);

  // The destination exports by the source's row selection, from its own events.
  void ShareSelection();

  TAvocetManager* AvocetManager() const;

  bool EnabledDirection1 = true;
  bool EnabledDirection2 = true;

 private:
  // The source on the manager's first engine, the destination on its second,
  // unless they have engines already.
  void attachEngines();
  // Opens First on its engine, takes its checked switches and its row about Second.
  bool validatePair(TTernProfil& first, TTernProfil& second);
  bool validatePermissions(const TTernProfil& exporter, const TTernProfil& importer);
};

using TAvocetTemplateList = TOspreyTemplateListOf<TAvocetTemplate>;

class TAvocetManager : public TSynServerManager {
 public:
  TAvocetManager();
  ~TAvocetManager() override;

  void DoLoadFromIni(TIniFile& ini) override;
  void DoSaveToIni(TIniFile& ini) override;
  // The inherited set-up of the first engine, then the same for the second.
  void IniDBEngines() override;
  std::unique_ptr<TOspreyTemplateList> CreateTemplates() override;
  // The partner sites of Profil that exchange data in some direction and are
  // no data-collection profiles (PROFILTYP 0).
  void LoadSites(TSynBaseProfil* profil, TSynBaseProfilList* list) override;

  // The source's partner sites offered as destinations (SourceSites): those of
  // LoadSites, each opened on the second engine without error reports; a site
  // that does not open stays, one that is a data-collection profile or whose
  // SYNSET allows neither export nor import goes.
  void LoadDestSites(TSynBaseProfil* source);
  // Why Dest, a destination LoadDestSites left out, is not offered for Source:
  // the user's text, empty when it is no partner site of Source at all.
  QString NotOfferedReason(TSynBaseProfil* source, const TSynBaseProfil& dest);

  // The engine of the destination side.
  TDBEngine* DestEngine() const { return destEngine_.get(); }

 private:
  // Made before the site lists, which work through it.
  std::unique_ptr<TDBEngine> destEngine_;

 public:
  // The source's partner sites (used with the second engine) and the
  // destination's partner sites (used with the first).
  TSynBaseProfilList SourceSites;
  TSynBaseProfilList DestSites;
  bool SelectTables = false;  // "Povolit výběr tabulek", not stored
  qint32 MaxEmail = 0;
};
