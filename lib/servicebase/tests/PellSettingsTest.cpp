/*
 * Tests the INI storage and the settings base class against real files in each test's private
 * folder. The storage keeps a current section: a call whose section argument is "" uses the
 * section last named, and every read sees the file as it is on disk at that moment. TTestSettings
 * supplies DoReset, DoLoad and DoSave, which the base class's Reset, Load and Save drive.
 * TCountedStorage counts its own destruction, so the tests can check which storage SetStorage
 * takes ownership of. Other cases cover whole-section text, writes that cannot reach the file, and
 * files that a save refuses.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "Cp1250.h"
#include "PellSettings.h"
#include "ServiceTestSupport.h"

namespace {

// Reads the whole file as CP1250. A file that cannot be opened, such as a missing one, gives "",
// so a test can compare against an empty text without checking first that the file exists.
QString readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? Cp1250::decode(f.readAll()) : QString();
}

// Three keys of one section, so a save is several writes.
class TTestSettings : public TPlCustomSettings {
 public:
  // Reset in the constructor sets the defaults before any storage is attached, which is why a
  // fresh object already has Number equal to 7.
  TTestSettings() { Reset(); }
  int Number = 0;
  bool Flag = false;
  QString Text;

 protected:
  bool DoReset() override {
    Number = 7;
    Flag = true;
    Text = "default";
    return true;
  }
  bool DoLoad() override {
    // Only Number names its section. Flag and Text pass "" and reach "Test" through the
    // current-section rule, so this read has to come first.
    Number = Storage()->ReadInteger("Number", 7, "Test");
    Flag = Storage()->ReadBool("Flag", true, "");
    Text = Storage()->ReadString("Text", "default", "");
    return true;
  }
  bool DoSave() override {
    // Every write is attempted even after one fails, and ok gathers the results, so Save is false
    // if any key failed. Number is written first because it sets the section that the other two
    // writes use.
    bool ok = Storage()->WriteInteger("Number", Number, "Test");
    ok = Storage()->WriteBool("Flag", Flag, "") && ok;
    return Storage()->WriteString("Text", Text, "") && ok;
  }
};

// The destructor increments *freed_, so a test can see whether the settings deleted a storage they
// owned. The counter must outlive every storage that points to it.
class TCountedStorage : public TPlStorageIni {
 public:
  TCountedStorage(const QString& file, int* freed) : TPlStorageIni(file), freed_(freed) {}
  ~TCountedStorage() override { ++*freed_; }

 private:
  int* freed_;
};

}  // namespace

class SettingsTest : public LogFixture {};

// Traces the current-section rule. Before any section is named, "" reads the default. After a
// write to S1, "" means S1, and a write to S2 moves it to S2. ReadSection leaves the current
// section alone, so ReadBool with "" still reads B from S2. Naming S1 again lets the last
// ReadString find K. On disk, a bool is stored as 1 and every line ends with CRLF.
TEST_F(SettingsTest, CurrentSectionRule) {
  TPlStorageIni ini(Path("a.ini"));
  EXPECT_TRUE(ini.IsEmpty());
  EXPECT_EQ(ini.ReadString("K", "def", ""), "def");  // no current section yet
  EXPECT_TRUE(ini.WriteString("K", "v", "S1"));
  EXPECT_TRUE(ini.WriteInteger("N", 5, ""));  // the current section S1
  EXPECT_TRUE(ini.WriteBool("B", true, "S2"));
  EXPECT_EQ(ini.ReadSection("S1", "none"), "\"K=v\",\"N=5\"");  // does not move the current section
  EXPECT_TRUE(ini.ReadBool("B", false, ""));
  EXPECT_EQ(ini.ReadInteger("N", 0, "S1"), 5);
  EXPECT_EQ(ini.ReadString("K", "", ""), "v");
  EXPECT_FALSE(ini.IsEmpty());
  EXPECT_EQ(readFile(Path("a.ini")), "[S1]\r\nK=v\r\nN=5\r\n[S2]\r\nB=1\r\n");
  // A default file name: the program's home and name.
  EXPECT_TRUE(TPlStorageIni().FileName().endsWith("/pellservicebase_tests.ini"));
}

// Section text is a comma list of quoted Name=Value pairs, with the comma and the quote escaped as
// %2C and %22. On disk a quote inside a value is doubled, and a read gives it back unescaped.
// ReadSection returns the text exactly as it was written, and a missing section gives the default.
TEST_F(SettingsTest, WholeSections) {
  TPlStorageIni ini(Path("b.ini"));
  ASSERT_TRUE(ini.WriteString("Old", "gone", "Acc"));
  ASSERT_TRUE(ini.WriteString("Keep", "x", "Other"));
  EXPECT_TRUE(ini.WriteSection("\"Host=mail.cz\",\"Folders=INBOX%2CSent\",\"Q=%22word%22\",\"Empty=\"", "Acc"));
  EXPECT_EQ(ini.CurrentSection(), "Acc");
  EXPECT_TRUE(readFile(Path("b.ini")).contains("Q=\"\"word\"\"\r\n"));
  EXPECT_EQ(ini.ReadString("Q", "", ""), "\"word\"");
  EXPECT_EQ(ini.ReadSection("Acc", "def"), "\"Host=mail.cz\",\"Folders=INBOX%2CSent\",\"Q=%22word%22\",\"Empty=\"");
  EXPECT_EQ(ini.ReadSection("Missing", "def"), "def");
  // A section whose header exists but has no keys reads as "", not as the default. The header is
  // appended by hand so that this case is on disk.
  ASSERT_TRUE(ini.WriteSection("", "Blank"));
  QFile f(Path("b.ini"));
  ASSERT_TRUE(f.open(QIODevice::Append));
  f.write("[Blank]\r\n");
  f.close();
  EXPECT_EQ(ini.ReadSection("Blank", "def"), "");
  EXPECT_TRUE(ini.EraseAll());
  EXPECT_EQ(ini.ReadSection("Other", "def"), "def");
}

// Two storages on one file: a read picks up what the other side wrote, and a write keeps the other
// side's keys instead of writing back a stale copy.
TEST_F(SettingsTest, SharedFileSeenAndKeptByEachSide) {
  TPlStorageIni service(Path("c.ini")), panel(Path("c.ini"));
  EXPECT_EQ(service.ReadString("K", "def", "S"), "def");
  ASSERT_TRUE(panel.WriteString("K", "panel", "S"));
  EXPECT_EQ(service.ReadString("K", "def", "S"), "panel");  // read as it is on disk now
  ASSERT_TRUE(service.WriteString("L", "service", "S"));    // keeps the panel's key
  EXPECT_EQ(readFile(Path("c.ini")), "[S]\r\nK=panel\r\nL=service\r\n");
}

// The folder does not exist, so the write fails and is logged. The value is not kept in memory
// either, and a settings Save through this storage also fails without creating the file.
TEST_F(SettingsTest, WritesThatCannotReachTheFileFail) {
  TPlStorageIni ini(Path("missing/d.ini"));
  EXPECT_FALSE(ini.WriteString("K", "v", "S"));
  EXPECT_EQ(ini.ReadString("K", "def", "S"), "def");  // not kept as if saved
  EXPECT_TRUE(Logged("[#] TPlStorageIni.WriteString -> Nelze zapsat soubor"));
  TTestSettings settings;
  settings.SetStorage(&ini, false, false);
  EXPECT_FALSE(settings.Save());
  EXPECT_FALSE(QFile::exists(Path("missing/d.ini")));

  // A value with a line break is refused, whether the break is raw or escaped as %0D in section
  // text, so a value can never add lines or a section to the file.
  TPlStorageIni ok(Path("e.ini"));
  EXPECT_FALSE(ok.WriteString("K", "two\r\n[Injected]", "S"));
  EXPECT_FALSE(ok.WriteSection("\"A=1\",\"B=x%0Dy\"", "S"));
  EXPECT_FALSE(readFile(Path("e.ini")).contains("Injected"));
}

// A file that cannot be read (binary data, no section, a section twice) is refused
// by a save: false, the reason logged, the file left as it was.
TEST_F(SettingsTest, ASaveOverAnUnreadableFileIsRefused) {
  // Each case holds the file's bytes and a fragment of the logged reason. The 20-byte array
  // deliberately contains a zero byte.
  const struct {
    const char* name;
    QByteArray bytes;
    const char* reason;
  } cases[] = {{"binary", QByteArray("[Test]\r\nNumber=1\r\n\0\x01", 20), "binární data"},
               {"no section", QByteArray("Number=1\r\n"), "žádnou sekci"},
               {"section twice", QByteArray("[Test]\r\nNumber=1\r\n[test]\r\nNumber=2\r\n"), "dvakrát"}};
  // For each case the file is written raw, then a storage is opened with settings loading at once.
  // The unreadable file loads as empty, so the defaults stay; the save fails and logs its reason,
  // and the bytes on disk stay identical.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = Path(QString::fromLatin1(c.name) + ".ini");
    {
      QFile f(name);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.bytes);
    }
    TPlStorageIni storage(name);
    TTestSettings settings;
    settings.SetStorage(&storage, false, true);
    EXPECT_EQ(settings.Number, 7);  // read as empty
    settings.Number = 42;
    EXPECT_FALSE(settings.Save());
    EXPECT_TRUE(Logged("TPlStorageIni.BeginUpdate -> Do souboru nelze zapsat")) << Lines().join("\n").toStdString();
    EXPECT_TRUE(Logged(QString::fromUtf8(c.reason)));
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), c.bytes);
    // The storage is usable afterwards: the next save is refused the same way.
    EXPECT_FALSE(settings.Save());
  }
}

// Without a storage, Load fails and the values from Reset stay. SetStorage(first, true, true)
// hands over ownership and loads at once. Save writes all three keys under Test. Replacing the
// storage with another owned one frees the first, so freed becomes 1, and then loads the saved
// values. Reset brings the defaults back.
TEST_F(SettingsTest, SettingsLoadSaveAndOwnership) {
  TTestSettings settings;
  EXPECT_EQ(settings.Number, 7);
  EXPECT_FALSE(settings.Load());  // no storage: the defaults stay
  EXPECT_EQ(settings.Text, "default");
  int freed = 0;
  auto* first = new TCountedStorage(Path("f.ini"), &freed);
  settings.SetStorage(first, true, true);
  EXPECT_EQ(settings.Number, 7);  // missing keys give the defaults
  settings.Number = 42;
  settings.Flag = false;
  settings.Text = "saved";
  EXPECT_TRUE(settings.Save());
  EXPECT_EQ(readFile(Path("f.ini")), "[Test]\r\nNumber=42\r\nFlag=0\r\nText=saved\r\n");
  settings.SetStorage(new TCountedStorage(Path("f.ini"), &freed), true, true);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(settings.Number, 42);
  EXPECT_FALSE(settings.Flag);
  EXPECT_TRUE(settings.Reset());
  EXPECT_EQ(settings.Text, "default");
}
