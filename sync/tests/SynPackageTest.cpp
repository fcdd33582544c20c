/*
 * Covers the synchronization package at two levels. TSynInfo is the binary header, written and
 * read through in-memory buffers by the helpers Bytes and FromBytes and checked against fixed
 * golden bytes, name bounds and damaged input. TSynPackage writes a password-protected zip from
 * the .qsf files of a work folder. Info-ZIP's zip and unzip check that archive from outside and
 * build foreign packages for the reader checks, which cover header states, error texts and the
 * table list. The package password comes from a registry setting, and table names come from entry
 * names.
 */
#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include "Cp1250.h"
#include "PellExceptions.h"
#include "PellZip.h"
#include "Registry.h"
#include "SynPackage.h"
#include "SyncTestSupport.h"

namespace {

// Serializes a header into a memory buffer and returns its bytes, so tests can compare or damage
// the exact layout.
QByteArray Bytes(const TSynInfo& info) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  info.WriteToStream(buffer);
  return buffer.data();
}

// Reads a header back from bytes; any EStreamError thrown by ReadFromStream reaches the caller,
// which the bounds tests rely on.
TSynInfo FromBytes(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  TSynInfo info;
  info.ReadFromStream(buffer);
  return info;
}

// Reference header shared by the byte, package and reader tests.
TSynInfo Golden() {
  TSynInfo info;
  info.SourceNum = 1;
  info.SourceName = "Praha";
  info.DestNum = 2;
  info.DestName = "Brno";
  info.DateFrom = 0;
  info.DateTo = 45322.65625;  // 31.1.2024 15:45
  info.DataVersion = 5100;
  return info;
}

TEST(SynInfoTest, GoldenBytes) {
  // The expected header is 47 bytes: the 38 fixed bytes plus 5 for "Praha" and 4 for "Brno". The
  // test compares hex text, so a failure shows which bytes differ.
  const QByteArray expected = QByteArray::fromHex(
      "01000000" "05000000" "5072616861" "00"     // 1, "Praha"
      "02000000" "04000000" "42726e6f" "00"       // 2, "Brno"
      "0000000000000000"                          // DateFrom 0
      "000000005521e640"                          // DateTo 45322.65625
      "ec130000");                                // 5100
  ASSERT_EQ(expected.size(), 47);
  EXPECT_EQ(QString::fromLatin1(Bytes(Golden()).toHex()), QString::fromLatin1(expected.toHex()));

  const TSynInfo read = FromBytes(expected);
  EXPECT_EQ(read.SourceNum, 1);
  EXPECT_EQ(read.SourceName, "Praha");
  EXPECT_EQ(read.DestNum, 2);
  EXPECT_EQ(read.DestName, "Brno");
  EXPECT_EQ(read.DateFrom, 0.0);
  EXPECT_EQ(read.DateTo, 45322.65625);
  EXPECT_EQ(read.DataVersion, 5100);
}

TEST(SynInfoTest, NamesAreCp1250AndBounded) {
  TSynInfo info;
  // 38 bytes with empty names: two 4-byte numbers, two 4-byte lengths, two 1-byte terminators, two
  // 8-byte dates and a 4-byte version.
  EXPECT_EQ(Bytes(info).size(), 38) << "both names empty";

  // Each 'ř' takes one byte in CP1250, so 255 characters fill exactly the 255-byte limit.
  info.SourceName = QString(255, QChar(u'ř'));
  info.DestName = "Plzeň";
  QByteArray bytes = Bytes(info);
  ASSERT_EQ(bytes.size(), 38 + 255 + 5);
  EXPECT_EQ(bytes.mid(8, 255), QByteArray(255, char(0xF8)));
  // With a 255-byte source name, the destination name starts at 8 + 256 + 8 = 272: the name and
  // its terminator, then the destination number and length.
  EXPECT_EQ(bytes.mid(8 + 256 + 8, 5), Cp1250::encode("Plzeň"));
  EXPECT_EQ(FromBytes(bytes).SourceName, info.SourceName) << "255 bytes come back whole";

  // 300 single-byte characters are cut to 255 on writing, and the reader takes the cut name back.
  info.SourceName = QString(300, QChar('x'));
  bytes = Bytes(info);
  EXPECT_EQ(bytes.size(), 38 + 255 + 5) << "a longer name is cut to 255 bytes";
  EXPECT_EQ(FromBytes(bytes).SourceName, QString(255, QChar('x')));
}

TEST(SynInfoTest, ReaderBoundsEveryLength) {
  const QByteArray golden = Bytes(Golden());
  // Every proper prefix of the header, including the empty one, must throw rather than give a
  // partial header.
  for (int cut = 0; cut < golden.size(); ++cut)
    EXPECT_THROW(FromBytes(golden.left(cut)), EStreamError) << "header cut at " << cut;

  QByteArray tooLong = golden;
  const qint32 length256 = 256;
  // A length of 256 at offset 4 is over the 255 limit; the 300 extra bytes make sure the refusal
  // comes from the bound, not from running out of data.
  memcpy(tooLong.data() + 4, &length256, 4);
  EXPECT_THROW(FromBytes(tooLong + QByteArray(300, 'a')), EStreamError);
  QByteArray negative = golden;
  const qint32 minus = -1;
  memcpy(negative.data() + 4, &minus, 4);
  EXPECT_THROW(FromBytes(negative), EStreamError);

  // A terminator that is not zero is damage, not one more character.
  QByteArray strayTerminator = golden;
  // Offset 13 is the terminator after "Praha", which starts at 8.
  strayTerminator[8 + 5] = 'X';  // "Praha" + "X"
  EXPECT_THROW(FromBytes(strayTerminator), EStreamError);
  strayTerminator = golden;
  // Offset 26 is the terminator after "Brno": 14 for the first block, 4 for the number, 4 for the
  // length and 4 for the name.
  strayTerminator[17 + 5 + 4] = 'X';  // "Brno" + "X"
  EXPECT_THROW(FromBytes(strayTerminator), EStreamError);
  TSynInfo longest = Golden();
  longest.SourceName = QString(255, QChar('x'));
  strayTerminator = Bytes(longest);
  // Offset 263 is the terminator after a 255-byte name, so the name looks 256 bytes long.
  strayTerminator[8 + 255] = 'x';
  EXPECT_THROW(FromBytes(strayTerminator), EStreamError) << "255 bytes and a stray one";

  QByteArray zeroInside = golden;
  // The reader cuts the name at the zero byte but still skips the full stored length, so the
  // destination fields after it are read correctly.
  zeroInside[10] = '\0';  // "Pr\0ha"
  EXPECT_EQ(FromBytes(zeroInside).SourceName, "Pr");
  EXPECT_EQ(FromBytes(zeroInside).DestName, "Brno");
}

// Fills an export folder with three .qsf files, one of them deletions, and a text file that must
// stay out of the package.
class SynPackageTest : public SyncTestBase {
 protected:
  void SetUp() override {
    SyncTestBase::SetUp();
    work_ = Dir("export");
    WriteFile(work_ + "/DELETED.qsf", "deleted rows");
    WriteFile(work_ + "/FIRM.qsf", TextBytes(5000));
    WriteFile(work_ + "/PERSON.qsf", TextBytes(3000));
    WriteFile(work_ + "/readme.txt", "not part of the package");
  }

  // Points the package at a work folder and collects every OnError text in errors_.
  void Prepare(TSynPackage& package, const QString& work) {
    package.WorkFolder = work;
    package.OnError = [this](const QString& text) { errors_ << text; };
  }

  QString work_;
  QStringList errors_;
};

TEST_F(SynPackageTest, WrittenPackageIsReadBack) {
  const QString file = Path("Praha_Brno.xpk");
  TSynPackage writer(file);
  Prepare(writer, work_);
  ASSERT_TRUE(writer.Create(Golden()));

  // Info-ZIP sees the header first, the data files after it, all under the password.
  QByteArray out;
  ASSERT_EQ(Run("unzip", {"-Z", "-1", file}, {}, &out), 0);
  // Unzip lists the header entry first, then the three .qsf files; readme.txt is left out.
  EXPECT_EQ(out, "SynInfo\nDELETED.qsf\nFIRM.qsf\nPERSON.qsf\n");
  const QString unzipped = Dir("unzipped");
  EXPECT_NE(Run("unzip", {"-P", "jine", "-o", file, "-d", unzipped}), 0);
  // The default package password, the one PackagePasswordIsASetting expects, opens the archive,
  // and the extracted header equals the golden bytes.
  ASSERT_EQ(Run("unzip", {"-P", "qmvk", "-o", file, "-d", unzipped}), 0);
  EXPECT_EQ(ReadFile(unzipped + "/SynInfo"), Bytes(Golden()));

  TSynPackage reader(file);
  const QString import = Dir("import");
  Prepare(reader, import);
  ASSERT_TRUE(reader.ReadHeader());
  EXPECT_EQ(reader.State, TSynPackage::TState::Ok);
  EXPECT_EQ(reader.Info.SourceName, "Praha");
  EXPECT_EQ(reader.Info.DestNum, 2);
  EXPECT_EQ(reader.Info.DateTo, 45322.65625);
  // ReadHeader extracts only SynInfo into the work folder, leaving the data files in the archive.
  EXPECT_EQ(QDir(import).entryList(QDir::Files), QStringList{"SynInfo"}) << "the header alone";

  QStringList tables;
  ASSERT_TRUE(reader.GetTables(tables));
  // The table list has no extension and leaves out the deletions file.
  EXPECT_EQ(tables, QStringList({"FIRM", "PERSON"}));
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("|").toStdString();
}

TEST_F(SynPackageTest, ReaderChecks) {
  const QString import = Dir("import");
  TSynInfo old = Golden();
  old.DataVersion = 5099;
  const QString oldFile = Path("old.xpk");
  {
    TSynPackage writer(oldFile);
    Prepare(writer, work_);
    ASSERT_TRUE(writer.Create(old));
  }
  // Written by Info-ZIP: without a header; and a header without encryption.
  const QString headless = Path("headless.xpk");
  ASSERT_EQ(Run("zip", {"-q", "-j", "-P", "qmvk", headless, work_ + "/FIRM.qsf"}), 0);
  // The header is saved into the work folder so zip can add it as a plain entry; the good header
  // is saved again after the damaged one is zipped.
  Golden().SaveToFile(work_ + "/SynInfo");
  const QString plain = Path("plain.xpk");
  ASSERT_EQ(Run("zip", {"-q", "-j", plain, work_ + "/SynInfo", work_ + "/DELETED.qsf"}), 0);
  QByteArray damagedHeader = Bytes(Golden());
  damagedHeader[17 + 5 + 4] = 'X';  // "Brno" + "X"
  WriteFile(work_ + "/SynInfo", damagedHeader);
  const QString damaged = Path("damaged.xpk");
  ASSERT_EQ(Run("zip", {"-q", "-j", "-P", "qmvk", damaged, work_ + "/SynInfo"}), 0);
  Golden().SaveToFile(work_ + "/SynInfo");

  struct Case {
    QString file;
    bool ok;
    TSynPackage::TState state;
    QString text;
  };
  // Each case gives ReadHeader's result, the state it leaves, and the one error text expected, or
  // none. An unencrypted package with a valid header is accepted.
  const std::vector<Case> cases = {
      {oldFile, false, TSynPackage::TState::BadVersion, "Neplatná verze přijatých dat (5099). Požadovaná verze je 5100."},
      {headless, false, TSynPackage::TState::NoHeader, QStringLiteral("V balíku %1 neexistuje soubor SynInfo").arg(headless)},
      {plain, true, TSynPackage::TState::Ok, {}},
      {damaged, false, TSynPackage::TState::BadHeader, QStringLiteral("Nepodařilo se otevřít balík %1: soubor SynInfo je poškozený").arg(damaged)},
  };
  for (const Case& c : cases) {
    errors_.clear();
    TSynPackage reader(c.file);
    Prepare(reader, import);
    EXPECT_EQ(reader.ReadHeader(), c.ok) << c.file.toStdString();
    EXPECT_EQ(reader.State, c.state) << c.file.toStdString();
    EXPECT_EQ(errors_, c.text.isEmpty() ? QStringList() : QStringList{c.text});
  }

  // Info-ZIP draws its encryption header at random, and now and then a wrong password passes
  // libzip's one-byte check: such a package is refused all the same (its data fail their check),
  // and the usual one with the password text.
  const QString foreign = Path("foreign.xpk");
  bool refusedForItsPassword = false;
  // Tries up to 50 fresh archives under another password. Each must fail with CannotOpen, and the
  // loop stops once one is refused with exactly the password error text.
  for (int attempt = 0; attempt < 50 && !refusedForItsPassword; ++attempt) {
    QFile::remove(foreign);
    ASSERT_EQ(Run("zip", {"-q", "-j", "-P", "jine", foreign, work_ + "/SynInfo"}), 0);
    errors_.clear();
    TSynPackage reader(foreign);
    Prepare(reader, import);
    EXPECT_FALSE(reader.ReadHeader()) << "a package under another password is never read";
    EXPECT_EQ(reader.State, TSynPackage::TState::CannotOpen);
    refusedForItsPassword = errors_ == QStringList{"Chybné heslo"};
  }
  EXPECT_TRUE(refusedForItsPassword);

  TSynPackage reader(plain);
  Prepare(reader, import);
  // The list starts non-empty, so the check below shows that GetTables clears it before filling
  // it.
  QStringList tables{"x"};
  EXPECT_TRUE(reader.GetTables(tables));
  EXPECT_TRUE(tables.isEmpty()) << "a package of the header and deletions lists no table";
}

TEST_F(SynPackageTest, PackagePasswordIsASetting) {
  EXPECT_EQ(SynPackage::PackagePassword(), "qmvk");
  EXPECT_TRUE(SynPackage::PackagePasswordIsDefault());
  {
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    // true lets OpenKey create the key. The setting then replaces the default password for both
    // PackagePassword and packages written afterwards, as unzip shows by accepting the new
    // password and refusing the old one.
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\PELLANE\\Server\\Keys", true));
    reg.WriteString("PackagePassword", "naseheslo");
  }
  EXPECT_EQ(SynPackage::PackagePassword(), "naseheslo");
  EXPECT_FALSE(SynPackage::PackagePasswordIsDefault());

  const QString file = Path("own.xpk");
  TSynPackage writer(file);
  Prepare(writer, work_);
  ASSERT_TRUE(writer.Create(Golden()));
  EXPECT_EQ(Run("unzip", {"-P", "naseheslo", "-t", file}), 0);
  EXPECT_NE(Run("unzip", {"-P", "qmvk", "-t", file}), 0);
}

TEST(SynPackageNames, TablesOfEntries) {
  // Keeps only entries with a .qsf extension, in any letter case, and returns their base names.
  // SynInfo, the deletions file, other extensions and a bare "qsf" are dropped.
  EXPECT_EQ(SynPackage::TablesOfEntries({"SynInfo", "deleted.QSF", "FIRM.qsf", "notes.txt", "TABDATA.Qsf", "qsf"}),
            QStringList({"FIRM", "TABDATA"}));
}

}  // namespace
