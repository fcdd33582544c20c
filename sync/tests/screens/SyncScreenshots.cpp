// Screenshots of the export window (Tern), the import window (Plover) and the
// direct synchronisation window (Avocet) in the
// states a user meets: first start without a template, a template chosen, each
// settings sheet, after a run and after an error.
//
// Usage: SyncScreenshots <output folder>. Two embedded sites, Praha and Brno,
// are made by PellSyncSites in a private folder (everything the windows write
// stays there); Tern exports a package for Brno and Plover shows and imports it.
#include <QAbstractItemView>
#include <QAbstractButton>
#include <QDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileSystemModel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <functional>

#include "Cp1250.h"
#include "PellApplication.h"
#include "AvocetForm.h"
#include "PellDialogs.h"
#include "PloverForm.h"
#include "QtPellDialogs.h"
#include "OspreyPageShots.h"
#include "SyncSitesRun.h"
#include "TernForm.h"

namespace {

ScreenshotSupport::Output out;

using ScreenshotSupport::writeCp1250;

bool sites(const QStringList& args) { return RunSyncSites(QCoreApplication::applicationDirPath(), args) == 0; }

// The Qt boxes as a user at a desktop with a tray sees them (the window shows
// its errors in a box only then).
struct TShownDialogs : TQtPellDialogs {
  bool ExistsTray() override { return true; }
};
TPellDialogs* textDialogs = nullptr;

void savePixmap(const QPixmap& shot, const QString& name) {
  const QString file = out.folder + QLatin1Char('/') + name + QStringLiteral(".png");
  const bool ok = shot.save(file);
  std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(file));
  out.allSaved &= ok;
}

// Runs Open, which opens a modal dialog over Window; saves the window with the
// dialog where it opened (a thin frame marks its edge) and answers it with the
// button captioned Answer (else it is cancelled).
void saveDialog(QWidget* window, const QString& name, const QString& answer, const std::function<void()>& open) {
  TShownDialogs shown;
  InstallPellDialogs(&shown);
  bool seen = false;
  QTimer poll;
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || seen) return;
    seen = true;
    poll.stop();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // A file dialog lists its folder as the file system answers.
    if (auto* files = dialog->findChild<QFileSystemModel*>()) {
      const QDeadlineTimer listed(10000);
      while (!listed.hasExpired() && files->rowCount(files->index(files->rootPath())) == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QPixmap shot = window->grab();
    QPainter painter(&shot);
    const QPoint at = dialog->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0));
    painter.drawPixmap(at, dialog->grab());
    painter.setPen(Qt::darkGray);
    painter.drawRect(QRect(at, dialog->size()).adjusted(-1, -1, 0, 0));
    painter.end();
    savePixmap(shot, name);
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text() == answer) return button->click();
    }
    static_cast<QDialog*>(dialog)->reject();
  });
  poll.start();
  open();
  poll.stop();
  InstallPellDialogs(textDialogs);
  if (!seen) {
    std::printf("FAILED %s: no dialog opened\n", qPrintable(name));
    out.allSaved = false;
  }
}

// Runs the template and saves the progress page once the run has written Lines
// lines of its monitor list, while it still runs.
void runWithProgressShot(TFM_Osprey& form, const QString& name, int lines) {
  bool seen = false;
  QTimer poll;
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (seen || form.PC_Main->currentWidget() != form.TS_Finish || form.LB_Log->count() < lines) return;
    seen = true;
    poll.stop();
    savePixmap(form.grab(), name);
  });
  poll.start();
  form.AC_Run->trigger();
  poll.stop();
  if (!seen) {
    std::printf("FAILED %s: the run ended before\n", qPrintable(name));
    out.allSaved = false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const int code = ScreenshotSupport::usage(argc, argv); code >= 0) return code;
  QTemporaryDir root;
  ScreenshotSupport::privateFolders(root.path(), {"PELLANE_ETC", "PELLANE_HOME", "XDG_CONFIG_HOME", "TMPDIR", "XDG_RUNTIME_DIR"});
  TPellApplication application(argc, argv);
  // Messages go to the output instead of boxes that would wait for a user.
  TPellDialogs consoleDialogs;
  textDialogs = &consoleDialogs;
  InstallPellDialogs(textDialogs);
  out.open(argv[1]);
  const QString praha = root.filePath(QStringLiteral("data/PRAHA")), brno = root.filePath(QStringLiteral("data/BRNO"));
  const QString shared = root.filePath(QStringLiteral("shared"));
  QDir().mkpath(shared);
  if (!sites({"create", praha, "1", "Praha"}) || !sites({"create", brno, "2", "Brno"}) ||
      !sites({"partner", praha, "2", "Brno", brno}) || !sites({"partner", brno, "1", "Praha", praha}) ||
      !sites({"change", praha, "1", "25"})) {
    std::fprintf(stderr, "the sites could not be made\n");
    return 1;
  }
  const QString home = root.filePath(QStringLiteral("pellane_home"));
  const QString package = shared + QStringLiteral("/Od Praha pro Brno.xpk");

  // Export: first start without templates, then with the stored template.
  const QString ini = home + QStringLiteral("/Tern.ini");
  {
    writeCp1250(ini, QStringLiteral("[MAIN]\r\nExportPath=%1\r\n").arg(shared));
    TFM_Tern first;
    first.Initialize({QStringLiteral("/INI=") + ini});
    first.show();
    savePages(first, out, QStringLiteral("tern-01-prvni-start"), true);
    first.close();
    writeCp1250(ini, QStringLiteral("[MAIN]\r\nExportPath=%1\r\n\r\n[Praha pro Brno]\r\nSourceProfilNum=1\r\n"
                                    "SourceProfilName=PRAHA\r\nSourceProfilPath=DIRECT://%2\r\n"
                                    "Tables=FIRM,PERSON,TIMELINE,NOTE\r\nFilterTime=0\r\nSkip=0\r\nFileName=%3\r\n"
                                    "DaysLog=7\r\nEmailModeLog=1\r\nDestProfilNum=2\r\nDestProfilName=Brno\r\n"
                                    "DestProfilPath=DIRECT://%4\r\n")
                         .arg(shared, praha, package, brno));
    TFM_Tern form;
    form.Initialize({QStringLiteral("/INI=") + ini, QStringLiteral("/TEMPLATE=Praha pro Brno")});
    form.show();
    savePages(form, out, QStringLiteral("tern-02-sablona"), true);
    runWithProgressShot(form, QStringLiteral("tern-03-beh-probiha"), 4);
    form.SetActivePage(form.TS_Finish);
    out.save(&form, QStringLiteral("tern-03-po-behu"));
    form.SetActivePage(form.TS_Operation);
    out.save(&form, QStringLiteral("tern-03-po-behu-operace"));
    form.SetActivePage(form.TS_LogCSV);
    out.save(&form, QStringLiteral("tern-04-protokol-csv"));
    form.SetActivePage(form.TS_LogXML);
    out.save(&form, QStringLiteral("tern-05-protokol-xml"));
    form.close();
  }
  {
    // The next start: the partner has an event to choose for the row selection.
    TFM_Tern form;
    form.Initialize({QStringLiteral("/INI=") + ini, QStringLiteral("/TEMPLATE=Praha pro Brno")});
    form.show();
    out.save(&form, QStringLiteral("tern-06-dalsi-start"));
    form.CB_FilterTime->SetObjectValue(1);
    out.save(&form, QStringLiteral("tern-07-od-zvolene-synchronizace"));
    form.CB_SynEvents->showPopup();
    out.save(form.CB_SynEvents->view()->window(), QStringLiteral("tern-08-seznam-synchronizaci"));
    form.CB_SynEvents->hidePopup();
    form.CB_FilterTime->SetObjectValue(2);
    out.save(&form, QStringLiteral("tern-09-manualne-nastavit"));
    form.CB_FilterTime->SetObjectValue(0);
    // The dialogs of the template panel and of the settings, each over the window.
    saveDialog(&form, QStringLiteral("tern-10-dialog-pridat"), QStringLiteral("Storno"),
               [&] { form.AC_SaveNewTemplate->trigger(); });
    saveDialog(&form, QStringLiteral("tern-11-dialog-zastupce"), QStringLiteral("Storno"),
               [&] { form.AC_ShortCut->trigger(); });
    saveDialog(&form, QStringLiteral("tern-12-dialog-smazat"), QStringLiteral("&Ne"),
               [&] { form.AC_DelTemplate->trigger(); });
    form.ED_DaysLog->setText(QStringLiteral("14"));
    Q_EMIT form.ED_DaysLog->textEdited(form.ED_DaysLog->text());
    saveDialog(&form, QStringLiteral("tern-13-dialog-sablona-zmenena"), QStringLiteral("Storno"), [&] { form.close(); });
    form.ED_DaysLog->setText(QStringLiteral("7"));
    Q_EMIT form.ED_DaysLog->textEdited(form.ED_DaysLog->text());
    form.SetActivePage(form.TS_Settings);
    form.PC_Settings->setCurrentWidget(form.TS_Special);
    saveDialog(&form, QStringLiteral("tern-14-chyba-ftp"), QStringLiteral("OK"), [&] { form.BT_ConnectFTP->click(); });
    form.SetActivePage(form.TS_Operation);
    // The package's save dialog for a folder that does not exist yet: it starts in
    // the nearest one that does, with the package's name.
    const QString named = form.ED_ZIPFileName->text();
    form.ED_ZIPFileName->SetTextWithoutChange(shared + QStringLiteral("/nove/Od [PRAHA] pro [Brno].xpk"));
    saveDialog(&form, QStringLiteral("tern-15-dialog-balik"), QStringLiteral("Storno"), [&] { form.SB_BrowseZIPFile->click(); });
    form.ED_ZIPFileName->SetTextWithoutChange(named);
    form.close();
  }

  // Import: first start, the template with the waiting package, the run, and a
  // package that is not there.
  {
    const QString ini = home + QStringLiteral("/Plover.ini");
    writeCp1250(ini, QStringLiteral("[MAIN]\r\nImportPath=%1\r\n").arg(shared));
    TFM_Plover first;
    first.Initialize({QStringLiteral("/INI=") + ini});
    first.show();
    savePages(first, out, QStringLiteral("plover-01-prvni-start"), true);
    first.close();
    writeCp1250(ini, QStringLiteral("[MAIN]\r\nImportPath=%1\r\nArchivPath=%1/archiv\r\n\r\n[Balík z Prahy]\r\n"
                                    "FileName=%2\r\nActionAfterImport=2\r\nArchivPath=%1/archiv\r\nDaysLog=7\r\n")
                         .arg(shared, package));
    TFM_Plover form;
    form.Initialize({QStringLiteral("/INI=") + ini, QStringLiteral("/TEMPLATE=Balík z Prahy")});
    form.show();
    savePages(form, out, QStringLiteral("plover-02-sablona"), false);
    runWithProgressShot(form, QStringLiteral("plover-03-beh-probiha"), 2);
    form.SetActivePage(form.TS_Finish);
    out.save(&form, QStringLiteral("plover-03-po-behu"));
    form.SetActivePage(form.TS_Operation);
    out.save(&form, QStringLiteral("plover-04-po-behu-operace"));
    form.SetActivePage(form.TS_LogCSV);
    out.save(&form, QStringLiteral("plover-05-protokol-csv"));
    form.SetActivePage(form.TS_Operation);
    form.ED_ZIPFileName->setText(shared + QStringLiteral("/neexistuje.xpk"));
    // As after typing the name: the edit's end of editing shows the package. The
    // window shows its errors in a box only on a desktop; else in its monitor list.
    const auto typed = [&] { Q_EMIT form.ED_ZIPFileName->editingFinished(); };
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
      typed();
    else
      saveDialog(&form, QStringLiteral("plover-06-chyba-balik-chybi"), QStringLiteral("OK"), typed);
    out.save(&form, QStringLiteral("plover-07-balik-chybi"));
    // The package's open dialog without a package named: it starts at ImportPath.
    form.ED_ZIPFileName->SetTextWithoutChange(QString());
    saveDialog(&form, QStringLiteral("plover-08-dialog-balik"), QStringLiteral("Storno"), [&] { form.SB_BrowseZIPFile->click(); });
    form.close();
  }
  // Direct synchronisation: first start, then the stored template of a pair that
  // sees each other as directly reachable sites, the run and its log.
  {
    const QString ostrava = root.filePath(QStringLiteral("data/OSTRAVA"));
    if (!sites({"create", ostrava, "3", "Ostrava"}) || !sites({"partner", praha, "3", "Ostrava", ostrava, "1"}) ||
        !sites({"partner", ostrava, "1", "Praha", praha, "1"}) || !sites({"change", ostrava, "3", "5"})) {
      std::fprintf(stderr, "the direct partner could not be made\n");
      return 1;
    }
    const QString ini = home + QStringLiteral("/Avocet.ini");
    writeCp1250(ini, QStringLiteral("[MAIN]\r\nSynEventMaxDay=180\r\n"));
    TFM_Avocet first;
    first.Initialize({QStringLiteral("/INI=") + ini});
    first.show();
    savePages(first, out, QStringLiteral("avocet-01-prvni-start"), true);
    first.close();
    writeCp1250(ini, QStringLiteral("[MAIN]\r\nSynEventMaxDay=180\r\n\r\n[Praha-Ostrava]\r\nSourceProfilNum=1\r\n"
                                    "SourceProfilName=PRAHA\r\nSourceProfilPath=DIRECT://%1\r\nTables=FIRM,PERSON\r\n"
                                    "FilterTime=0\r\nSkip=0\r\nDestProfilNum=3\r\nDestProfilName=Ostrava\r\n"
                                    "DestProfilPath=DIRECT://%2\r\nDestTables=FIRM\r\n")
                         .arg(praha, ostrava));
    TFM_Avocet form;
    form.Initialize({QStringLiteral("/INI=") + ini, QStringLiteral("/TEMPLATE=Praha-Ostrava")});
    form.show();
    savePages(form, out, QStringLiteral("avocet-02-sablona"), false);
    form.AC_Run->trigger();
    form.SetActivePage(form.TS_Finish);
    out.save(&form, QStringLiteral("avocet-03-po-behu"));
    form.SetActivePage(form.TS_LogCSV);
    out.save(&form, QStringLiteral("avocet-04-protokol-csv"));
    form.close();
  }
  return out.exitCode();
}
