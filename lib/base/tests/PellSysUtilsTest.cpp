/*
 * Unit tests for PellSysUtils: text and list helpers, display formatting of stored values, the
 * length-prefixed stream codec, password scrambling and keys, files and temporary folders, day
 * bounds, the server program path, and starting programs, version information and help pages. Most
 * tests are tables of cases run in a loop, and a failing case prints its input. Tests that touch
 * folders or settings first create a TestEnv and take their paths from its path(). Error boxes are
 * collected by a RecordedDialogs object instead of being shown.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDeadlineTimer>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QRegularExpression>

#include "Cp1250.h"
#include "PellDateTime.h"
#include "PellExceptions.h"
#include "PellSysUtils.h"
#include "RecordedDialogs.h"
#include "SpecialFolders.h"
#include "Registry.h"
#include "TestEnv.h"

using namespace PellSysUtils;

TEST(SysUtilsText, AddStringAndSplit) {
  // The separator is added only when both parts are non-empty.
  EXPECT_EQ(AddString("", "b", ","), "b");
  EXPECT_EQ(AddString("a", "", ","), "a");
  EXPECT_EQ(AddString("a", "b", ", "), "a, b");

  struct Case {
    const char* text;
    const char* delimiter;
    QStringList pieces;
  } cases[] = {
      {"a;;b;", ";", {"a", "", "b"}},
      {"a;b;c", ";", {"a", "b", "c"}},
      {";a", ";", {"", "a"}},
      {"a<>b<>", "<>", {"a", "b"}},
      {"", ";", {}},
  };
  // The list starts with "old" to show that SplitString replaces the contents. A leading delimiter
  // gives an empty first piece, one trailing delimiter adds no empty last piece, and empty text
  // gives an empty list.
  for (const Case& c : cases) {
    QStringList list{"old"};
    SplitString(list, c.text, c.delimiter);
    EXPECT_EQ(list, c.pieces) << c.text;
  }
}

TEST(SysUtilsText, ListsAndCharacters) {
  // Matching ignores case, and the result keeps the first list's order and spelling.
  EXPECT_EQ(IntersectCommaText("FIRM,Person,NOTE", "note,firm"), "FIRM,NOTE");
  EXPECT_EQ(IntersectCommaText("A,B", ""), "");
  EXPECT_TRUE(SameStringLists({"a", "B"}, {"b", "A"}));
  EXPECT_FALSE(SameStringLists({"a", "a"}, {"a", "b", "c"}));
  EXPECT_TRUE(SameStringLists({"a", "a"}, {"a", "b"}));  // duplicates are not compared
  EXPECT_EQ(RemoveBadChars("a:b*c?", ":*?"), "abc");
  EXPECT_EQ(ChangeBadChars("a:b/c", ":/", '_'), "a_b_c");
  // Only Czech accented letters lose their accents. "ß" stays as it is.
  EXPECT_EQ(CzechConvert(QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy ÁČĎÉĚÍŇÓŘŠŤÚŮÝŽ ß")),
            QStringLiteral("Prilis zlutoucky kun upel dabelske ody ACDEEINORSTUUYZ ß"));
  EXPECT_EQ(EncodeSubjectCX("F", 1, 23), "F1_23");
  QString l, r;
  // The split is at the first delimiter, so the rest of the text keeps its later "=".
  EXPECT_TRUE(ParseString("key=va=lue", "=", l, r));
  EXPECT_EQ(l, "key");
  EXPECT_EQ(r, "va=lue");
  EXPECT_FALSE(ParseString("novalue", "=", l, r));
  EXPECT_EQ(BoolToText(true), "True");
  EXPECT_EQ(BoolToYesNo(false), "Ne");
  // CommaText and FromCommaText round-trip items that hold blanks, commas and quotes.
  EXPECT_EQ(FromCommaText(CommaText({"a b", "c,d", "e\"f", "g"})), (QStringList{"a b", "c,d", "e\"f", "g"}));
  // Empty items are kept and blanks around items are trimmed. CommaTextNames then drops the empty
  // ones.
  EXPECT_EQ(FromCommaText("FIRM,, NOTE,"), (QStringList{"FIRM", "", "NOTE", ""}));
  EXPECT_EQ(CommaTextNames("FIRM,, NOTE,"), (QStringList{"FIRM", "NOTE"}));
  EXPECT_EQ(CommaTextNames(" , "), QStringList{});
}

TEST(SysUtilsDisplay, ConvertValueToDisplay) {
  struct Case {
    const char* value;
    int type;
    const char* text;
    bool ok;
  } cases[] = {
      {"", 50, "", true},
      {"0", 50, "", true},
      {"0", 1105, "", true},
      {"45322", 50, "31.1.2024", true},
      {"45322,5", 105, "31.1.2024", true},
      {"-3", 50, "Chybné datum", false},
      {"x", 50, "Chybné datum", false},
      {"0", 60, "Chybné datum", false},
      {"45322", 60, "31. ledna 2024", true},
      {"0", 51, "", true},
      {"45322,65625", 51, "31.1.2024 15:45:00", true},
      {"0,75", 70, "18:00", true},
      {"1234,5", 10, "1234,5", true},
      {"12,5", 30, "12,5%", true},
      {"1234567,5", 40, "1 234 567,50 Kč", true},
      {"1", 80, "Ano", true},
      {"Ne", 80, "Ne", true},
      {"0", 82, "Nesprávně", true},
      {"1", 86, "Splněno", true},
      {"0", 87, "", true},
      {"1", 87, "x", true},
      {"2", 84, "Chybná hodnota", false},
      {"anything", 1, "anything", true},
  };
  // A row gives the stored value text, a type code, the expected text and the expected result. As
  // the rows show, 45322 is 31.1.2024 and the decimal part after the comma is the time of day:
  // 0,65625 of a day is 15.75 hours, so 15:45:00, and 0,75 is 18:00. A failure returns false with
  // an error text.
  for (const Case& c : cases) {
    QString text;
    EXPECT_EQ(ConvertValueToDisplay(QString::fromUtf8(c.value), c.type, text), c.ok) << c.value << " " << c.type;
    EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.value << " " << c.type;
  }
}

TEST(SysUtilsDisplay, NumbersAndCurrency) {
  EXPECT_EQ(CisloToDisplayText(0, true), "");
  EXPECT_EQ(CisloToDisplayText(0, false), "0");
  EXPECT_EQ(CisloToDisplayText(-1234567, false), "-1 234 567");
  // Currency values carry four implied decimal places: 12345000 / 10000 = 1234.5, shown with two
  // places and a blank between thousands. Passing -1 places shows the shortest form, without
  // grouping.
  EXPECT_EQ(CurrencyToDisplayText(12345000, 2, false), "1 234,50");
  EXPECT_EQ(CurrencyToDisplayText(12345000, -1, false), "1234,5");
  EXPECT_EQ(CurrencyToDisplayText(0, 2, true), "");
  EXPECT_EQ(InternalStrToFloatDef("1,25", 7), 1.25);
  // Only a decimal comma is read, so "1.25" gives the default.
  EXPECT_EQ(InternalStrToFloatDef("1.25", 7), 7);
  EXPECT_EQ(InternalStrToFloat("abc"), 0);
  // 0,00005 is half of the smallest unit and rounds up to 1. A text that cannot be read gives the
  // default 2.5 times 10000.
  EXPECT_EQ(InternalValueToCurrency("0,00005", 0), 1);   // rounded to four places
  EXPECT_EQ(InternalValueToCurrency("x", 2.5), 25000);
  EXPECT_EQ(InternalValueToInteger("42", 0), 42);
  EXPECT_EQ(InternalValueToInteger("4.2", -1), -1);
}

TEST(SysUtilsCodec, FieldsRoundTrip) {
  QBuffer buf;
  buf.open(QIODevice::ReadWrite);
  StreamWriteString(buf, QStringLiteral("Čáp"));
  StreamWriteInteger(buf, -5);
  StreamWriteByte(buf, 2);
  StreamWriteFloat(buf, 45322.65625);
  StreamWriteCurrency(buf, -12345);
  QBuffer inner;
  inner.open(QIODevice::ReadWrite);
  inner.write("xyz");
  StreamWriteStream(buf, inner);
  // The first seven bytes fix the exact layout of the string field.
  EXPECT_EQ(buf.data().left(7), QByteArray("\x03\x00\x00\x00\xC8\xE1p", 7));

  buf.seek(0);
  EXPECT_EQ(StreamReadString(buf), QStringLiteral("Čáp"));
  EXPECT_EQ(StreamReadInteger(buf), -5);
  // The byte written as 2 reads back as true, and the float reads back unchanged as a date-time.
  EXPECT_TRUE(StreamReadBoolean(buf));
  EXPECT_EQ(StreamReadDateTime(buf), 45322.65625);
  EXPECT_EQ(StreamReadCurrency(buf), -12345);
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  StreamReadStream(buf, out);
  EXPECT_EQ(out.data(), QByteArray("xyz"));
  EXPECT_TRUE(buf.atEnd());
}

TEST(SysUtilsCodec, HostileLengthsAreErrors) {
  struct Case {
    QByteArray bytes;
    bool throws;
    QString result;
  } cases[] = {
      {QByteArray("\x00\x00\x00\x00", 4), false, ""},
      {QByteArray("\xFF\xFF\xFF\xFF", 4), false, ""},           // negative: empty text
      {QByteArray("\xFF\xFF\xFF\x7F" "abc", 7), true, ""},      // 2 GiB announced, 3 bytes there
      {QByteArray("\x05\x00\x00\x00" "abc", 7), true, ""},      // truncated
      {QByteArray("\x05\x00", 2), true, ""},                    // truncated length
      {QByteArray("\x02\x00\x00\x00" "ab", 6), false, "ab"},
  };
  // Each case reads from its own buffer. A length larger than the data left, or a length field cut
  // short, throws EStreamError. A negative length gives empty text.
  for (const Case& c : cases) {
    QBuffer buf;
    buf.setData(c.bytes);
    buf.open(QIODevice::ReadOnly);
    if (c.throws) {
      EXPECT_THROW(StreamReadString(buf), EStreamError) << c.bytes.toHex().constData();
    } else {
      EXPECT_EQ(StreamReadString(buf), c.result) << c.bytes.toHex().constData();
    }
  }
  QBuffer shortInt;
  shortInt.setData(QByteArray("\x01\x02\x03", 3));
  shortInt.open(QIODevice::ReadOnly);
  EXPECT_THROW(StreamReadFloat(shortInt), EStreamError);
}

// Field reads do not ask a device how many bytes are left (on a file that is a
// system call per field); only a length large enough to be worth refusing does.
TEST(SysUtilsCodec, SmallFieldsDoNotAskForTheBytesLeft) {
  class TCountingBuffer : public QBuffer {
   public:
    // Counts every call. The counter is mutable because bytesAvailable is const.
    qint64 bytesAvailable() const override {
      ++asked;
      return QBuffer::bytesAvailable();
    }
    mutable int asked = 0;
  };
  QByteArray data;
  {
    QBuffer out(&data);
    out.open(QIODevice::WriteOnly);
    for (int i = 0; i < 100; ++i) {
      StreamWriteString(out, QStringLiteral("Firma %1").arg(i));
      StreamWriteInteger(out, i);
      StreamWriteFloat(out, i + 0.5);
    }
    StreamWriteBytes(out, QByteArray(100000, 'x'));
    StreamWriteInteger(out, 0x7FFFFFF0);  // a hostile length, 4 bytes follow
    StreamWriteInteger(out, 0);
  }
  TCountingBuffer in;
  in.setData(data);
  in.open(QIODevice::ReadOnly);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(StreamReadString(in), QStringLiteral("Firma %1").arg(i));
    EXPECT_EQ(StreamReadInteger(in), i);
    EXPECT_EQ(StreamReadFloat(in), i + 0.5);
  }
  // Three hundred small fields were read without a single question about the bytes left.
  EXPECT_EQ(in.asked, 0);
  EXPECT_EQ(StreamReadBytes(in).size(), 100000);
  // The announced length is far beyond the four bytes that follow, so the read throws. That
  // refusal is what queries the device.
  EXPECT_THROW(StreamReadBytes(in), EStreamError);
  EXPECT_GE(in.asked, 1);
}

TEST(SysUtilsPasswords, ScramblingRoundTripsEveryByte) {
  QString all;
  // Every single byte from 1 to 255, decoded as Cp1250, so every character the scrambling can meet
  // is covered.
  for (int i = 1; i < 256; ++i) all += Cp1250::decode(QByteArray(1, char(i)));
  for (int key : {0, 1, 0x5C, 0xFF}) {
    // For each key the output has two uppercase hex digits per character and decodes back to the
    // same text.
    const QString hex = StringToHexString(all, key);
    EXPECT_EQ(hex.size(), 2 * all.size());
    EXPECT_EQ(hex, hex.toUpper());
    EXPECT_EQ(HexStringToString(hex, key), all) << key;
  }
  EXPECT_EQ(StringToHexString("", 7), "");
  EXPECT_EQ(HexStringToString("4", 7), "");
  // Under key 1, "A" (hex 41) comes out as 40.
  EXPECT_EQ(StringToHexString("A", 0x01), "40");
  EXPECT_EQ(HexStringToString("404", 0x01), "A");  // the odd last character is ignored
  // Only even-length text made of hex digits counts as hex.
  EXPECT_TRUE(IsHexString("0aF9"));
  EXPECT_FALSE(IsHexString("0aF"));
  EXPECT_FALSE(IsHexString("heslo1"));
}

TEST(SysUtilsPasswords, KeysAreSettingsWithDefaults) {
  TestEnv env;
  // The defaults for different kinds differ. A value written under the kind's name in the Keys key
  // replaces the default, but 400 is refused and the default comes back.
  const int def = PasswordKey(TPasswordKind::Backup);
  EXPECT_NE(def, PasswordKey(TPasswordKind::Monitor));
  QDir().mkpath(env.path("etc"));
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\PELLANE\\Server\\Keys", true));
  reg.WriteInteger("Backup", 17);
  EXPECT_EQ(PasswordKey(TPasswordKind::Backup), 17);
  reg.WriteInteger("Backup", 400);  // out of range: the default stays
  EXPECT_EQ(PasswordKey(TPasswordKind::Backup), def);
}

TEST(SysUtilsFiles, FoldersAndFilters) {
  // Both separators work, a trailing one is ignored, and a plain name is returned as it is.
  EXPECT_EQ(LastDirectory("C:\\Data\\Praha\\"), "Praha");
  EXPECT_EQ(LastDirectory("/srv/profiles/Brno"), "Brno");
  EXPECT_EQ(LastDirectory("Alias"), "Alias");
  const QString filter = "Textové soubory|*.txt|Všechny soubory|*.*";
  // The filter is description|pattern pairs. The result is the 1-based pair whose pattern matches
  // the extension, ignoring case, and "*" matches the "*.*" pair.
  EXPECT_EQ(FilterIndexOf(filter, "TXT"), 1);
  EXPECT_EQ(FilterIndexOf(filter, "doc"), -1);
  EXPECT_EQ(FilterIndexOf("Text|*.txt", "txt"), -1);
  EXPECT_EQ(FilterIndexOf(filter, "*"), 2);

  TestEnv env;
  const QString a = env.path("a"), b = env.path("b");
  QDir().mkpath(a + "/sub");
  QDir().mkpath(b);
  for (const char* n : {"x.txt", "y.txt", "z.dat"}) {
    QFile f(a + "/" + n);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(n);
  }
  QStringList files, dirs;
  // Only names are listed, matched against the pattern. Subfolders come from GetDirectoryList.
  GetFileList(files, a, "*.txt");
  GetDirectoryList(dirs, a);
  EXPECT_EQ(files, (QStringList{"x.txt", "y.txt"}));
  EXPECT_EQ(dirs, QStringList{"sub"});
  EXPECT_TRUE(CopyFiles(a, b, "*.txt"));
  EXPECT_TRUE(QFileInfo::exists(b + "/y.txt"));
  EXPECT_FALSE(QFileInfo::exists(b + "/z.dat"));
  // DeleteFiles removes the folder's files but leaves its subfolders, and a folder that is not
  // there still counts as success.
  EXPECT_TRUE(DeleteFiles(a));
  EXPECT_TRUE(QDir(a).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(QFileInfo(a + "/sub").isDir());
  EXPECT_TRUE(DeleteFiles(env.path("missing")));
}

TEST(SysUtilsTemp, FoldersNeverCollide) {
  TestEnv env;
  const QString root = GetTempRootPath();
  ASSERT_FALSE(root.isEmpty());
  // 0x0077 covers every group and other permission flag, so only the owner may use the root.
  EXPECT_EQ(QFileInfo(root).permissions() & 0x0077, 0);  // no group or other rights
  const QString first = CreateTempDirectoryFor("Plover");
  // Two calls in a row must still give two different folders. The name is the prefix, an
  // underscore, then two digit groups, and with no prefix the name starts with the digits.
  const QString second = CreateTempDirectoryFor("Plover");
  ASSERT_FALSE(first.isEmpty());
  ASSERT_FALSE(second.isEmpty());
  EXPECT_NE(first, second);
  EXPECT_TRUE(QFileInfo(first).isDir());
  EXPECT_TRUE(QFileInfo(first).fileName().contains(QRegularExpression("^Plover_\\d{8}_\\d{6}$")));
  EXPECT_TRUE(QFileInfo(CreateTempDirectoryFor("")).fileName().contains(QRegularExpression("^\\d{8}_\\d{6}")));
}

TEST(SysUtilsTemp, RemovalNeverFollowsLinks) {
  TestEnv env;
  const QString outside = env.path("outside");
  QDir().mkpath(outside);
  QFile keep(outside + "/keep.txt");
  ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
  keep.close();
  const QString work = CreateTempDirectoryFor("Test");
  QDir().mkpath(work + "/deep/er");
  QFile::link(outside, work + "/deep/link");
  QFile::link(outside + "/keep.txt", work + "/filelink");
  // The links are removed as links. Neither the linked folder nor the linked file is touched.
  RemoveTempDirectory(work);
  EXPECT_FALSE(QFileInfo::exists(work));
  EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
  RemoveTempDirectory("");  // nothing happens
}

TEST(SysUtilsTemp, ForeignRootGivesWayToTheUsersOwnFolder) {
  TestEnv env;
  QDir().mkpath(env.path("tmp"));
  QDir().mkpath(env.path("elsewhere"));
  const QString planted = env.path("tmp") + QStringLiteral("/PELLANE-%1").arg(geteuid());
  // A link planted under the expected root name, pointing elsewhere. The root must then move to
  // the user's own lock folder, and nothing may be written through the link.
  QFile::link(env.path("elsewhere"), planted);
  const QString own = SpecialFolders::lockDir() + QStringLiteral("/tmp/");
  EXPECT_EQ(GetTempRootPath(), own);
  EXPECT_TRUE(CreateTempDirectoryFor("X").startsWith(own));
  EXPECT_TRUE(QDir(env.path("elsewhere")).isEmpty());
}

TEST(SysUtilsDates, DayBounds) {
  const TDateTime t = PellDateTime::encodeDate(2024, 1, 31) + PellDateTime::encodeTime(15, 45, 2, 500);
  // Seconds and milliseconds are dropped, and the day runs from midnight to 23:59:59.999.
  EXPECT_EQ(PellDateTime::formatDateTime(ClearSecondInDateTime(t)), "31.1.2024 15:45:00");
  EXPECT_EQ(DateTimeStartDay(t), PellDateTime::encodeDate(2024, 1, 31));
  EXPECT_EQ(PellDateTime::format("d.M.yyyy H:mm:ss.zzz", DateTimeEndDay(t)), "31.1.2024 23:59:59.999");
}

TEST(SysUtilsServer, ServerProgramPath) {
  TestEnv env;
  QString path = "x", file = "y";
  // Without the key the call fails and leaves both outputs unchanged.
  EXPECT_FALSE(ReadServerProgramPath(path, file));
  EXPECT_EQ(path, "x");
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\PELLANE\\Server\\", true));
  path.clear();
  file.clear();
  // An empty key succeeds with an empty path and the default file name. GetServerProgramFile stays
  // empty until ProgramPath is set, then joins the two with a slash.
  EXPECT_TRUE(ReadServerProgramPath(path, file));
  EXPECT_EQ(path, "");
  EXPECT_EQ(file, "nxServer.exe");
  EXPECT_EQ(GetServerProgramFile(), "");
  reg.WriteString("ProgramPath", "/opt/server");
  EXPECT_EQ(GetServerProgramFile(), "/opt/server/nxServer.exe");
}

TEST(SysUtilsPrograms, ExecuteAndWaitUsesNoShell) {
  TestEnv env;
  const QString marker = env.path("out file.txt");
  // The quoted argument arrives whole; the ";" reaches touch as a file name, not a shell.
  EXPECT_TRUE(ExecuteAndWait("/usr/bin/touch", "\"" + marker + "\" ;", env.path(""), false));
  EXPECT_TRUE(QFileInfo::exists(marker));
  // A program that cannot start gives false.
  EXPECT_FALSE(ExecuteAndWait("/nonexistent/program", "", "", false));
}

// Every program of the build carries its version information, readable from the file.
TEST(SysUtilsPrograms, VersionInformationOfProgramFiles) {
  const QString self = QFileInfo("/proc/self/exe").symLinkTarget();
  // The key name is matched without case. FileVersion is the program version with ".0.0" added,
  // and a key that is not present gives empty text.
  EXPECT_EQ(GetVersionInfo(self, "FileVersion"), ProgramVersion() + ".0.0");
  EXPECT_EQ(GetVersionInfo(self, "productversion"), ProgramVersion());
  EXPECT_EQ(GetVersionInfo(self, "OriginalFilename"), "pellbase_tests");
  EXPECT_EQ(GetVersionInfo(self, "LegalCopyright"), "Copyright © PELLANE");
  EXPECT_EQ(GetVersionInfo(self, "Comments"), "");
  // Another program's file.
  const QString other = QStringLiteral(PELL_BUILD_DIR) + "/bin/pellplatform_tests";
  ASSERT_TRUE(QFileInfo::exists(other));
  EXPECT_EQ(GetVersionInfo(other, "InternalName"), "pellplatform_tests");

  TestEnv env;
  QDir().mkpath(env.path("x"));
  QFile text(env.path("x/readme.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("FileVersion=1.0\n");
  text.close();
  QFile whole(self);
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  QFile cut(env.path("x/cut"));  // an ELF header whose section table lies beyond the end
  ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
  cut.write(whole.read(4096));
  cut.close();
  // A text file, an ELF file cut off before its section table, a missing file, a folder, and a
  // program without this information all give empty text.
  for (const QString& file : {env.path("x/readme.txt"), env.path("x/cut"), env.path("x/missing"),
                              env.path("x"), QStringLiteral("/bin/sh")})
    EXPECT_EQ(GetVersionInfo(file, "FileVersion"), "") << file.toStdString();
}

// A program starts with its own arguments (split as the command line is, quotes
// grouping) in the folder given; a file or folder that is not there is named.
TEST(SysUtilsPrograms, ExecuteFileStartsAProgramWithItsArgumentsAndFolder) {
  TestEnv env;
  QDir().mkpath(env.path("work"));
  const QString script = env.path("show-args");
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script writes to a temporary name and then renames it, so the test's wait for the file
    // to exist never sees it half written.
    f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > args.tmp && mv args.tmp args.txt\n");
  }
  QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // 0 means started. The quotes inside the first argument group the blanks and are removed, and
  // the program runs in the given folder, where args.txt appears.
  EXPECT_EQ(ExecuteFile(script, QStringLiteral("/FILE=\"/zálohy/firma 1.bkz\" druhý"), env.path("work") + "/", false), 0);
  QFile args(env.path("work/args.txt"));
  for (QDeadlineTimer deadline(60000); !args.exists() && !deadline.hasExpired();) QThread::msleep(10);
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(args.readAll()), QStringLiteral("/FILE=/zálohy/firma 1.bkz\ndruhý\n"));

  // 2 is returned for a missing program file and 3 for a missing folder.
  EXPECT_EQ(ExecuteFile(env.path("nothing"), QString(), QString(), false), 2);
  EXPECT_EQ(ExecuteFile(script, QString(), env.path("no-folder"), false), 3);
}

// "Nápověda": the page beside the program (where the build and the installation put
// HELPS), not one in the program home; a page that is not there, or no program to
// show it, is said in a box.
TEST(SysUtilsPrograms, CallHelpFileShowsThePageBesideTheProgramOrSaysWhyNot) {
  TestEnv env;
  QDir().mkpath(env.path("home/HELPS"));
  {
    QFile f(env.path("home/HELPS/JenDomaCZ.html"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Records each page it is asked to open and returns opens, so the test decides whether a viewer
  // exists. Its errors list collects the boxes.
  struct TViewer : RecordedDialogs {
    bool OpenDocument(const QString& file) override {
      documents << file;
      return opens;
    }
    bool opens = true;
  } boxes;
  const QString beside = QFileInfo(SpecialFolders::programPath()).absolutePath() + QStringLiteral("/HELPS/");
  // The build copies every program's page there.
  EXPECT_TRUE(CallHelpFile(QStringLiteral("TernCZ.html")));
  EXPECT_EQ(boxes.documents, QStringList{beside + QStringLiteral("TernCZ.html")});
  // A page that exists only in the program home is not used, so the call fails with a box naming
  // the page beside the program.
  EXPECT_FALSE(CallHelpFile(QStringLiteral("JenDomaCZ.html")));
  boxes.opens = false;
  // The page exists but the viewer refuses it, which gives the second box.
  EXPECT_FALSE(CallHelpFile(QStringLiteral("TernCZ.html")));
  EXPECT_EQ(boxes.errors,
            QStringList({QStringLiteral("Nápovědu nelze zobrazit: soubor %1JenDomaCZ.html neexistuje.").arg(beside),
                         QStringLiteral("Nápovědu %1TernCZ.html nelze zobrazit: v systému není nastaven program, který "
                                        "stránky HTML otevírá (xdg-open, prohlížeč).")
                             .arg(beside)}));
}
