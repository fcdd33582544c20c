// The import's text and name handling grows linearly with its input: instructions
// counted by callgrind for an input of n and of 10n (hostile inputs: placeholders in
// values, runs of "&" in a mailbox name, attachments of one name). Counted, not
// timed: the figures do not depend on the machine's load.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// Instructions of the measured function of one probe run; -1 when it failed.
qint64 counted(const QString& kind, int n, QString& output) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("valgrind"), {QStringLiteral("--tool=callgrind"), QStringLiteral("--callgrind-out-file=/dev/null"),
                                        QStringLiteral("--toggle-collect=*measured*"),
                                        QStringLiteral(PELL_BUILD_DIR "/bin/heron_costprobe"), kind, QString::number(n)});
  if (!p.waitForFinished(300000)) return -1;
  output = QString::fromLocal8Bit(p.readAll());
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Collected : (\\d+)")).match(output);
  return p.exitCode() == 0 && m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

TEST(HeronCost, TemplatesMailboxNamesAndSameNamedAttachmentsGrowLinearly) {
  if (QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty()) GTEST_SKIP() << "valgrind is not installed";
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "valgrind cannot run a program built with AddressSanitizer";
#endif
  const struct {
    const char* kind;
    int n;
  } cases[] = {{"template", 2000}, {"utf7", 2000}, {"names", 200}};
  for (const auto& c : cases) {
    QString small, large;
    const qint64 atN = counted(c.kind, c.n, small), at10N = counted(c.kind, 10 * c.n, large);
    ASSERT_GT(atN, 0) << c.kind << small.toStdString();
    ASSERT_GT(at10N, 0) << c.kind << large.toStdString();
    const double ratio = double(at10N) / double(atN);
    std::printf("%s: %lld instructions at n=%d, %lld at 10n: %.1fx\n", c.kind, static_cast<long long>(atN), c.n,
                static_cast<long long>(at10N), ratio);
    // Linear is 10; quadratic 100.
    EXPECT_LT(ratio, 15.0) << c.kind;
  }
}

}  // namespace
