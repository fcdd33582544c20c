#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>

#include "PlainLoginHint.h"
#include "VisualTestApp.h"

namespace {

// The hint beside the TLS box: shown while TLS is off and the host is another
// machine, following the box, the host and a load with signals blocked.
TEST(PlainLoginHint, ShownWhileTlsIsOffForAnotherMachine) {
  visualApp();
  QWidget window;
  auto* box = new QCheckBox(QStringLiteral("TLS"), &window);
  auto* host = new QComboBox(&window);
  host->setEditable(true);
  PlainLoginHint::Row(box, host, QStringLiteral("LB_Hint"), &window);
  auto* hint = window.findChild<QLabel*>(QStringLiteral("LB_Hint"));
  ASSERT_NE(hint, nullptr);
  window.show();
  const struct {
    bool tls;
    const char* host;
    bool shown;
  } cases[] = {
      {false, "mail.example.cz", true}, {true, "mail.example.cz", false}, {false, "192.0.2.7", true},
      {false, "localhost", false},      {false, "127.0.0.1", false},      {false, "[::1]", false},
      {false, " LOCALHOST ", false},    {false, "", false},               {false, "127.1.2.3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    box->setChecked(c.tls);
    host->setCurrentText(QString::fromUtf8(c.host));
    EXPECT_EQ(hint->isVisible(), c.shown);
  }
  // A form that loads its settings with the signals blocked refreshes the hints.
  host->setCurrentText(QStringLiteral("ftp.example.cz"));
  {
    const QSignalBlocker block(box);
    box->setChecked(true);
  }
  PlainLoginHint::Refresh(&window);
  EXPECT_FALSE(hint->isVisible());
}

}  // namespace
