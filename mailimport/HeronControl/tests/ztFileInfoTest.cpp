#include "ztFileInfo.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QTemporaryDir>

#include "VisualTestApp.h"

namespace {

// Gives the test program a version as the build gives each program, for one test.
struct VersionedProgram {
  // The destructor clears both values, so later tests see a program with no version, and then only
  // the fixed pairs are produced.
  explicit VersionedProgram(const QString& company) {
    visualApp();
    QCoreApplication::setApplicationVersion(QStringLiteral("5.0.7"));
    QCoreApplication::setOrganizationName(company);
  }
  ~VersionedProgram() {
    QCoreApplication::setApplicationVersion({});
    QCoreApplication::setOrganizationName({});
  }
};

// Evaluated once at static initialisation.
const QString kYear = QString::number(QDate::currentDate().year());

}  // namespace

TEST(ztFileInfo, AFileWithoutVersionInformationGivesOnlyTheFixedPairs) {
  visualApp();
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("plain.bin"));
  const TztFileInfo info(file);
  EXPECT_EQ(info.Lines(), (QStringList{QStringLiteral("FileName=") + file, QStringLiteral("Copyright=") + kYear + " ",
                                       QStringLiteral("FileVersionEx=")}));
}

TEST(ztFileInfo, TheRunningProgramGivesItsVersionAndCopyright) {
  // Prefixes are matched without regard to case, so the lowercase second company still takes its
  // start year. The third company matches no prefix and gets the year alone.
  const struct {
    const char* company;
    QString copyright;
  } cases[] = {
      {"Norvanta s.r.o.", "2004-" + kYear + " Norvanta s.r.o."},
      {"pellane a.s.", "1998-" + kYear + " pellane a.s."},
      {"Jiná firma", kYear + " Jiná firma"},
  };
  for (const auto& c : cases) {
    const VersionedProgram program(QString::fromUtf8(c.company));
    const TztFileInfo info;
    EXPECT_EQ(info.Value(QStringLiteral("FileVersion")), QStringLiteral("5.0.7"));
    EXPECT_EQ(info.Value(QStringLiteral("FileVersionEx")), QStringLiteral("5.0.7"));
    EXPECT_EQ(info.Value(QStringLiteral("Copyright")), c.copyright);
    EXPECT_EQ(info.Value(QStringLiteral("FileName")), QCoreApplication::applicationFilePath());
    EXPECT_TRUE(info.Value(QStringLiteral("Comments")).isEmpty());
  }
}

TEST(ztFileInfo, ChangingTheFileNameReadsAgain) {
  const VersionedProgram program(QStringLiteral("Norvanta"));
  TztFileInfo info;
  ASSERT_FALSE(info.Value(QStringLiteral("FileVersion")).isEmpty());
  // The name differs, so the information is read again; a missing path is never the running
  // program.
  info.SetFileName(QStringLiteral("/nonexistent/other"));
  EXPECT_TRUE(info.Value(QStringLiteral("FileVersion")).isEmpty());
  EXPECT_EQ(info.Value(QStringLiteral("FileName")), QStringLiteral("/nonexistent/other"));
}

TEST(ztFileInfo, TemplatePlaceholdersAreReplacedInExactCase) {
  const VersionedProgram program(QStringLiteral("Norvanta"));
  EXPECT_EQ(FillFileInfoTemplate(QStringLiteral("Bez značek")), QStringLiteral("Bez značek"));
  // The lowercase placeholder stays unchanged, and Comments, which has no value, becomes empty.
  EXPECT_EQ(FillFileInfoTemplate(QStringLiteral("v<!--FileVersion--> <!--fileversion--> [<!--Comments-->] "
                                                "<!--FileVersionEx-->")),
            QStringLiteral("v5.0.7 <!--fileversion--> [] 5.0.7"));
  EXPECT_EQ(FillFileInfoTemplate(QStringLiteral("<!--FileName-->"), QStringLiteral("/x/y")), QStringLiteral("/x/y"));
}
