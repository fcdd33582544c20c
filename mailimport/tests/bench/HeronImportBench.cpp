// Import of 1,000 mails from a private dovecot into an embedded profile, beside the
// IMAP floor: logging in, selecting, searching and fetching the same mails alone.
//
// One benchmark, one program run: ImportVsFetch/N (N = 1,000; PELL_BENCH_MAILS
// overrides it) seeds N mails from a known address (plain text, alternative text,
// one in ten with an attachment), measures the fetch of all of them, then the
// import run of the service (EMAIL and LINK rows), and reports both per mail and
// their ratio (import / fetch).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "HeronTestKit.h"
#include "ImapTestServer.h"
#include "PellDebug.h"

using namespace HeronTestKit;

namespace {

int MailCount() {
  const int n = qEnvironmentVariableIntValue("PELL_BENCH_MAILS");
  return n > 0 ? n : 1000;
}

void ImportVsFetch(benchmark::State& state) {
  const int count = int(state.range(0));
  QTemporaryDir root;
  PrivateMachine(root.path());
  PellDebug::SetLogTargets(0);
  TImapTestServer server(false);
  auto profile = MakeProfile(root.filePath("data/POSTA"), 7);
  if (!server.running() || !profile || !AddAddress(*profile, 1, 61, 7, 100, "info@firma.cz")) {
    state.SkipWithError("dovecot or the profile could not be set up");
    return;
  }
  for (int i = 0; i < count; ++i) {
    const QString subject = QStringLiteral("Zpráva %1").arg(i);
    const QString id = QStringLiteral("<%1@bench>").arg(i);
    const QByteArray mail =
        i % 10 == 0 ? TestMail::Mixed("info@firma.cz", "x@y.cz", subject, {{"smlouva.docx", QByteArray(20000, 'd')}}, id)
        : i % 2     ? TestMail::Plain("info@firma.cz", "x@y.cz", subject, QString(40, QLatin1Char('t')), id)
                    : TestMail::Mixed("info@firma.cz", "x@y.cz", subject, {}, id);
    server.deliver(mail);
  }
  double fetchSeconds = 0, importSeconds = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    {
      auto client = server.client();
      QStringList numbers;
      QByteArray message;
      if (!client->Login() || !client->Select("INBOX") || !client->SearchSince(QDate::currentDate().addDays(-14), numbers)) {
        state.SkipWithError("fetch failed");
        return;
      }
      for (const QString& n : numbers) client->FetchMessage(n.toUInt(), message);
      client->Logout();
      if (numbers.size() != count) state.SkipWithError("not every mail was found");
    }
    fetchSeconds = timer.nsecsElapsed() / 1e9;

    QDir(root.path()).mkpath("prilohy");
    WriteSettings(root.filePath("home/Heron.ini"), "DIRECT://" + root.filePath("data/POSTA"),
                  {Account(server.plainPort(), false, "INBOX")}, root.filePath("prilohy"));
    TPlStorageIni storage(root.filePath("home/Heron.ini"), true);
    auto heron = std::make_shared<TTestHeron>(&storage, nullptr, TPlMessageRouter());
    heron->Start();
    timer.restart();
    heron->ProcessChanges();
    importSeconds = timer.nsecsElapsed() / 1e9;
    heron->Stop();
    state.SetIterationTime(importSeconds);
  }
  const int rows = Rows(*profile, "SELECT COUNT(*) AS N FROM \"EMAIL\"").value(0).value("N").toInt();
  if (rows != count) state.SkipWithError("not every mail was imported");
  state.counters["import_ms_per_mail"] = importSeconds * 1000 / count;
  state.counters["fetch_ms_per_mail"] = fetchSeconds * 1000 / count;
  state.counters["ratio"] = importSeconds / fetchSeconds;
}

BENCHMARK(ImportVsFetch)->Arg(MailCount())->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
