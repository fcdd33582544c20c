#include "KestrelLog.h"

#include <QFile>

const QString TKestrelLog::CodeColumn = QStringLiteral("kód");
const QString TKestrelLog::ActionColumn = QStringLiteral("akce");
const QString TKestrelLog::TimeColumn = QStringLiteral("aktuální čas");
const QString TKestrelLog::TextColumn = QStringLiteral("text");

void TKestrelLog::FillHeader() { Header = {CodeColumn, ActionColumn, TimeColumn, TextColumn}; }

void TKestrelXML::WriteAction(const QString& action) {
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
      if (log.Values.isEmpty()) continue;
      xml.WriteAction(log.FieldString(TKestrelLog::ActionColumn));
      xml.WriteEntry(log.FieldString(TKestrelLog::TextColumn), log.FieldDateTime(TKestrelLog::TimeColumn));
    }
    log.Close();
  }
  xml.CloseAction();
  xml.WriteFooter();
  xml.Close();
}
