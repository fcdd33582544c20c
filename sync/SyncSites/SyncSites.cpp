// PellSyncSites: sets up and inspects profiles for a synchronisation between
// sites on one machine (the main job of the README and the end-to-end tests).
// A profile is a FOLDER of the embedded engine or a server profile path
// ("PIPE://SERVER\ALIAS", a database of the PostgreSQL server). Verbs:
//   create FOLDER NUMBER NAME         a profile from the product's script files,
//                                     registered as an alias (the folder's last part)
//   partner FOLDER NUMBER NAME FOLDER2 [TYPE]  a SYNSITES row at FOLDER for the site NAME
//                                     (PROFILTYP TYPE, 0 when not given)
//   change FOLDER NUMBER COUNT        COUNT new firms and one changed firm at FOLDER
//   contact FOLDER NUMBER ADDRESS     a new firm of the site with the e-mail contact
//                                     ADDRESS (a CONNECT row), so that mail from or to it
//                                     is stored by the e-mail import
//   show FOLDER                       tables, row counts, a sample of FIRM rows and the
//                                     newest stored mails
//   compare FOLDER FOLDER2            row counts of the synchronised tables and a
//                                     checksum of the firms at both; exit 1 when they differ
// show and compare only read: they register no alias and make no database.
// The engine serves LOCAL by the embedded engine (Protocol_Direct). While the
// machine has no package password of its own, create and partner warn on stderr.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>

#include "ProgramGuard.h"
#include "CzechCounts.h"
#include "PellDBClasses.h"
#include "PellDateTime.h"
#include "PellExceptions.h"
#include "PellTessaryConstants.h"
#include "ProgramSwitches.h"
#include "Registry.h"
#include "ScriptRunnerProfile.h"
#include "SynPackage.h"

namespace {

QTextStream out(stdout);
QTextStream err(stderr);

bool exec(TDBEngine& engine, const QString& sql, const QVariantMap& params = {}) {
  TPellQuery* q = engine.AddQuery(QStringLiteral("Sites"));
  q->Close();
  q->ClearParams();
  q->SQL = QStringList{sql};
  for (auto it = params.begin(); it != params.end(); ++it) q->ParamByName(it.key())->SetValue(it.value());
  const bool ok = q->ExecSQL();
  q->ClearParams();
  return ok;
}

QVariant scalar(TDBEngine& engine, const QString& sql, const QVariantMap& params = {}) {
  TPellQuery* q = engine.AddQuery(QStringLiteral("Scalar"));
  q->Close();
  q->ClearParams();
  q->SQL = QStringList{sql};
  for (auto it = params.begin(); it != params.end(); ++it) q->ParamByName(it.key())->SetValue(it.value());
  QVariant v;
  if (q->OpenQuery() && !q->Eof()) v = q->Fields(0)->Value();
  q->Close();
  q->ClearParams();
  return v;
}

bool isServerPath(const QString& place) { return place.contains(QStringLiteral("://")); }

// The profile path of a folder or of a server profile path.
QString profilePath(const QString& place) {
  return isServerPath(place) ? place : QStringLiteral("DIRECT://") + QFileInfo(place).absoluteFilePath();
}

// An engine error's lines are separated by bare CRs (the system's message texts):
// on a terminal each CR would overwrite the line before it.
QString terminalLines(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

// LookOnly: the folder is opened without registering its alias, so that a copy
// looked at never becomes a profile that the monitor or an import can find.
void openEngine(TDBEngine& engine, const QString& folder, bool lookOnly = false) {
  engine.OnError = [](const QString& text) { err << "chyba: " << terminalLines(text) << "\n"; };
  engine.PrivateFolderAliases = lookOnly;
  engine.SetProfilPath(profilePath(folder));
  engine.Open();
}

// The site number and name of the profile at a place, when one is there already.
struct TExistingProfile {
  bool Found = false;
  int Num = 0;
  QString Name;
};

TExistingProfile existingProfile(const QString& place) {
  TExistingProfile found;
  // Looking must not make a folder or a database file where there was none.
  if (!isServerPath(place) && !QFileInfo(place).isDir()) return found;
  TDBEngine engine;
  engine.OnError = [](const QString&) {};  // no SITESET there: no profile yet
  engine.PrivateFolderAliases = true;
  engine.SetProfilPath(profilePath(place));
  if (!engine.Open()) return found;
  TPellQuery* q = engine.AddQuery(QStringLiteral("Existing"));
  q->Close();
  q->SQL = QStringList{QStringLiteral("SELECT \"PROFIL_CP\", \"PROFIL_NAME\" FROM \"SITESET\"")};
  if (q->OpenQuery() && !q->Eof()) {
    found.Found = true;
    found.Num = q->Fields(0)->Value().toInt();
    found.Name = q->Fields(1)->Value().toString();
  }
  q->Close();
  return found;
}

int create(const QString& folder, int num, const QString& name) {
  // The machine registry is written only when it does not say so already: the
  // account that runs the sites (not root) may read it, not write it.
  try {
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    const bool direct = reg.OpenKeyReadOnly(PellTessaryConstants::RegistryServer) &&
                        reg.ValueExists(QStringLiteral("Protocol_Direct")) &&
                        reg.ReadBool(QStringLiteral("Protocol_Direct"), false);
    if (!direct && reg.OpenKey(PellTessaryConstants::RegistryServer, true))
      reg.WriteBool(QStringLiteral("Protocol_Direct"), true);
  } catch (const EPellException& e) {
    err << QStringLiteral("Místní profily nelze povolit (Protocol_Direct v registru stroje %1): %2\n"
                          "Zapište jej jako root, nebo spusťte create jako root.\n")
               .arg(TRegistry::rootFileName(TRegRoot::HKEY_LOCAL_MACHINE), e.Message);
    return 1;
  }
  const QString place = isServerPath(folder) ? folder : QFileInfo(folder).absoluteFilePath();
  // A second run of the same step keeps the profile and its data; a profile of
  // another site at the place is never written over.
  const TExistingProfile existing = existingProfile(place);
  if (existing.Found && (existing.Num != num || existing.Name != name)) {
    err << QStringLiteral("V %1 už je profil %2 (%3); profil %4 (%5) nevytvořen.\n")
               .arg(place, existing.Name).arg(existing.Num).arg(name).arg(num);
    return 1;
  }
  TDBEngine engine;
  if (!existing.Found) {
    ScriptRunnerProfile::TProfileSpec spec;
    spec.Folder = place;
    spec.ProfilNum = num;
    spec.Name = name;
    spec.ScriptFolder = QCoreApplication::applicationDirPath();
    if (!ScriptRunnerProfile::CreateProfile(engine, spec, [](const QString& t) { err << terminalLines(t) << "\n"; }))
      return 1;
  } else {
    engine.SetProfilPath(profilePath(place));
  }
  const QString done = existing.Found ? QStringLiteral("už existuje, nezměněn") : QStringLiteral("vytvořen");
  if (isServerPath(folder)) {
    // On the server the profile's database is its alias.
    out << "Profil " << name << " (" << num << ") " << done << " jako databáze " << engine.ProfilName << " serveru\n";
    return 0;
  }
  const QString alias = QFileInfo(folder).fileName();
  if (!engine.AddAlias(alias, place, true)) {
    err << "alias " << alias << " nelze zaregistrovat\n";
    return 1;
  }
  out << "Profil " << name << " (" << num << ") " << done << " v " << place << ", alias " << alias << "\n";
  return 0;
}

int partner(const QString& folder, int num, const QString& name, const QString& folder2, int type) {
  TDBEngine engine;
  openEngine(engine, folder);
  // A partner already written under the number: the same one again is a second run
  // of the step and changes nothing; another one is not written over.
  TPellQuery* q = engine.AddQuery(QStringLiteral("Partner"));
  q->Close();
  q->SQL = QStringList{QStringLiteral("SELECT \"NAME\", \"PROFILPATH\", \"PROFILTYP\" FROM \"SYNSITES\" WHERE \"CP\" = :CP")};
  q->ParamByName(QStringLiteral("CP"))->SetValue(num);
  if (!q->OpenQuery()) return 1;
  if (!q->Eof()) {
    const QString oldName = q->Fields(0)->Value().toString(), oldPath = q->Fields(1)->Value().toString();
    const int oldType = q->Fields(2)->Value().toInt();
    q->Close();
    if (oldName == name && oldPath == profilePath(folder2) && oldType == type) {
      out << "Partner " << name << " (" << num << ") už je zapsán v " << folder << ", nezměněn\n";
      return 0;
    }
    err << QStringLiteral("V %1 už je pod číslem %2 zapsán partner %3 (%4, typ %5); partner %6 nezapsán.\n")
               .arg(folder)
               .arg(num)
               .arg(oldName, oldPath)
               .arg(oldType)
               .arg(name);
    return 1;
  }
  q->Close();
  q->ClearParams();
  const QString tables = QStringLiteral(
      "Tables=ADDITION,ADDSET,CONNECT,DOCUMENT,FIRM,LINK,PERSON,TIMELINE,TIMEMEMO,TREE,TREELINK,USERSET,CATEGORY,"
      "EMAIL,NOTE,TABSET,TABDEF,TABROW,TABDATA,TABFILES,DOCFILES,ADDMEMO,LINKUSER");
  const bool ok = exec(engine,
                       QStringLiteral("INSERT INTO \"SYNSITES\" (\"CP\", \"NAME\", \"PROFILTYP\", \"PROFILPATH\", "
                                      "\"EXPORT\", \"IMPORT\", \"EXPDELETED\", \"IMPDELETED\", \"SET_EXPORT\", "
                                      "\"SET_IMPORT\") VALUES (:CP, :NAME, :TYP, :PATH, TRUE, TRUE, TRUE, TRUE, :T, :T)"),
                       {{QStringLiteral("CP"), num},
                        {QStringLiteral("TYP"), type},
                        {QStringLiteral("NAME"), name},
                        {QStringLiteral("PATH"), profilePath(folder2)},
                        {QStringLiteral("T"), tables}});
  if (!ok) return 1;
  out << "Partner " << name << " (" << num << ") zapsán do " << folder << "\n";
  return 0;
}

int change(const QString& folder, int site, int count) {
  TDBEngine engine;
  openEngine(engine, folder);
  const TDateTime now = PellDateTime::now();
  const int base = scalar(engine, QStringLiteral("SELECT COALESCE(MAX(\"CF\"), 0) FROM \"FIRM\"")).toInt();
  for (int i = 1; i <= count; ++i) {
    if (!exec(engine,
              QStringLiteral("INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\", \"MISTO\", \"CRDATE\", \"EDDATE\", "
                             "\"SYNDATE\") VALUES (:CP, :CF, :N, :M, :D, :D, :D)"),
              {{QStringLiteral("CP"), site},
               {QStringLiteral("CF"), base + i},
               {QStringLiteral("N"), QStringLiteral("Firma %1 ze synchronizace, s.r.o.").arg(base + i)},
               {QStringLiteral("M"), QStringLiteral("Praha")},
               {QStringLiteral("D"), now}}))
      return 1;
  }
  // The oldest firm of the site changes too (as an edit in the CRM does: a new change
  // and synchronisation time), so that a later package carries an update of a row
  // the partner already has.
  if (base > 0 &&
      !exec(engine,
            QStringLiteral("UPDATE \"FIRM\" SET \"FIRMA\" = :N, \"EDDATE\" = :D, \"SYNDATE\" = :D WHERE \"CPCF\" = :CP AND \"CF\" = "
                           "(SELECT MIN(\"CF\") FROM \"FIRM\" WHERE \"CPCF\" = :CP)"),
            {{QStringLiteral("CP"), site},
             {QStringLiteral("N"), QStringLiteral("Firma změněná %1").arg(PellDateTime::formatLogStamp(now))},
             {QStringLiteral("D"), now}}))
    return 1;
  out << "V " << folder << ' ' << CzechCounts::Form(count, QStringLiteral("přidána"), QStringLiteral("přidány"), QStringLiteral("přidáno"))
      << ' ' << CzechCounts::Count(count, QStringLiteral("firma"), QStringLiteral("firmy"), QStringLiteral("firem"))
      << (base > 0 ? ", jedna změněna" : "") << "\n";
  return 0;
}

int show(const QString& folder) {
  TDBEngine engine;
  openEngine(engine, folder, true);
  out << "Profil " << folder << ": "
      << scalar(engine, QStringLiteral("SELECT \"PROFIL_NAME\" FROM \"SITESET\"")).toString() << "\n";
  for (const char* table : {"FIRM", "PERSON", "TIMELINE", "NOTE", "DELETED", "SYNEVENT", "SYNSITES"}) {
    const int rows = scalar(engine, QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(QLatin1String(table))).toInt();
    out << QStringLiteral("  %1: %2\n")
               .arg(QLatin1String(table), -10)
               .arg(CzechCounts::Count(rows, QStringLiteral("řádek"), QStringLiteral("řádky"), QStringLiteral("řádků")));
  }
  TPellQuery* q = engine.AddQuery(QStringLiteral("Sample"));
  q->Close();
  q->SQL = QStringList{QStringLiteral("SELECT \"CPCF\", \"CF\", \"FIRMA\", \"MISTO\" FROM \"FIRM\" ORDER BY \"CF\" DESC LIMIT 5")};
  out << "  ukázka FIRM (CPCF, CF, FIRMA, MISTO):\n";
  if (q->OpenQuery()) {
    for (; !q->Eof(); q->Next())
      out << "    " << q->Fields(0)->Value().toString() << ", " << q->Fields(1)->Value().toString() << ", "
          << q->Fields(2)->Value().toString() << ", " << q->Fields(3)->Value().toString() << "\n";
  }
  q->Close();
  q->SQL = QStringList{QStringLiteral("SELECT \"CP\", \"INCOMING\", \"DATA_TYP\", \"DATE_2\" FROM \"SYNEVENT\" ORDER BY \"DATE_2\" DESC")};
  out << "  SYNEVENT (CP, INCOMING, DATA_TYP, DATE_2):\n";
  if (q->OpenQuery()) {
    for (; !q->Eof(); q->Next())
      out << "    " << q->Fields(0)->Value().toString() << ", " << q->Fields(1)->Value().toString() << ", "
          << q->Fields(2)->Value().toString() << ", " << PellDateTime::formatLogStamp(q->Fields(3)->Value().toDouble())
          << "\n";
  }
  q->Close();
  out << QStringLiteral("  EMAIL: %1\n")
             .arg(CzechCounts::Count(scalar(engine, QStringLiteral("SELECT COUNT(*) FROM \"EMAIL\"")).toInt(),
                                           QStringLiteral("zpráva"), QStringLiteral("zprávy"), QStringLiteral("zpráv")));
  q->SQL = QStringList{QStringLiteral("SELECT \"DATE\", \"FROM\", \"SUBJECT\" FROM \"EMAIL\" ORDER BY \"CEM\" DESC LIMIT 5")};
  out << "  poslední uložené zprávy (DATE, FROM, SUBJECT):\n";
  if (q->OpenQuery()) {
    for (; !q->Eof(); q->Next())
      out << "    " << PellDateTime::formatLogStamp(q->Fields(0)->Value().toDouble()) << ", "
          << q->Fields(1)->Value().toString() << ", " << q->Fields(2)->Value().toString() << "\n";
  }
  q->Close();
  return 0;
}

// The tables a synchronisation carries in the main job.
const char* const kSyncedTables[] = {"FIRM", "PERSON", "TIMELINE", "NOTE"};

// A firm of Site with the e-mail contact Address, as the CRM keeps it: the e-mail
// import stores a message only when one of its addresses is such a contact.
int contact(const QString& folder, int site, const QString& address) {
  const QString trimmed = address.trimmed();
  if (trimmed.isEmpty() || !trimmed.contains(QLatin1Char('@'))) {
    err << QStringLiteral("Adresa %1 není e-mailová adresa.\n").arg(address);
    return 2;
  }
  TDBEngine engine;
  openEngine(engine, folder);
  const QVariant known =
      scalar(engine, QStringLiteral("SELECT COUNT(*) FROM \"CONNECT\" WHERE \"TELEFON\" = :A AND \"SPOJTYP\" = 1 AND \"TYP\" = 1"),
             {{QStringLiteral("A"), trimmed}});
  if (known.toInt() > 0) {
    out << QStringLiteral("Kontakt %1 už v %2 je, nezměněn\n").arg(trimmed, folder);
    return 0;
  }
  const TDateTime now = PellDateTime::now();
  const int cf = scalar(engine, QStringLiteral("SELECT COALESCE(MAX(\"CF\"), 0) FROM \"FIRM\"")).toInt() + 1;
  const int cs = scalar(engine, QStringLiteral("SELECT COALESCE(MAX(\"CS\"), 0) FROM \"CONNECT\"")).toInt() + 1;
  const QVariantMap firm{{QStringLiteral("CP"), site},
                         {QStringLiteral("CF"), cf},
                         {QStringLiteral("N"), QStringLiteral("Kontakt %1").arg(trimmed)},
                         {QStringLiteral("D"), now}};
  // ID 61: the contact of a firm; SPOJTYP 1 and TYP 1: an e-mail address.
  const QVariantMap connect{{QStringLiteral("CP"), site}, {QStringLiteral("CS"), cs}, {QStringLiteral("CF"), cf},
                            {QStringLiteral("A"), trimmed}, {QStringLiteral("D"), now}};
  if (!exec(engine,
            QStringLiteral("INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\", \"CRDATE\", \"EDDATE\", \"SYNDATE\") "
                           "VALUES (:CP, :CF, :N, :D, :D, :D)"),
            firm) ||
      !exec(engine,
            QStringLiteral("INSERT INTO \"CONNECT\" (\"ID\", \"CPCS\", \"CS\", \"CPCX\", \"CX\", \"SPOJTYP\", \"TYP\", "
                           "\"TELEFON\", \"CRDATE\", \"EDDATE\", \"SYNDATE\") VALUES (61, :CP, :CS, :CP, :CF, 1, 1, :A, :D, :D, :D)"),
            connect))
    return 1;
  out << QStringLiteral("V %1 přidána firma %2 s e-mailovým kontaktem %3\n").arg(folder).arg(cf).arg(trimmed);
  return 0;
}

// A checksum of the firms (key, name, place, last change), the same on both engines;
// empty when they cannot be read.
QString firmChecksum(TDBEngine& engine) {
  TPellQuery* q = engine.AddQuery(QStringLiteral("Checksum"));
  q->Close();
  q->SQL = QStringList{QStringLiteral("SELECT \"CPCF\", \"CF\", \"FIRMA\", \"MISTO\", \"EDDATE\" FROM \"FIRM\" "
                                      "ORDER BY \"CPCF\", \"CF\"")};
  QCryptographicHash hash(QCryptographicHash::Sha1);
  if (!q->OpenQuery()) return QString();
  for (; !q->Eof(); q->Next()) {
    hash.addData(QStringLiteral("%1|%2|%3|%4|%5\n")
                     .arg(q->Fields(0)->Value().toString(), q->Fields(1)->Value().toString(),
                          q->Fields(2)->Value().toString(), q->Fields(3)->Value().toString(),
                          QString::number(q->Fields(4)->Value().toDouble(), 'g', 17))
                     .toUtf8());
  }
  q->Close();
  return QString::fromLatin1(hash.result().toHex().left(16));
}

int compare(const QString& folder, const QString& folder2) {
  TDBEngine a, b;
  openEngine(a, folder, true);
  openEngine(b, folder2, true);
  const QString nameA = scalar(a, QStringLiteral("SELECT \"PROFIL_NAME\" FROM \"SITESET\"")).toString();
  const QString nameB = scalar(b, QStringLiteral("SELECT \"PROFIL_NAME\" FROM \"SITESET\"")).toString();
  bool same = true;
  out << QStringLiteral("  %1 %2 %3\n").arg(QStringLiteral("tabulka"), -12).arg(nameA, 16).arg(nameB, 16);
  for (const char* table : kSyncedTables) {
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(QLatin1String(table));
    const QVariant countA = scalar(a, sql), countB = scalar(b, sql);
    same = same && countA.isValid() && countA == countB;
    out << QStringLiteral("  %1 %2 %3\n").arg(QLatin1String(table), -12).arg(countA.toInt(), 16).arg(countB.toInt(), 16);
  }
  const QString sumA = firmChecksum(a), sumB = firmChecksum(b);
  same = same && !sumA.isEmpty() && sumA == sumB;
  const auto shown = [](const QString& sum) { return sum.isEmpty() ? QStringLiteral("nelze přečíst") : sum; };
  out << QStringLiteral("  %1 %2 %3\n").arg(QStringLiteral("součet FIRM"), -12).arg(shown(sumA), 16).arg(shown(sumB), 16);
  out << (same ? "  Profily se shodují.\n" : "  Profily se liší.\n");
  return same ? 0 : 1;
}

// Packages that travel between the sites are encrypted with the product's default
// password until the administrator sets one: anybody with the product reads them.
void warnOfDefaultPackagePassword() {
  if (!SynPackage::PackagePasswordIsDefault()) return;
  err << "Upozornění: synchronizační balíky se šifrují výchozím heslem produktu, které zná každá instalace.\n"
         "Nastavte v registru stroje (registry.ini) heslo balíků, na všech místech stejné:\n"
         "  [SOFTWARE\\PELLANE\\Server\\Keys]\n  PackagePassword=s:<heslo>\n";
}

}  // namespace

namespace {

int run(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList a = app.arguments().mid(1);
  if (!a.isEmpty() && (a[0] == QLatin1String("create") || a[0] == QLatin1String("partner"))) warnOfDefaultPackagePassword();
  int rc = 2;
  if (a.size() == 4 && a[0] == QLatin1String("create")) rc = create(a[1], a[2].toInt(), a[3]);
  else if ((a.size() == 5 || a.size() == 6) && a[0] == QLatin1String("partner"))
    rc = partner(a[1], a[2].toInt(), a[3], a[4], a.size() == 6 ? a[5].toInt() : 0);
  else if (a.size() == 4 && a[0] == QLatin1String("change")) rc = change(a[1], a[2].toInt(), a[3].toInt());
  else if (a.size() == 4 && a[0] == QLatin1String("contact")) rc = contact(a[1], a[2].toInt(), a[3]);
  else if (a.size() == 2 && a[0] == QLatin1String("show")) rc = show(a[1]);
  else if (a.size() == 3 && a[0] == QLatin1String("compare")) rc = compare(a[1], a[2]);
  else if (a.contains(QStringLiteral("--help"))) {
    out << "Použití: PellSyncSites create SLOŽKA ČÍSLO NÁZEV | partner SLOŽKA ČÍSLO NÁZEV SLOŽKA_PARTNERA [TYP]\n"
           "                     | change SLOŽKA ČÍSLO POČET | contact SLOŽKA ČÍSLO ADRESA | show SLOŽKA\n"
           "                     | compare SLOŽKA SLOŽKA2\n"
           "SLOŽKA: složka profilu, nebo cesta profilu na serveru (PIPE://SERVER\\ALIAS)\n"
           "--help vypíše tento text, --version verzi programu\n";
    rc = 0;
  } else if (a.contains(QStringLiteral("--version"))) {
    out << ProgramSwitches::VersionLine(QStringLiteral("PellSyncSites")) << "\n";
    rc = 0;
  } else {
    static const QStringList verbs{QStringLiteral("create"), QStringLiteral("partner"), QStringLiteral("change"),
                                   QStringLiteral("contact"), QStringLiteral("show"), QStringLiteral("compare")};
    // Name what was wrong: a switch or verb it does not know, or a verb's arguments.
    if (a.isEmpty())
      err << "Chybí příkaz.\n";
    else if (!verbs.contains(a[0]))
      err << QStringLiteral("Neznámý příkaz nebo přepínač příkazové řádky: %1\n").arg(a[0]);
    else
      err << QStringLiteral("Příkaz %1 má jiný počet parametrů.\n").arg(a[0]);
    err << "Použití: PellSyncSites create|partner|change|contact|show|compare ... (--help)\n";
  }
  out.flush();
  err.flush();
  return rc;
}

}  // namespace

int main(int argc, char* argv[]) {
  return ProgramGuard::RunGuarded(QStringLiteral("PellSyncSites"), 1, [&] { return run(argc, argv); });
}
