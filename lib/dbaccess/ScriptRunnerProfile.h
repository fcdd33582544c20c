// Creating a complete profile from the product's script files.
//
// What the new-profile wizard does for an empty profile, without its window and
// server messages: the tables of TessaryScript.qsf, the starting rows of
// TessaryData.qsf (or the example rows of TessaryExample.qsf) and the profile's
// number and name in SITESET. Tests of every module and the single-machine set-up
// create their profiles this way. The engine belongs to the caller; one thread.
#pragma once

#include <QString>

#include "PellBaseClasses.h"

class TDBEngine;

namespace ScriptRunnerProfile {

// The folder of the product's script files: the program's home.
QString ProductScriptFolder();

struct TProfileSpec {
  QString Folder;          // the profile's folder (its last part is the alias), or a
                           // server profile path "PROTOCOL://SERVER\ALIAS"
  int ProfilNum = 1000;    // site number
  QString Name;            // profile name; the alias when empty
  bool Example = false;    // the example rows in place of the starting rows
  QString ScriptFolder;    // where the .qsf files are; ProductScriptFolder() when empty
};

// Points Engine at DIRECT://Folder (creating the folder), or at the server
// profile path (creating the database), runs the script files
// and writes number and name. False after a report through OnError (the
// engine's and the files' errors go there too).
bool CreateProfile(TDBEngine& engine, const TProfileSpec& spec, const TTextEvent& onError);

// The system database "!System" in Folder (or at a server profile path), with
// its tables (TessarySystem.qsf).
// For tests: the system database "!System" of a test machine.
bool CreateSystemDatabase(TDBEngine& engine, const QString& folder, const QString& scriptFolder,
                          const TTextEvent& onError);

}  // namespace ScriptRunnerProfile
