#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>
#include <QTemporaryDir>
#include <cerrno>

#include "ErrorTexts.h"

// The system's reasons a user meets in the messages are Czech; an uncommon one keeps
// the C library's text in parentheses.
TEST(ErrorTexts, SystemReasonsAreCzech) {
  const struct {
    int error;
    const char* text;
  } cases[] = {
      {EPERM, "operace není povolena"},
      {EACCES, "přístup odepřen"},
      {ENOENT, "soubor nebo složka neexistuje"},
      {ENOSPC, "na disku není volné místo"},
      {EDQUOT, "překročena disková kvóta"},
      {EROFS, "systém souborů je jen pro čtení"},
      {EISDIR, "je to složka"},
      {EXDEV, "přesun mezi různými systémy souborů"},
      {ECONNREFUSED, "spojení bylo odmítnuto"},
      {ECONNRESET, "spojení ukončila protistrana"},
      {ETIMEDOUT, "časový limit vypršel"},
      {EHOSTUNREACH, "cílový počítač je nedosažitelný"},
      {EDOM, "systémová chyba 33 (Numerical argument out of domain)"},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemErrorText(c.error), QString::fromUtf8(c.text)) << c.error;
}

// Qt's files word the system's failures in English; they come out Czech, and a
// reason of Qt's own is kept.
TEST(ErrorTexts, FileFailuresAreCzech) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile missing(dir.filePath(QStringLiteral("chybi/soubor.txt")));
  EXPECT_FALSE(missing.open(QIODevice::ReadOnly));
  EXPECT_EQ(FileErrorText(missing), QStringLiteral("soubor nebo složka neexistuje"));

  QFile folder(dir.path());
  EXPECT_FALSE(folder.open(QIODevice::WriteOnly));
  EXPECT_EQ(FileErrorText(folder), QStringLiteral("je to složka"));

  QFile full(QStringLiteral("/dev/full"));
  ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
  EXPECT_EQ(full.write(QByteArray(4096, 'x')), -1);
  EXPECT_EQ(FileErrorText(full), QStringLiteral("na disku není volné místo"));

  // Qt's Czech texts installed, as every window program has them: Qt then words a
  // full disk in its own Czech; the message keeps the system's one wording.
  {
    int argc = 1;
    char name[] = "ErrorTextsTest";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
    QTranslator czech;
    if (czech.load(QLocale(QLocale::Czech, QLocale::CzechRepublic), "qtbase", "_",
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(&czech)) {
      QFile fullCzech(QStringLiteral("/dev/full"));
      ASSERT_TRUE(fullCzech.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
      EXPECT_EQ(fullCzech.write(QByteArray(4096, 'x')), -1);
      EXPECT_NE(fullCzech.errorString(), QStringLiteral("No space left on device"));  // the translation is in use
      EXPECT_EQ(FileErrorText(fullCzech), QStringLiteral("na disku není volné místo"));
      QCoreApplication::removeTranslator(&czech);
    } else {
      ADD_FAILURE() << "Qt's Czech texts (qtbase_cs) are not installed";
    }
  }

  QFile unnamed;
  EXPECT_FALSE(unnamed.open(QIODevice::ReadOnly));
  EXPECT_EQ(FileErrorText(unnamed), unnamed.errorString());
  EXPECT_FALSE(unnamed.errorString().isEmpty());
}
