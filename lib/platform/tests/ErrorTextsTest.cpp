#include <gtest/gtest.h>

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
      {ENOSPC, "na disku není místo"},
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
