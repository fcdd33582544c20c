// The import engine's package checks, crafted bad packages and the one
// transaction in which a package is applied.
#include <sys/inotify.h>
#include <unistd.h>
#include <zip.h>

#include <QDirIterator>
#include <set>

#include "Cp1250.h"
#include "PloverTestSupport.h"
#include "ZipPasswordCheck.h"

namespace {

// A ZIP archive built entry by entry, each entry optionally encrypted.
class RawZip {
 public:
  explicit RawZip(const QString& fileName) {
    int error = 0;
    zip_ = zip_open(QFile::encodeName(fileName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  }
  void Add(const QByteArray& name, const QByteArray& data, const char* password) {
    buffers_.push_back(data);
    zip_source_t* s = zip_source_buffer(zip_, buffers_.back().constData(), zip_uint64_t(data.size()), 0);
    const zip_int64_t i = zip_file_add(zip_, name.constData(), s, ZIP_FL_ENC_UTF_8);
    if (password) zip_file_set_encryption(zip_, zip_uint64_t(i), ZIP_EM_TRAD_PKWARE, password);
  }
  // A link to Target (as a Unix host stores one) or, with an empty Target, a folder.
  void AddNonFile(const QByteArray& name, const QByteArray& target, const char* password) {
    if (target.isEmpty()) {
      zip_dir_add(zip_, name.constData(), ZIP_FL_ENC_UTF_8);
      return;
    }
    Add(name, target, password);
    const zip_uint64_t i = zip_uint64_t(zip_get_num_entries(zip_, 0) - 1);
    zip_file_set_external_attributes(zip_, i, 0, ZIP_OPSYS_UNIX, zip_uint32_t(0120777) << 16);
  }
  bool Close() { return zip_close(zip_) == 0; }

 private:
  zip_t* zip_ = nullptr;
  std::vector<QByteArray> buffers_;
};

QByteArray HeaderBytes(int source, const QString& sourceName, int dest, const QString& destName, int version) {
  TSynInfo info;
  info.SourceNum = source;
  info.SourceName = sourceName;
  info.DestNum = dest;
  info.DestName = destName;
  info.DateFrom = 0;
  info.DateTo = kDay;
  info.DataVersion = version;
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  info.WriteToStream(buffer);
  return buffer.data();
}

QByteArray FileBytes(const QString& fileName) {
  QFile f(fileName);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class PloverPackageTest : public PloverFixture {
 protected:
  // A data file of one table with the given text columns and rows.
  QByteArray DataFile(const QString& table, const QStringList& columns, const QList<QVariantList>& rows) {
    const QString file = Path(table + ".tmp.qsf");
    TScriptFile script;
    script.FileName = file;
    TScriptDataSection* section = script.AddDataSection(table, "test");
    for (const QString& c : columns) {
      const bool number = c == "CPCF" || c == "CF" || c == "PROFIL_CP" || c == "VERSION";
      if (c == "EDDATE")
        section->Fields.Add(c, ftDateTime, 0);
      else
        section->Fields.Add(c, number ? ftInteger : ftMemo, 0,
                            number ? 0 : ScriptFlagWide);
    }
    for (const QVariantList& row : rows) {
      for (int i = 0; i < columns.size(); ++i) {
        TScriptField* f = section->Fields.GetItem(i);
        if (f->FieldType == ftInteger)
          f->SetAsInteger(row.value(i).toInt());
        else if (f->FieldType == ftDateTime)
          f->SetAsDateTime(row.value(i).toDouble());
        else
          f->SetAsString(row.value(i).toString());
      }
      section->SaveDataRecord();
    }
    script.SaveToFile();
    const QByteArray bytes = FileBytes(file);
    QFile::remove(file);
    return bytes;
  }

  QString Password() const { return SynPackage::PackagePassword(); }
};

// Every check in its order, each refusing with its text and leaving the file
// where it was: a file that is not a readable package is never deleted.
TEST_F(PloverPackageTest, ChecksRefuseWithTheirTextsAndKeepTheFile) {
  const QByteArray pw = Password().toLatin1();
  const QByteArray firm = DataFile("FIRM", {"CPCF", "CF", "FIRMA", "EDDATE"}, {{1, 1, "Alfa", kDay}});
  const QByteArray good = HeaderBytes(1, "Praha", 2, "Brno", 5100);
  struct Case {
    const char* what;
    std::function<void(const QString&)> make;
    std::function<void()> prepare;
    QString expected;
  };
  const auto zipOf = [&](QList<QPair<QByteArray, QByteArray>> entries, const char* password) {
    return [entries, password](const QString& file) {
      RawZip z(file);
      for (const auto& e : entries) z.Add(e.first, e.second, password);
      ASSERT_TRUE(z.Close());
    };
  };
  QByteArray longName = HeaderBytes(1, "Praha", 2, "Brno", 5100);
  longName[4] = char(0xE8);  // a source name length of 1000
  longName[5] = char(0x03);
  std::vector<Case> cases;
  cases.push_back({"not a ZIP", [](const QString& f) { WriteFile(f, QByteArray(3000, 'x')); }, {},
                   "Nepodařilo se otevřít balík %1: Poškozený ZIP soubor %1: není to ZIP archiv nebo je neúplný"});
  cases.push_back({"wrong password",
                   [&](const QString& f) {
                     // Written again until the check refuses the package password for
                     // every entry: its random header lets one in 256 pass.
                     for (int attempt = 0; attempt < 100; ++attempt) {
                       zipOf({{"SynInfo", good}, {"FIRM.qsf", firm}}, "jine")(f);
                       if (PasswordRejected(f, pw)) return;
                     }
                     FAIL() << "the package password passes the check of every package written";
                   },
                   {}, "Nepodařilo se otevřít balík %1: Chybné heslo"});
  cases.push_back({"no SynInfo", zipOf({{"FIRM.qsf", firm}}, pw.constData()), {},
                   "V balíku %1 neexistuje soubor SynInfo"});
  cases.push_back({"damaged archive",
                   [&](const QString& f) {
                     zipOf({{"SynInfo", good}, {"FIRM.qsf", firm}}, pw.constData())(f);
                     QByteArray bytes = FileBytes(f);
                     WriteFile(f, bytes.left(bytes.size() / 2));
                   },
                   {}, "Nepodařilo se otevřít balík %1: Poškozený ZIP soubor %1: není to ZIP archiv nebo je neúplný"});
  cases.push_back({"header length above 255", zipOf({{"SynInfo", longName}}, pw.constData()), {},
                   "Nepodařilo se otevřít balík %1: soubor SynInfo je poškozený"});
  cases.push_back({"header cut short", zipOf({{"SynInfo", good.left(20)}}, pw.constData()), {},
                   "Nepodařilo se otevřít balík %1: soubor SynInfo je poškozený"});
  cases.push_back({"other data version", zipOf({{"SynInfo", HeaderBytes(1, "Praha", 2, "Brno", 5000)}}, pw.constData()),
                   {}, "Neplatná verze přijatých dat (5000). Požadovaná verze je 5100."});
  const auto withNonFile = [&](const QByteArray& name, const QByteArray& target) {
    return [&, name, target](const QString& f) {
      RawZip z(f);
      z.Add("SynInfo", good, pw.constData());
      z.Add("FIRM.qsf", firm, pw.constData());
      z.AddNonFile(name, target, pw.constData());
      ASSERT_TRUE(z.Close());
    };
  };
  cases.push_back({"a link in place of a table", withNonFile("PERSON.qsf", "/etc/passwd"), {},
                   "Nepodařilo se otevřít balík %1: položka PERSON.qsf není obyčejný soubor"});
  cases.push_back({"a folder entry", withNonFile("NOTE.qsf/", QByteArray()), {},
                   "Nepodařilo se otevřít balík %1: položka NOTE.qsf/ není obyčejný soubor"});
  cases.push_back({"unknown destination", zipOf({{"SynInfo", HeaderBytes(1, "Praha", 99, "Olomouc", 5100)}}, pw.constData()),
                   {}, "Profil Olomouc nenalezen v seznamu profilů."});
  cases.push_back({"destination without import", zipOf({{"SynInfo", good}}, pw.constData()),
                   [&] { ASSERT_TRUE(SetSynSet(*B, "IMPORT", false)); },
                   "Profil Brno nemá povolen import dat."});
  cases.push_back({"sender without a site row", zipOf({{"SynInfo", HeaderBytes(3, "Ostrava", 2, "Brno", 5100)}}, pw.constData()),
                   [&] { ASSERT_TRUE(SetSynSet(*B, "IMPORT", true)); },
                   "Profil Brno nemá povolen import dat od profilu Ostrava."});
  cases.push_back({"sender row without import", zipOf({{"SynInfo", good}}, pw.constData()),
                   [&] { ASSERT_TRUE(PutRow(*B, "SYNSITES", {{"CP", 1}, {"IMPORT", false}}, {"CP"})); },
                   "Profil Brno nemá povolen import dat od profilu Praha."});
  int n = 0;
  for (const Case& c : cases) {
    const QString file = Path(QStringLiteral("bad%1.xpk").arg(++n));
    c.make(file);
    if (c.prepare) c.prepare();
    const QByteArray before = FileBytes(file);
    TImportRun run = Import(*B, file);
    EXPECT_FALSE(run.Validated) << c.what;
    const QString expected = QString(c.expected).replace(QLatin1String("%1"), file);
    EXPECT_TRUE(run.UserErrors.contains(expected)) << c.what << ": " << run.UserErrors.join(" / ").toStdString();
    EXPECT_EQ(FileBytes(file), before) << c.what << ": the file must stay as it was";
  }
  EXPECT_EQ(CountRows(*B, "FIRM"), 0);

  const QString missing = Path("missing.xpk");
  TImportRun run = Import(*B, missing);
  EXPECT_FALSE(run.Validated);
  EXPECT_TRUE(run.UserErrors.contains(QStringLiteral("Nenalezen soubor %1.").arg(missing)));
}

// An entry's name in another case than the table's still brings the table (the
// system that wrote the package compares names without regard to case); a table
// file that the package announces but that is not in the work folder when it is
// applied fails the package whole.
TEST_F(PloverPackageTest, TablesAreFoundInAnyCaseAndNeverPassedOver) {
  const QByteArray pw = Password().toLatin1();
  const QString file = Path("case.xpk");
  {
    RawZip z(file);
    z.Add("SynInfo", HeaderBytes(1, "Praha", 2, "Brno", 5100), pw.constData());
    z.Add("Firm.qsf", DataFile("FIRM", {"CPCF", "CF", "FIRMA", "EDDATE"}, {{1, 1, "Alfa", kDay}}), pw.constData());
    ASSERT_TRUE(z.Close());
  }
  TImportRun run = Import(*B, file);
  ASSERT_TRUE(run.Validated) << run.UserErrors.join('\n').toStdString();
  EXPECT_TRUE(run.Imported) << run.UserErrors.join('\n').toStdString();
  EXPECT_EQ(FirmName(*B, 1, 1), "Alfa");

  const QString gone = Path("gone.xpk");
  {
    RawZip z(gone);
    z.Add("SynInfo", HeaderBytes(1, "Praha", 2, "Brno", 5100), pw.constData());
    z.Add("FIRM.qsf", DataFile("FIRM", {"CPCF", "CF", "FIRMA", "EDDATE"}, {{1, 2, "Beta", kDay}}), pw.constData());
    z.Add("NOTE.qsf", DataFile("NOTE", {"CPCN", "CN", "EDDATE"}, {}), pw.constData());
    ASSERT_TRUE(z.Close());
  }
  TPellBaseManager manager;
  QStringList errors;
  TPloverProfil p;
  p.SetManager(manager);
  p.SetOnUserError([&errors](const QString& text) { errors << text; });
  const TEngineAttachment attached(p, *B->Engine);
  p.FileName = gone;
  TPellBaseProfilList server;
  auto profile = std::make_unique<TSynBaseProfil>();
  profile->SetProfil(B->Num, B->Name, B->Path);
  server.Add(std::move(profile));
  ASSERT_TRUE(p.ValidateTask(server)) << errors.join('\n').toStdString();
  p.SelectedTables = p.ImportTables;
  p.CreateWorkFolder();
  ASSERT_TRUE(p.ExtractPackage());
  // The file goes between the extraction and the import.
  ASSERT_TRUE(QFile::remove(QDir(p.WorkFolder).filePath("NOTE.qsf")));
  EXPECT_FALSE(p.ImportData());
  p.RemoveWorkFolder();
  EXPECT_TRUE(errors.contains(QStringLiteral("V balíku %1 chybí soubor NOTE.qsf.").arg(gone))) << errors.join('\n').toStdString();
  EXPECT_EQ(FirmName(*B, 1, 2), "<none>");
}

// A file that is no package is refused and left where it is, as it was.
TEST_F(PloverPackageTest, BadPackageIsRefusedAndLeftInPlace) {
  const QString file = Path("bad.xpk");
  WriteFile(file, "not a package");
  TPloverProfil p;
  p.FileName = file;
  EXPECT_FALSE(p.OpenPackage(false));
  EXPECT_EQ(p.LastFailure, TPackageFailure::CannotOpen);
  EXPECT_EQ(FileBytes(file), QByteArray("not a package"));
}

// Hostile contents: an entry that climbs out of the work folder, a data file of
// a table that is not synchronised, unknown columns, an overlong text and a
// data file that is no data file change nothing they should not.
TEST_F(PloverPackageTest, HostileContentsAreHarmless) {
  const QByteArray pw = Password().toLatin1();
  const QString longText(500, QChar(u'ž'));
  const QString file = Path("hostile.xpk");
  {
    RawZip z(file);
    z.Add("SynInfo", HeaderBytes(1, "Praha", 2, "Brno", 5100), pw.constData());
    z.Add("../escape.qsf", DataFile("FIRM", {"CPCF", "CF", "FIRMA", "EDDATE"}, {{1, 9, "venku", kDay}}), pw.constData());
    z.Add("SITESET.qsf", DataFile("SITESET", {"PROFIL_CP", "PROFIL_NAME", "VERSION"}, {{2, "hacked", 1}}), pw.constData());
    z.Add("FIRM.qsf", DataFile("FIRM", {"CPCF", "CF", "FIRMA", "EVIL", "EDDATE"}, {{1, 1, longText, "x", kDay}}),
          pw.constData());
    ASSERT_TRUE(z.Close());
  }
  TImportRun run = Import(*B, file);
  ASSERT_TRUE(run.Validated) << run.UserErrors.join('\n').toStdString();
  EXPECT_TRUE(run.Imported) << B->Errors.join('\n').toStdString();
  EXPECT_EQ(FirmName(*B, 1, 1), longText.left(100));
  EXPECT_EQ(FirmName(*B, 1, 9), "<none>");
  const QVariantMap site = GetRow(*B, "SITESET", {2});
  EXPECT_EQ(site.value("PROFIL_NAME").toString(), "Brno");
  EXPECT_EQ(site.value("VERSION").toInt(), 5100);
  QDirIterator it(root_.path(), {"escape.qsf"}, QDir::Files, QDirIterator::Subdirectories);
  EXPECT_FALSE(it.hasNext()) << "an entry was written outside the work folder";
}

// A table file that is there but cannot be read fails the whole package: a
// package marked imported without its rows would lose them for good.
TEST_F(PloverPackageTest, AnUnreadableTableFileFailsThePackage) {
  const QByteArray pw = Password().toLatin1();
  const QByteArray firm = DataFile("FIRM", {"CPCF", "CF", "FIRMA", "EDDATE"}, {{1, 1, "Alfa", kDay}});
  QByteArray empty;  // a data file without sections
  {
    TScriptFile script;
    script.FileName = Path("empty.qsf");
    script.SaveToFile();
    empty = FileBytes(script.FileName);
  }
  // Records are decoded as they are imported: a record whose text claims more
  // bytes than the file holds is found only when the import reaches it.
  QByteArray badRecord = DataFile("PERSON", {"JMENO"}, {{"ab"}, {"cd"}});
  badRecord.replace(badRecord.size() - 16, 4, QByteArray::fromHex("ff7f0000"));
  struct Case {
    const char* what;
    QByteArray bytes;
    const char* reason;
  };
  for (const Case& c : {Case{"garbage", "garbage, not a data file", "Chybný formát"},
                        Case{"cut short", firm.left(firm.size() - 7), "Chybný formát"},
                        Case{"no section", empty, "žádný oddíl"},
                        Case{"damaged record", badRecord, "Chybný formát"}}) {
    const QString file = Path("damaged.xpk");
    {
      RawZip z(file);
      z.Add("SynInfo", HeaderBytes(1, "Praha", 2, "Brno", 5100), pw.constData());
      z.Add("FIRM.qsf", firm, pw.constData());
      z.Add("PERSON.qsf", c.bytes, pw.constData());
      ASSERT_TRUE(z.Close());
    }
    TImportRun run = Import(*B, file);
    ASSERT_TRUE(run.Validated) << c.what;
    EXPECT_FALSE(run.Imported) << c.what;
    EXPECT_EQ(CountRows(*B, "FIRM"), 0) << c.what;
    const QString errors = run.UserErrors.join('\n');
    EXPECT_TRUE(errors.contains("Soubor PERSON.qsf v balíku " + file + " nelze načíst: ")) << c.what << errors.toStdString();
    EXPECT_TRUE(errors.contains(QString::fromUtf8(c.reason))) << c.what << errors.toStdString();
  }
}

// A failure in the middle of a package leaves the profile as it was.
TEST_F(PloverPackageTest, FailureInTheMiddleRollsBackEverything) {
  PutFirm(*A, 1, 1, "Alfa", kDay);
  ASSERT_TRUE(PutRow(*A, "NOTE", {{"CPCN", 1}, {"CN", 1}, {"EDDATE", kDay}}, {"CPCN", "CN"}));
  const QString file = Export(*A, *B, {"FIRM", "NOTE"});
  // A NOTE row that cannot be stored: its key column is missing from the file.
  const QString work = Path("export-work");
  const QByteArray pw = Password().toLatin1();
  {
    RawZip z(file);
    z.Add("SynInfo", HeaderBytes(1, "Praha", 2, "Brno", 5100), pw.constData());
    z.Add("FIRM.qsf", FileBytes(work + "/FIRM.qsf"), pw.constData());
    TScriptFile script;
    script.FileName = Path("NOTE.qsf");
    TScriptDataSection* s = script.AddDataSection("NOTE", "x");
    s->Fields.Add("CN", ftInteger, 0);
    s->Fields.GetItem(0)->SetAsInteger(5);
    s->SaveDataRecord();
    script.SaveToFile();
    z.Add("NOTE.qsf", FileBytes(Path("NOTE.qsf")), pw.constData());
    ASSERT_TRUE(z.Close());
  }
  TImportRun run = Import(*B, file);
  ASSERT_TRUE(run.Validated);
  EXPECT_FALSE(run.Imported);
  EXPECT_EQ(CountRows(*B, "FIRM"), 0);
  EXPECT_EQ(CountRows(*B, "WORDLINK"), 0);
  EXPECT_EQ(CountRows(*B, "SYNEVENT"), 0);
  EXPECT_TRUE(QFileInfo::exists(file));
}

// A lost connection and an abort both leave nothing of the package; the abort
// is no failure.
TEST_F(PloverPackageTest, LostConnectionAndAbortLeaveNothing) {
  for (int cf = 1; cf <= 250; ++cf) PutFirm(*A, 1, cf, QStringLiteral("Firma %1").arg(cf), kDay);
  const QString file = Export(*A, *B, {"FIRM"});
  struct Case {
    const char* what;
    bool abort;
    bool expectedResult;
  };
  for (const Case& c : {Case{"lost connection", false, false}, Case{"abort", true, true}}) {
    int calls = 0;
    TImportRun run = Import(*B, file, [&](TPloverProfil&, TPellBaseManager& manager) {
      manager.OnProcessMessages = [&, abort = c.abort](TPellBaseManager* m) {
        if (++calls == 120) {
          if (abort)
            m->Aborted = true;
          else
            B->Engine->Connected = false;
        }
      };
    });
    B->Engine->Connected = true;
    ASSERT_TRUE(run.Validated) << c.what;
    EXPECT_EQ(run.Imported, c.expectedResult) << c.what;
    EXPECT_GE(calls, 120) << c.what;
    EXPECT_EQ(CountRows(*B, "FIRM"), 0) << c.what;
    EXPECT_EQ(CountRows(*B, "SYNEVENT"), 0) << c.what;
    EXPECT_TRUE(QFileInfo::exists(file)) << c.what;
  }
  ASSERT_TRUE(Import(*B, file).Imported);
  EXPECT_EQ(CountRows(*B, "FIRM"), 250);
}

// The import's transaction is durable on the embedded engine: its commit is on
// disk before the package is renamed; the everyday level comes back after it.
TEST_F(PloverPackageTest, ImportCommitsDurably) {
  for (int cf = 1; cf <= 3; ++cf) PutFirm(*A, 1, cf, QStringLiteral("Firma %1").arg(cf), kDay);
  const QString file = Export(*A, *B, {"FIRM"});
  const auto level = [&] {
    TDBEngine& e = *B->Engine;
    auto stmt = e.ConnectionFor(e.ProfilName.isEmpty() ? e.Alias : e.ProfilName)->Prepare("PRAGMA synchronous");
    return stmt->Step() ? int(stmt->Column(0).toLongLong()) : -1;
  };
  std::set<int> during;
  TImportRun run = Import(*B, file, [&](TPloverProfil&, TPellBaseManager& manager) {
    manager.OnProcessMessages = [&](TPellBaseManager*) {
      if (B->Engine->InTransaction()) during.insert(level());
    };
  });
  ASSERT_TRUE(run.Imported);
  EXPECT_EQ(during, std::set<int>({2}));  // FULL
  EXPECT_EQ(level(), 1);                  // NORMAL, as the profile is opened
  EXPECT_EQ(CountRows(*B, "FIRM"), 3);
}

// The package is opened once for its list, its checks and its extraction; a file put
// in its place meanwhile is read anew, never the one opened before.
TEST_F(PloverPackageTest, PackageIsOpenedOnceForListChecksAndExtraction) {
  PutFirm(*A, 1, 1, "Alfa", kDay);
  const QString file = Export(*A, *B, {"FIRM", "NOTE"});
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(file).constData(), IN_OPEN), 0);
  const auto opens = [watch] {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        if (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) ++count;
    }
    return count;
  };
  TImportRun run = Import(*B, file, [&](TPloverProfil& p, TPellBaseManager&) {
    QStringList tables;
    EXPECT_TRUE(p.GetPackageTables(tables));
    EXPECT_EQ(tables, QStringList({"FIRM", "NOTE"}));
  });
  EXPECT_TRUE(run.Imported) << run.UserErrors.join('\n').toStdString();
  EXPECT_EQ(opens(), 1);
  ::close(watch);

  TPloverProfil p;
  p.FileName = file;
  QStringList tables;
  ASSERT_TRUE(p.GetPackageTables(tables));
  const QString other = Export(*A, *B, {"NOTE"}, "other.xpk");
  ASSERT_TRUE(QFile::remove(file));
  ASSERT_TRUE(QFile::rename(other, file));
  ASSERT_TRUE(p.GetPackageTables(tables));
  EXPECT_EQ(tables, QStringList({"NOTE"}));
}

// The tables of a package, without DELETED, in archive order.
TEST_F(PloverPackageTest, PackageTablesListsDataFilesOnly) {
  PutFirm(*A, 1, 1, "Alfa", kDay);
  RecordDeletion(*A, 1, 1, 2, kDay);
  TPloverProfil p;
  p.FileName = Export(*A, *B, {"FIRM", "NOTE"});
  QStringList tables;
  ASSERT_TRUE(p.GetPackageTables(tables));
  EXPECT_EQ(tables, QStringList({"FIRM", "NOTE"}));
  EXPECT_TRUE(p.OpenPackage(false));
  EXPECT_EQ(p.ProfilNum, 2);
  EXPECT_EQ(p.Name, "Brno");
  EXPECT_EQ(p.DataVersion, 5100);
}
