// Runs one operation of the e-mail import on an input of a given size, for the cost
// test that counts its instructions under callgrind (HeronCostTest): the input is
// made outside the measured function, the operation inside it.
//
//   heron_costprobe template N   a memo template of N placeholders, and a value holding N more
//   heron_costprobe utf7 N       a mailbox name of N "&" and N damaged runs
//   heron_costprobe names N      a message with N attachments of one name saved into a folder
#include <QByteArray>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

#include "PellCotx.h"
#include "PellIMAP.h"

namespace {

__attribute__((noinline)) qsizetype measuredTemplate(const QString& text, const QString& record) {
  return PellCotx::FillTemplate(text, record, true, false).size();
}

__attribute__((noinline)) qsizetype measuredUtf7(const QByteArray& name) {
  QString decoded;
  return PellIMAP::FromModifiedUtf7(name).size() + (PellIMAP::DecodeModifiedUtf7(name, decoded) ? 1 : 0);
}

__attribute__((noinline)) qsizetype measuredNames(const PellIMAP::TImapMessage& message, const QString& folder) {
  QString error;
  qsizetype written = 0;
  for (const auto& file : message.PlanFiles({QStringLiteral("a.doc")}, folder))
    written += message.WriteFile(file, folder, error) ? 1 : 0;
  return written;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  if (argc != 3) return 2;
  const QByteArray kind = argv[1];
  const int n = atoi(argv[2]);
  qsizetype result = -1;
  if (kind == "template") {
    QString text, value;
    for (int i = 0; i < n; ++i) text += QStringLiteral("<!--Subject--> <!--Missing%1-->").arg(i % 10);
    for (int i = 0; i < n; ++i) value += QStringLiteral("<!--Recipient-->");
    QString record;
    PellCotx::CotxAddString(QStringLiteral("Subject"), value.left(200), record, false);
    PellCotx::CotxAddString(QStringLiteral("Recipient"), value, record, false);
    result = measuredTemplate(text, record);
  } else if (kind == "utf7") {
    QByteArray name;
    for (int i = 0; i < n; ++i) name += "&AAAA";
    for (int i = 0; i < n; ++i) name += '&';
    result = measuredUtf7(name);
  } else if (kind == "names") {
    QTemporaryDir folder;
    QByteArray m = "From: a@x.cz\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n";
    for (int i = 0; i < n; ++i)
      m += "--B\r\nContent-Type: application/msword\r\nContent-Disposition: attachment; filename=\"a.doc\"\r\n\r\nD\r\n";
    m += "--B--\r\n";
    const PellIMAP::TImapMessage message(m);
    result = measuredNames(message, folder.path());
  } else {
    return 2;
  }
  std::printf("%lld\n", static_cast<long long>(result));
  return result >= 0 ? 0 : 1;
}
