// Screenshots of the control panel HeronControl: the main window with two accounts
// in every state of the service, with unsaved edits, and the IMAP account dialog.
//
// Usage: HeronScreenshots <output folder>. Everything the windows read and write
// (Heron.ini, a profile with its users, the log) stays in a private folder; the
// service states come from a service manager that answers the state asked for.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "ScreenshotSupport.h"
#include "LightControls.h"
#include "PellApplication.h"
#include "PellCotx.h"
#include "PellDBClasses.h"
#include "PellPassword.h"
#include "PellWinSvc.h"
#include "ScriptRunnerProfile.h"
#include "hncIMAP.h"
#include "hncMain.h"

namespace {

// Opened on argv[1] only after the usage check has passed; main returns its exitCode.
ScreenshotSupport::Output out;

// A service manager that reports one state and changes nothing.
class TStateManager : public PellWinSvc::TServiceManager {
 public:
  // main sets this before each RefreshServiceState call, and the form reads it through the
  // overrides below.
  int state = PellWinSvc::ssNotInstalled;
  // Availability is false only for ssNoManager.
  bool Available() override { return state != PellWinSvc::ssNoManager; }
  // Any state other than ssNotInstalled reports an existing service, so the form goes on to read
  // its status.
  bool Exists(const QString&) override { return state != PellWinSvc::ssNotInstalled; }
  // Always succeeds and copies the chosen state, so any state from 0 to 8 can be shown without a
  // real service.
  bool ReadStatus(const QString&, PellWinSvc::TServiceStatus& status) override {
    status.state = state;
    return true;
  }
  // Start and Stop fail and Wait returns at once, so nothing the form does alters the state
  // between screenshots.
  bool Start(const QString&) override { return false; }
  bool Stop(const QString&) override { return false; }
  void Wait(int) override {}
};

// Builds one account list entry by adding each name/value pair, in array order, with
// PellCotx::CotxAddString. The password is stored only in its encoded form.
QString account(const QString& host, const QString& user, const QString& folders, const QString& creator) {
  QString r;
  const std::pair<const char*, QString> pairs[] = {
      {"TargetHost", host},        {"TargetPort", QStringLiteral("993")}, {"UserName", user},
      {"Password", PellPassword::EncodePassword(QStringLiteral("heslo"))},
      {"AutoTLS", QStringLiteral("0")}, {"FullSSL", QStringLiteral("1")},    {"Folders", folders},
      {"Creator", creator},        {"MarkUnimported", QStringLiteral("1")}};
  for (const auto& [name, value] : pairs) PellCotx::CotxAddString(QLatin1String(name), value, r, false);
  return r;
}

// Creates the profile and then leaves exactly two users in USERSET. Their DOMNAME values match the
// Creator values of the accounts and the name passed to dialog.Prepare. Returns false at the first
// failing step, and CreateProfile errors go to stderr.
bool makeProfile(const QString& folder) {
  TDBEngine engine;
  ScriptRunnerProfile::TProfileSpec spec;
  spec.Folder = folder;
  spec.ProfilNum = 25;
  spec.Name = QStringLiteral("Pošta");
  spec.ScriptFolder = QCoreApplication::applicationDirPath();
  if (!ScriptRunnerProfile::CreateProfile(engine, spec, [](const QString& e) { std::fprintf(stderr, "%s\n", qPrintable(e)); }))
    return false;
  TPellQuery* q = engine.AddQuery(QStringLiteral("Users"));
  // The DELETE runs first so the table holds only the two inserted rows.
  for (const char* sql : {"DELETE FROM \"USERSET\"",
                          "INSERT INTO \"USERSET\" (\"DOMNAME\", \"LOGNAME\", \"FULLNAME\", \"ACCESS_TOTAL\") VALUES "
                          "('novak', 'jnovak', 'Novák Jan', 1), ('dvorakova', 'edvorakova', 'Dvořáková Eva', 1)"}) {
    // One query object runs both statements, so it is closed before each new SQL text is set.
    q->Close();
    q->SQL = QStringList{QString::fromUtf8(sql)};
    if (!q->ExecSQL()) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A code of zero or more ends the program with that code; a negative code goes on.
  if (const int code = ScreenshotSupport::usage(argc, argv); code >= 0) return code;
  QTemporaryDir root;
  // Runs before the application object is made, so the variables already point under root when it
  // starts.
  ScreenshotSupport::privateFolders(root.path(), {"PELLANE_ETC", "PELLANE_HOME", "XDG_CONFIG_HOME", "TMPDIR",
                                                  "XDG_RUNTIME_DIR", "PELLANE_PUBLICDOCUMENTS"});
  TPellApplication application(argc, argv);
  out.open(argv[1]);
  const QString profileFolder = root.filePath(QStringLiteral("data/POSTA"));
  if (!makeProfile(profileFolder)) {
    std::fprintf(stderr, "the profile could not be made\n");
    return 1;
  }
  // The same connection string goes into both ini files and into both IMAP dialogs.
  const QString profile = QStringLiteral("DIRECT://") + profileFolder;
  const QString home = root.filePath(QStringLiteral("pellane_home"));
  ScreenshotSupport::writeCp1250(
      home + QStringLiteral("/tessary.ini"),
      QStringLiteral("[Profiles]\r\nCount=1\r\nActive_1=1\r\nName_1=Pošta\r\nPath_1=%1\r\nCP_1=25\r\n").arg(profile));
  ScreenshotSupport::writeCp1250(
      home + QStringLiteral("/Heron.ini"),
      QStringLiteral("[Heron]\r\nConnectionString=%1\r\n").arg(profile));

  TStateManager manager;
  // The form keeps the manager, so changing manager.state and calling RefreshServiceState later
  // shows the new state. The lambda accepts any string list.
  TFM_MailSenderControlMain form(manager, [](const QStringList&) { return true; });
  form.LX_IMAP->addItem(account(QStringLiteral("imap.firma.cz"), QStringLiteral("obchod@firma.cz"),
                                QStringLiteral("INBOX,Odeslané"), QStringLiteral("novak")));
  form.LX_IMAP->addItem(account(QStringLiteral("mail.$B1pobocka.cz"), QStringLiteral("jan$$"),
                                QStringLiteral("INBOX"), QStringLiteral("dvorakova")));
  form.CX_SaveAttachments->setChecked(true);
  form.ED_AttachmentPath->setText(root.filePath(QStringLiteral("prilohy")));
  // Saving and then loading makes the stored settings match the form, so the ED_CheckDelay edit
  // below is the only unsaved change.
  form.SaveSettings();
  form.LoadSettings();
  form.UpdateCloseButton();
  form.LX_IMAP->setCurrentRow(0);
  form.resize(form.sizeHint());

  // Indexed by the integer state, so the loop's range 0..8 must match the nine labels.
  const char* const states[] = {"0-bez-spravce",  "1-neinstalovana", "2-zastavena",    "3-spousti-se",   "4-zastavuje-se",
                                "5-spustena",     "6-pokracuje",     "7-pozastavuje-se", "8-pozastavena"};
  for (int state = 0; state <= 8; ++state) {
    manager.state = state;
    form.RefreshServiceState();
    out.save(&form, QStringLiteral("heron-01-stav-%1").arg(QLatin1String(states[state])));
  }
  // Resets to stopped so the unsaved-changes shot does not keep the last looped state.
  manager.state = PellWinSvc::ssStopped;
  form.RefreshServiceState();
  form.ED_CheckDelay->setText(QStringLiteral("600"));
  out.save(&form, QStringLiteral("heron-02-neulozene-zmeny"));

  // Filled from the first account and prepared for its creator "novak"; "Archiv" adds an unchecked
  // folder that is not in that account's Folders.
  TFM_IMAP dialog(&form);
  dialog.Prepare(profile, QStringLiteral("novak"));
  dialog.Fill(form.LX_IMAP->item(0)->text());
  dialog.CLX_Folders->AddCheckItem(QStringLiteral("Archiv"), false);
  out.save(&dialog, QStringLiteral("heron-03-ucet-imap"));
  // Prepared with no creator and never filled, so it shows an empty new account.
  TFM_IMAP fresh(&form);
  fresh.Prepare(profile, QString());
  out.save(&fresh, QStringLiteral("heron-04-novy-ucet-imap"));
  form.close();
  return out.exitCode();
}
