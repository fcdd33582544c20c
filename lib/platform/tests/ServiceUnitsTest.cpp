#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ServiceUnits.h"

namespace {

// The account, the hardening and the folders a service may write, in the unit text.
TEST(ServiceUnits, UnitCarriesItsAccountAndHardening) {
  ServiceUnits::TServiceUnit unit;
  unit.Name = QStringLiteral("PellaneTest");
  unit.DisplayName = QStringLiteral("Test");
  unit.Program = QStringLiteral("/opt/pellane/Lapwing");
  unit.ReadWritePaths << QStringLiteral("/var/lib/pellane/") << QStringLiteral("/srv/sdílená složka")
                      << QStringLiteral("relative") << QStringLiteral("/var/lib/pellane");
  unit.User = unit.Group = QStringLiteral("pellane");
  const QString text = ServiceUnits::UnitText(unit);
  for (const char* expected :
       {"User=pellane\nGroup=pellane\n", "NoNewPrivileges=yes\n", "PrivateTmp=yes\n", "UMask=0077\n",
        "ProtectSystem=strict\n", "ProtectHome=read-only\n", "ReadWritePaths=-/var/lib/pellane\n",
        "ReadWritePaths=-/srv/sdílená\\x20složka\n"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
  EXPECT_EQ(text.count(QStringLiteral("ReadWritePaths=")), 2) << text.toStdString();  // once each, absolute only

  ServiceUnits::TCommandLine line;
  ServiceUnits::ApplyAccount(unit, line);
  EXPECT_TRUE(ServiceUnits::UnitText(unit).contains(QStringLiteral("User=pellane\nGroup=pellane\n")));
  line.User = QStringLiteral("planovac");
  ServiceUnits::ApplyAccount(unit, line);
  EXPECT_TRUE(ServiceUnits::UnitText(unit).contains(QStringLiteral("User=planovac\nGroup=planovac\n")));
}

TEST(ServiceUnits, CommandLineNamesTheAccountOnlyForInstall) {
  const struct {
    QStringList args;
    ServiceUnits::TCommand command;
    const char* user;
    const char* group;
  } cases[] = {
      {{}, ServiceUnits::TCommand::Run, "", ""},
      {{"/INSTALL", "/user=planovac", "/Group=pellane"}, ServiceUnits::TCommand::Install, "planovac", "pellane"},
      {{"/install", "/user=root"}, ServiceUnits::TCommand::Install, "root", ""},
      {{"/user=root"}, ServiceUnits::TCommand::Invalid, "", ""},
      {{"/uninstall", "/group=x"}, ServiceUnits::TCommand::Invalid, "", ""},
      {{"/install", "/user=a;b"}, ServiceUnits::TCommand::Invalid, "", ""},
      {{"/install", "/user="}, ServiceUnits::TCommand::Invalid, "", ""},
      {{"--version"}, ServiceUnits::TCommand::Version, "", ""},
      {{"/install", "--help"}, ServiceUnits::TCommand::Help, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QString error;
    const ServiceUnits::TCommandLine line = ServiceUnits::ParseCommandLine(c.args, &error);
    EXPECT_EQ(line.Command, c.command);
    EXPECT_EQ(error.isEmpty(), c.command != ServiceUnits::TCommand::Invalid) << error.toStdString();
    if (c.command != ServiceUnits::TCommand::Invalid) {
      EXPECT_EQ(line.User, QString::fromUtf8(c.user));
      EXPECT_EQ(line.Group, QString::fromUtf8(c.group));
    }
  }
}

// A unit for root only for a program that root alone can change: else whoever may
// write the program or a folder above it gets root at the next start.
TEST(ServiceUnits, RootUnitRefusesAProgramOthersCanReplace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the files must be root's";
  QTemporaryDir dir;  // under a root-owned temp folder (sticky /tmp is allowed)
  ASSERT_TRUE(dir.isValid());
  ::setenv("PELLANE_UNIT_DIR", QFile::encodeName(dir.filePath("units")).constData(), 1);
  QDir(dir.path()).mkpath("bin");
  const QString program = dir.filePath("bin/Lapwing");
  QFile f(program);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
  ::chmod(QFile::encodeName(dir.filePath("bin")).constData(), 0755);
  ::chmod(QFile::encodeName(program).constData(), 0755);
  ServiceUnits::TServiceUnit unit;
  unit.Name = QStringLiteral("PellaneRootTest");
  unit.Program = program;
  unit.User = QStringLiteral("root");
  QString error, writable;
  const bool tmpIsRoots = ServiceUnits::OnlyRootCanChange(QDir::tempPath(), &writable);
  if (!tmpIsRoots) GTEST_SKIP() << "the temp folder itself is not root's: " << writable.toStdString();
  EXPECT_TRUE(ServiceUnits::Install(unit, error)) << error.toStdString();

  const struct {
    const char* what;
    QString path;
    mode_t mode;
    bool chownToNobody;
  } cases[] = {{"group-writable program", program, 0775, false},
               {"world-writable folder", dir.filePath("bin"), 0777, false},
               {"program of another account", program, 0755, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::chmod(QFile::encodeName(c.path).constData(), c.mode);
    if (c.chownToNobody) {
      ASSERT_EQ(::chown(QFile::encodeName(c.path).constData(), 65534, 65534), 0);
    }
    EXPECT_FALSE(ServiceUnits::Install(unit, error));
    EXPECT_TRUE(error.contains(c.path)) << error.toStdString();
    // The same program under the service account is no way to root.
    unit.User = QStringLiteral("pellane");
    EXPECT_TRUE(ServiceUnits::Install(unit, error)) << error.toStdString();
    unit.User = QStringLiteral("root");
    ::chmod(QFile::encodeName(c.path).constData(), 0755);
    if (c.chownToNobody) {
      ASSERT_EQ(::chown(QFile::encodeName(c.path).constData(), 0, 0), 0);
    }
  }
  ::unsetenv("PELLANE_UNIT_DIR");
}

}  // namespace
