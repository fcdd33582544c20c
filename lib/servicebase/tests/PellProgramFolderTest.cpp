/*
 * Checks the names and numbers of path ids and how program folders are resolved: special folders
 * come from environment variables named after the id, with TMPDIR for Temp, backslashes in the
 * subpath become slashes, a trailing slash is added, and the subfolder is created only when asked.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "PellProgramFolder.h"
#include "ServiceTestSupport.h"

using namespace PellProgramFolder;

class ProgramFolderTest : public LogFixture {};

TEST_F(ProgramFolderTest, NamesAndNumbers) {
  EXPECT_EQ(PathName(TPlPath::PublicDocuments), "PublicDocuments");
  EXPECT_EQ(PathToCSIDL(TPlPath::PublicDocuments), 46);
  EXPECT_EQ(PathToCSIDL(TPlPath::RoamingAppData), 26);
  // Temp and ids outside the enumeration have no number, and GetSpecialFolder fails for Temp and
  // clears its output.
  EXPECT_EQ(PathToCSIDL(TPlPath::Temp), -1);
  EXPECT_EQ(PathToCSIDL(TPlPath(99)), -1);
  QString folder = "x";
  EXPECT_FALSE(GetSpecialFolder(TPlPath::Temp, folder));
  EXPECT_EQ(folder, "");
  EXPECT_TRUE(Logged("GetSpecialFolder(\"PathID=Temp\",\"CSIDL=-1\") -> Invalid TPlPath"));
}

TEST_F(ProgramFolderTest, SubfoldersAreCreatedUnderTheSpecialFolder) {
  QDir().mkpath(Path("public"));
  qputenv("PELLANE_PUBLICDOCUMENTS", Path("public").toUtf8());
  QString folder;
  ASSERT_TRUE(GetProgramFolder(TPlPath::PublicDocuments, QString::fromUtf8("Pellane\\Import e-mailů z IMAP serveru"),
                               true, folder));
  EXPECT_EQ(folder, Path("public/Pellane/Import e-mailů z IMAP serveru/"));
  EXPECT_TRUE(QDir(folder).exists());
  qputenv("TMPDIR", Path("").toUtf8());
  // Temp has no number yet still resolves through TMPDIR.
  ASSERT_TRUE(GetProgramFolder(TPlPath::Temp, "a/b", false, folder));
  EXPECT_EQ(folder, Path("a/b/"));
  EXPECT_FALSE(QDir(folder).exists());
  qunsetenv("PELLANE_PUBLICDOCUMENTS");
}

TEST_F(ProgramFolderTest, AMissingSpecialFolderFails) {
  qputenv("PELLANE_PUBLICPICTURES", Path("nowhere").toUtf8());
  QString folder = "x";
  // A special folder that does not exist fails and nothing is created under it.
  EXPECT_FALSE(GetProgramFolder(TPlPath::PublicPictures, "Sub", true, folder));
  EXPECT_EQ(folder, "");
  EXPECT_FALSE(QDir(Path("nowhere")).exists());
  EXPECT_TRUE(Logged("GetSpecialFolder(\"PathID=PublicPictures\",\"CSIDL=54\") -> Directory \"" + Path("nowhere") +
                     "\" not exist"));
  qunsetenv("PELLANE_PUBLICPICTURES");
}
