// What a run that makes a new profile (the new-profile wizard, the upgrade) has
// created for it: the profile's folder with the folders above it that did not
// exist, and its alias. A failed or stopped run removes exactly that: the files it
// wrote, the folders it made when they are empty, the alias; never what was there
// before. Owned by the run's manager; one thread.
#pragma once

#include <QString>
#include <QStringList>

class TDBEngine;

class TNewProfilePlace {
 public:
  // Makes Folder, remembering what it held and which folders are new; a folder
  // made here is private to its owner (it holds CRM data). Gives the Czech error
  // text when it could not be made, else an empty text.
  QString MakeFolder(const QString& folder);
  // Registers Alias for Target, never replacing an alias of that name.
  bool AddAlias(TDBEngine* engine, const QString& alias, const QString& target);
  // Takes away what was made, nothing else; the engine's connections close first
  // (a server drops the database only then, the embedded files can go only then).
  void Remove(TDBEngine* engine);
  void Clear() { *this = {}; }

 private:
  QString alias_;          // registered by this run
  QStringList folders_;    // created folders, the deepest first
  QString folder_;         // the profile's folder
  QStringList oldEntries_; // what the folder held before the run
};
