// Plain text of an HTML text, for the word index of e-mails with HTML bodies.
//
// A small tolerant parser of our own: it splits the text into tags and text
// pieces in document order, folds the white space of each text piece and decodes
// character entities. It never rejects its input; unbalanced angle brackets only
// move where tags and texts begin and end, and entities it does not know stay as
// they are. Texts of scripts and styles are text like any other.
//
// A parser owns its items, a tag owns its parameters. One parser per thread;
// HTMLToText keeps no state.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// The plain text of Html: every text piece of it, in order, as one line ending
// with CR LF. Tags give nothing, so every tag ends a line.
QString HTMLToText(const QString& html);

// One item of a parsed document: a tag or a piece of text.
class THTMLItem {
 public:
  virtual ~THTMLItem() = default;
  virtual void SetText(const QString& text) = 0;
};

// One parameter of a tag: NAME=value, NAME="value" or a NAME alone.
class THTMLParam {
 public:
  // Name is upper-cased; a value of more than one character enclosed in double
  // quotes loses them.
  void SetText(const QString& text);

  QString RawText;
  QString Name;
  QString Value;
};

class THTMLTag : public THTMLItem {
 public:
  // Name: up to the first blank, upper-cased; the rest splits into parameters at
  // blanks outside double quotes.
  void SetText(const QString& text) override;

  QString Name;
  std::vector<std::unique_ptr<THTMLParam>> Params;
};

class THTMLText : public THTMLItem {
 public:
  // Text: RawText with line feeds as blanks, runs of blanks as one, and entities
  // decoded: the named ones of HTML 4.01 for the Latin-1 range and the four of
  // markup, numeric ones up to 255 (0..32 and 160 give a blank, others the
  // CP1250 character of that byte value) and numeric ones above 255 that name a
  // letter CP1250 holds (&#269; is "č"). Anything else stays as it is.
  void SetText(const QString& text) override;

  QString RawText;
  QString Text;
};

class THTMLParser {
 public:
  // Parses Lines into Items (which are cleared first).
  void Parse();

  QStringList Lines;
  std::vector<std::unique_ptr<THTMLItem>> Items;
};
