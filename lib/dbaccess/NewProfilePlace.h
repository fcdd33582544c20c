// What a run that makes a new profile (the new-profile wizard, the upgrade) has
// created for it: the profile's folder with the folders above it that did not
// exist, and its alias. A failed or stopped run removes exactly that: the files it
// wrote, the folders it made when they are empty, the alias; never what was there
// before. Owned by the run's manager; one thread.
#pragma once

#include <QString>
#include <QStringList>

#include "FileSystem.h"

class TDBEngine;
class TPellBaseDBProfil;

// "Adresář F se nepodařilo vytvořit: " and the reason of a failed MakeFolders, preceded
// by the level that failed when it is not Folder itself.
QString FolderNotMadeText(const QString& folder, const FileSystem::TFileResult& made);

class TNewProfilePlace {
 public:
  // What a tool tells the user when the place is taken: what to choose instead.
  struct TTakenTexts {
    QString AliasHint;   // after "Profil s aliasem A již na serveru existuje."
    QString FolderHint;  // after "Adresář F již používá profil B."
    QString HoldsData;   // the folder already holds a profile's data
  };
  // Why Alias cannot become a new profile on Engine: it is the server's system
  // database "!System" or an alias of the server already; on the embedded engine
  // also another alias of Folder, or a profile's data in Folder. Empty when the
  // place is free, and when the engine does not open (the run reports that).
  static QString Taken(TDBEngine* engine, const QString& alias, const QString& folder, const TTakenTexts& texts);
  // Makes Profil's place: on the embedded engine Folder, then the alias (Profil's
  // Alias; on a server its database), then sets Profil's path and opens it. False
  // when a step failed: Error holds the text when the folder could not be made,
  // the engine has reported the other failures.
  bool Make(TDBEngine* engine, TPellBaseDBProfil& profil, const QString& folder, QString& error);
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
