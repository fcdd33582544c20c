// The CRM profiles the CRM client knows, read from its list file tessary.ini (section
// Profiles): the control panel offers their paths as the import service's profile.
//
// The list owns its profiles; main thread.
#pragma once

#include <QList>
#include <QString>
#include <memory>

struct TPlProfile {
  QString Name;
  QString Path;       // the profile path
  int ProfilNum = 0;  // the profile's site number
};

class TPlProfileList {
 public:
  // Reads Folder/tessary.ini; without Folder the file in the program's home, else the
  // one in the CRM client's installation (ProgramPath of the machine key
  // "Software\Pellane\Tessary\5.0"). Only active entries with a site number above 10.
  // False (and a warning in the log) when the file does not exist.
  bool LoadFromTessaryIni(const QString& folder = {});

  int Count() const { return int(items_.size()); }
  // Null outside 0 to Count - 1.
  const TPlProfile* Item(int index) const;
  void Add(const QString& name, const QString& path, int profilNum);
  void Clear() { items_.clear(); }

 private:
  QList<std::shared_ptr<TPlProfile>> items_;
};
