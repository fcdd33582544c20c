/*
 * Tests the TPellZip archive wrapper against libzip and the Info-ZIP command-line tools. Archives
 * the wrapper writes are inspected entry by entry through libzip and unpacked with unzip. Archives
 * made by zip, or assembled and patched byte by byte here, are handed to the wrapper for
 * extraction and listing. The fixture builds a source folder with three files the masks pack and
 * one they skip, and routes each error text into a list that the tests compare exactly. The tests
 * cover password order and fallback, damage versus a wrong password, size caps, path containment,
 * replacement of the archive, and the abort and progress callbacks.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <QDir>
#include <QFileInfo>
#include <set>
#include <tuple>
#include <vector>

#include "PellZip.h"
#include "SyncTestSupport.h"
#include "ZipPasswordCheck.h"

namespace {

// What libzip reports for one entry: its stored name and the raw compression and encryption codes,
// which the tests compare with the ZIP_CM_* and ZIP_EM_* constants.
struct EntryInfo {
  QString name;
  int method;
  int encryption;
};

// Reads entries by index, which is central directory order. An archive libzip cannot open yields
// an empty vector rather than a failure, so a size check sees zero entries. zip_discard closes the
// read-only handle without writing anything back.
std::vector<EntryInfo> ArchiveEntries(const QString& fileName) {
  std::vector<EntryInfo> out;
  int error = 0;
  zip_t* z = zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY, &error);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, zip_uint64_t(i), 0, &st);
    out.push_back({QString::fromUtf8(st.name), int(st.comp_method), int(st.encryption_method)});
  }
  zip_discard(z);
  return out;
}

// An archive written entry by entry through libzip, for contents no well-behaved
// writer makes (folders in names, links).
class RawArchive {
 public:
  // ZIP_TRUNCATE together with ZIP_CREATE makes every RawArchive start empty, even when a file
  // already exists at that path.
  explicit RawArchive(const QString& fileName) {
    int error = 0;
    zip_ = zip_open(QFile::encodeName(fileName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  }
  // The copy kept in buffers_ is needed because zip_source_buffer is given freep 0 and reads the
  // bytes only when zip_close runs, so they must stay valid until Close. Level 9 asks for the
  // strongest deflate, and the returned index addresses the entry in later libzip calls.
  zip_int64_t Add(const QByteArray& name, const QByteArray& data, int method = ZIP_CM_DEFLATE) {
    buffers_.push_back(data);
    zip_source_t* s = zip_source_buffer(zip_, buffers_.back().constData(), zip_uint64_t(data.size()), 0);
    const zip_int64_t i = zip_file_add(zip_, name.constData(), s, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(zip_, zip_uint64_t(i), method, 9);
    return i;
  }
  // Stores the target uncompressed as the entry's data and puts Unix mode 0120777 into the high 16
  // bits of the external attributes. That mode is the symbolic-link file type with all permission
  // bits, which is how Unix zip tools mark a link.
  void AddLink(const QByteArray& name, const QByteArray& target) {
    const zip_int64_t i = Add(name, target, ZIP_CM_STORE);
    zip_file_set_external_attributes(zip_, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
  }
  // True only when zip_close succeeds, which is also the moment the buffered data is compressed
  // and written.
  bool Close() { return zip_close(zip_) == 0; }

 private:
  zip_t* zip_ = nullptr;
  std::vector<QByteArray> buffers_;  // libzip reads them at close
};

// Changes a little-endian field of the first local header and of the first
// central directory entry, as a hostile writer would.
void PatchHeaders(QByteArray& bytes, int localOffset, int centralOffset, quint32 value, int width) {
  // Offsets count from the start of each signature. In the ZIP layout the same field sits two
  // bytes later in a central entry than in a local header, so the uncompressed size is at 22 and
  // 24. The value is written least significant byte first: 100 with width 4 becomes 64 00 00 00.
  for (const auto& [signature, offset] : {std::pair{QByteArray("PK\x03\x04", 4), localOffset},
                                          std::pair{QByteArray("PK\x01\x02", 4), centralOffset}}) {
    const qsizetype at = bytes.indexOf(signature);
    // A fatal assertion inside this void helper returns only from the helper, not from the test,
    // so the caller goes on with the unpatched bytes.
    ASSERT_GE(at, 0);
    for (int i = 0; i < width; ++i) bytes[at + offset + i] = char((value >> (8 * i)) & 0xFF);
  }
}

class PellZipTest : public SyncTestBase {
 protected:
  void SetUp() override {
    SyncTestBase::SetUp();
    source_ = Dir("source");
    // The explicit length keeps the leading NUL bytes; a QByteArray built from a plain char
    // pointer would stop at the first NUL.
    WriteFile(source_ + "/SynInfo", QByteArray("\x01\x00\x00\x00", 4) + "header");
    WriteFile(source_ + "/FIRM.qsf", TextBytes(60000));
    // The first test expects this entry to be stored and FIRM.qsf to be deflated, so one file must
    // compress and the other must not.
    WriteFile(source_ + "/DOCFILES.qsf", RandomBytes(20000));
    // Matches neither mask used by Pack, so a test can check that unmasked files stay out of the
    // archive.
    WriteFile(source_ + "/notes.txt", "not packed");
  }

  // A wrapper whose error texts are collected in errors_.
  void Prepare(TPellZip& zip, const QString& archive, const QString& base) {
    zip.SetFileName(archive);
    zip.SetBaseDirectory(base);
    // The callback captures this, so a wrapper prepared here must not outlive the fixture.
    zip.OnError = [this](const QString& text) { errors_ << text; };
  }

  // Passwords are one string with one password per line. The masks are given in the order that
  // decides entry order, with SynInfo first.
  bool Pack(const QString& archive, const QString& passwords) {
    TPellZip zip;
    Prepare(zip, archive, source_);
    zip.SetPasswords(passwords);
    zip.FileMasks = {"SynInfo", "*.qsf"};
    return zip.Compress();
  }

  QString source_;
  QStringList errors_;
};

// Entries follow the masks: SynInfo from the first mask, then the two .qsf files in name order.
// Every entry is encrypted with traditional PKWARE encryption so Info-ZIP can read them.
TEST_F(PellZipTest, ArchiveOpensWithInfoZipAndKeepsMaskOrder) {
  const QString archive = Path("out.xpk");
  ASSERT_TRUE(Pack(archive, "heslo1\nheslo2"));
  EXPECT_TRUE(errors_.isEmpty());

  const auto entries = ArchiveEntries(archive);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "SynInfo");
  EXPECT_EQ(entries[1].name, "DOCFILES.qsf");
  EXPECT_EQ(entries[2].name, "FIRM.qsf");
  for (const auto& e : entries) EXPECT_EQ(e.encryption, ZIP_EM_TRAD_PKWARE) << e.name.toStdString();
  EXPECT_EQ(entries[2].method, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries[1].method, ZIP_CM_STORE) << "random data does not shrink: the smaller method is stored";

  QByteArray out;
  // unzip -Z -v is Info-ZIP's zipinfo in verbose mode. Only deflated entries print a compression
  // sub-type line, so exactly one "maximum" line means FIRM.qsf was packed at maximum level.
  ASSERT_EQ(Run("unzip", {"-Z", "-v", archive}, {}, &out), 0);
  const QByteArray maximum = "compression sub-type (deflation):               maximum";
  EXPECT_EQ(out.count(maximum), 1) << "the deflated entry at maximum level:\n" << out.toStdString();

  const QString target = Dir("unzipped");
  // Run returns the tool's exit status. With the second password unzip must fail, because only the
  // first password of the list encrypts.
  EXPECT_NE(Run("unzip", {"-P", "heslo2", "-o", archive, "-d", target}), 0) << "only the first password writes";
  ASSERT_EQ(Run("unzip", {"-P", "heslo1", "-o", archive, "-d", target}, {}, &out), 0) << out.toStdString();
  for (const QString name : {"SynInfo", "FIRM.qsf", "DOCFILES.qsf"})
    EXPECT_EQ(ReadFile(target + "/" + name), ReadFile(source_ + "/" + name)) << name.toStdString();
  EXPECT_FALSE(QFileInfo::exists(target + "/notes.txt"));
}

// The Info-ZIP archive is encrypted with the second password of the list, so extraction must fall
// back past the first. The trailing newline must not add an extra password that breaks this.
TEST_F(PellZipTest, InfoZipArchiveOpensWithTheSecondPassword) {
  const QString archive = Path("infozip.zip");
  ASSERT_EQ(Run("zip", {"-q", "-j", "-P", "druhe", archive, source_ + "/FIRM.qsf", source_ + "/SynInfo"}), 0);

  TPellZip zip;
  const QString base = Dir("work");
  Prepare(zip, archive, base);
  zip.SetPasswords("prvni\ndruhe\n");
  ASSERT_TRUE(zip.Extract("*.*"));
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("|").toStdString();
  EXPECT_EQ(ReadFile(base + "/FIRM.qsf"), ReadFile(source_ + "/FIRM.qsf"));
  EXPECT_EQ(ReadFile(base + "/SynInfo"), ReadFile(source_ + "/SynInfo"));

  // The list goes on where the first extraction left it; ExtractMasks starts it again.
  EXPECT_FALSE(zip.Extract("*.*"));
  // The second password was used up by the first extraction and nothing follows it, so the
  // expected text is the wrong-password one.
  EXPECT_EQ(errors_, QStringList{"Chybné heslo"});
  zip.FileMasks = {"SynInfo", "*.qsf"};
  errors_.clear();
  // ExtractMasks starts the password list again, so the same list now succeeds.
  EXPECT_TRUE(zip.ExtractMasks());
  EXPECT_TRUE(errors_.isEmpty());
  EXPECT_EQ(ReadFile(base + "/FIRM.qsf"), ReadFile(source_ + "/FIRM.qsf"));
}

// A kept opening serves the next operations, with the password that opened it, even
// once the file is gone; Close lets it go.
TEST_F(PellZipTest, KeptArchiveServesTheNextOperationsUntilClosed) {
  const QString archive = Path("kept.zip");
  ASSERT_EQ(Run("zip", {"-q", "-j", "-P", "druhe", archive, source_ + "/SynInfo", source_ + "/FIRM.qsf"}), 0);
  TPellZip zip;
  const QString base = Dir("work");
  Prepare(zip, archive, base);
  zip.SetPasswords("prvni\ndruhe\n");
  // With KeepOpen the first extraction keeps its opening, and later calls reuse it together with
  // the password that worked.
  zip.KeepOpen = true;
  ASSERT_TRUE(zip.Extract("SynInfo"));
  QStringList list;
  ASSERT_TRUE(zip.GetFileList(list, true));
  EXPECT_EQ(list, QStringList({"SynInfo", "FIRM.qsf"}));
  // The file is deleted before the next extraction, which must still succeed through the kept
  // opening.
  ASSERT_TRUE(QFile::remove(archive));
  ASSERT_TRUE(zip.Extract("*.*"));
  EXPECT_EQ(ReadFile(base + "/FIRM.qsf"), ReadFile(source_ + "/FIRM.qsf"));
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("|").toStdString();
  zip.Close();
  // After Close the wrapper has to reopen by name, and the expected error is the not-found text
  // naming the archive.
  EXPECT_FALSE(zip.Extract("*.*"));
  EXPECT_EQ(errors_, QStringList{QStringLiteral("Nenalezen soubor %1.").arg(archive)});
}

// Traditional PKWARE encryption checks a password against a single byte of the entry's 12-byte
// header, so about one wrong password in 256 passes that check. The loop tries "x0", "x1" and so
// on until libzip accepts one for entry 0.
TEST_F(PellZipTest, WrongPasswordThatPassesTheCheckByteTriesTheNext) {
  const QString archive = Path("checkbyte.zip");
  ASSERT_EQ(Run("zip", {"-q", "-j", "-P", "druhe", archive, source_ + "/FIRM.qsf"}), 0);
  // Find a wrong password that the one-byte check lets through.
  QByteArray impostor;
  int error = 0;
  zip_t* z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 100000 && impostor.isEmpty(); ++i) {
    const QByteArray candidate = "x" + QByteArray::number(i);
    if (zip_file_t* f = zip_fopen_index_encrypted(z, 0, 0, candidate.constData())) {
      impostor = candidate;
      zip_fclose(f);
    }
  }
  zip_close(z);
  ASSERT_FALSE(impostor.isEmpty());

  TPellZip zip;
  const QString base = Dir("work");
  Prepare(zip, archive, base);
  // The impostor comes first. The wrapper is expected to notice the bad data it decrypts and go on
  // to the right password, without reporting an error.
  zip.SetPasswords(QString::fromLatin1(impostor) + "\ndruhe\n");
  ASSERT_TRUE(zip.Extract("*.*"));
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("|").toStdString();
  EXPECT_EQ(ReadFile(base + "/FIRM.qsf"), ReadFile(source_ + "/FIRM.qsf"));

  // With only the impostor the data is bad: reported as damaged, nothing left behind.
  TPellZip alone;
  const QString other = Dir("other");
  errors_.clear();
  Prepare(alone, archive, other);
  alone.SetPasswords(QString::fromLatin1(impostor) + "\n");
  EXPECT_FALSE(alone.Extract("*.*"));
  EXPECT_EQ(errors_.size(), 1);
  // The failed entry must not leave a partial file, hidden files included.
  EXPECT_TRUE(QDir(other).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Encrypted entries come back byte for byte, stored or deflated, empty or larger
// than one read, from our writer and from Info-ZIP's; a changed byte of the
// encrypted data is damage, not a success with other bytes.
TEST_F(PellZipTest, EncryptedEntriesReadBackExactly) {
  const QString files = Dir("files");
  // Covers zero bytes, one byte and two entries of hundreds of kilobytes, larger than a single
  // read.
  const std::vector<std::pair<QString, QByteArray>> contents = {
      {"empty.bin", QByteArray()},        {"one.bin", QByteArray("x")},
      {"random.bin", RandomBytes(200000)}, {"text.qsf", TextBytes(300000)},
  };
  for (const auto& [name, bytes] : contents) WriteFile(files + "/" + name, bytes);
  const QString ours = Path("ours.zip"), infoZip = Path("infozip-all.zip");
  {
    TPellZip zip;
    Prepare(zip, ours, files);
    zip.SetPasswords("tajne");
    zip.FileMasks = {"*.*"};
    ASSERT_TRUE(zip.Compress());
  }
  QStringList args = {"-q", "-j", "-P", "tajne", infoZip};
  for (const auto& entry : contents) args << files + "/" + entry.first;
  ASSERT_EQ(Run("zip", args), 0);
  std::set<int> methods;
  for (const auto& e : ArchiveEntries(ours)) methods.insert(e.method);
  // Our writer must have used both methods across these four entries, so the read-back below
  // exercises stored and deflated data.
  EXPECT_EQ(methods, (std::set<int>{ZIP_CM_STORE, ZIP_CM_DEFLATE}));

  for (const QString& archive : {ours, infoZip}) {
    SCOPED_TRACE(archive.toStdString());
    TPellZip zip;
    const QString base = Dir("out");
    Prepare(zip, archive, base);
    zip.SetPasswords("tajne");
    ASSERT_TRUE(zip.Extract("*.*")) << errors_.join("|").toStdString();
    for (const auto& [name, bytes] : contents) EXPECT_EQ(ReadFile(base + "/" + name), bytes) << name.toStdString();
  }

  QByteArray bytes = ReadFile(ours);
  // The first match of the name is in the local header, so 80 bytes past it falls inside that
  // entry's data. XOR with 0x01 flips a single bit there.
  const qsizetype at = bytes.indexOf("text.qsf") + 80;  // inside the deflated entry's data
  bytes[at] = char(bytes[at] ^ 0x01);
  const QString flipped = Path("flipped.zip");
  WriteFile(flipped, bytes);
  errors_.clear();
  TPellZip zip;
  Prepare(zip, flipped, Dir("flipped"));
  zip.SetPasswords("tajne");
  EXPECT_FALSE(zip.Extract("text.qsf"));
  // A flipped bit must be reported as damaged data for that entry, and no extracted file may be
  // left.
  EXPECT_EQ(errors_, QStringList{QStringLiteral("Poškozený ZIP soubor %1: chybná data položky text.qsf.").arg(flipped)});
  EXPECT_FALSE(QFileInfo::exists(Path("flipped/text.qsf")));
}

TEST_F(PellZipTest, EmptyPasswordListWritesPlainArchive) {
  const QString archive = Path("plain.zip");
  ASSERT_TRUE(Pack(archive, ""));
  // With an empty password list no entry is encrypted, and unzip -t checks the whole archive
  // without a password.
  for (const auto& e : ArchiveEntries(archive)) EXPECT_EQ(e.encryption, ZIP_EM_NONE);
  EXPECT_EQ(Run("unzip", {"-t", archive}), 0);

  TPellZip zip;
  Prepare(zip, archive, Dir("work"));
  EXPECT_TRUE(zip.Extract("firm.QSF")) << "masks match without regard to case";
  EXPECT_EQ(ReadFile(Path("work/FIRM.qsf")), ReadFile(source_ + "/FIRM.qsf"));
  // Only the entry matching the mask is written.
  EXPECT_FALSE(QFileInfo::exists(Path("work/SynInfo")));
}

TEST_F(PellZipTest, FailuresTellWrongPasswordFromDamage) {
  const QString good = Path("good.zip");
  ASSERT_TRUE(Pack(good, "spravne"));
  const QByteArray bytes = ReadFile(good);

  const QString truncated = Path("truncated.zip");
  // Dropping the last 40 bytes removes the end-of-central-directory record, which is 22 bytes when
  // there is no comment, so the archive cannot be found as a whole.
  WriteFile(truncated, bytes.left(bytes.size() - 40));
  const QString garbage = Path("garbage.zip");
  WriteFile(garbage, RandomBytes(4000));
  const QString empty = Path("empty.zip");
  WriteFile(empty, QByteArray());
  const QString plain = Path("plain.zip");
  ASSERT_TRUE(Pack(plain, ""));
  QByteArray flipped = ReadFile(plain);
  flipped[200] = char(flipped[200] ^ 0x55);  // inside the first deflated entry's data
  const QString corrupt = Path("corrupt.zip");
  WriteFile(corrupt, flipped);
  // A spanned archive: Info-ZIP splits it into 64 KB volumes.
  WriteFile(source_ + "/big.qsf", RandomBytes(150000));
  const QString spanned = Path("spanned.zip");
  // zip -s 64k splits the 150000 random bytes into 64 KB volumes, a form the wrapper is expected
  // to reject as damage.
  ASSERT_EQ(Run("zip", {"-q", "-j", "-s", "64k", spanned, source_ + "/big.qsf"}), 0);

  // The text names the reason after the archive.
  const QString damaged = QStringLiteral("Poškozený ZIP soubor %1: %2.");
  const QString notZip = QStringLiteral("není to ZIP archiv nebo je neúplný");
  const QString spannedReason = QStringLiteral("archiv rozdělený na více částí není podporován");
  // Each case gives a label, an archive, a password list and the single error text expected. That
  // text must also end up in LastError.
  const std::vector<std::tuple<const char*, QString, QString, QString>> cases = {
      {"wrong password", good, RejectedPassword(good, "spatne"), "Chybné heslo"},
      {"no password", good, "", "Chybné heslo"},
      {"truncated", truncated, "spravne", damaged.arg(truncated, notZip)},
      {"not a zip", garbage, "spravne", damaged.arg(garbage, notZip)},
      {"no bytes", empty, "", damaged.arg(empty, notZip)},
      {"damaged data", corrupt, "", damaged.arg(corrupt, QStringLiteral("chybná data položky DOCFILES.qsf"))},
      {"spanned", spanned, "", damaged.arg(spanned, spannedReason)},
  };
  for (const auto& [label, archive, passwords, text] : cases) {
    errors_.clear();
    TPellZip zip;
    Prepare(zip, archive, Dir("work"));
    zip.SetPasswords(passwords);
    EXPECT_FALSE(zip.Extract("*.*")) << label;
    EXPECT_EQ(errors_, QStringList{text}) << label;
    EXPECT_EQ(zip.LastError, text) << label;
  }

  // Listing needs no password, but a damaged archive is reported there too.
  errors_.clear();
  TPellZip zip;
  // Listing a spanned archive fails with the same spanned-archive text, even with no base folder
  // and no password.
  Prepare(zip, spanned, {});
  QStringList list;
  EXPECT_FALSE(zip.GetFileList(list, true));
  EXPECT_EQ(errors_, QStringList{damaged.arg(spanned, spannedReason)});
}

// The raw archive mixes a plain file, a folder entry, a file inside that folder, a name without
// extension and a symbolic link.
TEST_F(PellZipTest, FileListGivesBareNamesInArchiveOrder) {
  const QString archive = Path("list.zip");
  {
    RawArchive raw(archive);
    raw.Add("zeta.qsf", "1");
    raw.Add("folder/", "");
    raw.Add("folder/alpha.tbl", "2");
    raw.Add("SynInfo", "3");
    raw.AddLink("odkaz", "/etc/passwd");
    ASSERT_TRUE(raw.Close());
  }
  TPellZip zip;
  Prepare(zip, archive, {});
  // The leftover item must be replaced, not appended to.
  QStringList list{"left over"};
  ASSERT_TRUE(zip.GetFileList(list, true));
  // Folder and link entries are left out, and the folder part of a path is dropped.
  EXPECT_EQ(list, QStringList({"zeta.qsf", "alpha.tbl", "SynInfo"}));
  ASSERT_TRUE(zip.GetFileList(list, false));
  // With false the extension is cut off too.
  EXPECT_EQ(list, QStringList({"zeta", "alpha", "SynInfo"}));

  zip.SetFileName(Path("missing.zip"));
  EXPECT_FALSE(zip.GetFileList(list, true));
  // A failed listing still clears the list.
  EXPECT_TRUE(list.isEmpty());
  zip.SetFileName({});
  EXPECT_FALSE(zip.GetFileList(list, true));
  // A missing file or an empty name makes GetFileList return false without calling OnError.
  EXPECT_TRUE(errors_.isEmpty()) << "a missing archive is no error text";
}

TEST_F(PellZipTest, HostileEntriesStayInsideTheBaseFolder) {
  const QString outside = Dir("outside");
  const QString victim = outside + "/victim.txt";
  WriteFile(victim, "untouched");
  const QString base = Dir("work/base");
  // A link planted in the folder before the extraction.
  ASSERT_TRUE(QFile::link(victim, base + "/planted.txt"));

  const QString archive = Path("hostile.zip");
  {
    RawArchive raw(archive);
    raw.Add("../escape.txt", "dots");
    raw.Add("../../outside/victim.txt", "through dots");
    raw.Add(QFile::encodeName(outside + "/absolute.txt"), "absolute");
    raw.Add("deep/er/nested.txt", "nested");
    raw.Add("..", "dotdot");
    raw.AddLink("link.txt", QFile::encodeName(victim));
    // Same name as the planted link, so the entry must replace the link with a regular file rather
    // than write through it.
    raw.Add("planted.txt", "replaced");
    ASSERT_TRUE(raw.Close());
  }
  TPellZip zip;
  Prepare(zip, archive, base);
  zip.FileMasks = {"*.*"};
  ASSERT_TRUE(zip.ExtractMasks()) << errors_.join("|").toStdString();

  EXPECT_EQ(ReadFile(victim), "untouched");
  EXPECT_FALSE(QFileInfo::exists(outside + "/absolute.txt"));
  EXPECT_FALSE(QFileInfo::exists(Path("work/escape.txt")));
  EXPECT_EQ(ReadFile(base + "/escape.txt"), "dots");
  EXPECT_EQ(ReadFile(base + "/victim.txt"), "through dots");
  EXPECT_EQ(ReadFile(base + "/absolute.txt"), "absolute");
  EXPECT_EQ(ReadFile(base + "/nested.txt"), "nested");
  EXPECT_FALSE(QFileInfo::exists(base + "/link.txt")) << "links are not extracted";
  EXPECT_FALSE(QFileInfo(base + "/planted.txt").isSymLink());
  EXPECT_EQ(ReadFile(base + "/planted.txt"), "replaced");
  // Five entries are expected: escape, victim, absolute, nested and planted. Both ".." and the
  // link entry yield nothing, and every other name is cut down to its last part inside base.
  EXPECT_EQ(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 5)
      << QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(",").toStdString();
}

TEST_F(PellZipTest, SizeCapStopsDecompressionBombs) {
  const QString archive = Path("bomb.zip");
  {
    RawArchive raw(archive);
    raw.Add("small.txt", "ok");
    // 4 << 20 is 4 MiB of zeros, which deflate shrinks to a small fraction, against a cap of 1 <<
    // 20, 1 MiB.
    raw.Add("zeros.bin", QByteArray(4 << 20, '\0'));
    ASSERT_TRUE(raw.Close());
  }
  const QString text = QStringLiteral("Rozbalená data ZIP souboru %1 překračují povolenou velikost.").arg(archive);
  TPellZip zip;
  const QString base = Dir("work");
  Prepare(zip, archive, base);
  zip.MaxExtractSize = 1 << 20;
  EXPECT_FALSE(zip.Extract("*.*"));
  EXPECT_EQ(errors_, QStringList{text});
  // The small entry written before the cap was hit is removed too, so the folder ends up empty.
  EXPECT_TRUE(QDir(base).entryList(QDir::Files | QDir::Hidden).isEmpty());

  // An entry that declares fewer bytes than it holds is stopped by the bytes written.
  const QString lying = Path("lying.zip");
  {
    RawArchive raw(lying);
    // 2 << 20 is 2 MiB stored. Patched to declare 100 bytes, it still exceeds the 1 MiB cap set
    // earlier, and only counting the bytes written can catch it.
    raw.Add("zeros.bin", QByteArray(2 << 20, '\0'), ZIP_CM_STORE);
    ASSERT_TRUE(raw.Close());
  }
  QByteArray bytes = ReadFile(lying);
  PatchHeaders(bytes, 22, 24, 100, 4);  // uncompressed size
  WriteFile(lying, bytes);
  errors_.clear();
  zip.SetFileName(lying);
  EXPECT_FALSE(zip.Extract("*.*"));
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(QDir(base).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// No declared size is trusted: an entry that inflates beyond the size it declares
// is damaged, whatever the cap, and leaves nothing behind.
TEST_F(PellZipTest, EntryBeyondItsDeclaredSizeIsDamaged) {
  const QString archive = Path("inflating.zip");
  {
    RawArchive raw(archive);
    // 32 MiB of zeros deflates to under 100 KB, which the next assertion checks. The patch then
    // declares 10 bytes, and no cap is set on this wrapper.
    raw.Add("zeros.bin", QByteArray(32 << 20, '\0'));
    ASSERT_TRUE(raw.Close());
  }
  QByteArray bytes = ReadFile(archive);
  ASSERT_LT(bytes.size(), 100 << 10);
  PatchHeaders(bytes, 22, 24, 10, 4);  // uncompressed size
  WriteFile(archive, bytes);
  TPellZip zip;
  const QString base = Dir("work");
  Prepare(zip, archive, base);
  EXPECT_FALSE(zip.Extract("*.*"));
  EXPECT_EQ(errors_, QStringList{QStringLiteral("Poškozený ZIP soubor %1: chybná data položky zeros.bin.").arg(archive)});
  EXPECT_TRUE(QDir(base).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Traditional encryption is the only one the wrapper reads; an entry whose flags
// name another (strong encryption) is damaged and never handed to libzip.
TEST_F(PellZipTest, UnsupportedEncryptionIsDamaged) {
  const QString archive = Path("strong.zip");
  ASSERT_EQ(Run("zip", {"-q", "-j", "-P", "qmvk", archive, source_ + "/FIRM.qsf"}), 0);
  QByteArray bytes = ReadFile(archive);
  // Width 1 overwrites only the low flag byte: 0x41 sets bit 0, encrypted, and bit 6, strong
  // encryption, in both headers.
  PatchHeaders(bytes, 6, 8, 0x41, 1);  // flags: encrypted, strong encryption
  WriteFile(archive, bytes);
  TPellZip zip;
  Prepare(zip, archive, Dir("work"));
  zip.SetPasswords("qmvk");
  EXPECT_FALSE(zip.Extract("*.*"));
  EXPECT_EQ(errors_, QStringList{QStringLiteral("Poškozený ZIP soubor %1: chybná data položky FIRM.qsf.").arg(archive)});
}

TEST_F(PellZipTest, FailedOrAbortedCompressKeepsThePreviousArchive) {
  const QString archive = Path("keep.zip");
  WriteFile(archive, "previous archive");
  const QString folder = QFileInfo(archive).absolutePath();
  // Snapshot of the folder, so the checks below catch a temporary file left behind as well as a
  // changed archive.
  const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);

  {  // aborted on the second entry
    TPellZip zip;
    Prepare(zip, archive, source_);
    zip.FileMasks = {"SynInfo", "*.qsf"};
    zip.OnFileProgress = [&zip](const QString&, int, int position) {
      // Position 2 is the second entry reported, so the abort comes after SynInfo is written.
      if (position == 2) zip.Abort();
    };
    EXPECT_FALSE(zip.Compress());
    EXPECT_TRUE(errors_.isEmpty()) << "an abort is no error";
    EXPECT_EQ(ReadFile(archive), "previous archive");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
  }
  {  // a source file that vanishes while the archive is written
    TPellZip zip;
    Prepare(zip, archive, source_);
    zip.FileMasks = {"SynInfo", "*.qsf"};
    const QString doomed = source_ + "/FIRM.qsf";
    zip.OnFileProgress = [doomed](const QString&, int, int position) {
      // Position 1 comes before FIRM.qsf, the third entry, is read, so the file is gone when its
      // turn comes.
      if (position == 1) QFile::remove(doomed);
    };
    EXPECT_FALSE(zip.Compress());
    EXPECT_EQ(errors_, QStringList{QStringLiteral("Nepodařilo se vytvořit ZIP soubor %1: soubor nelze otevřít: soubor nebo "
                                                  "složka neexistuje.")
                                       .arg(archive)});
    EXPECT_EQ(ReadFile(archive), "previous archive");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
  }
  {  // aborted without a previous archive: nothing is left
    const QString fresh = Path("fresh.zip");
    TPellZip zip;
    Prepare(zip, fresh, source_);
    zip.FileMasks = {"*.*"};
    // Aborts on the first progress report. With no earlier archive at that name, nothing may exist
    // afterwards.
    zip.OnProgress = [&zip](const QString&, int, int) { zip.Abort(); };
    EXPECT_FALSE(zip.Compress());
    EXPECT_FALSE(QFileInfo::exists(fresh));
  }
  // A complete run replaces it, and removes its temporary folder.
  errors_.clear();
  TPellZip zip;
  Prepare(zip, archive, source_);
  zip.FileMasks = {"SynInfo"};
  // The temporary folder is given explicitly so the test can check that a complete run removes it.
  zip.TempDirectory = Path("work/zip");
  ASSERT_TRUE(zip.Compress());
  EXPECT_EQ(ArchiveEntries(archive).size(), 1u);
  EXPECT_FALSE(QFileInfo::exists(Path("work/zip")));
}

// Whatever stands at the archive's name in a shared folder (another user's open
// file, a link to a file of his) decides nothing about the new archive: it is a
// regular file private to the writer, and the link's target is left untouched.
TEST_F(PellZipTest, NewArchiveIsPrivateWhateverStoodAtItsName) {
  const QString shared = Dir("shared");
  // 01777 makes the folder world-writable with the sticky bit set, like a shared temporary folder.
  ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
  const passwd* nobody = getpwnam("nobody");
  const QString outside = Path("outside.txt");
  WriteFile(outside, "someone else's file");
  ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0644), 0);

  const QString openFile = shared + "/open.zip";
  WriteFile(openFile, "left by another user");
  ASSERT_EQ(::chmod(QFile::encodeName(openFile).constData(), 0666), 0);
  // Changing the owner needs root and a "nobody" account. Without them the file stays the test
  // user's and is only made world-writable.
  if (nobody && ::geteuid() == 0) {
    ASSERT_EQ(::chown(QFile::encodeName(openFile).constData(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  const QString link = shared + "/link.zip";
  ASSERT_TRUE(QFile::link(outside, link));

  for (const QString& archive : {openFile, link}) {
    SCOPED_TRACE(archive.toStdString());
    TPellZip zip;
    Prepare(zip, archive, source_);
    zip.FileMasks = {"SynInfo"};
    ASSERT_TRUE(zip.Compress());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(archive).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Only the owner bits 0600 may be set, whatever mode the file or link at that name had.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(ArchiveEntries(archive).size(), 1u);
  }
  EXPECT_EQ(ReadFile(outside), "someone else's file");
  struct stat target {};
  ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &target), 0);
  // The link's target keeps both its contents and its mode 0644.
  EXPECT_EQ(target.st_mode & 07777, 0644u);
}

TEST_F(PellZipTest, EmptyBaseFolderIsRefused) {
  const QString archive = Path("a.zip");
  ASSERT_TRUE(Pack(archive, ""));
  const QString cwd = Dir("cwd");
  WriteFile(cwd + "/keep.txt", "mine");
  const QString old = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(cwd));
  TPellZip zip;
  Prepare(zip, archive, "");
  // Both calls run with the working directory set to cwd, so an empty base that fell back to it
  // would touch keep.txt.
  const bool extracted = zip.Extract("*.*");
  zip.FileMasks = {"*.*"};
  const bool masks = zip.ExtractMasks();
  QDir::setCurrent(old);
  EXPECT_FALSE(extracted);
  EXPECT_FALSE(masks);
  // Each refused call reports once, and the first report must be the no-folder text.
  EXPECT_EQ(errors_.size(), 2);
  EXPECT_EQ(errors_.value(0), QStringLiteral("Není zadán adresář pro rozbalení ZIP souboru."));
  EXPECT_EQ(QDir(cwd).entryList(QDir::Files), QStringList{"keep.txt"});
}

TEST_F(PellZipTest, ExtractEmptiesItsFolderAndReportsProgress) {
  const QString archive = Path("p.zip");
  ASSERT_TRUE(Pack(archive, "x"));
  const QString base = Dir("work");
  WriteFile(base + "/stale.qsf", "from an earlier run");

  TPellZip zip;
  Prepare(zip, archive, base);
  zip.SetPasswords("x");
  // Two masks but three entries. The count reported is the number of masks, while the position
  // runs from 1 to 3.
  zip.FileMasks = {"a", "b"};  // the count the file progress reports
  std::vector<std::tuple<QString, int, int>> files;
  QStringList full;
  zip.OnFileProgress = [&](const QString& name, int count, int position) { files.emplace_back(name, count, position); };
  zip.OnProgress = [&](const QString& name, int max, int percent) {
    EXPECT_EQ(max, 100);
    if (percent == 100) full << name;
  };
  ASSERT_TRUE(zip.Extract("*.*"));
  // Extract empties its base folder first, so the stale file from an earlier run is gone.
  EXPECT_FALSE(QFileInfo::exists(base + "/stale.qsf"));
  // Names in progress reports have no extension, and each entry reports percent 100 with max 100
  // once it is done.
  const std::vector<std::tuple<QString, int, int>> expected = {{"SynInfo", 2, 1}, {"DOCFILES", 2, 2}, {"FIRM", 2, 3}};
  EXPECT_EQ(files, expected);
  EXPECT_EQ(full, QStringList({"SynInfo", "DOCFILES", "FIRM"}));
}

TEST_F(PellZipTest, AbortedExtractSucceedsWithTheEntriesBefore) {
  const QString archive = Path("p.zip");
  ASSERT_TRUE(Pack(archive, ""));
  const QString base = Dir("work");
  TPellZip zip;
  Prepare(zip, archive, base);
  zip.OnFileProgress = [&zip](const QString&, int, int position) {
    if (position == 2) zip.Abort();
  };
  // An abort is no failure: Extract returns true and sets Aborted, with only the entry before the
  // abort written.
  EXPECT_TRUE(zip.Extract("*.*"));
  EXPECT_TRUE(zip.Aborted);
  EXPECT_EQ(QDir(base).entryList(QDir::Files | QDir::Hidden), QStringList{"SynInfo"});
  EXPECT_TRUE(errors_.isEmpty());
}

// The wrapper asks its caller after each progress report; "no" aborts as Abort does.
TEST_F(PellZipTest, GoOnAnsweringFalseAbortsTheExtract) {
  const QString archive = Path("p.zip");
  ASSERT_TRUE(Pack(archive, ""));
  const QString base = Dir("work");
  TPellZip zip;
  Prepare(zip, archive, base);
  QStringList entries;
  zip.OnFileProgress = [&entries](const QString& name, int, int) { entries << name; };
  // The callback turns false once two entries have been reported, so the second entry is never
  // written.
  zip.OnGoOn = [&entries] { return entries.size() < 2; };
  EXPECT_TRUE(zip.Extract("*.*"));
  EXPECT_TRUE(zip.Aborted);
  EXPECT_EQ(QDir(base).entryList(QDir::Files | QDir::Hidden), QStringList{"SynInfo"});
}

TEST_F(PellZipTest, ExtractMasksStopsAfterTheAbortedMask) {
  const QString archive = Path("p.zip");
  ASSERT_TRUE(Pack(archive, "a\nb"));
  const QString base = Dir("work");
  WriteFile(base + "/kept.txt", "not emptied");
  TPellZip zip;
  Prepare(zip, archive, base);
  // The archive was written with "a", so both passwords in this first list must be rejected.
  const QString wrong = RejectedPassword(archive, "wrong");
  zip.SetPasswords(wrong + "\n" + RejectedPassword(archive, "b"));  // the archive was written with "a"
  zip.FileMasks = {"SynInfo", "FIRM.qsf"};
  EXPECT_FALSE(zip.ExtractMasks());
  EXPECT_EQ(errors_, QStringList{"Chybné heslo"});

  errors_.clear();
  zip.SetPasswords(wrong + "\na");
  zip.FileMasks = {"SynInfo", "FIRM.qsf", "DOCFILES.qsf"};
  zip.OnFileProgress = [&zip](const QString& name, int, int) {
    if (name == "FIRM") zip.Abort();
  };
  // The abort on FIRM ends the FIRM mask and skips the DOCFILES.qsf mask. The call still succeeds
  // with no error text.
  EXPECT_TRUE(zip.ExtractMasks());
  EXPECT_TRUE(errors_.isEmpty());
  // kept.txt survives because ExtractMasks, unlike Extract, does not empty the folder.
  EXPECT_EQ(QDir(base).entryList(QDir::Files, QDir::Name), QStringList({"SynInfo", "kept.txt"}));
}

TEST_F(PellZipTest, ArchiveWithoutFilesIsValidAndEmpty) {
  const QString archive = Path("empty.zip");
  WriteFile(archive, "previous");
  TPellZip zip;
  Prepare(zip, archive, source_);
  zip.FileMasks = {"*.none"};
  // A mask that matches nothing still replaces the earlier file with a valid archive that has no
  // entries.
  ASSERT_TRUE(zip.Compress());
  QStringList list{"x"};
  EXPECT_TRUE(zip.GetFileList(list, true));
  EXPECT_TRUE(list.isEmpty());
  EXPECT_TRUE(errors_.isEmpty());
}

}  // namespace

namespace {

TEST_F(PellZipTest, RecurseKeepsPathsBelowTheBaseFolder) {
  QDir().mkpath(source_ + "/sub/deeper");
  WriteFile(source_ + "/sub/deeper/TREE.qsf", "tree");
  const QString archive = Path("recurse.zip");
  TPellZip zip;
  Prepare(zip, archive, source_);
  // With Recurse set, subfolders are searched and each entry keeps its path relative to the base
  // folder.
  zip.Recurse = true;
  zip.FileMasks = {"*.qsf"};
  ASSERT_TRUE(zip.Compress());
  QByteArray out;
  ASSERT_EQ(Run("unzip", {"-Z", "-1", archive}, {}, &out), 0);
  // unzip -Z -1 prints one entry name per line. The nested file comes last, under its relative
  // path.
  EXPECT_EQ(out, "DOCFILES.qsf\nFIRM.qsf\nsub/deeper/TREE.qsf\n");
  // Reading gives bare names, whatever the archive holds.
  QStringList list;
  ASSERT_TRUE(zip.GetFileList(list, false));
  // Reading cuts paths and extensions down to bare names, even for entries stored under
  // subfolders.
  EXPECT_EQ(list, QStringList({"DOCFILES", "FIRM", "TREE"}));
}

}  // namespace
