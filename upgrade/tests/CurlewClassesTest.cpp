// The conversion: the fix-ups as a table, the check of an old profile, and
// whole runs from a fixture old profile into a new profile on both engines
// (the rows compared field by field), stopped, failing and refused runs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "CrypTool.h"
#include "CurlewClasses.h"
#include "OldProfileFixture.h"
#include "PgNotifications.h"
#include "ToolRunFixture.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

TEST(CurlewFixUps, DeletedCWIn32BitArithmetic) {
  ASSERT_EQ(MakeCRC(QStringLiteral("123456789")), 12739);
  const struct {
    qint32 count, cw;
  } cases[] = {
      {70000, 292626514},        // 12739 + 4465 x 65535
      {65535, 12739},            // the remainder is 0
      {65534, -183867},          // 12739 + 4294770690 wraps
      {-1, 12739 - 65535},       // the remainder keeps the sign
      {-70000, 12739 - 292613775},
  };
  for (const auto& c : cases) EXPECT_EQ(DeletedCW(QStringLiteral("123456789"), c.count), c.cw) << c.count;
}

class CurlewRun : public ToolRunFixture {
 protected:
  void SetUp() override {
    PrepareRun({"TessaryScript.qsf", "TessaryData.qsf"});
    if (HasFatalFailure()) return;
    old = root.path() + "/old/FIRMA";
    MakeOldProfile(old);
    WriteOldServers(home + "/OldServers.ini", {"FIRMA=" + old});
  }

  std::unique_ptr<TCurlewManager> NewManager(const QString& alias = "Novy") {
    auto m = std::make_unique<TCurlewManager>();
    Record(*m);
    m->InitServer();
    m->SourceProfil->SetProfilPath("LOCAL://LOKÁLNÍ SERVER\\FIRMA");
    m->DestProfil->Alias = alias;
    m->DestProfil->AliasPath = m->ProfilesPath + '/' + alias;
    m->DestProfil->Name = "Nová";
    return m;
  }

  static std::unique_ptr<TDBEngine> OpenNew(const TCurlewManager& m) { return OpenProfile(m.DestProfil->ProfilPath); }

  QString old;
};

TEST_P(CurlewRun, CheckReadsTheOldProfileAndFailsOnAMissingTableOrUser) {
  auto m = NewManager();
  ASSERT_TRUE(m->CheckSourceProfil()) << userErrors.join('\n').toStdString();
  EXPECT_TRUE(m->SourceProfil->Opened);
  EXPECT_TRUE(m->SourceConvertible());
  EXPECT_EQ(m->SourceProfil->OldAlias, "FIRMA");
  EXPECT_EQ(m->SourceProfil->ProfilNum, 12);
  EXPECT_EQ(m->SourceProfil->Name, "Stará firma");
  EXPECT_EQ(m->SourceProfil->Version, 4100);
  EXPECT_EQ(m->SourceProfil->DataCollection, 3);
  ASSERT_EQ(m->AddSets.size(), 2u);  // only the firms' add-sets (ID 41)
  EXPECT_EQ(m->AddSets[1]->DESC, "DIČ firmy");
  EXPECT_EQ(m->AddSets[1]->TYP, 20);
  EXPECT_EQ(m->AddSets[1]->CM, 2);

  // Only the older major version's data is converted.
  for (const auto& [version, convertible] : {std::pair{3999, false}, {4000, true}, {5099, true}, {5100, false}}) {
    m->SourceProfil->Version = version;
    EXPECT_EQ(m->SourceConvertible(), convertible) << version;
  }
  // The source page states the same rule.
  EXPECT_EQ(TCurlewManager::SourceVersionRule(), "Profil musí mít verzi 4000 až 5099.");

  QFile::rename(old + "/NWRDLINK.ffd", old + "/NWRDLINK.bak");  // any one table missing
  EXPECT_FALSE(m->CheckSourceProfil());
  EXPECT_FALSE(m->SourceProfil->Opened);
  EXPECT_FALSE(m->SourceConvertible());
  QFile::rename(old + "/NWRDLINK.bak", old + "/NWRDLINK.ffd");
  ExecOld(old, "USERSET", "UPDATE USERSET SET ACCESS_TOTAL = 0");
  EXPECT_FALSE(m->CheckSourceProfil());
  EXPECT_EQ(userErrors.value(0), "Tabulka uživatelů neobsahuje žádného platného uživatele.");
  m->SourceProfil->SetProfilPath("TCPIP://NIKDE\\FIRMA");  // no such server
  EXPECT_FALSE(m->CheckSourceProfil());
}

TEST_P(CurlewRun, ConvertsEveryTableWithItsFixUpsAndTheAddSets) {
  if (!OnServer()) ExecOld(old, "FIRM", "UPDATE FIRM SET COUNTER = 3000000000 WHERE CF = 1");
  auto m = NewManager();
  ASSERT_TRUE(m->CheckSourceProfil());
  // A conversion asked for needs its add-set before the wizard goes on.
  m->ConvertICO = m->ConvertDIC = true;
  m->AddSetICO = m->AddSets[0].get();
  EXPECT_FALSE(m->AddSetsChosen());
  m->AddSetDIC = m->AddSets[1].get();
  EXPECT_TRUE(m->AddSetsChosen());
  m->DeleteAddSetDIC = false;
  ASSERT_TRUE(m->Execute()) << monitor.join("\n").toStdString() << "\n" << errors.join("\n").toStdString() << userErrors.join("\n").toStdString();
  EXPECT_EQ(monitor.first(), "UPGRADE DAT profilu Stará firma (verze 4100)");
  EXPECT_EQ(monitor.last(), "Převod profilu Stará firma byl úspěšně proveden.");
  const int selset = int(monitor.indexOf("  tabulka SELSET"));
  EXPECT_EQ(monitor.mid(selset, 4),
            (QStringList{"  tabulka SELSET", "  -počet vět: 3", "  -převedeno vět: 2", "  -chybných vět: 1"}));
  EXPECT_TRUE(monitor.contains("-dodatek IČO firmy do pole IČO"));
  EXPECT_TRUE(monitor.contains("-mažu dodatek IČO firmy"));
  EXPECT_FALSE(monitor.contains("-mažu dodatek DIČ firmy"));
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  const QString log = QString::fromLatin1(QFile(home + "/Curlew.log").exists() ? "yes" : "no");
  EXPECT_EQ(log, "yes");

  auto e = OpenNew(*m);
  // Field by field: copied columns, the CS fix-up and the add-sets moved into ICO and DIC.
  EXPECT_EQ(Rows(*e, "SELECT CPCF, CF, FIRMA, CS, ICO, DIC, POZN, EDDATE FROM FIRM ORDER BY CF"),
            (QStringList{"12|1|Alfa s.r.o.|1|12345678901|CZ1234567890123|řádek 1\nřádek 2|15.3.2023 12:00:00",
                         "12|2|Beta a.s.|2|87654321|||15.3.2023 18:00:00", "12|3|Gama|15003||||NULL"}));
  if (!OnServer()) {
    EXPECT_EQ(Rows(*e, "SELECT COUNTER FROM FIRM WHERE CF = 1"), QStringList{"3000000000"});
  }
  EXPECT_EQ(Rows(*e, "SELECT CPCO, CO, CPCF, CF, SNAME, CS FROM PERSON"), QStringList{"12|1|12|1|Dvořák|2"});
  EXPECT_EQ(Rows(*e, "SELECT CS, NAME FROM STATE ORDER BY NAME"), (QStringList{"1|Česko", "15003|Polsko", "2|Slovensko"}));
  EXPECT_EQ(Rows(*e, "SELECT CK, STRING FROM CATEGORY"), QStringList{QString::number(MakeCRC(QStringLiteral("DODAVATEL"))) + "|Dodavatel"});
  EXPECT_EQ(Rows(*e, "SELECT ID, CW, CPCO, CO, CPCOB, COB, PUVOD, STRING FROM DELETED ORDER BY ID"),
            (QStringList{"1|11|0|0|0|0|0|x", "3|292626514|0|0|0|0|0|123456789"}));
  EXPECT_EQ(Rows(*e, "SELECT COUNT(*) FROM DELETED WHERE SYNDATE = EDDATE"), QStringList{"2"});
  EXPECT_EQ(Rows(*e, "SELECT DOMNAME, ACCESS_TOTAL, ACCESS_COMMON, ACCESS_ADDSET FROM USERSET ORDER BY DOMNAME"),
            (QStringList{"ADMIN|1|3|3", "NOVAK|0|2|2"}));
  EXPECT_EQ(Rows(*e, "SELECT PROFIL_CP, PROFIL_NAME, DATA_COLLECTION, VERSION, LASTCW FROM SITESET"),
            QStringList{"12|Stará firma|3|5100|77"});
  // The IČO add-set and its values are gone, the DIČ one was kept.
  EXPECT_EQ(Rows(*e, "SELECT ID, CM, \"DESC\" FROM ADDSET ORDER BY CM"), (QStringList{"41|2|DIČ firmy", "42|3|Osobní"}));
  EXPECT_EQ(Rows(*e, "SELECT ID, CM, CX FROM ADDITION ORDER BY ID, CM"), (QStringList{"31|2|1", "32|3|1"}));
  // Partner sites both ways with all tables; SYNSET from the data script.
  const QString tables =
      "Tables=ADDITION,ADDSET,CATEGORY,CONNECT,DOCUMENT,EMAIL,FIRM,LINK,NOTE,PERSON,TABDATA,TABDEF,TABROW,TIMELINE,"
      "TIMEMEMO,TREE,TREELINK,USERSET";
  EXPECT_EQ(Rows(*e, "SELECT CP, NAME, PROFILTYP, EXPORT, IMPORT, EXPDELETED, IMPDELETED, SET_EXPORT, SET_IMPORT FROM SYNSITES"),
            QStringList{"13|Brno|0|True|True|True|True|" + tables + "|" + tables});
  EXPECT_NE(Rows(*e, "SELECT COUNT(*) FROM SYNSET"), QStringList{"0"});
  // Tables the old version did not have are there, empty.
  for (const char* table : {"ADDMEMO", "DOCFILES", "LINKUSER", "TABDATA", "TABDEF", "TABFILES", "TABMEMO", "TABROW", "TABSET"})
    EXPECT_EQ(Rows(*e, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))), QStringList{"0"}) << table;
  // One selection table per name (case aside): the copied one and an empty one.
  EXPECT_EQ(Rows(*e, "SELECT FNAME FROM SELSET ORDER BY FNAME"), (QStringList{"Vyber1", "vyber2"}));
  EXPECT_EQ(Rows(*e, "SELECT CX, SORTSTRING FROM VYBER1 ORDER BY CX"), (QStringList{"1|Alfa", "2|Beta"}));
  EXPECT_EQ(Rows(*e, "SELECT COUNT(*) FROM VYBER2"), QStringList{"0"});
  // The e-mail import looks addresses up without regard to case through an index of its own.
  TPellTable* connect = e->AddTable("Connect", "CONNECT");
  ASSERT_TRUE(connect->OpenTable());
  const TIndexDef* lookup = connect->IndexDefs.Find("iTELEFON_CI");
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(lookup->Fields, "TELEFON");
  EXPECT_TRUE(lookup->IsCaseInsensitive("TELEFON"));
}

TEST_P(CurlewRun, AStoppedRunRemovesOnlyWhatItMade) {
  auto m = NewManager();
  ASSERT_TRUE(m->CheckSourceProfil());
  // A folder of the user's with a file of his: both stay.
  QDir().mkpath(m->DestProfil->AliasPath);
  QFile(m->DestProfil->AliasPath + "/poznamky.txt").open(QIODevice::WriteOnly);
  m->OnMonitor = [&](const QString& t) {
    monitor << t;
    if (t == "  tabulka FIRM") m->Abort();
  };
  EXPECT_FALSE(m->Execute());
  EXPECT_TRUE(m->Aborted);
  EXPECT_EQ(monitor.last(), "Zpracování bylo ukončeno uživatelem.");
  EXPECT_FALSE(monitor.mid(int(monitor.indexOf("  tabulka FIRM"))).join('\n').contains("-převedeno"));
  EXPECT_FALSE(AliasExists("Novy"));
  EXPECT_EQ(QDir(m->DestProfil->AliasPath).entryList(QDir::Files), QStringList{"poznamky.txt"});

  // A stop inside the script runner ends the run there.
  monitor.clear();
  QFile::remove(m->DestProfil->AliasPath + "/poznamky.txt");
  QDir().rmdir(m->DestProfil->AliasPath);
  m->OnMonitor = [&](const QString& t) { monitor << t; };
  m->SetOnProgress([&](const QString&, int, int) { m->Abort(); });
  EXPECT_FALSE(m->Execute());
  EXPECT_FALSE(monitor.contains("Kopíruji data"));
  EXPECT_FALSE(AliasExists("Novy"));
  EXPECT_FALSE(QDir(m->DestProfil->AliasPath).exists());

  m->SetOnProgress(nullptr);
  ASSERT_TRUE(m->Execute()) << monitor.join('\n').toStdString();
}

// A damaged old table stops the run, named with its file and the engine's reason.
TEST_P(CurlewRun, ADamagedOldTableIsNamedWithItsFileAndReason) {
  for (const QString table : {"SITESET", "FIRM", "DELETED"}) {
    SCOPED_TRACE(table.toStdString());
    const QString file = old + '/' + table + ".ffd";
    ASSERT_TRUE(QFile::copy(file, file + ".bak"));
    {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(QByteArray(8192, 'x'));
    }
    userErrors.clear();
    auto m = NewManager();
    if (table == "SITESET") {
      EXPECT_FALSE(m->CheckSourceProfil());
    } else {
      ASSERT_TRUE(m->CheckSourceProfil()) << userErrors.join('\n').toStdString();
      EXPECT_FALSE(m->Execute());
    }
    const QString said = userErrors.join('\n');
    EXPECT_TRUE(said.contains("Tabulku " + table + " v profilu ") && said.contains(file) &&
                said.contains("not a database"))
        << said.toStdString();
    m.reset();
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::rename(file + ".bak", file));
  }
}

TEST_P(CurlewRun, AFailingDataScriptFailsTheRunAndRemovesTheProfile) {
  QFile::remove(home + "/TessaryData.qsf");
  auto m = NewManager();
  ASSERT_TRUE(m->CheckSourceProfil());
  EXPECT_FALSE(m->Execute());
  EXPECT_TRUE(userErrors.join('\n').contains("TessaryData.qsf neexistuje")) << userErrors.join('\n').toStdString();
  EXPECT_EQ(monitor.last(), "Převod profilu Stará firma nebyl proveden.");
  EXPECT_FALSE(monitor.join('\n').contains("úspěšně"));
  EXPECT_FALSE(AliasExists("Novy"));
}

TEST_P(CurlewRun, ATakenOrBadAliasIsRefusedAndNothingIsTouched) {
  auto first = NewManager();
  ASSERT_TRUE(first->CheckSourceProfil());
  ASSERT_TRUE(first->Execute());
  QStringList aliases{"Novy", ".", "..", "a/b", ""};
  if (!OnServer()) aliases << "NOVY";  // the machine's aliases compare without case
  for (const QString& alias : aliases) {
    auto m = NewManager(alias);
    ASSERT_TRUE(m->CheckSourceProfil());
    EXPECT_FALSE(m->CheckDestination().isEmpty()) << alias.toStdString();
    EXPECT_FALSE(m->Execute()) << alias.toStdString();
  }
  // The first profile is whole.
  auto e = OpenNew(*first);
  EXPECT_EQ(Rows(*e, "SELECT COUNT(*) FROM FIRM"), QStringList{"3"});
  if (!OnServer()) {
    // A folder that holds another alias's profile under another alias name.
    auto m = NewManager("Jiny");
    m->DestProfil->AliasPath = first->DestProfil->AliasPath;
    EXPECT_FALSE(m->CheckDestination().isEmpty());
    EXPECT_FALSE(m->Execute());
    EXPECT_TRUE(QFile::exists(first->DestProfil->AliasPath + "/profile.db"));
  }
}

// On a database server the new profile hears 434 after the run and 435 (CURLEW, 0, its alias).
using CurlewServerRun = CurlewRun;

TEST_P(CurlewServerRun, TheServerHearsOfTheNewProfile) {
  PGconn* listener = nullptr;
  auto m = NewManager("NOVY");
  ASSERT_TRUE(m->CheckSourceProfil());
  m->OnMonitor = [&](const QString& t) {
    if (t == "Kopíruji data" && !listener) listener = ListenToServerMessages("NOVY");
  };
  ASSERT_TRUE(m->Execute()) << userErrors.join('\n').toStdString();
  ASSERT_EQ(PQstatus(listener), CONNECTION_OK);
  const QStringList payloads = ServerMessages(listener, 2);
  PQfinish(listener);
  ASSERT_EQ(payloads.size(), 2) << payloads.join('\n').toStdString();
  EXPECT_EQ(payloads[0], "434");
  ASSERT_TRUE(payloads[1].startsWith("435 ")) << payloads[1].toStdString();
  const TProgramPerformedPluginRequest end = TProgramPerformedPluginRequest::Decode(QByteArray::fromHex(payloads[1].mid(4).toLatin1()));
  EXPECT_EQ(end.ProgramName, "CURLEW");
  EXPECT_EQ(end.Result, 0);
  EXPECT_EQ(end.Alias, "NOVY");
}

INSTANTIATE_TEST_SUITE_P(PostgreSQL, CurlewServerRun, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);
INSTANTIATE_TEST_SUITE_P(SQLite, CurlewRun, ::testing::Values(TestEngine::SQLite), TestEngineName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, CurlewRun, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);

}  // namespace
