/*
 * Reads the common command-line switches of a tool program into a TOspreyParameters, finds the
 * arguments that neither the common switches nor a tool's own ones account for, and builds the
 * help text. kCommonSwitches serves the unknown-argument check and the help. ParseOspreyParameters
 * tests the same switches separately in the same order, so a switch added to one has to be added
 * to the other. Switch names are matched without regard to case.
 */
#include "OspreyParameters.h"

#include "PellSysUtils.h"
#include "PellTessaryConstants.h"

TOspreyParameters ParseOspreyParameters(const QStringList& parameters) {
  TOspreyParameters p;
  const auto starts = [](const QString& s, const char* sw) { return s.startsWith(QLatin1String(sw), Qt::CaseInsensitive); };
  const auto whole = [](const QString& s, const char* sw) { return s.compare(QLatin1String(sw), Qt::CaseInsensitive) == 0; };
  // Text that is not a whole number reads as 0, so "/TASKNUM=abc" leaves TaskNum at its default.
  const auto number = [](const QString& s) {
    bool ok = false;
    const int v = s.toInt(&ok);
    return ok ? v : 0;
  };
  for (const QString& s : parameters) {
    // The value starts after the switch and one separator, whatever that is.
    if (starts(s, "/INI")) {
      p.IniFile = s.mid(5);
    } else if (starts(s, "/LOG")) {
      p.LogFile = s.mid(5);
    } else if (whole(s, "/PLAN")) {
      p.Plan = true;
    } else if (starts(s, "/TEMPLATE")) {
      p.TemplateName = s.mid(10);
    } else if (whole(s, "/EXECUTE")) {
      p.Execute = true;
    } else if (starts(s, "/TASKNUM")) {
      // Example: "/TASKNUM=12" gives "12" after mid(9), so TaskNum is 12. A value of 0 or below is
      // ignored.
      const int v = number(s.mid(9));
      if (v > 0) p.TaskNum = v;
    } else if (starts(s, "/TIMEOUTMIN")) {
      const int v = number(s.mid(12));
      if (v > 0) p.TimeOutMin = v;
    } else if (starts(s, "/PROTOCOL")) {
      // HasProtocol is set even when the value cannot be read, and Protocol is then 0.
      p.HasProtocol = true;
      p.Protocol = number(s.mid(10));
    } else if (starts(s, "/SERVERNAME")) {
      p.HasServerName = true;
      p.ServerName = s.mid(12);
    } else if (IsDebug(QStringList{s})) {
      p.Debug = true;
    }
  }
  // /PLAN wins over /EXECUTE in whatever order the two come.
  if (p.Plan) p.Execute = false;
  return p;
}

namespace {

struct TCommonSwitch {
  const char* Name;
  bool Whole;  // compared whole (a flag), else recognised by its start
  const char* Value;
  const char* Text;
};

// The common switches in the order ParseOspreyParameters tests them.
const TCommonSwitch kCommonSwitches[] = {
    {"/INI", false, "=soubor", "soubor nastavení (jinak <program>.ini v domovské složce programu)"},
    {"/LOG", false, "=soubor", "protokol CSV (jinak <program>.csv v domovské složce programu)"},
    {"/PLAN", true, "", "výběr šablony pro plánovač (odpověď do tabulky úloh)"},
    {"/TEMPLATE", false, "=\"název\"", "šablona, která se vybere a s /EXECUTE spustí"},
    {"/EXECUTE", true, "", "spustí šablonu bez obsluhy a po běhu program ukončí"},
    {"/TASKNUM", false, "=číslo", "číslo úlohy plánovače"},
    {"/TIMEOUTMIN", false, "=minuty", "časový limit úlohy plánovače"},
    {"/PROTOCOL", false, "=číslo", "protokol databázového serveru (2 TCPIP, 3 DIRECT, 4 LOCAL)"},
    {"/SERVERNAME", false, "=název", "název databázového serveru"},
    {"/DEBUG", true, "", "ladicí záznam a chybová hlášení v oknech"},
};

}  // namespace

QStringList UnknownOspreyParameters(const QStringList& parameters, const QList<TOspreySwitch>& own) {
  QStringList unknown;
  for (const QString& s : parameters) {
    bool known = false;
    for (const TCommonSwitch& c : kCommonSwitches) {
      const QLatin1String name(c.Name);
      // A prefix switch accepts any argument that begins with it, so "/INIFILE=x" counts as /INI,
      // just as the parser reads it. A flag must match whole.
      known = c.Whole ? s.compare(name, Qt::CaseInsensitive) == 0 : s.startsWith(name, Qt::CaseInsensitive);
      if (known) break;
    }
    // A tool's own switches are recognised by their start only, whatever their kind.
    for (const TOspreySwitch& o : own) known = known || s.startsWith(o.Name, Qt::CaseInsensitive);
    if (!known) unknown << s;
  }
  return unknown;
}

QString OspreyHelpText(const QString& programName, const QString& caption, const QList<TOspreySwitch>& own,
                       const QStringList& ignored) {
  QString text = QStringLiteral("%1 %2 - %3\nPoužití: %1 [přepínače]\n\n"
                                "Přepínače (velikost písmen nerozhoduje, hodnota následuje za \"=\"):\n")
                     .arg(programName, PellSysUtils::ProgramVersion(), caption);
  const auto line = [&text](const QString& sw, const QString& what) {
    // The switch column is padded to 22 characters. A longer switch is not cut and pushes its text
    // to the right.
    text += QStringLiteral("  %1 %2\n").arg(sw.leftJustified(22), what);
  };
  // A common switch named in ignored is left out of the help. The own switches, --help and
  // --version are listed regardless.
  for (const TCommonSwitch& c : kCommonSwitches)
    if (!ignored.contains(QLatin1String(c.Name), Qt::CaseInsensitive))
      line(QLatin1String(c.Name) + QString::fromUtf8(c.Value), QString::fromUtf8(c.Text));
  for (const TOspreySwitch& o : own) line(o.Name + o.Value, o.Text);
  line(QStringLiteral("--help"), QStringLiteral("tato nápověda"));
  line(QStringLiteral("--version"), QStringLiteral("verze programu"));
  text += QStringLiteral(
              "\nNávratový kód: výsledek běhu šablony: 0 úspěch, 1 storno, 9 neúspěch (také nedostupný\n"
              "databázový server, neznámý přepínač s /EXECUTE, nečitelný soubor nastavení nebo protokol),\n"
              "10 šablona neexistuje, jiné číslo nad 9 neúspěch s tímto číslem; %1 program již běží.\n")
              .arg(kExitOtherInstance);
  return text;
}
