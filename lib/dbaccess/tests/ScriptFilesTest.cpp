// The .qsf container: exact layout, values of every type, and damaged files.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <map>

#include "PellExceptions.h"
#include "ScriptFiles.h"


inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The expected bytes, built from literal pieces whose offsets can be looked up
// by name (so that the hostile cases can damage one chosen part).
class Golden {
 public:
  Golden& hex(const char* name, const char* digits) { return add(name, QByteArray::fromHex(digits)); }
  Golden& text(const char* name, const char* latin1) { return add(name, QByteArray(latin1)); }
  Golden& add(const char* name, const QByteArray& bytes) {
    offsets_[name] = bytes_.size();
    bytes_ += bytes;
    return *this;
  }
  qsizetype at(const char* name) const { return offsets_.at(name); }
  const QByteArray& bytes() const { return bytes_; }

 private:
  QByteArray bytes_;
  std::map<std::string, qsizetype> offsets_;
};

Golden goldenFile() {
  Golden g;
  g.hex("siglen", "03000000").text("sig", "QSF")
      .hex("version", "02000000").hex("res1", "ffffffff").hex("res2", "ffffffff")
      .hex("major", "05000000").hex("minor", "01000000").hex("count", "02000000");
  // TBLCRT section: kind, name, description, statement text.
  g.hex("kind1len", "06000000").text("kind1", "TBLCRT")
      .hex("name1len", "04000000").text("name1", "FIRM")
      .hex("desc1len", "05000000").text("desc1", "Firmy")
      .hex("text1len", "19000000").text("text1", "CREATE TABLE X (A INT);\r\n");
  // DATA section with one column of each kind of encoding.
  g.hex("kind2len", "04000000").text("kind2", "DATA")
      .hex("name2len", "01000000").text("name2", "T")
      .hex("desc2len", "00000000")
      .hex("fieldcount", "08000000")
      .hex("fS", "0100000053" "01000000" "0a000000" "00")
      .hex("fI", "0100000049" "03000000" "00000000" "00")
      .hex("fB", "0100000042" "05000000" "00000000" "00")
      .hex("fF", "0100000046" "06000000" "00000000" "00")
      .hex("fM", "010000004d" "08000000" "04000000" "00")
      .hex("fD", "0100000044" "09000000" "00000000" "00")
      .hex("fT", "0100000054" "0b000000" "00000000" "00")
      .hex("fW", "0100000057" "18000000" "04000000" "01")
      .hex("recordcount", "01000000")
      .hex("datalen", "39000000")
      .hex("vS", "04000000" "8e6c759d")           // "Žluť" in CP1250
      .hex("vI", "feffffff")                      // -2
      .hex("vB", "01")
      .hex("vF", "000000000000f83f")              // 1.5
      .hex("vM", "48e8010000000000")              // 12.5 as 125000
      .hex("vD", "0000000000f9e540")              // day 45000
      .hex("vT", "0000000008f9e540")              // day 45000, 6:00
      .hex("vW", "08000000" "0d01610159017e01");  // "čšřž" in UTF-16LE
  return g;
}

void fillGolden(TScriptFile& f) {
  f.DataVersionMajor = 5;
  f.DataVersionMinor = 1;
  f.AddTextSection(TScriptFile::KindTblCrt, QStringLiteral("FIRM"), QStringLiteral("Firmy"),
                   QStringLiteral("CREATE TABLE X (A INT);\r\n"));
  TScriptDataSection* d = f.AddDataSection(QStringLiteral("T"), QString());
  d->Fields.Add(QStringLiteral("S"), ftString, 10)->SetAsString(QStringLiteral("Žluť"));
  d->Fields.Add(QStringLiteral("I"), ftInteger, 0)->SetAsInteger(-2);
  d->Fields.Add(QStringLiteral("B"), ftBoolean, 0)->SetAsBoolean(true);
  d->Fields.Add(QStringLiteral("F"), ftFloat, 0)->SetAsFloat(1.5);
  d->Fields.Add(QStringLiteral("M"), ftBCD, 4)->SetAsCurrency(125000);
  d->Fields.Add(QStringLiteral("D"), ftDate, 0)->SetAsDate(45000.0);
  d->Fields.Add(QStringLiteral("T"), ftDateTime, 0)->SetAsDateTime(45000.25);
  d->Fields.Add(QStringLiteral("W"), ftWideString, 4, ScriptFlagWide)->SetAsString(QStringLiteral("čšřž"));
  d->SaveDataRecord();
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray le32(qint32 v) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = char((quint32(v) >> (8 * i)) & 0xff);
  return b;
}

class ScriptFilesTest : public ::testing::Test {
 protected:
  QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }

  // Loads Bytes; returns the result with the reported errors in Errors.
  bool load(const QByteArray& bytes, TScriptFile& f, QStringList& errors) {
    f.FileName = path("in.qsf");
    writeAll(f.FileName, bytes);
    f.OnError = [&errors](const QString& t) { errors << t; };
    return f.LoadFromFile();
  }

  // Opens Bytes to be read record by record and reads every record of every
  // data section; false when the file was refused (the errors in Errors) or a
  // record raised EStreamError. InBlocks: read as the import's read-ahead
  // reads (TScriptDataSection::ReadInBlocks).
  bool openAndWalk(const QByteArray& bytes, QStringList& errors, bool inBlocks = false) {
    TScriptFile f;
    f.FileName = path("open.qsf");
    writeAll(f.FileName, bytes);
    f.OnError = [&errors](const QString& t) { errors << t; };
    if (!f.OpenFromFile()) {
      EXPECT_EQ(f.Sections.Count(), 0);
      EXPECT_FALSE(f.IsOpen());
      return false;
    }
    try {
      for (int i = 0; i < f.Sections.Count(); ++i) {
        auto* d = dynamic_cast<TScriptDataSection*>(f.Sections.GetItem(i));
        if (!d) continue;
        if (inBlocks)
          d->ReadInBlocks();
        else
          d->SeekDataFirst();
        for (int r = 0; r < d->RecordCount; ++r) d->LoadNextRecord();
      }
    } catch (const EStreamError&) {
      return false;
    }
    return true;
  }

  QTemporaryDir dir_;
};

TEST_F(ScriptFilesTest, WritesTheGoldenBytes) {
  TScriptFile f;
  f.FileName = path("g.qsf");
  fillGolden(f);
  f.SaveToFile();
  EXPECT_EQ(readAll(f.FileName).toHex(' '), goldenFile().bytes().toHex(' '));
}

TEST_F(ScriptFilesTest, ReadsTheGoldenBytesBack) {
  TScriptFile f;
  QStringList errors;
  ASSERT_TRUE(load(goldenFile().bytes(), f, errors)) << errors.join('\n').toStdString();
  EXPECT_TRUE(f.Loaded);
  EXPECT_EQ(f.Version, 2);
  EXPECT_EQ(f.Reserved1, -1);
  EXPECT_EQ(f.GetDataVersion(), 5100);
  ASSERT_EQ(f.Sections.Count(), 2);

  auto* t = dynamic_cast<TScriptSection*>(f.Sections.GetItem(0));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Kind, "TBLCRT");
  EXPECT_EQ(t->Name, "FIRM");
  EXPECT_EQ(t->Description, "Firmy");
  EXPECT_EQ(t->Lines, QStringList{"CREATE TABLE X (A INT);"});

  auto* d = dynamic_cast<TScriptDataSection*>(f.Sections.GetItem(1));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Name, "T");
  ASSERT_EQ(d->RecordCount, 1);
  EXPECT_EQ(d->Fields.GetFieldNames(), "S,I,B,F,M,D,T,W");
  EXPECT_EQ(d->Fields.FieldByName("w")->Flag, ScriptFlagWide);
  EXPECT_EQ(d->Fields.FieldByName("nope"), nullptr);
  d->SeekDataFirst();
  d->LoadNextRecord();
  const TScriptFieldList& fl = d->Fields;
  EXPECT_EQ(fl.FieldByName("S")->GetAsString(), "Žluť");
  EXPECT_EQ(fl.FieldByName("I")->GetAsInteger(), -2);
  EXPECT_TRUE(fl.FieldByName("B")->GetAsBoolean());
  EXPECT_EQ(fl.FieldByName("F")->GetAsFloat(), 1.5);
  EXPECT_EQ(fl.FieldByName("M")->GetAsCurrency(), 125000);
  EXPECT_EQ(fl.FieldByName("M")->GetAsString(), "12,5");
  EXPECT_EQ(fl.FieldByName("D")->GetAsDate(), 45000.0);
  EXPECT_EQ(fl.FieldByName("T")->GetAsDateTime(), 45000.25);
  EXPECT_EQ(fl.FieldByName("W")->GetAsWideString(), "čšřž");
  // A getter of another type gives the zero value.
  EXPECT_EQ(fl.FieldByName("S")->GetAsInteger(), 0);
  EXPECT_EQ(fl.FieldByName("D")->GetAsDateTime(), 0.0);

  // Read and written again, the file is the same to the byte.
  f.FileName = path("again.qsf");
  f.SaveToFile();
  EXPECT_EQ(readAll(f.FileName), goldenFile().bytes());
}

TEST_F(ScriptFilesTest, VersionOneHasNoFlagByte) {
  TScriptFile f;
  f.FileName = path("v1.qsf");
  f.Version = 1;
  TScriptDataSection* d = f.AddDataSection(QStringLiteral("T"), QStringLiteral("x"));
  d->Fields.Add(QStringLiteral("NAME"), ftString, 20)->SetAsString(QStringLiteral("a"));
  d->Fields.Add(QStringLiteral("N"), ftInteger, 0)->SetAsInteger(7);
  d->SaveDataRecord();
  f.SaveToFile();
  const QByteArray bytes = readAll(f.FileName);
  // Header 31, kind 8, name 5, description 5, count 4, two definitions of 12 + name,
  // record count 4, data 4 + 5 + 4.
  EXPECT_EQ(bytes.size(), 31 + 8 + 5 + 5 + 4 + (12 + 4) + (12 + 1) + 4 + 4 + 9);

  TScriptFile r;
  QStringList errors;
  ASSERT_TRUE(load(bytes, r, errors));
  EXPECT_EQ(r.Version, 1);
  EXPECT_EQ(r.GetDataVersion(), -1100);
  auto* rd = dynamic_cast<TScriptDataSection*>(r.Sections.GetItem(0));
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(rd->Fields.GetItem(0)->Flag, 0);
  EXPECT_EQ(rd->Fields.GetItem(1)->Flag, 0);
  rd->LoadNextRecord();
  EXPECT_EQ(rd->Fields.GetItem(0)->GetAsString(), "a");
  EXPECT_EQ(rd->Fields.GetItem(1)->GetAsInteger(), 7);

  // UTF-16 values cannot travel in the older layout: refused, not mangled.
  TScriptFile w;
  w.FileName = path("v1w.qsf");
  w.Version = 1;
  w.AddDataSection(QStringLiteral("T"), {})->Fields.Add(QStringLiteral("W"), ftWideString, 4, ScriptFlagWide);
  EXPECT_THROW(w.SaveToFile(), EStreamError);
}

TEST_F(ScriptFilesTest, NullsAreWrittenAsZeroValuesAndEmptySectionsStayEmpty) {
  TScriptFile f;
  f.FileName = path("z.qsf");
  TScriptDataSection* d = f.AddDataSection(QStringLiteral("T"), {});
  d->Fields.Add(QStringLiteral("S"), ftMemo, 0, ScriptFlagWide);
  d->Fields.Add(QStringLiteral("M"), ftBCD, 4);
  d->Fields.Add(QStringLiteral("B"), ftBlob, 0);
  d->SaveDataRecord();  // no values at all
  f.AddDataSection(QStringLiteral("EMPTY"), {});
  f.SaveToFile();

  TScriptFile r;
  QStringList errors;
  ASSERT_TRUE(load(readAll(f.FileName), r, errors));
  auto* rd = static_cast<TScriptDataSection*>(r.Sections.GetItem(0));
  rd->LoadNextRecord();
  EXPECT_TRUE(rd->Fields.GetItem(0)->HasValue());
  EXPECT_EQ(rd->Fields.GetItem(0)->GetAsString(), QString());
  EXPECT_EQ(rd->Fields.GetItem(1)->GetAsCurrency(), 0);
  EXPECT_EQ(rd->Fields.GetItem(2)->GetAsBytes(), QByteArray());
  EXPECT_EQ(static_cast<TScriptDataSection*>(r.Sections.GetItem(1))->RecordCount, 0);
}

TEST_F(ScriptFilesTest, MissingFileIsFalseWithoutReport) {
  TScriptFile f;
  QStringList errors;
  f.OnError = [&errors](const QString& t) { errors << t; };
  f.FileName = path("none.qsf");
  EXPECT_FALSE(f.LoadFromFile());
  f.FileName.clear();
  EXPECT_FALSE(f.LoadFromFile());
  EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ScriptFilesTest, ForeignSignaturesAreRefused) {
  const QByteArray rest = goldenFile().bytes().mid(7);
  const QByteArray cases[] = {
      le32(3) + "QSX" + rest,
      le32(3) + "qsf" + rest,
      le32(4) + "QSF " + rest,
      le32(0x7fffffff) + "QSF" + rest,
      QByteArray("QSF"),
      QByteArray(),
  };
  for (const QByteArray& bytes : cases) {
    TScriptFile f;
    QStringList errors;
    EXPECT_FALSE(load(bytes, f, errors)) << bytes.toHex().toStdString();
    EXPECT_EQ(errors, QStringList{"Chybný formát souboru (nesouhlasí signatura)."});
    EXPECT_EQ(f.Sections.Count(), 0);
    EXPECT_FALSE(f.Loaded);
  }
}

// Every cut of the file short of its full length is damage, and so is every
// length or count that claims more than the file holds.
TEST_F(ScriptFilesTest, TruncatedFilesYieldNoSections) {
  const QByteArray full = goldenFile().bytes();
  for (qsizetype len = 7; len < full.size(); ++len) {
    TScriptFile f;
    QStringList errors;
    ASSERT_FALSE(load(full.left(len), f, errors)) << "cut at " << len;
    EXPECT_EQ(f.Sections.Count(), 0) << "cut at " << len;
    ASSERT_EQ(errors.size(), 1) << "cut at " << len;
    EXPECT_TRUE(errors[0].startsWith("Chybný formát souboru")) << errors[0].toStdString();
    errors.clear();
    EXPECT_FALSE(openAndWalk(full.left(len), errors)) << "cut at " << len;
    EXPECT_FALSE(openAndWalk(full.left(len), errors, true)) << "cut at " << len;
  }
}

TEST_F(ScriptFilesTest, HostileLengthsAndCountsAreDamage) {
  const Golden g = goldenFile();
  {
    QStringList errors;  // undamaged, the file walks either way
    EXPECT_TRUE(openAndWalk(g.bytes(), errors));
    EXPECT_TRUE(openAndWalk(g.bytes(), errors, true));
  }
  struct Case {
    const char* part;
    QByteArray value;
    int section;  // reported section, 0 for the header
  } cases[] = {
      {"version", le32(3), 0},
      {"count", le32(0x7fffffff), 0},
      {"count", le32(-1), 0},
      {"count", le32(1), 2},  // a whole section follows that the count does not announce
      {"count", le32(3), 3},
      {"kind1len", le32(0x7fffffff), 1},
      {"kind1len", le32(-5), 1},
      {"name1len", le32(0x40000000), 1},
      {"text1len", le32(0x7ffffff0), 1},
      {"kind2", QByteArray("DATX"), 2},
      {"fieldcount", le32(0x7fffffff), 2},
      {"fieldcount", le32(-1), 2},
      {"fS", le32(0x7fffffff), 2},
      {"recordcount", le32(2), 2},
      {"recordcount", le32(0x7fffffff), 2},
      {"recordcount", le32(0), 2},  // record bytes nobody announced
      {"recordcount", le32(-1), 2},
      {"datalen", le32(0x7fffffff), 2},
      {"datalen", le32(-57), 2},
      {"vS", le32(0x7fffffff), 2},
      {"vS", le32(-1), 2},
      {"vW", le32(7), 2},  // odd UTF-16 byte count
      {"fW", QByteArray::fromHex("0100000057" "07000000"), 2},  // a type no file holds
  };
  for (const Case& c : cases) {
    QByteArray bytes = g.bytes();
    bytes.replace(g.at(c.part), c.value.size(), c.value);
    TScriptFile f;
    QStringList errors;
    ASSERT_FALSE(load(bytes, f, errors)) << c.part << " " << c.value.toHex().toStdString();
    EXPECT_EQ(f.Sections.Count(), 0) << c.part;
    EXPECT_EQ(errors, QStringList{TScriptFile::DamagedErrorText(f.FileName, c.section)})
        << c.part << " " << c.value.toHex().toStdString();
    // Read record by record, the damage is refused at the opening or raised
    // when the damaged record is reached.
    errors.clear();
    EXPECT_FALSE(openAndWalk(bytes, errors)) << c.part << " " << c.value.toHex().toStdString();
    EXPECT_FALSE(openAndWalk(bytes, errors, true)) << c.part << " " << c.value.toHex().toStdString();
  }
  // Bytes after the last section mean the count is wrong.
  TScriptFile f;
  QStringList errors;
  EXPECT_FALSE(load(g.bytes() + QByteArray(1, '\0'), f, errors));
  EXPECT_EQ(f.Sections.Count(), 0);
}

TEST_F(ScriptFilesTest, HeadersOnlyStepsOverTheData) {
  TScriptFile f;
  f.FileName = path("h.qsf");
  writeAll(f.FileName, goldenFile().bytes());
  ASSERT_TRUE(f.LoadFromFile(true));
  ASSERT_EQ(f.Sections.Count(), 2);
  EXPECT_EQ(f.Sections.GetItem(1)->Name, "T");
  EXPECT_TRUE(static_cast<TScriptSection*>(f.Sections.GetItem(0))->Lines.isEmpty());
  EXPECT_EQ(static_cast<TScriptDataSection*>(f.Sections.GetItem(1))->RecordCount, 1);
}

// Written record by record, the file is the same to the byte as one written
// whole; read record by record it gives the same values, as often as asked.
TEST_F(ScriptFilesTest, RecordByRecordWritesAndReadsTheSameFile) {
  TScriptFile f;
  f.FileName = path("stream.qsf");
  fillGolden(f);
  auto* d = static_cast<TScriptDataSection*>(f.Sections.GetItem(1));
  d->Clear();  // the golden record is written again below, straight to the file
  f.BeginSave();
  f.Sections.GetItem(0)->WriteHeader();
  f.Sections.GetItem(0)->WriteData();
  d->BeginRecords();
  d->Fields.GetItem(0)->SetAsString(QStringLiteral("Žluť"));
  d->Fields.GetItem(1)->SetAsInteger(-2);
  d->Fields.GetItem(2)->SetAsBoolean(true);
  d->Fields.GetItem(3)->SetAsFloat(1.5);
  d->Fields.GetItem(4)->SetAsCurrency(125000);
  d->Fields.GetItem(5)->SetAsDate(45000.0);
  d->Fields.GetItem(6)->SetAsDateTime(45000.25);
  d->Fields.GetItem(7)->SetAsString(QStringLiteral("čšřž"));
  d->SaveDataRecord();
  d->EndRecords();
  f.EndSave();
  EXPECT_EQ(readAll(f.FileName).toHex(' '), goldenFile().bytes().toHex(' '));

  // Many records, each written as it comes, and read back twice from the open file.
  TScriptFile many;
  many.FileName = path("many.qsf");
  TScriptDataSection* m = many.AddDataSection(QStringLiteral("FIRM"), QStringLiteral("x"));
  m->Fields.Add(QStringLiteral("CF"), ftInteger, 0);
  m->Fields.Add(QStringLiteral("FIRMA"), ftString, 40);
  m->Fields.Add(QStringLiteral("POZN"), ftMemo, 0);
  // Texts of many lengths, one longer than a block of the block reader, so
  // that values and lengths lie across the blocks' ends.
  const auto note = [](int i) { return QString(i == 500 ? 70000 : (i * 37) % 301, QLatin1Char('a' + i % 26)); };
  many.BeginSave();
  m->BeginRecords();
  for (int i = 0; i < 1000; ++i) {
    m->Fields.GetItem(0)->SetAsInteger(i);
    m->Fields.GetItem(1)->SetAsString(QString(i % 7, QLatin1Char('x')));
    m->Fields.GetItem(2)->SetAsString(note(i));
    m->SaveDataRecord();
  }
  m->EndRecords();
  many.EndSave();

  TScriptFile r;
  r.FileName = many.FileName;
  ASSERT_TRUE(r.OpenFromFile());
  ASSERT_TRUE(r.IsOpen());
  auto* rd = static_cast<TScriptDataSection*>(r.Sections.GetItem(0));
  ASSERT_EQ(rd->RecordCount, 1000);
  // Field by field from the stream twice, then a block at a time, twice.
  for (int pass = 0; pass < 4; ++pass) {
    if (pass == 2)
      rd->ReadInBlocks();
    else
      rd->SeekDataFirst();
    for (int i = 0; i < 1000; ++i) {
      rd->LoadNextRecord();
      ASSERT_EQ(rd->Fields.GetItem(0)->GetAsInteger(), i) << pass;
      ASSERT_EQ(rd->Fields.GetItem(1)->GetAsString(), QString(i % 7, QLatin1Char('x'))) << pass;
      ASSERT_EQ(rd->Fields.GetItem(2)->GetAsString(), note(i)) << pass;
    }
    // No record beyond the count.
    EXPECT_THROW(rd->LoadNextRecord(), EStreamError);
  }
}

}  // namespace
