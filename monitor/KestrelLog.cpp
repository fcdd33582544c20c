/*
 * Names the log's four columns, turns the CSV log into its XML view and renders that view as HTML.
 * TKestrelXML keeps at most one "Akce" element open and remembers its action;
 * ConvertKestrelCsvToXml drives WriteAction, WriteEntry and CloseAction row by row.
 * KestrelXmlToHtml reads the XML as a stream and uses the current element to decide where each
 * text belongs.
 */
#include "KestrelLog.h"

#include <QFile>
#include <QXmlStreamReader>

#include "Cp1250.h"

const QString TKestrelLog::CodeColumn = QStringLiteral("kód");
const QString TKestrelLog::ActionColumn = QStringLiteral("akce");
const QString TKestrelLog::TimeColumn = QStringLiteral("aktuální čas");
const QString TKestrelLog::TextColumn = QStringLiteral("text");

void TKestrelLog::FillHeader() { Header = {CodeColumn, ActionColumn, TimeColumn, TextColumn}; }

void TKestrelXML::WriteAction(const QString& action) {
  // Only a row following one of the same action joins the open group: actions START, START,
  // IMPORT, START give three groups.
  if (groupOpen_ && openAction_ == action) return;
  CloseAction();
  WriteElementHeader(QStringLiteral("Akce"));
  WriteElementString(QStringLiteral("Nazev_akce"), action);
  groupOpen_ = true;
  openAction_ = action;
}

void TKestrelXML::WriteEntry(const QString& text, TDateTime time) {
  WriteElementHeader(QStringLiteral("Zapis"));
  WriteElementDateTime(QStringLiteral("Cas"), time);
  WriteElementString(QStringLiteral("Popis"), text);
  WriteElementFooter(QStringLiteral("Zapis"));
}

void TKestrelXML::CloseAction() {
  if (!groupOpen_) return;
  WriteElementFooter(QStringLiteral("Akce"));
  groupOpen_ = false;
}

void ConvertKestrelCsvToXml(const QString& csvFile, const QString& xmlFile) {
  QFile::remove(xmlFile);
  TKestrelXML xml;
  xml.RootName = QStringLiteral("Protokol");
  xml.OpenWrite(xmlFile);
  xml.WriteHeader();
  TKestrelLog log;
  if (log.OpenRead(csvFile)) {
    while (!log.GetEof()) {
      log.ReadData();
      // An empty row is skipped without closing the open group.
      if (log.Values.isEmpty()) continue;
      xml.WriteAction(log.FieldString(TKestrelLog::ActionColumn));
      xml.WriteEntry(log.FieldString(TKestrelLog::TextColumn), log.FieldDateTime(TKestrelLog::TimeColumn));
    }
    log.Close();
  }
  // Closes the last group before the root's footer; with no readable log the view holds only
  // header and footer.
  xml.CloseAction();
  xml.WriteFooter();
  xml.Close();
}

QString KestrelXmlToHtml(const QString& xmlFile) {
  QFile file(xmlFile);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QString text = Cp1250::decode(file.readAll());
  // The declaration names the file's code page; the text is already decoded.
  if (text.startsWith(QStringLiteral("<?xml"))) text = text.mid(text.indexOf(QStringLiteral("?>")) + 2);
  QXmlStreamReader xml(text);
  QString html = QStringLiteral("<html><body>");
  QString element, time;
  bool tableOpen = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      element = xml.name().toString();
      // A new action group closes the previous group's table.
      if (element == QLatin1String("Akce") && tableOpen) html += QStringLiteral("</table>");
      if (element == QLatin1String("Akce")) tableOpen = false;
    } else if (xml.isCharacters() && !xml.isWhitespace()) {
      const QString value = xml.text().toString().toHtmlEscaped();
      if (element == QLatin1String("Nazev_akce")) {
        html += QStringLiteral("<h3>%1</h3><table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">").arg(value);
        tableOpen = true;
      } else if (element == QLatin1String("Cas")) {
        // The time waits for its row's text and is cleared after it, so a row without its own time
        // gets an empty cell.
        time = value;
      } else if (element == QLatin1String("Popis")) {
        html += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>").arg(time, value);
        time.clear();
      }
    } else if (xml.isEndElement()) {
      // Text after any end element is not taken for that element's value.
      element.clear();
    }
  }
  if (tableOpen) html += QStringLiteral("</table>");
  return html + QStringLiteral("</body></html>");
}
