#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Elevation.h"

namespace {

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0644) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
  f.close();
  ::chmod(QFile::encodeName(path).constData(), mode);
}

// A user other than root gets root only for the helper beside the program, and his
// environment goes nowhere: pkexec gets no env program and no variables.
TEST(Elevation, CommandForAUserRunsTheHelperWithoutTheCallersEnvironment) {
  qputenv("PELLANE_HOME", "/tmp/x\"\nExecStartPre=+/bin/touch /tmp/pwned\nEnvironment=\"A=b");
  qputenv("PELLANE_UNIT_DIR", "/home/attacker/units");
  const QStringList command =
      Elevation::ElevatedCommand("/usr/bin/pkexec", "/opt/elsewhere/KestrelSrvc", {QStringLiteral("/install")});
  qunsetenv("PELLANE_HOME");
  qunsetenv("PELLANE_UNIT_DIR");
  const QString helper = QDir(QStringLiteral(PELL_BUILD_DIR "/bin")).canonicalPath() + "/pellane-service";
  EXPECT_EQ(command, QStringList({"/usr/bin/pkexec", helper, "KestrelSrvc", "/install"}));
}

TEST(Elevation, HelperDoesOnlyTheServicesOwnSteps) {
  const Elevation::TServiceRecord record{"pellane", "sluzby", "/var/lib/pellane"};
  const struct {
    QStringList request;
    QStringList command;  // empty: refused
  } cases[] = {
      {{"Lapwing", "/install"}, {"/p/Lapwing", "/install", "/user=pellane", "/group=sluzby"}},
      {{"KestrelSrvc", "/uninstall"}, {"/p/KestrelSrvc", "/uninstall"}},
      {{"Heron", "/install"}, {"/p/Heron", "/install", "/user=pellane", "/group=sluzby"}},
      {{"HeronControl", "InstallSvc", "Heron"}, {"/p/Heron", "/install", "/user=pellane", "/group=sluzby"}},
      {{"HeronControl", "UnInstallSvc", "Heron"}, {"/p/Heron", "/uninstall"}},
      {{"HeronControl", "StartSvc", "NorvantaHeron"}, {"/p/HeronControl", "StartSvc", "NorvantaHeron"}},
      {{"HeronControl", "StopSvc", "NorvantaHeron_3"}, {"/p/HeronControl", "StopSvc", "NorvantaHeron_3"}},
      // Whatever else a caller may ask for.
      {{"HeronControl", "StopSvc", "ssh"}, {}},
      {{"HeronControl", "StartSvc", "NorvantaHeron_3.service --now"}, {}},
      // A line end after the name ("$" of a pattern would match before it).
      {{"HeronControl", "StartSvc", "NorvantaHeron_1\n"}, {}},
      {{"HeronControl", "StopSvc", "NorvantaHeron\n"}, {}},
      {{"HeronControl", "InstallSvc", "../../bin/sh"}, {}},
      {{"Lapwing", "/install", "/user=root"}, {}},
      {{"Lapwing"}, {}},
      {{"Tern", "/EXECUTE"}, {}},
      {{"/usr/bin/env", "PELLANE_HOME=/tmp", "Lapwing", "/install"}, {}},
      {{"../Lapwing", "/install"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.join(' ').toStdString());
    const Elevation::THelperStep step = Elevation::HelperStep(c.request, record, "/p");
    EXPECT_EQ(step.Command, c.command);
    EXPECT_EQ(step.Error.isEmpty(), !c.command.isEmpty()) << step.Error.toStdString();
  }
}

// The record decides what root writes into the units: only root may have written it,
// for an account that exists and is not root's, and a data home that no third account
// can lead elsewhere.
TEST(Elevation, ServiceRecordIsTakenOnlyFromRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the record must be root's";
  QTemporaryDir dir;  // root's, under sticky /tmp
  ASSERT_TRUE(dir.isValid());
  ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
  const auto folderOf = [&](const QString& name, uid_t owner) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(QDir().mkpath(path));
    EXPECT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
    return path;
  };
  const QString home = folderOf("data", 65534);                // nobody's
  const QString third = folderOf("third", 4242);               // an account that is neither root nor nobody
  const QString below = folderOf("third/data", 65534);         // nobody's, in the third account's folder
  const QString linked = dir.filePath("data/linked");          // nobody's link to root's folder
  ASSERT_TRUE(QFile::link(dir.path(), linked));
  ASSERT_EQ(::lchown(QFile::encodeName(linked).constData(), 65534, 65534), 0);
  const QString file = dir.filePath("services.conf");
  const QByteArray good = "# comment\nUser=nobody\nGroup=nogroup\nHome=" + QFile::encodeName(home) + "/\n";
  writeFile(file, good);
  Elevation::TServiceRecord record;
  QString error;
  ASSERT_TRUE(Elevation::ReadServiceRecord(file, &record, &error)) << error.toStdString();
  EXPECT_EQ(record.User, "nobody");
  EXPECT_EQ(record.Group, "nogroup");
  EXPECT_EQ(record.Home, home);

  const QByteArray account = "User=nobody\nGroup=nogroup\n";
  const struct {
    const char* what;
    QByteArray text;
    mode_t mode;
    bool nobodys;
    bool link;
    const char* said;  // besides the record's folder
  } cases[] = {
      {"group-writable", good, 0664, false, false, ""},
      {"another account's", good, 0644, true, false, ""},
      {"a link to a root file", good, 0644, false, true, ""},
      {"root as the account", "User=root\nHome=" + QFile::encodeName(home) + "\n", 0644, false, false, "root"},
      {"account with a blank", "User=a b\nHome=" + QFile::encodeName(home) + "\n", 0644, false, false, ""},
      {"an account that does not exist", "User=pellane-nikdo\nHome=" + QFile::encodeName(home) + "\n", 0644, false, false,
       "neexistuje"},
      {"root's group", "User=nobody\nGroup=root\nHome=" + QFile::encodeName(home) + "\n", 0644, false, false, "root"},
      {"relative home", account + "Home=data\n", 0644, false, false, ""},
      {"no home", account, 0644, false, false, ""},
      // ".." would be cleaned into another folder (/etc): refused as written.
      {"home with ..", account + "Home=" + QFile::encodeName(home) + "/../../../etc\n", 0644, false, false, "„..“"},
      {"home with .", account + "Home=" + QFile::encodeName(home) + "/./x\n", 0644, false, false, "„.“"},
      {"a level of a third account", account + "Home=" + QFile::encodeName(below) + "\n", 0644, false, false,
       "patří účtu 4242"},
      {"the account's link on the way", account + "Home=" + QFile::encodeName(linked) + "\n", 0644, false, false,
       "je odkaz účtu nobody"},
      {"a home that is not there", account + "Home=" + QFile::encodeName(home) + "/nic\n", 0644, false, false,
       "neexistuje"},
      // A Home line that crosses 64 KB, and a Home that is not UTF-8: refused, never cut
      // or changed.
      {"longer than 64 KB", "User=nobody\n#" + QByteArray(65509, 'x') + "\nHome=/srv/pellane-data\n", 0644, false, false, ""},
      {"not UTF-8", "User=nobody\nHome=/srv/pell\xe1ne\n", 0644, false, false, ""},
  };
  Q_UNUSED(third);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(file);
    if (c.link) {
      writeFile(dir.filePath("target"), c.text, c.mode);
      ASSERT_TRUE(QFile::link(dir.filePath("target"), file));
    } else {
      writeFile(file, c.text, c.mode);
      if (c.nobodys) {
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
      }
    }
    error.clear();
    EXPECT_FALSE(Elevation::ReadServiceRecord(file, &record, &error));
    EXPECT_TRUE(error.contains(dir.path())) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.said))) << error.toStdString();
  }
  QFile::remove(file);
  EXPECT_FALSE(Elevation::ReadServiceRecord(file, &record, &error));
  EXPECT_TRUE(error.contains("pellane-setup")) << error.toStdString();
}

TEST(Elevation, EnvironmentOfAnElevatedCopyIsNotTrusted) {
  EXPECT_TRUE(Elevation::TrustsEnvironment());
  qputenv("PKEXEC_UID", "1000");
  EXPECT_FALSE(Elevation::TrustsEnvironment());
  qunsetenv("PKEXEC_UID");
}

}  // namespace
