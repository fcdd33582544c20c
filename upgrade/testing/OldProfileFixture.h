// Old profiles for the tests: a folder with the 28 table files <TABLE>.ffd made
// from the table definitions of schema/tables, in the old form where the
// conversion has a step for it (USERSET without ACCESS_ADDSET, DELETED with
// COUNT in place of CW and without the newer columns, CATEGORY without CK,
// SYNSITES without its table lists, the old state numbers 15001 and 15002; the
// tables the old version did not have are absent), filled with a few rows that
// reach every fix-up of the conversion, and the catalogue of the stand-in.
#pragma once

#include <QString>
#include <QStringList>

struct OldProfileOptions {
  bool deletedWithCount = true;     // DELETED has the old column COUNT
  bool userSetHasAccessAddSet = false;
  bool validUser = true;            // one USERSET row has ACCESS_TOTAL 1
  QStringList missingTables;        // table files not written
};

// The 28 tables of an old profile in their copy order.
QStringList OldProfileTables();

// Makes the old profile in Folder (created when missing).
void MakeOldProfile(const QString& folder, const OldProfileOptions& options = {});

// Runs SQL on one table file of Folder; fails the test on an error.
void ExecOld(const QString& folder, const QString& table, const QString& sql);

// Writes the stand-in's catalogue: the single-user aliases, and servers with
// their protocols ("TCPIP,IPXSPX") and aliases.
struct OldServer {
  QString name, protocols;
  QStringList aliases;  // "ALIAS=folder"
};
void WriteOldServers(const QString& file, const QStringList& localAliases, const QList<OldServer>& servers = {});
