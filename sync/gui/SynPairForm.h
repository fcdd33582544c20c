// TSynPairForm: the frame of the windows that pair a source profile of the
// server with one of its partner sites (the export window and the direct
// synchronisation window). It lists the sources the tool offers and the partner
// sites of the chosen source, carries a choice in either list to the window's
// loading of the pair, finds a stored template's pair in the lists, and keeps
// the row selection controls (TSynFilterControls). The window builds both lists
// and owns them; GUI thread only.
#pragma once

#include "OspreyForm.h"
#include "SynFilterControls.h"
#include "SynServerClasses.h"

class TSynPairForm : public TFM_Osprey, public TSynFilterControls {
  Q_OBJECT
 public:
  // Selecting by hand, as a click does.
  void SelectSource(int row);
  void SelectDest(int row);

 protected:
  // Offered: the side of a synchronisation the tool offers its sources for.
  TSynPairForm(QWidget* parent, TSynServerManager::TDirection offered);

  TSynServerManager* SynManager() const { return static_cast<TSynServerManager*>(Manager()); }
  // The window's source and destination lists, once built; a click selects.
  void SetPairLists(TPlListBox* sources, TPlListBox* dests);
  // At the first load of the manager's settings: opens the server, shows the
  // connection on Protocol and Server, lists the offered sources and chooses
  // the first.
  void OpenServerOnce(QLineEdit* protocol, QLineEdit* server);
  bool ServerOpen() const { return serverOpen_; }
  // Sites as the destinations of the chosen source, by name.
  void FillDests(const TSynBaseProfilList& sites);
  // Chooses a stored template's source (by alias) and loads it, then chooses its
  // destination (by number); the destination's row, or -1 after the user error
  // for the one that is not in its list. DestMissing, when given, says why the
  // destination is not offered (empty: the list's "not found").
  int ChooseStoredPair(const QString& sourceAlias, const TSynBaseProfil& dest,
                       const std::function<QString()>& destMissing = {});
  // No run without a source; no template choice on a server without sources.
  void InitButtons() override;
  // When a synchronisation last ran: "<neproveden>" when never.
  static QString RunDateText(TDateTime date);

  // The window's part of a choice: the source with its sites; the destination,
  // with all its tables checked when CheckAll.
  virtual void loadSource(TSynBaseProfil* profil) = 0;
  virtual void loadDest(TSynBaseProfil* site, bool checkAll) = 0;
  // Before a destination chosen by hand is loaded.
  virtual void destChosen() {}

 private:
  void fillSources();

  TSynServerManager::TDirection offered_;
  TPlListBox* sources_ = nullptr;
  TPlListBox* dests_ = nullptr;
  bool serverOpen_ = false;
};
