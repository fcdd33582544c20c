// What a program says when an exception escapes everything: in Czech, with its
// documented failure status, also when the exception reaches std::terminate
// (thrown in a second thread here, as one thrown through a C frame of the event
// loop does), and never as an abort.
#include <gtest/gtest.h>

#include <QStringList>
#include <stdexcept>
#include <thread>

#include "PellExceptions.h"
#include "ProgramGuard.h"

TEST(ProgramGuard, AnEscapedExceptionIsReportedInCzechWithTheFailureStatus) {
  EXPECT_EQ(ProgramGuard::RunGuarded(QStringLiteral("Tern"), 9, [] { return 3; }), 3);
  QStringList logged;
  testing::internal::CaptureStderr();
  const int status = ProgramGuard::RunGuarded(
      QStringLiteral("Tern"), 9, []() -> int { throw EIniFileException(QStringLiteral("Nelze zapsat soubor /x/Tern.ini: přístup odepřen")); },
      [&logged](const QString& text) { logged << text; });
  const QString err = QString::fromLocal8Bit(testing::internal::GetCapturedStderr());
  EXPECT_EQ(status, 9);
  const QString said = QStringLiteral("Program Tern skončil na neošetřené chybě: Nelze zapsat soubor /x/Tern.ini: přístup odepřen");
  EXPECT_EQ(err, said + QLatin1Char('\n'));
  EXPECT_EQ(logged, QStringList{said});

  EXPECT_EXIT(ProgramGuard::RunGuarded(QStringLiteral("Lapwing"), 1,
                                       [] {
                                         std::thread([] { throw std::runtime_error("zapis selhal"); }).join();
                                         return 0;
                                       }),
              ::testing::ExitedWithCode(1), "Program Lapwing skon.*: zapis selhal");
}
