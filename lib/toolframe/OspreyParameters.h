// The command line of every tool program (Plover, Tern, Avocet, Backup, Restore,
// Repair): the common switches and how they are read, the check for switches no
// one knows, and the answer to --help. Plain functions on the arguments; no
// window is needed, so a program can answer before it makes one.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The switches of a tool's command line, as DoReadExeParameters reads them.
struct TOspreyParameters {
  QString IniFile;
  QString LogFile;
  bool Plan = false;
  QString TemplateName;
  bool Execute = false;
  int TaskNum = 0;
  int TimeOutMin = 0;
  bool HasProtocol = false;
  int Protocol = 0;
  bool HasServerName = false;
  QString ServerName;
  bool Debug = false;
};

// Reads the switches in order; for each parameter the first switch of the list
// /INI /LOG /PLAN /TEMPLATE /EXECUTE /TASKNUM /TIMEOUTMIN /PROTOCOL /SERVERNAME
// /DEBUG that matches wins. A value starts after one separator character,
// whatever it is. Plan mode clears execute mode.
TOspreyParameters ParseOspreyParameters(const QStringList& parameters);

// A switch of a tool's own beside the common ones (Plover: /FILE), for the help
// text and the check for unknown switches. Name is recognised by its start.
struct TOspreySwitch {
  QString Name;   // "/FILE"
  QString Value;  // "=soubor", empty for a flag
  QString Text;   // what it does
};
// The parameters that neither a common switch nor one of Own recognises.
QStringList UnknownOspreyParameters(const QStringList& parameters, const QList<TOspreySwitch>& own);
// The answer to --help: the program, its switches and its exit statuses.
// Common switches named in Ignored (a tool that accepts but ignores them) are left out.
QString OspreyHelpText(const QString& programName, const QString& caption, const QList<TOspreySwitch>& own,
                       const QStringList& ignored = {});

// Exit status of a second start that ends because the program already runs for
// this user (EX_TEMPFAIL: try again later). Other statuses are the run's result code.
constexpr int kExitOtherInstance = 75;
