// The engine of the upgrade tool Curlew: the old profile being converted and
// the list of old profiles the previous version's client kept.
//
// TUpgradeSourceProfilList reads Tessary4_FF.ini (CP1250) of that client;
// OldProfileListFile finds it through the user's registry key of the previous
// version. The window owns one list; single-threaded.
#pragma once

#include <QString>

#include "PellDBEngines.h"

// The old profile (read only; its engine is the old one, not the manager's).
class TUpgradeSourceProfil : public TPellBaseDBProfil {
 public:
  void Assign(const TPellBaseProfil& source) override;

  QString OldAlias;     // the alias part of the path, upper case
  bool Opened = false;  // the last check succeeded
};

class TUpgradeSourceProfilList : public TPellBaseDBProfilList {
 public:
  std::unique_ptr<TPellBaseProfil> DoCreateProfil() const override { return std::make_unique<TUpgradeSourceProfil>(); }
  TUpgradeSourceProfil* GetItem(int index) const {
    return static_cast<TUpgradeSourceProfil*>(TPellBaseProfilList::GetItem(index));
  }
  // Entries numbered 10 or less are not profiles of their own and are skipped.
  void LoadFromIni(const QString& fileName);
  TUpgradeSourceProfil* ProfilByPath(const QString& path) const;  // without case

  qint32 LastCP = 0;
};

// Tessary4_FF.ini of the previous version's installation, from the value
// ProgramPath of the user's key \SOFTWARE\PELLANE\Tessary\4.0\Server; empty when
// the key, the value or the file is missing.
QString OldProfileListFile();
