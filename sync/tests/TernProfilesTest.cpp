// The export engine on real embedded profiles made from the product's script files.
#include <gtest/gtest.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <map>
#include <memory>

#include "Cp1250.h"
#include "PellDBClasses.h"
#include "PellSysUtils.h"
#include "PellZip.h"
#include "PloverProfiles.h"
#include "ScriptFiles.h"
#include "ScriptRunnerProfile.h"
#include "SynPackage.h"
#include "TernClasses.h"
#include "TernProfiles.h"

namespace {

// A fixed day as a TDateTime serial. Tests offset it by whole days, for example kDay - 3 is three
// days earlier, so windows and stamps stay exact.
const TDateTime kDay = 45640.0;  // 14.12.2024

// The rows of a data file: field name -> the raw value bytes, one map per record.
struct TFileRows {
  // Column names in the order the file defines them.
  QStringList fields;
  // One vector per record, holding each column's raw bytes in the same order as fields.
  std::vector<std::vector<QByteArray>> values;
  // Layout version read from the file.
  int version = 0;
  // Description of the file's first section.
  QString caption;

  // An unknown field gives empty bytes. A row index past the end throws std::out_of_range from
  // at().
  QByteArray Value(int row, const QString& field) const {
    const int i = int(fields.indexOf(field));
    return i < 0 ? QByteArray() : values.at(size_t(row)).at(size_t(i));
  }
};

// Reads only the first section, which must be a data section. A file without sections yields just
// its version, with no fields or rows.
TFileRows ReadDataFile(const QString& fileName) {
  TFileRows out;
  TScriptFile file;
  file.FileName = fileName;
  // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
  // void.
  EXPECT_TRUE(file.LoadFromFile()) << fileName.toStdString();
  out.version = file.Version;
  if (file.Sections.Count() == 0) return out;
  auto* section = dynamic_cast<TScriptDataSection*>(file.Sections.GetItem(0));
  EXPECT_NE(section, nullptr);
  if (!section) return out;
  out.caption = section->Description;
  for (int i = 0; i < section->Fields.Count(); ++i) out.fields << section->Fields.GetItem(i)->Name;
  // Moves to the first record. Each LoadNextRecord then fills the fields with the next record,
  // RecordCount times.
  section->SeekDataFirst();
  for (int r = 0; r < section->RecordCount; ++r) {
    section->LoadNextRecord();
    std::vector<QByteArray> row;
    for (int i = 0; i < section->Fields.Count(); ++i) row.push_back(section->Fields.GetItem(i)->ValueBytes());
    out.values.push_back(row);
  }
  return out;
}

// Reads 8 raw bytes in host byte order. Any other length, including the empty bytes of a missing
// field, gives 0.
double AsDouble(const QByteArray& bytes) {
  double d = 0;
  if (bytes.size() == 8) std::memcpy(&d, bytes.constData(), 8);
  return d;
}

// Same as AsDouble for 4-byte integers. A wrong length gives 0.
qint32 AsInt(const QByteArray& bytes) {
  qint32 v = 0;
  if (bytes.size() == 4) std::memcpy(&v, bytes.constData(), 4);
  return v;
}

// Each test gets a temporary tree and two databases, PRAHA (1) and BRNO (2), each listing the
// other as a site. It also gets a TTernProfil for Praha whose partner is Brno.
class TernFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    for (const char* sub : {"etc", "home", "config", "tmp", "data", "out"}) QDir(root.path()).mkpath(sub);
    // These are set before any engine or profile exists, so anything that reads them finds the
    // temporary tree.
    qputenv("PELLANE_ETC", (root.path() + "/etc").toUtf8());
    qputenv("PELLANE_HOME", (root.path() + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (root.path() + "/config").toUtf8());
    qputenv("TMPDIR", (root.path() + "/tmp").toUtf8());

    // Each profile has its own engine, so Praha and Brno never share a connection.
    praha = NewEngine();
    brno = NewEngine();
    CreateProfile(*praha, "PRAHA", 1, QStringLiteral("Praha"));
    CreateProfile(*brno, "BRNO", 2, QStringLiteral("Brno"));
    AddSite(*praha, 2, QStringLiteral("Brno"), "BRNO");
    AddSite(*brno, 1, QStringLiteral("Praha"), "PRAHA");

    // The hooks keep what the export reports. Progress is joined as text|count|position, for
    // example FIRM|250|100.
    manager.OnMonitor = [this](const QString& text) { monitorLines << text; };
    manager.OnSmallProgress = [this](const QString& text, int count, int position) {
      smallProgress << QStringLiteral("%1|%2|%3").arg(text).arg(count).arg(position);
    };
    // Tests change this object after SetPartner and TableCount follows. So the source reads this
    // fixture member and not a copy of it.
    partner.SetProfil(2, QStringLiteral("Brno"), PathOf("BRNO"));
    source = NewSource(*praha, 1, QStringLiteral("Praha"), "PRAHA", partner);
  }

  // The temporary directory removes everything else when root is destroyed.
  void TearDown() override {
    if (source) source->RemoveWorkFolder();
  }

  // Engine errors go to errors. A failing query records only its user text, the second argument,
  // in queryErrors.
  std::unique_ptr<TDBEngine> NewEngine() {
    auto engine = std::make_unique<TDBEngine>();
    engine->OnError = [this](const QString& text) { errors << text; };
    engine->OnErrorQuery = [this](int, const QString& user, const QString&, const QString&, const QString&,
                                  const QString&) { queryErrors << user; };
    return engine;
  }

  QString PathOf(const char* alias) const { return QStringLiteral("DIRECT://") + root.path() + "/data/" + alias; }

  std::unique_ptr<TTernProfil> NewSource(TDBEngine& engine, int num, const QString& name, const char* alias,
                                         const TSynBaseProfil& site) {
    auto profil = std::make_unique<TTernProfil>();
    profil->SetManager(manager);
    profil->SetDBEngine(engine);
    profil->SetProfil(num, name, PathOf(alias));
    profil->OnUserError = [this](const QString& text) { userErrors << text; };
    profil->OnError = [this](const QString& text) { errors << text; };
    profil->SetPartner(site);
    return profil;
  }

  // Builds the profile database in data/<alias> from the script files in the build's bin folder. A
  // failure aborts the test with the collected errors.
  void CreateProfile(TDBEngine& engine, const char* alias, int num, const QString& name) {
    ScriptRunnerProfile::TProfileSpec spec;
    spec.Folder = root.path() + "/data/" + alias;
    spec.ProfilNum = num;
    spec.Name = name;
    spec.ScriptFolder = QStringLiteral(PELL_BUILD_DIR "/bin");
    ASSERT_TRUE(ScriptRunnerProfile::CreateProfile(engine, spec, [this](const QString& t) { errors << t; }))
        << errors.join("\n").toStdString();
  }

  // PROFILTYP is 1, and export, import and both deletion switches are on. SET_EXPORT text is
  // optional and SET_IMPORT is always empty.
  void AddSite(TDBEngine& engine, int num, const QString& name, const char* alias, const QString& setExport = {}) {
    Exec(engine,
         QStringLiteral("INSERT INTO \"SYNSITES\" (\"CP\", \"NAME\", \"PROFILTYP\", \"PROFILPATH\", \"EXPORT\", "
                        "\"IMPORT\", \"EXPDELETED\", \"IMPDELETED\", \"SET_EXPORT\", \"SET_IMPORT\") VALUES (:CP, "
                        ":NAME, 1, :PATH, TRUE, TRUE, TRUE, TRUE, :SETEXP, :SETIMP)"),
         {{"CP", num}, {"NAME", name}, {"PATH", PathOf(alias)}, {"SETEXP", setExport}, {"SETIMP", QString()}});
  }

  // Close and ClearParams come first, so nothing from an earlier statement on the query named Exec
  // carries over. Parameter names are given without the colon.
  void Exec(TDBEngine& engine, const QString& sql, const std::vector<std::pair<const char*, QVariant>>& params = {}) {
    TPellQuery* query = engine.AddQuery(QStringLiteral("Exec"));
    query->Close();
    query->ClearParams();
    query->SQL = QStringList{sql};
    for (const auto& [name, value] : params) query->ParamByName(QLatin1String(name))->SetValue(value);
    EXPECT_TRUE(query->ExecSQL()) << sql.toStdString() << "\n" << errors.join("\n").toStdString();
    query->ClearParams();
  }

  // Returns the first column of the first row, or a null QVariant when the query gives no row.
  QVariant Scalar(TDBEngine& engine, const QString& sql) {
    TPellQuery* query = engine.AddQuery(QStringLiteral("Scalar"));
    query->Close();
    query->SQL = QStringList{sql};
    EXPECT_TRUE(query->OpenQuery()) << sql.toStdString();
    QVariant value = query->Eof() ? QVariant() : query->Fields(0)->Value();
    query->Close();
    return value;
  }

  // syndate is a QVariant so a test can pass a null SYNDATE.
  void AddFirm(TDBEngine& engine, int cpcf, int cf, const QString& name, TDateTime eddate, QVariant syndate) {
    Exec(engine,
         QStringLiteral("INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\", \"EDDATE\", \"SYNDATE\") "
                        "VALUES (:CPCF, :CF, :FIRMA, :EDDATE, :SYNDATE)"),
         {{"CPCF", cpcf}, {"CF", cf}, {"FIRMA", name}, {"EDDATE", eddate}, {"SYNDATE", syndate}});
  }

  // EDDATE and SYNDATE both take syndate. PUVOD is the origin: the tests use 1 for an ordinary
  // deletion and 12 for a system one, which the PUVOD < 10 filter excludes.
  void AddDeleted(TDBEngine& engine, int cx, int puvod, TDateTime syndate) {
    Exec(engine,
         QStringLiteral("INSERT INTO \"DELETED\" (\"ID\", \"CPCX\", \"CX\", \"CW\", \"CPCO\", \"CO\", \"CPCOB\", "
                        "\"COB\", \"EDDATE\", \"SYNDATE\", \"PUVOD\") VALUES (1, 1, :CX, 0, 0, 0, 0, 0, :ED, :SYN, "
                        ":PUVOD)"),
         {{"CX", cx}, {"ED", syndate}, {"SYN", syndate}, {"PUVOD", puvod}});
  }

  // DATE_2 and CRDATE both take date2, and DATE_1 is always 0.
  void AddEvent(TDBEngine& engine, int cp, bool incoming, TDateTime date2, int type) {
    Exec(engine,
         QStringLiteral("INSERT INTO \"SYNEVENT\" (\"CP\", \"INCOMING\", \"DATE_1\", \"DATE_2\", \"DATA_TYP\", "
                        "\"CRDATE\") VALUES (:CP, :INC, 0, :D2, :T, :D2)"),
         {{"CP", cp}, {"INC", incoming}, {"D2", date2}, {"T", type}});
  }

  // Loads the switches and the partner row as the export tool does before a run.
  void Prepare(TTernProfil& profil) {
    // Validate reports through OnUserError, so the collected userErrors explain a failure.
    ASSERT_TRUE(profil.Validate()) << userErrors.join("\n").toStdString();
    ASSERT_TRUE(profil.LoadSiteOf(profil.Partner()));
  }

  // Each exported table becomes <table>.qsf in the source's work folder.
  QString DataFile(const QString& table) const { return source->WorkFolder + "/" + table + ".qsf"; }

  // The members are destroyed in reverse order. source goes before partner, manager and the
  // engines it uses, and root last of all.
  QTemporaryDir root;
  std::unique_ptr<TDBEngine> praha, brno;
  TPellBaseManager manager;
  TSynBaseProfil partner;
  std::unique_ptr<TTernProfil> source;
  QStringList errors, queryErrors, userErrors, monitorLines, smallProgress;
};

// --- Statements, windows and names ---------------------------------------------------------

TEST_F(TernFixture, RowFilterByModeAndDeletionOrigin) {
  // The start has 999 ms, but the expected literal shows whole second 15. Fractions of a second
  // are cut, not rounded.
  source->DateFrom = PellDateTime::encodeDate(2024, 3, 1) + PellDateTime::encodeTime(8, 30, 15, 999);
  source->DateTo = PellDateTime::encodeDate(2024, 3, 10) + PellDateTime::encodeTime(17, 0, 0);
  const QString from = QStringLiteral("TIMESTAMP'2024-03-01 08:30:15'");
  const QString to = QStringLiteral("TIMESTAMP'2024-03-10 17:00:00'");
  // Mode 0 gives only a lower bound, modes 1 and 2 give BETWEEN, and modes 3 and 7 give nothing.
  // Deletions add PUVOD < 10 unless SysDeleted is on.
  struct Case {
    int mode;
    bool deleted;
    bool sysDeleted;
    QString expected;
  } cases[] = {
      {0, false, false, "\"SYNDATE\" >= " + from},
      {1, false, false, "\"SYNDATE\" BETWEEN " + from + " AND " + to},
      {2, false, false, "\"SYNDATE\" BETWEEN " + from + " AND " + to},
      {3, false, false, ""},
      {7, false, false, ""},
      {0, true, false, "\"SYNDATE\" >= " + from + " AND \"PUVOD\" < 10"},
      {3, true, false, "\"PUVOD\" < 10"},
      {3, true, true, ""},
      {2, true, true, "\"SYNDATE\" BETWEEN " + from + " AND " + to},
  };
  for (const Case& c : cases) {
    source->FilterTime = c.mode;
    source->SysDeleted = c.sysDeleted;
    // The column name is passed in quoted and appears as given.
    EXPECT_EQ(source->RowFilter(QStringLiteral("\"SYNDATE\""), c.deleted), c.expected)
        << "mode " << c.mode << " deleted " << c.deleted;
  }
}

// A plain table gets SELECT * plus a WHERE line. With tftEverything the WHERE line is gone.
TEST_F(TernFixture, TableStatements) {
  source->FilterTime = tftManual;
  source->DateFrom = PellDateTime::encodeDate(2024, 1, 1);
  source->DateTo = PellDateTime::encodeDate(2024, 1, 2);
  EXPECT_EQ(source->TableStatement("FIRM"),
            QStringList({"SELECT * FROM \"FIRM\"",
                         "WHERE \"SYNDATE\" BETWEEN TIMESTAMP'2024-01-01 00:00:00' AND TIMESTAMP'2024-01-02 00:00:00'"}));
  // TABDATA is joined to TABROW. It is filtered on the row's SYNDATE and ordered by table keys,
  // then row keys.
  const QStringList tabData = source->TableStatement("TABDATA");
  ASSERT_EQ(tabData.size(), 5);
  EXPECT_EQ(tabData[0],
            "SELECT td.*, tr.\"EDDATE\" AS \"ROW_EDDATE\", tr.\"CPCT\", tr.\"CT\" FROM \"TABDATA\" AS td");
  EXPECT_EQ(tabData[1], "LEFT JOIN \"TABROW\" AS tr");
  EXPECT_EQ(tabData[2], "ON tr.\"CPCR\" = td.\"CPCR\" and tr.\"CR\" = td.\"CR\"");
  EXPECT_TRUE(tabData[3].startsWith("WHERE tr.\"SYNDATE\" BETWEEN "));
  EXPECT_EQ(tabData[4], "ORDER BY tr.\"CPCT\", tr.\"CT\", td.\"CPCR\", td.\"CR\"");
  source->FilterTime = tftEverything;
  EXPECT_EQ(source->TableStatement("FIRM"), QStringList({"SELECT * FROM \"FIRM\""}));
}

TEST_F(TernFixture, EventsGiveTheWindow) {
  // Three packages for Brno, one received from it, one sent to another site.
  AddEvent(*praha, 2, false, kDay - 3, 0);
  AddEvent(*praha, 2, false, kDay - 2, 2);
  AddEvent(*praha, 2, false, kDay - 1, 5);
  AddEvent(*praha, 2, false, PellDateTime::now() + 5, 0);  // in the future: not offered
  // The incoming event gives LastImportDate. It is not counted as a sent package.
  AddEvent(*praha, 2, true, kDay - 10, 3);
  // An event for site 3 is ignored when loading site 2.
  AddEvent(*praha, 3, false, kDay, 0);
  source->LoadEvents(2);
  ASSERT_EQ(source->Events.Count(), 3);
  EXPECT_EQ(source->LastImportDate, kDay - 10);
  struct Case {
    int skip;
    TDateTime from;
  } cases[] = {{0, kDay - 1}, {1, kDay - 2}, {5, kDay - 3}, {-1, kDay - 2}};
  for (const Case& c : cases) {
    source->FilterTime = tftSinceLastSync;
    source->Skip = c.skip;
    source->ComputeInterval();
    EXPECT_EQ(source->DateFrom, c.from) << "skip " << c.skip;
    // 1.0/24 day is one hour of tolerance around now.
    EXPECT_NEAR(source->DateTo, PellDateTime::now(), 1.0 / 24);
  }
  // Mode 1 keeps the chosen start, mode 2 both bounds, mode 3 starts at 0.
  source->FilterTime = tftSinceChosenSync;
  source->DateFrom = 10;
  source->DateTo = 20;
  source->ComputeInterval();
  EXPECT_EQ(source->DateFrom, 10);
  // DateTo 20 was replaced by now, which lies past kDay.
  EXPECT_GT(source->DateTo, kDay);
  source->FilterTime = tftManual;
  source->DateTo = 20;
  source->ComputeInterval();
  EXPECT_EQ(source->DateFrom, 10);
  EXPECT_EQ(source->DateTo, 20);
  source->FilterTime = tftEverything;
  source->ComputeInterval();
  EXPECT_EQ(source->DateFrom, 0);

  // Without any event for the partner the window starts at 0.
  source->LoadEvents(9);
  EXPECT_EQ(source->Events.Count(), 0);
  // With no incoming event, LastImportDate is 0.
  EXPECT_EQ(source->LastImportDate, 0);
  source->FilterTime = tftSinceLastSync;
  source->ComputeInterval();
  EXPECT_EQ(source->DateFrom, 0);
}

TEST_F(TernFixture, PackageFileNames) {
  TSynBaseProfil praguePartner;
  praguePartner.Name = QStringLiteral("Brno: sever/jih");
  // Renaming praguePartner afterwards changes the names built below, so the source uses the object
  // passed here.
  source->SetPartner(praguePartner);
  source->Name = QStringLiteral("Praha*Čechy");
  // '*', ':' and '/' become '_', and Č becomes C. So "Brno: sever/jih" turns into "Brno_
  // sever_jih".
  EXPECT_EQ(source->DefaultPackageName(), "Od [Praha_Cechy] pro [Brno_ sever_jih]");
  source->Name = QStringLiteral("Praha");
  praguePartner.Name = QStringLiteral("Brno");
  struct Case {
    QString fileName;
    QString expected;
  } cases[] = {
      {"", "/srv/Synchro/Od [Praha] pro [Brno].xpk"},
      {"/data/balik.zip", "/data/balik.xpk"},
      {"/data/", "/data/Od [Praha] pro [Brno].xpk"},
      {"balik", "/srv/Synchro/balik.xpk"},
      {"/data/v1.2/pkg.xpk", "/data/v1.2/pkg.xpk"},
  };
  for (const Case& c : cases) {
    source->FileName = c.fileName;
    source->BuildPackageFileName(QStringLiteral("/srv/Synchro"));
    EXPECT_EQ(source->FileName, c.expected) << c.fileName.toStdString();
  }
  // Without a partner there is no default name, and a bare folder stays as it was.
  TTernProfil alone;
  alone.Name = QStringLiteral("Praha");
  EXPECT_EQ(alone.DefaultPackageName(), "");
  alone.FileName = QStringLiteral("/data/");
  alone.BuildPackageFileName(QStringLiteral("/srv"));
  EXPECT_EQ(alone.FileName, "/data/");
}

TEST_F(TernFixture, ValidateTableCountAssignAndSameProfile) {
  Prepare(*source);
  source->Tables = QStringLiteral("NOTE,FIRM");
  partner.SiteExpDeleted = true;
  // The two listed tables plus DELETED when the partner's switch is on, so 3. With the switch off,
  // only 2.
  EXPECT_EQ(source->TableCount(), 3);
  partner.SiteExpDeleted = false;
  EXPECT_EQ(source->TableCount(), 2);

  TTernProfil copy;
  source->FilterTime = tftManual;
  source->DateFrom = 5;
  source->DateTo = 6;
  source->FileName = QStringLiteral("/a/B.xpk");
  source->Statistics << QStringLiteral("x");
  // Assign copies the settings but neither the statistics nor the partner.
  copy.Assign(*source);
  EXPECT_TRUE(copy.Statistics.isEmpty());
  EXPECT_EQ(copy.Partner(), nullptr);
  EXPECT_TRUE(source->IsSameProfil(&copy));
  copy.FileName = QStringLiteral("/a/b.XPK");
  // The file name compares without case and the table list without order. DateTo still counts.
  EXPECT_TRUE(source->IsSameProfil(&copy));
  copy.Tables = QStringLiteral("FIRM,NOTE");
  EXPECT_TRUE(source->IsSameProfil(&copy));
  copy.DateTo = 7;
  EXPECT_FALSE(source->IsSameProfil(&copy));

  // Turning export off in SYNSET makes Validate fail with a message to the user.
  Exec(*praha, QStringLiteral("UPDATE \"SYNSET\" SET \"EXPORT\" = FALSE"));
  EXPECT_FALSE(source->Validate());
  EXPECT_EQ(userErrors.last(), "Profil Praha nemá povolen export dat.");
}

// A run without a window refuses a template whose source the window would not
// offer (a hidden "$" alias) with the window's message.
TEST_F(TernFixture, TemplateRefusesAHiddenSourceAsTheWindowDoes) {
  TTernManager tern;
  QStringList said;
  tern.OnUserError = [&](const QString& text) { said << text; };
  TTernTemplate t(tern);
  t.InitProfiles();
  // The engine stays attached to the source only while attached exists.
  const TEngineAttachment attached(*t.Source(), *praha);
  t.Source()->SetProfil(1, QStringLiteral("Praha"), PathOf("PRAHA"));
  t.Dest()->SetProfil(2, QStringLiteral("Brno"), PathOf("BRNO"));
  for (const auto& [alias, hidden] : {std::pair{QStringLiteral("PRAHA"), false}, std::pair{QStringLiteral("$PRAHA"), true}}) {
    said.clear();
    t.Source()->Alias = alias;
    EXPECT_EQ(t.Validate(), !hidden);
    // The visible alias passes silently. The hidden one gives exactly one message.
    EXPECT_EQ(said, hidden ? QStringList{"Profil $PRAHA nenalezen v seznamu profilů."} : QStringList{});
  }
}

// --- A whole export ----------------------------------------------------------------------

TEST_F(TernFixture, ExportWritesTheChangedRowsInOrderAndPacksThem) {
  // The window starts one day back. Rows are placed in fractions of a day on either side of it.
  const TDateTime from = PellDateTime::now() - 1;
  // Firms CF 1 (before the window) and CF 3 (null SYNDATE) must stay out. CF 2 and CF 7 must be
  // exported.
  AddFirm(*praha, 1, 1, QStringLiteral("Stará firma"), from - 5, from - 2);  // before the window
  AddFirm(*praha, 1, 2, QStringLiteral("Nová firma"), from + 0.1, from + 0.5);
  AddFirm(*praha, 2, 7, QStringLiteral("Firma z Brna"), from + 0.2, from + 0.6);
  AddFirm(*praha, 1, 3, QStringLiteral("Bez razítka"), from + 0.3, QVariant());  // no SYNDATE
  // Of the three deletions, only CX 10 is both ordinary and inside the window.
  AddDeleted(*praha, 10, 1, from + 0.1);
  AddDeleted(*praha, 11, 12, from + 0.1);  // a system deletion
  AddDeleted(*praha, 12, 1, from - 3);
  // The only sent event sets the start of the tftSinceLastSync window to from.
  AddEvent(*praha, 2, false, from, 0);
  Prepare(*source);
  source->Tables = QStringLiteral("NOTE,FIRM,UNKNOWN");
  source->FilterTime = tftSinceLastSync;
  source->LoadEvents(2);
  source->ComputeInterval();
  ASSERT_DOUBLE_EQ(source->DateFrom, from);
  // A .zip name in a folder that does not exist yet. The package later appears there as .xpk.
  source->FileName = root.path() + "/out/sub/balik.zip";
  source->BuildPackageFileName(QString());

  // DELETED goes first, FIRM comes before NOTE whatever the listed order, and UNKNOWN is dropped.
  EXPECT_EQ(source->RunTables(), QStringList({"DELETED", "FIRM", "NOTE"}));
  ASSERT_TRUE(source->CreateWorkFolder());
  // Taken before the export, as the lower bound for the stamps written into the rows.
  const TDateTime before = PellDateTime::now();
  ASSERT_TRUE(source->ExportAllTables(false)) << errors.join("\n").toStdString();
  EXPECT_FALSE(source->LastRunAborted());
  EXPECT_EQ(source->Statistics,
            QStringList({"Tabulka: DELETED, 1 záznamů", "Tabulka: FIRM, 2 záznamů", "Tabulka: NOTE, 0 záznamů"}));
  EXPECT_EQ(monitorLines, source->Statistics);
  // The last progress call carries empty text and -1 for both numbers.
  EXPECT_EQ(smallProgress.last(), "|-1|-1");

  const TFileRows firms = ReadDataFile(DataFile("FIRM"));
  // ExportAllTables(false) writes layout version 2. ExportTable with true writes version 1, as
  // other tests show.
  EXPECT_EQ(firms.version, 2);
  EXPECT_EQ(firms.caption, "Data pro synchronizaci tabulky FIRM");
  ASSERT_EQ(firms.values.size(), 2u);
  QList<int> keys;
  for (int r = 0; r < 2; ++r) {
    keys << AsInt(firms.Value(r, "CF"));
    // Every row carries the start of its table's export as its change stamp.
    const double stamp = AsDouble(firms.Value(r, "SYNDATE"));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, PellDateTime::now());
  }
  // Sorted because the file's row order is not fixed by the test.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, QList<int>({2, 7}));
  const TFileRows deleted = ReadDataFile(DataFile("DELETED"));
  ASSERT_EQ(deleted.values.size(), 1u);
  EXPECT_EQ(AsInt(deleted.Value(0, "CX")), 10);

  ASSERT_TRUE(source->CreatePackage()) << errors.join("\n").toStdString();
  EXPECT_EQ(source->FileName, root.path() + "/out/sub/balik.xpk");
  // SynInfo comes first, every entry is encrypted, and the header names both sites.
  int zipError = 0;
  // libzip is opened directly to see the raw entry order and the encryption of each entry.
  zip_t* archive = zip_open(QFile::encodeName(source->FileName).constData(), ZIP_RDONLY, &zipError);
  ASSERT_NE(archive, nullptr);
  QStringList entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(archive, zip_uint64_t(i), 0, &st), 0);
    entries << QString::fromUtf8(st.name);
    // Each entry uses traditional PKWARE encryption.
    EXPECT_EQ(st.encryption_method, ZIP_EM_TRAD_PKWARE) << st.name;
  }
  zip_close(archive);
  ASSERT_FALSE(entries.isEmpty());
  EXPECT_EQ(entries.first(), "SynInfo");
  entries.sort();
  EXPECT_EQ(entries, QStringList({"DELETED.qsf", "FIRM.qsf", "NOTE.qsf", "SynInfo"}));

  TSynPackage package(source->FileName);
  package.WorkFolder = root.path() + "/tmp/read";
  QDir().mkpath(package.WorkFolder);
  ASSERT_TRUE(package.ReadHeader());
  EXPECT_EQ(package.Info.SourceNum, 1);
  EXPECT_EQ(package.Info.SourceName, "Praha");
  EXPECT_EQ(package.Info.DestNum, 2);
  EXPECT_EQ(package.Info.DestName, "Brno");
  EXPECT_EQ(package.Info.DateFrom, source->DateFrom);
  EXPECT_EQ(package.Info.DateTo, source->DateTo);
  EXPECT_EQ(package.Info.DataVersion, 5100);
  QStringList tables;
  ASSERT_TRUE(package.GetTables(tables));
  // The header's table list names FIRM and NOTE but not DELETED.
  EXPECT_EQ(tables, QStringList({"FIRM", "NOTE"}));

  // The event row: the window, the type, the statistics; a future upper bound becomes now.
  source->DateTo = PellDateTime::now() + 2;
  ASSERT_TRUE(source->WriteSynEvent(2, 0));
  TPellQuery* q = praha->AddQuery("Check");
  // The row from AddEvent has no statistics, so this selects only the row WriteSynEvent wrote.
  q->SQL = QStringList{"SELECT * FROM \"SYNEVENT\" WHERE \"CP\" = 2 AND \"STATISIC\" IS NOT NULL"};
  ASSERT_TRUE(q->OpenQuery());
  ASSERT_EQ(q->RecordCount(), 1);
  EXPECT_FALSE(q->FieldByName("INCOMING")->AsBoolean());
  EXPECT_EQ(q->FieldByName("DATE_1")->AsDateTime(), from);
  EXPECT_LE(q->FieldByName("DATE_2")->AsDateTime(), PellDateTime::now());
  EXPECT_EQ(q->FieldByName("DATA_TYP")->AsInteger(), 0);
  // The lines are joined with CR LF, including after the last line.
  EXPECT_EQ(q->FieldByName("STATISIC")->AsString(),
            "Tabulka: DELETED, 1 záznamů\r\nTabulka: FIRM, 2 záznamů\r\nTabulka: NOTE, 0 záznamů\r\n");
  q->Close();
  EXPECT_TRUE(queryErrors.isEmpty()) << queryErrors.join("\n").toStdString();
}

TEST_F(TernFixture, DeletionsOnlyUnderBothSwitchesAndSystemOnesForSysDeleted) {
  // One ordinary deletion and one system deletion, both inside the unbounded window.
  AddDeleted(*praha, 10, 1, kDay);
  AddDeleted(*praha, 11, 12, kDay);
  Prepare(*source);
  source->Tables = QStringLiteral("FIRM");
  source->FilterTime = tftEverything;
  ASSERT_TRUE(source->CreateWorkFolder());

  source->DbExpDeleted = false;
  // DELETED joins the run only when both DbExpDeleted and SiteExpDeleted are on.
  EXPECT_EQ(source->RunTables(), QStringList({"FIRM"}));
  source->DbExpDeleted = true;
  source->SiteExpDeleted = false;
  EXPECT_EQ(source->RunTables(), QStringList({"FIRM"}));
  source->SiteExpDeleted = true;
  ASSERT_TRUE(source->ExportAllTables(false));
  EXPECT_EQ(ReadDataFile(DataFile("DELETED")).values.size(), 1u);

  // A partner whose export settings say SysDeleted=1 gets the system deletions too.
  Exec(*praha, QStringLiteral("UPDATE \"SYNSITES\" SET \"SET_EXPORT\" = :S"), {{"S", QString("SysDeleted=1")}});
  ASSERT_TRUE(source->LoadSiteOf(&partner));
  ASSERT_TRUE(source->SysDeleted);
  ASSERT_TRUE(source->ExportAllTables(false));
  EXPECT_EQ(ReadDataFile(DataFile("DELETED")).values.size(), 2u);
}

TEST_F(TernFixture, StatisticsOfASecondRunCarryOnlyItsOwnLines) {
  AddFirm(*praha, 1, 1, QStringLiteral("A"), kDay, kDay);
  Prepare(*source);
  source->Tables = QStringLiteral("FIRM");
  source->FilterTime = tftEverything;
  source->DbExpDeleted = false;
  // Each run writes its own event. Statistics must hold one line after the second run, not two.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(source->CreateWorkFolder());
    ASSERT_TRUE(source->ExportAllTables(false));
    ASSERT_TRUE(source->WriteSynEvent(2, 1));
    source->RemoveWorkFolder();
  }
  EXPECT_EQ(source->Statistics, QStringList({"Tabulka: FIRM, 1 záznamů"}));
  TPellQuery* q = praha->AddQuery("Check");
  q->SQL = QStringList{"SELECT \"STATISIC\" FROM \"SYNEVENT\" WHERE \"DATA_TYP\" = 1"};
  ASSERT_TRUE(q->OpenQuery());
  ASSERT_EQ(q->RecordCount(), 2);
  // Both event rows carry only their own run's line.
  for (q->First(); !q->Eof(); q->Next()) EXPECT_EQ(q->Fields(0)->AsString(), "Tabulka: FIRM, 1 záznamů\r\n");
  q->Close();
}

TEST_F(TernFixture, ProgressEveryHundredRowsAndAtTheEnd) {
  for (int i = 1; i <= 250; ++i) AddFirm(*praha, 1, i, QStringLiteral("F%1").arg(i), kDay, kDay);
  Prepare(*source);
  source->FilterTime = tftEverything;
  ASSERT_TRUE(source->CreateWorkFolder());
  ASSERT_TRUE(source->ExportTable(QStringLiteral("FIRM"), true));
  // 250 rows give progress at 100 and 200 and a final call at 250.
  EXPECT_EQ(smallProgress, QStringList({"FIRM|250|100", "FIRM|250|200", "FIRM|250|250"}));
  const TFileRows rows = ReadDataFile(DataFile("FIRM"));
  // The true argument selects the older layout, version 1.
  EXPECT_EQ(rows.version, 1);
  EXPECT_EQ(rows.values.size(), 250u);
}

TEST_F(TernFixture, ExtendedTablesGoLastAndOnlyWhenSynchronised) {
  TDBEngine system;
  system.OnError = [this](const QString& text) { errors << text; };
  ASSERT_TRUE(ScriptRunnerProfile::CreateSystemDatabase(system, root.path() + "/data/System",
                                                        QStringLiteral(PELL_BUILD_DIR "/bin"),
                                                        [this](const QString& t) { errors << t; }))
      << errors.join("\n").toStdString();
  // The name 'extmoney' in lower case still matches the EXTMONEY table. EXTOFF is not synchronised
  // and must stay out.
  Exec(system, QStringLiteral("INSERT INTO \"EXTTABLES\" (\"ID\", \"TABLENAME\", \"SYNCHRO\", \"SYNTYPEIMPORT\") "
                              "VALUES (500, 'extmoney', TRUE, 0), (501, 'EXTOFF', FALSE, 0)"));
  for (const char* table : {"EXTMONEY", "EXTOFF"})
    Exec(*praha, QStringLiteral("CREATE TABLE \"%1\" (\"CPCEX\" INTEGER NOT NULL, \"CEX\" INTEGER NOT NULL, "
                                "\"EDDATE\" TIMESTAMP, \"SYNDATE\" TIMESTAMP, PRIMARY KEY (\"CPCEX\", \"CEX\"))")
                     .arg(QLatin1String(table)));
  Exec(*praha, QStringLiteral("INSERT INTO \"EXTMONEY\" VALUES (1, 1, 45000, 45000)"));
  Prepare(*source);
  source->Tables = QStringLiteral("EXTOFF,EXTMONEY,FIRM");
  source->FilterTime = tftEverything;
  source->FileName = root.path() + "/out/ext.xpk";
  // Extended tables come after DELETED and the ordinary tables.
  EXPECT_EQ(source->RunTables(), QStringList({"DELETED", "FIRM", "EXTMONEY"}));
  ASSERT_TRUE(source->CreateWorkFolder());
  ASSERT_TRUE(source->ExportAllTables(false)) << errors.join("\n").toStdString();
  EXPECT_EQ(source->Statistics.last(), "Tabulka: EXTMONEY, 1 záznamů");
  ASSERT_TRUE(source->CreatePackage());
  // The size of this package shows below that a failed run leaves it untouched.
  const qint64 goodSize = QFileInfo(source->FileName).size();
  source->RemoveWorkFolder();

  // A synchronised extended table that this profile lacks stops the run at it.
  Exec(system, QStringLiteral("INSERT INTO \"EXTTABLES\" (\"ID\", \"TABLENAME\", \"SYNCHRO\") "
                              "VALUES (502, 'EXTGONE', TRUE)"));
  // EXTGONE is synchronised, but Praha has no such table, so its query fails.
  source->Tables = QStringLiteral("EXTGONE,EXTMONEY,FIRM");
  ASSERT_TRUE(source->CreateWorkFolder());
  EXPECT_FALSE(source->ExportAllTables(false));
  ASSERT_FALSE(queryErrors.isEmpty());
  EXPECT_TRUE(queryErrors.last().startsWith("Nelze provést SQL: "));
  // Only tables finished before the failure have lines. No EXTGONE file exists and no package is
  // made.
  EXPECT_EQ(source->Statistics,
            QStringList({"Tabulka: DELETED, 0 záznamů", "Tabulka: FIRM, 0 záznamů", "Tabulka: EXTMONEY, 1 záznamů"}));
  EXPECT_FALSE(QFile::exists(DataFile("EXTGONE")));
  EXPECT_FALSE(source->CreatePackage());
  EXPECT_EQ(QFileInfo(source->FileName).size(), goodSize);
}

// --- Exactness ----------------------------------------------------------------------------

TEST_F(TernFixture, ExportedValuesRoundTripBitForBit) {
  // A synchronised extended table with money, beside FIRM.
  TDBEngine system;
  ASSERT_TRUE(ScriptRunnerProfile::CreateSystemDatabase(system, root.path() + "/data/System",
                                                        QStringLiteral(PELL_BUILD_DIR "/bin"),
                                                        [this](const QString& t) { errors << t; }));
  Exec(system, QStringLiteral("INSERT INTO \"EXTTABLES\" (\"ID\", \"TABLENAME\", \"SYNCHRO\", \"SYNTYPEIMPORT\") "
                              "VALUES (500, 'EXTMONEY', TRUE, 0)"));
  const char* create = "CREATE TABLE \"EXTMONEY\" (\"CPCEX\" INTEGER NOT NULL, \"CEX\" INTEGER NOT NULL, "
                       "\"AMOUNT\" DECIMAL(18,4), \"EDDATE\" TIMESTAMP, \"SYNDATE\" TIMESTAMP, "
                       "PRIMARY KEY (\"CPCEX\", \"CEX\"))";
  Exec(*praha, QLatin1String(create));
  Exec(*brno, QLatin1String(create));

  // Edit times with full double precision and money values at the limits of four decimals.
  const TDateTime edits[] = {kDay + 0.123456789012345, kDay + 1.0 / 3.0, 36526.999999999};
  for (int i = 0; i < 3; ++i) AddFirm(*praha, 1, i + 1, QStringLiteral("Firma č. %1").arg(i), edits[i], kDay);
  const TCurrency amounts[] = {1, -123456789, 12345678901234, 5000};
  for (int i = 0; i < 4; ++i) {
    TPellQuery* q = praha->AddQuery("Money");
    q->Close();
    q->SQL = QStringList{"INSERT INTO \"EXTMONEY\" VALUES (1, :CEX, :AMOUNT, :ED, :SYN)"};
    q->ParamByName("CEX")->SetAsInteger(i + 1);
    q->ParamByName("AMOUNT")->SetAsCurrency(amounts[i]);
    // The fourth money row reuses the first edit time.
    q->ParamByName("ED")->SetAsDateTime(edits[i % 3]);
    q->ParamByName("SYN")->SetAsDateTime(kDay);
    ASSERT_TRUE(q->ExecSQL()) << errors.join("\n").toStdString();
    q->ClearParams();
  }

  // Praha writes a package for Brno.
  Prepare(*source);
  source->Tables = QStringLiteral("FIRM,EXTMONEY");
  // Deletions are off, so only the two listed tables are exported.
  source->DbExpDeleted = false;
  source->FilterTime = tftEverything;
  source->FileName = root.path() + "/out/roundtrip.xpk";
  ASSERT_TRUE(source->CreateWorkFolder());
  ASSERT_TRUE(source->ExportAllTables(false)) << errors.join("\n").toStdString();
  const TFileRows firstFirm = ReadDataFile(DataFile("FIRM"));
  const TFileRows firstMoney = ReadDataFile(DataFile("EXTMONEY"));
  ASSERT_TRUE(source->CreatePackage());
  source->RemoveWorkFolder();
  ASSERT_EQ(firstFirm.values.size(), 3u);
  ASSERT_EQ(firstMoney.values.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    qint64 raw = 0;
    // The 8 bytes written for AMOUNT, read as a 64-bit integer, must compare equal to the
    // TCurrency given.
    std::memcpy(&raw, firstMoney.Value(i, "AMOUNT").constData(), 8);
    EXPECT_EQ(raw, amounts[i]);
  }

  // Brno imports it with the import engine.
  {
    // Brno's import uses its own manager and the Brno engine. ValidateTask checks the package
    // against a list holding only the Brno profile.
    TPellBaseManager importManager;
    TPloverProfil import;
    import.SetManager(importManager);
    import.SetOnUserError([this](const QString& text) { userErrors << text; });
    const TEngineAttachment attached(import, *brno);
    import.FileName = source->FileName;
    TPellBaseProfilList server;
    auto profile = std::make_unique<TSynBaseProfil>();
    profile->SetProfil(2, QStringLiteral("Brno"), PathOf("BRNO"));
    server.Add(std::move(profile));
    ASSERT_TRUE(import.ValidateTask(server)) << userErrors.join("\n").toStdString();
    import.SelectedTables = QStringLiteral("FIRM,EXTMONEY");
    import.CreateWorkFolder();
    ASSERT_TRUE(import.ExtractPackage());
    ASSERT_TRUE(import.ImportData()) << errors.join("\n").toStdString();
    import.RemoveWorkFolder();
  }
  // All four money rows reached Brno.
  EXPECT_EQ(Scalar(*brno, "SELECT COUNT(*) FROM \"EXTMONEY\"").toInt(), 4);

  // Brno exports the same rows again: edit times and money come back bit for bit.
  auto second = NewSource(*brno, 2, QStringLiteral("Brno"), "BRNO", partner);
  second->FilterTime = tftEverything;
  ASSERT_TRUE(second->CreateWorkFolder());
  for (const char* table : {"FIRM", "EXTMONEY"}) ASSERT_TRUE(second->ExportTable(table, false));
  const TFileRows againFirm = ReadDataFile(second->WorkFolder + "/FIRM.qsf");
  const TFileRows againMoney = ReadDataFile(second->WorkFolder + "/EXTMONEY.qsf");
  second->RemoveWorkFolder();

  // Maps each key to its row index, because the two databases may return rows in different orders.
  auto byKey = [](const TFileRows& rows, const QString& keyField) {
    std::map<qint32, int> index;
    for (int r = 0; r < int(rows.values.size()); ++r) index[AsInt(rows.Value(r, keyField))] = r;
    return index;
  };
  const auto firstFirms = byKey(firstFirm, "CF");
  const auto againFirms = byKey(againFirm, "CF");
  ASSERT_EQ(againFirms.size(), firstFirms.size());
  for (const auto& [cf, row] : firstFirms) {
    ASSERT_TRUE(againFirms.count(cf));
    // Compares the raw bytes, so a change in the last bit of a time fails.
    EXPECT_EQ(againFirm.Value(againFirms.at(cf), "EDDATE"), firstFirm.Value(row, "EDDATE")) << "firm " << cf;
    EXPECT_EQ(againFirm.Value(againFirms.at(cf), "FIRMA"), firstFirm.Value(row, "FIRMA")) << "firm " << cf;
  }
  const auto firstAmounts = byKey(firstMoney, "CEX");
  const auto againAmounts = byKey(againMoney, "CEX");
  ASSERT_EQ(againAmounts.size(), firstAmounts.size());
  for (const auto& [cex, row] : firstAmounts) {
    ASSERT_TRUE(againAmounts.count(cex));
    EXPECT_EQ(againMoney.Value(againAmounts.at(cex), "AMOUNT"), firstMoney.Value(row, "AMOUNT")) << "row " << cex;
    EXPECT_EQ(againMoney.Value(againAmounts.at(cex), "EDDATE"), firstMoney.Value(row, "EDDATE")) << "row " << cex;
  }
  // The value read back equals the full-precision original, not just the bytes of the earlier
  // file.
  EXPECT_EQ(AsDouble(firstFirm.Value(firstFirms.at(1), "EDDATE")), edits[0]);
}

// A text column stays CP1250 while all its values in the table fit; one value
// beyond CP1250 makes that column UTF-16 in this file, and only that column.
TEST_F(TernFixture, TextBeyondCp1250WidensOnlyItsColumn) {
  // Field type and flag as read from a file's first data section.
  struct Def {
    int type;
    quint8 flag;
  };
  auto defs = [](const QString& fileName) {
    std::map<QString, Def> out;
    TScriptFile file;
    file.FileName = fileName;
    EXPECT_TRUE(file.LoadFromFile());
    if (auto* section = file.Sections.Count() ? dynamic_cast<TScriptDataSection*>(file.Sections.GetItem(0)) : nullptr)
      for (int i = 0; i < section->Fields.Count(); ++i)
        out[section->Fields.GetItem(i)->Name] = {section->Fields.GetItem(i)->FieldType, section->Fields.GetItem(i)->Flag};
    return out;
  };
  Prepare(*source);
  source->FilterTime = tftEverything;
  ASSERT_TRUE(source->CreateWorkFolder());
  // Every character here, including €, the quotes and the dash, exists in CP1250.
  AddFirm(*praha, 1, 1, QStringLiteral("Žluťoučký kůň – „firma“ €"), kDay, kDay);
  Exec(*praha, QStringLiteral("UPDATE \"FIRM\" SET \"POZN\" = 'Poznámka č. 1'"));

  ASSERT_TRUE(source->ExportTable(QStringLiteral("FIRM"), false));
  auto czech = defs(DataFile("FIRM"));
  EXPECT_EQ(czech["FIRMA"].type, ftString);
  EXPECT_EQ(czech["FIRMA"].flag, 0);
  EXPECT_EQ(czech["POZN"].type, ftMemo);
  EXPECT_EQ(czech["POZN"].flag, 0);
  // The stored value has four bytes before the text. The rest must be the text's CP1250 encoding.
  EXPECT_EQ(ReadDataFile(DataFile("FIRM")).Value(0, "FIRMA").mid(4), Cp1250::encode("Žluťoučký kůň – „firma“ €"));

  // Cyrillic, Chinese and emoji do not fit CP1250.
  const QString name = QStringLiteral("ООО Ромашка 北京 😀");
  const QString memo = QStringLiteral("Poznámka 🎉\r\nПривет");
  AddFirm(*praha, 1, 2, name, kDay, kDay);
  Exec(*praha, QStringLiteral("UPDATE \"FIRM\" SET \"POZN\" = :P WHERE \"CF\" = 2"), {{"P", memo}});
  // The same table is exported again, now with the wide rows. FIRMA and POZN become wide, while
  // MISTO holds only CP1250 text and stays 8-bit.
  ASSERT_TRUE(source->ExportTable(QStringLiteral("FIRM"), false));
  auto wide = defs(DataFile("FIRM"));
  EXPECT_EQ(wide["FIRMA"].type, ftWideString);
  EXPECT_EQ(wide["FIRMA"].flag, ScriptFlagWide);
  EXPECT_EQ(wide["POZN"].type, ftMemo);
  EXPECT_EQ(wide["POZN"].flag, ScriptFlagWide);
  EXPECT_EQ(wide["MISTO"].type, ftString);
  EXPECT_EQ(wide["MISTO"].flag, 0);
  {
    TScriptFile file;
    file.FileName = DataFile("FIRM");
    ASSERT_TRUE(file.LoadFromFile());
    auto* section = dynamic_cast<TScriptDataSection*>(file.Sections.GetItem(0));
    ASSERT_NE(section, nullptr);
    std::map<int, std::pair<QString, QString>> texts;
    for (int r = 0; r < section->RecordCount; ++r) {
      section->LoadNextRecord();
      // GetAsString returns the original text from both the CP1250 and the UTF-16 columns.
      texts[section->Fields.FieldByName("CF")->GetAsInteger()] = {section->Fields.FieldByName("FIRMA")->GetAsString(),
                                                                 section->Fields.FieldByName("POZN")->GetAsString()};
    }
    EXPECT_EQ(texts[1].first, QStringLiteral("Žluťoučký kůň – „firma“ €"));
    EXPECT_EQ(texts[2].first, name);
    EXPECT_EQ(texts[2].second, memo);
  }

  // A file of the older layout has no flag: its texts stay 8-bit.
  ASSERT_TRUE(source->ExportTable(QStringLiteral("FIRM"), true));
  EXPECT_EQ(defs(DataFile("FIRM"))["FIRMA"].type, ftString);
}

// --- Failures ------------------------------------------------------------------------------

TEST_F(TernFixture, MissingTableEndsCleanlyWithTheQueryText) {
  Prepare(*source);
  ASSERT_TRUE(source->CreateWorkFolder());
  // A table that does not exist makes its query fail.
  EXPECT_FALSE(source->ExportTable(QStringLiteral("NOSUCHTABLE"), false));
  ASSERT_FALSE(queryErrors.isEmpty());
  // The message starts with this text followed by a carriage return.
  EXPECT_TRUE(queryErrors.first().startsWith("Nelze provést SQL: \r")) << queryErrors.first().toStdString();
  EXPECT_FALSE(QFile::exists(DataFile("NOSUCHTABLE")));
  // A failed table adds no statistics line and leaves no file.
  EXPECT_TRUE(source->Statistics.isEmpty());
}

TEST_F(TernFixture, ARunThatFailsAtATableLeavesTheGoodPackage) {
  AddFirm(*praha, 1, 1, QStringLiteral("A"), kDay, kDay);
  Prepare(*source);
  source->Tables = QStringLiteral("FIRM");
  source->FilterTime = tftEverything;
  source->FileName = root.path() + "/out/good.xpk";
  ASSERT_TRUE(source->CreateWorkFolder());
  ASSERT_TRUE(source->ExportAllTables(false));
  ASSERT_TRUE(source->CreatePackage());
  source->RemoveWorkFolder();
  // Kept to show that the failed run below leaves this package as it was.
  const qint64 goodSize = QFileInfo(source->FileName).size();

  // The deletion history goes first; without its table the run stops there.
  Exec(*praha, QStringLiteral("DROP TABLE \"DELETED\""));
  ASSERT_TRUE(source->CreateWorkFolder());
  EXPECT_FALSE(source->ExportAllTables(false));
  ASSERT_FALSE(queryErrors.isEmpty());
  EXPECT_TRUE(queryErrors.last().startsWith("Nelze provést SQL: "));
  EXPECT_FALSE(QFile::exists(DataFile("FIRM")));
  EXPECT_FALSE(source->CreatePackage());
  // The failed run leaves the earlier package at its old size.
  EXPECT_EQ(QFileInfo(source->FileName).size(), goodSize);
}

TEST_F(TernFixture, DataFileThatCannotBeWrittenFailsTheTable) {
  Prepare(*source);
  source->FilterTime = tftEverything;
  ASSERT_TRUE(source->CreateWorkFolder());
  // A folder in place of the file makes writing it fail.
  ASSERT_TRUE(QDir(source->WorkFolder).mkdir("FIRM.qsf"));  // a folder in the file's place
  EXPECT_FALSE(source->ExportTable(QStringLiteral("FIRM"), false));
  ASSERT_FALSE(errors.isEmpty());
  // The error names the file that could not be written.
  EXPECT_TRUE(errors.last().contains("FIRM.qsf"));
}

TEST_F(TernFixture, EmptyWindowGivesEmptyFilesAndAValidPackage) {
  AddFirm(*praha, 1, 1, QStringLiteral("A"), kDay, kDay);
  Prepare(*source);
  source->Tables = QStringLiteral("FIRM");
  source->DbExpDeleted = false;
  source->FilterTime = tftManual;
  // The window lies ten days after the only row, so nothing is selected.
  source->DateFrom = kDay + 10;
  source->DateTo = kDay + 11;
  source->FileName = root.path() + "/out/empty.xpk";
  ASSERT_TRUE(source->CreateWorkFolder());
  ASSERT_TRUE(source->ExportAllTables(false));
  EXPECT_EQ(source->Statistics, QStringList({"Tabulka: FIRM, 0 záznamů"}));
  EXPECT_EQ(ReadDataFile(DataFile("FIRM")).values.size(), 0u);
  ASSERT_TRUE(source->CreatePackage());
  TPellZip zip;
  zip.SetFileName(source->FileName);
  QStringList names;
  ASSERT_TRUE(zip.GetFileList(names, true));
  // The package still holds SynInfo first and then the empty FIRM file.
  EXPECT_EQ(names, QStringList({"SynInfo", "FIRM.qsf"}));
}

TEST_F(TernFixture, AbortMidTableKeepsTheGoodPackage) {
  for (int i = 1; i <= 350; ++i) AddFirm(*praha, 1, i, QStringLiteral("F%1").arg(i), kDay, kDay);
  Prepare(*source);
  source->Tables = QStringLiteral("FIRM,NOTE");
  source->DbExpDeleted = false;
  source->FilterTime = tftEverything;
  source->FileName = root.path() + "/out/good.xpk";
  ASSERT_TRUE(source->CreateWorkFolder());
  ASSERT_TRUE(source->ExportAllTables(false));
  ASSERT_TRUE(source->CreatePackage());
  source->RemoveWorkFolder();
  QFile good(source->FileName);
  ASSERT_TRUE(good.open(QIODevice::ReadOnly));
  const QByteArray goodBytes = good.readAll();
  good.close();

  // The user aborts while FIRM is written: the run ends before NOTE, true, and marked aborted.
  int calls = 0;
  // OnProcessMessages is called during the export. Aborting on its third call stops FIRM partway.
  manager.OnProcessMessages = [&calls](TPellBaseManager* m) {
    if (++calls == 3) m->Abort();
  };
  ASSERT_TRUE(source->CreateWorkFolder());
  // The aborted run still returns true. LastRunAborted is what marks it.
  EXPECT_TRUE(source->ExportAllTables(false));
  EXPECT_TRUE(source->LastRunAborted());
  // The statistics report the table's 350 rows, though the file holds only the 199 written before
  // the abort.
  EXPECT_EQ(source->Statistics, QStringList({"Tabulka: FIRM, 350 záznamů"}));
  EXPECT_EQ(ReadDataFile(DataFile("FIRM")).values.size(), 199u);
  EXPECT_FALSE(QFile::exists(DataFile("NOTE")));
  // CreatePackage refuses after an abort. The earlier package keeps the same bytes.
  EXPECT_FALSE(source->CreatePackage());
  ASSERT_TRUE(good.open(QIODevice::ReadOnly));
  EXPECT_EQ(good.readAll(), goodBytes);
}

TEST_F(TernFixture, UnwritableTargetIsRefusedWithTheUserText) {
  Prepare(*source);
  ASSERT_TRUE(source->CreateWorkFolder());
  QFile blocker(root.path() + "/out/file");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // An empty name, a relative name and a path under a regular file are all refused.
  for (const QString& name : {QString(), QStringLiteral("relative.xpk"), root.path() + "/out/file/pkg.xpk"}) {
    userErrors.clear();
    source->FileName = name;
    EXPECT_FALSE(source->CreatePackage()) << name.toStdString();
    // An empty name is shown as (nezadán) in the message.
    EXPECT_EQ(userErrors, QStringList({"Na zvolený disk není možno zapisovat. Zvolte jiný. Balík: " +
                                       (name.isEmpty() ? QStringLiteral("(nezadán)") : name)}));
  }
}

TEST_F(TernFixture, PurgeDeletedByAge) {
  const TDateTime now = PellDateTime::now();
  AddDeleted(*praha, 1, 1, now - 400);
  AddDeleted(*praha, 2, 1, now - 10);
  Prepare(*source);
  // An age of 0 days gives -1 and deletes nothing.
  EXPECT_EQ(source->PurgeDeleted(0), -1);
  // 365 days removes only the row from 400 days back and returns how many rows were deleted.
  EXPECT_EQ(source->PurgeDeleted(365), 1);
  EXPECT_EQ(Scalar(*praha, "SELECT COUNT(*) FROM \"DELETED\"").toInt(), 1);
}

}  // namespace
