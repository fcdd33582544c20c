/*
 * Checks how ServiceUnits builds systemd unit text, parses the install command line, and writes
 * units only where the result cannot be altered or redirected. UnitText renders a TServiceUnit.
 * CheckUnit and Install refuse bad values before anything is written. ApplyAccount copies a parsed
 * account onto a unit. Install writes into UnitFolder, which TUnitFolder points at a private
 * temporary folder through PELLANE_UNIT_DIR; the variable is process-wide, so only one such object
 * should exist at a time. Cases that need root ownership skip unless the effective user is root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "ServiceUnits.h"

namespace {

// A minimal unit that passes every check, so a case that changes one field and is refused is
// refused for that field alone.
ServiceUnits::TServiceUnit testUnit() {
  ServiceUnits::TServiceUnit unit;
  unit.Name = QStringLiteral("PellaneTest");
  unit.DisplayName = QStringLiteral("Test");
  unit.Program = QStringLiteral("/opt/pellane/Lapwing");
  unit.User = unit.Group = QStringLiteral("pellane");
  return unit;
}

// Returns an empty array when the file cannot be opened, so a missing victim file never compares
// equal to its old content.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A unit folder of the test's own for the life of the object.
class TUnitFolder {
 public:
  // The mode is set explicitly after mkpath so it does not depend on the umask; Install refuses a
  // unit folder that others can write (see the 0777 case below).
  TUnitFolder() {
    folder = dir.filePath("units");
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // Install and UnitFolder read this variable, so units land in the temporary folder instead of
    // the system one.
    qputenv("PELLANE_UNIT_DIR", QFile::encodeName(folder));
  }
  // Clears the variable before the members go; the QTemporaryDir then removes the folder and
  // everything written into it.
  ~TUnitFolder() { qunsetenv("PELLANE_UNIT_DIR"); }
  QTemporaryDir dir;
  QString folder;
};

// The account, the hardening and the folders a service may write, in the unit text.
TEST(ServiceUnits, UnitCarriesItsAccountAndHardening) {
  ServiceUnits::TServiceUnit unit;
  unit.Name = QStringLiteral("PellaneTest");
  unit.DisplayName = QStringLiteral("Test");
  unit.Program = QStringLiteral("/opt/pellane/Lapwing");
  // Four paths go in: "/var/lib/pellane/" and "/var/lib/pellane" collapse to one entry without the
  // trailing slash, "relative" is dropped, and the space in the second path comes out as \x20.
  unit.ReadWritePaths << QStringLiteral("/var/lib/pellane/") << QStringLiteral("/srv/sdílená složka")
                      << QStringLiteral("relative") << QStringLiteral("/var/lib/pellane");
  unit.User = unit.Group = QStringLiteral("pellane");
  const QString text = ServiceUnits::UnitText(unit);
  for (const char* expected :
       {"User=pellane\nGroup=pellane\n", "NoNewPrivileges=yes\n", "PrivateTmp=yes\n", "UMask=0077\n",
        "ProtectSystem=strict\n", "ProtectHome=read-only\n", "ReadWritePaths=-/var/lib/pellane\n",
        "ReadWritePaths=-/srv/sdílená\\x20složka\n", "CapabilityBoundingSet=\n", "PrivateDevices=yes\n",
        "ProtectKernelTunables=yes\n", "ProtectKernelModules=yes\n", "ProtectKernelLogs=yes\n",
        "ProtectControlGroups=yes\n", "ProtectClock=yes\n", "ProtectHostname=yes\n", "RestrictNamespaces=yes\n",
        "RestrictSUIDSGID=yes\n", "LockPersonality=yes\n", "RestrictRealtime=yes\n", "MemoryDenyWriteExecute=yes\n",
        "SystemCallArchitectures=native\n", "SystemCallFilter=@system-service\n",
        "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n", "ProtectProc=invisible\n", "ProcSubset=pid\n",
        "RemoveIPC=yes\n"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
  // Four inputs yield two lines: the duplicate and the relative path produce none.
  EXPECT_EQ(text.count(QStringLiteral("ReadWritePaths=")), 2) << text.toStdString();  // once each, absolute only
  // A service whose programs outlive it keeps the account's IPC; root keeps its capabilities.
  ServiceUnits::TServiceUnit lasting = unit;
  // With RemoveIPC off, the setting is left out entirely rather than written as no.
  lasting.RemoveIPC = false;
  EXPECT_FALSE(ServiceUnits::UnitText(lasting).contains(QStringLiteral("RemoveIPC")));
  // A root service gets no CapabilityBoundingSet line at all, so its capabilities are not emptied.
  lasting.User = QStringLiteral("root");
  EXPECT_FALSE(ServiceUnits::UnitText(lasting).contains(QStringLiteral("CapabilityBoundingSet")));

  // An empty command line leaves the unit's own account in place.
  ServiceUnits::TCommandLine line;
  ServiceUnits::ApplyAccount(unit, line);
  EXPECT_TRUE(ServiceUnits::UnitText(unit).contains(QStringLiteral("User=pellane\nGroup=pellane\n")));
  // Only a user is given: Group follows it, so both settings become planovac.
  line.User = QStringLiteral("planovac");
  ServiceUnits::ApplyAccount(unit, line);
  EXPECT_TRUE(ServiceUnits::UnitText(unit).contains(QStringLiteral("User=planovac\nGroup=planovac\n")));
}

// Switch names match case-insensitively. An account may be given only together with /install, and
// an empty value, a ';' or a line break makes the line Invalid. --help wins over /install.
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
      {{"/install", "/user=pellane\n"}, ServiceUnits::TCommand::Invalid, "", ""},
      {{"--version"}, ServiceUnits::TCommand::Version, "", ""},
      {{"/install", "--help"}, ServiceUnits::TCommand::Help, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QString error;
    const ServiceUnits::TCommandLine line = ServiceUnits::ParseCommandLine(c.args, &error);
    EXPECT_EQ(line.Command, c.command);
    // The error text is set exactly when the command is Invalid, so a valid line never carries a
    // stale message.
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
  // The program only has to exist; its content is never read, and only its owner and mode matter
  // to Install.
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
  // This checks the temporary folder and the folders above it. When any of them is not root's,
  // every case would fail on that instead, so the test skips and reports the offending path from
  // writable.
  const bool tmpIsRoots = ServiceUnits::OnlyRootCanChange(QDir::tempPath(), &writable);
  if (!tmpIsRoots) GTEST_SKIP() << "the temp folder itself is not root's: " << writable.toStdString();
  // Baseline: with modes 0755 and root as owner throughout, the root unit is accepted.
  EXPECT_TRUE(ServiceUnits::Install(unit, error)) << error.toStdString();

  // Each case makes one link in the chain changeable by someone other than root: the program
  // through its group, its folder by everyone, or the program through its owner.
  const struct {
    const char* what;
    QString path;
    mode_t mode;
    bool chownToNobody;
  } cases[] = {{"group-writable program", program, 0775, false},
               {"world-writable folder", dir.filePath("bin"), 0777, false},
               {"program of another account", program, 0755, true}};
  // Every case restores mode 0755 and owner 0:0 at the end, so the next case starts from the
  // accepted baseline.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::chmod(QFile::encodeName(c.path).constData(), c.mode);
    if (c.chownToNobody) {
      // Gives the program to ids 65534:65534 while keeping mode 0755.
      ASSERT_EQ(::chown(QFile::encodeName(c.path).constData(), 65534, 65534), 0);
    }
    // The error must name the exact path that others could change, not just the program.
    EXPECT_FALSE(ServiceUnits::Install(unit, error));
    EXPECT_TRUE(error.contains(c.path)) << error.toStdString();
    // The same program under the service account is no way to root.
    unit.User = QStringLiteral("pellane");
    EXPECT_TRUE(ServiceUnits::Install(unit, error)) << error.toStdString();
    // Back to root for the next case.
    unit.User = QStringLiteral("root");
    ::chmod(QFile::encodeName(c.path).constData(), 0755);
    if (c.chownToNobody) {
      ASSERT_EQ(::chown(QFile::encodeName(c.path).constData(), 0, 0), 0);
    }
  }
  ::unsetenv("PELLANE_UNIT_DIR");
}

// A value with a line break would be a setting of its own in the unit (an
// ExecStartPre=+ runs as root whatever User= says): such a unit is not written.
TEST(ServiceUnits, ValueWithAControlCharacterIsRefusedAndNothingWritten) {
  TUnitFolder units;
  // The value closes the quote, adds an ExecStartPre line of its own and reopens a quote, so
  // written as-is it would add a setting to the unit.
  const QString injected = QStringLiteral("/tmp/x\"\nExecStartPre=+/bin/touch /tmp/pwned\nEnvironment=\"A=b");
  const struct {
    const char* what;
    std::function<void(ServiceUnits::TServiceUnit&)> change;
  } cases[] = {
      {"environment", [&](auto& u) { u.Environment << QStringLiteral("PELLANE_HOME=") + injected; }},
      {"folder", [&](auto& u) { u.ReadWritePaths << injected; }},
      {"program", [&](auto& u) { u.Program = QStringLiteral("/opt/pellane/Lap\rwing"); }},
      {"argument", [&](auto& u) { u.Arguments << QStringLiteral("a\tb"); }},
      {"description", [&](auto& u) { u.DisplayName = QStringLiteral("Test\nExecStartPre=+/bin/true"); }},
      {"no assignment", [&](auto& u) { u.Environment << QStringLiteral("=x"); }},
      {"account", [&](auto& u) { u.Group = QStringLiteral("pellane\nUser=root"); }},
  };
  // Each case starts from a fresh testUnit, so only one field is bad at a time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceUnits::TServiceUnit unit = testUnit();
    c.change(unit);
    QString error;
    EXPECT_FALSE(ServiceUnits::Install(unit, error));
    EXPECT_FALSE(error.isEmpty());
    // The error text stays on one line even though the refused value contains line breaks.
    EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << error.toStdString();
    // Hidden entries are listed too, so a half-written temporary file left behind would also fail
    // the case.
    EXPECT_EQ(QDir(units.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
  }
}

// Quotes, backslashes, "$" and "%" in a value reach the service as they are: quoted
// and escaped as systemd reads each setting.
TEST(ServiceUnits, ValuesAreQuotedAsSystemdReadsThem) {
  ServiceUnits::TServiceUnit unit = testUnit();
  unit.Environment << QStringLiteral("PELLANE_HOME=/data/a\"b\\c$d%e");
  unit.Arguments << QStringLiteral("x$y%z\"");
  unit.ReadWritePaths << QStringLiteral("/data/a\"b c'%");
  QString error;
  // Quotes, backslashes, $ and % are not control characters, so the unit passes the check.
  ASSERT_TRUE(ServiceUnits::CheckUnit(unit, error)) << error.toStdString();
  const QString text = ServiceUnits::UnitText(unit);
  // Each setting escapes differently. Environment escapes quote and backslash inside quotes, keeps
  // $ and doubles %. ExecStart also doubles $ to $$. ReadWritePaths hex-escapes the path, e.g. a
  // quote becomes \x22, a space \x20 and an apostrophe \x27, while % still becomes %%.
  for (const char* line : {"Environment=\"PELLANE_HOME=/data/a\\\"b\\\\c$d%%e\"\n",
                           "ExecStart=\"/opt/pellane/Lapwing\" \"x$$y%%z\\\"\"\n",
                           "ReadWritePaths=-/data/a\\x22b\\x20c\\x27%%\n"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
}

// A link planted at the unit's name is replaced, never written through; a unit
// folder that is a link, another account's or writable by others takes nothing.
TEST(ServiceUnits, UnitIsWrittenBesideALinkNeverThroughIt) {
  TUnitFolder units;
  const QString victim = units.dir.filePath("victim.txt");
  {
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("secret");
  }
  ::chmod(QFile::encodeName(victim).constData(), 0600);
  const QString file = QDir(units.folder).filePath("PellaneTest.service");
  // A symbolic link at the unit's own file name points at a 0600 file outside the unit folder.
  ASSERT_TRUE(QFile::link(victim, file));
  QString error;
  ASSERT_TRUE(ServiceUnits::Install(testUnit(), error)) << error.toStdString();
  // Install succeeded, yet the link target keeps its content and mode: the link was replaced, not
  // followed.
  EXPECT_EQ(readAll(victim), "secret");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // lstat looks at the name itself: it is now a regular file of mode 0644, not the link.
  ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(readAll(file).contains("ExecStart="));

  // The wants folder a link to elsewhere: nothing is made there.
  const QString wants = QDir(units.folder).filePath("multi-user.target.wants");
  const QString elsewhere = units.dir.filePath("elsewhere");
  QDir().mkpath(elsewhere);
  ASSERT_TRUE(QDir(wants).removeRecursively());
  // The wants folder that the first Install made is swapped for a link to another folder.
  ASSERT_TRUE(QFile::link(elsewhere, wants));
  EXPECT_FALSE(ServiceUnits::Install(testUnit(), error));
  EXPECT_TRUE(error.contains(wants)) << error.toStdString();
  // The refusal happens before anything is created through the link.
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
  ASSERT_TRUE(QFile::remove(wants));

  ::chmod(QFile::encodeName(units.folder).constData(), 0777);
  // A unit folder anyone can write is refused, and the error names that folder.
  EXPECT_FALSE(ServiceUnits::Install(testUnit(), error));
  EXPECT_TRUE(error.contains(units.folder)) << error.toStdString();
  ::chmod(QFile::encodeName(units.folder).constData(), 0755);
  // Only root can hand the folder to another account (ids 65534), so this case runs only as root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(QFile::encodeName(units.folder).constData(), 65534, 65534), 0);
    EXPECT_FALSE(ServiceUnits::Install(testUnit(), error));
    EXPECT_TRUE(error.contains(units.folder)) << error.toStdString();
  }
}

// An elevated copy's caller does not choose the folder root writes into.
TEST(ServiceUnits, ElevatedCopyIgnoresTheCallersUnitFolder) {
  TUnitFolder units;
  // Without PKEXEC_UID, the folder comes from PELLANE_UNIT_DIR.
  EXPECT_EQ(ServiceUnits::UnitFolder(), units.folder);
  qputenv("PKEXEC_UID", "1000");
  // With PKEXEC_UID set, PELLANE_UNIT_DIR is ignored and the fixed system folder is used.
  EXPECT_EQ(ServiceUnits::UnitFolder(), "/etc/systemd/system");
  qunsetenv("PKEXEC_UID");
}

}  // namespace
