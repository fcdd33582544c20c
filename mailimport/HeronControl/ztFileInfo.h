// File information: the description, version and copyright of a program file as name
// and value pairs, and the template routine that fills "<!--Name-->" placeholders with
// them (the About box of the control panel).
//
// A Linux program carries no version resource: the build stamps the version into the
// program, and the running program's application name, version and organisation are
// its version information. Any other file has none.
//
// Owned by its creator; any thread.
#pragma once

#include <QString>
#include <QStringList>

class TztFileInfo {
 public:
  // An empty name means the running program's file; the information is read at once.
  explicit TztFileInfo(const QString& fileName = {});

  QString FileName() const { return fileName_; }
  // Reads the information again when the name differs from the current one.
  // Only tests call it: reads another file than the one given at creation.
  void SetFileName(const QString& fileName);
  // The value of the pair with that name; empty when absent.
  QString Value(const QString& name) const;
  // The lines "name=value" in reading order.
  const QStringList& Lines() const { return lines_; }

  // Company name beginnings (compared without regard to case) and the year from which
  // their copyright runs.
  struct TCopyrightStart {
    QString companyPrefix;
    int year;
  };
  static const QList<TCopyrightStart>& CopyrightStarts();

 private:
  void read();
  QString fileName_;
  QStringList lines_;
};

// Template with each of the thirteen placeholders (exact case) replaced by the value of
// the like-named pair of FileName (the running program for an empty name).
QString FillFileInfoTemplate(const QString& templateText, const QString& fileName = {});
