// Highlighted text: draws a short text with inline "$" markup (fonts, bold, tab stops,
// indents, right alignment, etched separators, small bullets) onto a canvas. The
// control panel draws its IMAP account lines with it.
//
// The drawing is split from the painting surface: THlCanvas gives the metrics and takes
// the drawing calls, so the tokenizer and the line rules run against fake metrics in
// tests; THlPainterCanvas is the QPainter implementation the windows use.
//
// Stateless apart from one drawing's local state; main thread (it paints).
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRect>
#include <QString>

class QPainter;

namespace PellHighlighter {

// A command token: kind 1 a command (its text without "$"), kind 2 a text.
struct TCmd {
  enum Kind { Command = 1, Text = 2 };
  int kind = Text;
  QString text;
  bool operator==(const TCmd&) const = default;
};

// The tokens of one line. "$" and two characters make a command; "$$" is one dollar
// sign; "$x[arg]" is the command "x" followed by arg. A "$" without two characters
// after it stays text.
QList<TCmd> Tokenize(const QString& line);

// Escapes a text for drawing as it stands (every "$" doubled).
QString Escape(const QString& text);

enum TFontId { FontA = 0, FontB, FontC, FontD };

struct TFontMetrics {
  int height = 0;   // height of a sample text with an accent and a descender
  int descent = 0;
};

class THlCanvas {
 public:
  virtual ~THlCanvas() = default;
  virtual TFontMetrics Metrics(TFontId font) = 0;
  virtual void SetFont(TFontId font, bool bold) = 0;
  virtual int TextWidth(const QString& text) = 0;
  virtual QColor TextColor() const = 0;
  virtual void SetTextColor(const QColor& color) = 0;
  // Draws text as a single line, bottom-aligned in rect.
  virtual void DrawText(const QRect& rect, const QString& text) = 0;
  virtual void DrawLine(int x1, int y1, int x2, int y2, const QColor& color) = 0;
  // A 5 x 5 square outline (circle false) or a filled circle with an outline.
  virtual void DrawBullet(const QRect& rect, bool circle) = 0;
};

// The four fonts of the markup and the colour of links.
struct TFonts {
  QFont fontA, fontB, fontC, fontD;
  QColor linkColor = QColor(56, 66, 184);
  static const TFonts& Default();
};

class THlPainterCanvas : public THlCanvas {
 public:
  THlPainterCanvas(QPainter& painter, const TFonts& fonts = TFonts::Default());
  TFontMetrics Metrics(TFontId font) override;
  void SetFont(TFontId font, bool bold) override;
  int TextWidth(const QString& text) override;
  QColor TextColor() const override;
  void SetTextColor(const QColor& color) override;
  void DrawText(const QRect& rect, const QString& text) override;
  void DrawLine(int x1, int y1, int x2, int y2, const QColor& color) override;
  void DrawBullet(const QRect& rect, bool circle) override;

 private:
  QFont fontOf(TFontId font) const;
  QPainter& painter_;
  const TFonts& fonts_;
};

// Draws Text into Rect, line after line from the top; false without a canvas. The
// caller fills the background first.
bool Draw(const QString& text, THlCanvas* canvas, const QRect& rect, const QColor& linkColor = QColor(56, 66, 184));

}  // namespace PellHighlighter
