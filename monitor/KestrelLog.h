// The monitor's CSV log (TKestrelLog), its XML view (TKestrelXML) and that view as HTML.
//
// Kestrel.csv has four columns, "kód", "akce", "aktuální čas" and "text"; the older
// logs had five and are put aside by the manager (TKestrelManager::RenameOldLog).
// The window and the service append to the same log under its folder's lock
// (TBaseCSVObject::AppendShared). The XML view groups consecutive rows of one action
// into an "Akce" element with one "Zapis" per row. Plain objects made and freed
// within one routine; any thread.
#pragma once

#include <QString>

#include "PellBaseClasses.h"

class TKestrelLog : public TBaseCSVObject {
 public:
  void FillHeader() override;

  static const QString CodeColumn;    // "kód"
  static const QString ActionColumn;  // "akce"
  static const QString TimeColumn;    // "aktuální čas"
  static const QString TextColumn;    // "text"
};

class TKestrelXML : public TPellBaseXML {
 public:
  // Closes the open group and opens one for Action unless a group of that very
  // action (compared with case) is open.
  void WriteAction(const QString& action);
  // One "Zapis" of the open group.
  void WriteEntry(const QString& text, TDateTime time);
  // Closes the open group, if any.
  void CloseAction();

 private:
  bool groupOpen_ = false;
  QString openAction_;
};

// Writes XmlFile anew (an old one is deleted) as the XML view of the rows of the
// monitor's log CsvFile, in file order; a missing log gives an empty view. Raises
// EInOutError when the XML file cannot be written.
void ConvertKestrelCsvToXml(const QString& csvFile, const QString& xmlFile);

// The XML view XmlFile as HTML for a browser: one heading per action group and a
// table of its rows (time, text), every value escaped. Empty when the file cannot be
// read.
QString KestrelXmlToHtml(const QString& xmlFile);
