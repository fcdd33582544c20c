/*
 * Draws text lines with inline "$" markup onto an abstract canvas. Tokenize splits one line into
 * text and command tokens. Draw splits the text at CRLF and drops lines that lineShows finds
 * empty. It takes each line's height from lineMetrics and then walks the tokens with a fresh
 * TLineState per line, while the indent and the remembered colour carry across lines.
 * THlPainterCanvas maps the four font ids to a TFonts set and forwards every call to a QPainter;
 * Escape doubles each dollar so a text draws literally.
 */
#include "PellHighlighter.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

namespace PellHighlighter {

namespace {

const QChar kDollar = QLatin1Char('$');
constexpr int kStep = 20;         // tab stops and indents: 20, 40, ... 120 pixels
// Pixels the position moves past a bullet: the 5-pixel box drawn one pixel in, plus a gap.
constexpr int kBulletAdvance = 8;

// The index (0 to 5) of the letters A to F after a command's first letter, or -1.
int letterIndex(QChar c) {
  // toLatin1 gives 0 for characters outside Latin-1, so they fall outside A to F; for example 'C'
  // gives 2 and 'G' gives -1.
  const char l = c.toLatin1();
  return l >= 'A' && l <= 'F' ? l - 'A' : -1;
}

// Any code unit above a space counts, so a text of only spaces or tabs does not.
bool hasPrintable(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() > ' ') return true;
  return false;
}

// A line is drawn when something of it shows: a printable character outside hidden
// regions, a dollar sign or an explicit empty text.
bool lineShows(const QList<TCmd>& tokens) {
  // R1 and R0 are followed in order. A lone "$" token (from "$$") and S0 make the line show even
  // inside a hidden region; "$R1abc$R0" alone does not show.
  bool hidden = false;
  for (const TCmd& t : tokens) {
    if (t.kind == TCmd::Command) {
      const QString c = t.text.toUpper();
      if (c == QLatin1String("R1")) hidden = true;
      else if (c == QLatin1String("R0")) hidden = false;
      else if (c == QLatin1String("S0")) return true;
    } else if (t.text == kDollar || (!hidden && hasPrintable(t.text))) {
      return true;
    }
  }
  return false;
}

// The height and descent of a line by the font commands it holds.
TFontMetrics lineMetrics(const QList<TCmd>& tokens, const TFontMetrics (&fonts)[4]) {
  // Case does not matter because of toUpper. D is taken first and C replaces it unconditionally; B
  // and A replace only when taller. With FC and FD the line gets C's metrics even if D is taller.
  // With no F command at all, or only FA, the line gets A's metrics.
  bool used[4] = {false, false, false, false};
  for (const TCmd& t : tokens) {
    if (t.kind != TCmd::Command) continue;
    const QString c = t.text.toUpper();
    if (c.size() == 2 && c[0] == QLatin1Char('F') && letterIndex(c[1]) >= 0 && letterIndex(c[1]) < 4)
      used[letterIndex(c[1])] = true;
  }
  TFontMetrics m;
  if (used[FontD]) m = fonts[FontD];
  if (used[FontC]) m = fonts[FontC];
  if (used[FontB] && fonts[FontB].height > m.height) m = fonts[FontB];
  if (used[FontA] && fonts[FontA].height > m.height) m = fonts[FontA];
  if (!used[FontB] && !used[FontC] && !used[FontD]) m = fonts[FontA];
  return m;
}

// Reset for every line. pos is measured in pixels from rect.left(); with right set, pos is the
// right edge and texts grow leftwards.
struct TLineState {
  TFontId font = FontA;
  bool bold = false;
  int pos = 0;
  bool right = false;
  bool hidden = false;
};

}  // namespace

// For example, "$FBhi" gives the command "FB" and the text "hi". "$P[12]x" gives the command "P12"
// and then "x". In "ab$$" the "$$" test comes before the length test, so it gives "ab" and "$". A
// trailing "$F" stays text.
QList<TCmd> Tokenize(const QString& line) {
  QList<TCmd> tokens;
  QString text;
  auto flushText = [&] {
    // Empty runs make no token. "$$" gets a token of its own, so lineShows can recognise it by
    // equality.
    if (!text.isEmpty()) tokens.append({TCmd::Text, text});
    text.clear();
  };
  for (qsizetype i = 0; i < line.size();) {
    if (line[i] != kDollar) {
      text += line[i++];
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == kDollar) {  // "$$": one dollar sign, a token of its own
      flushText();
      tokens.append({TCmd::Text, QString(kDollar)});
      i += 2;
      continue;
    }
    if (i + 2 >= line.size()) {  // too short for a command
      text += line[i++];
      continue;
    }
    flushText();
    if (line[i + 2] == QLatin1Char('[')) {
      const qsizetype close = line.indexOf(QLatin1Char(']'), i + 3);
      // Without a closing ']' the argument runs to the end of the line and the scan stops there.
      const qsizetype end = close < 0 ? line.size() : close;
      tokens.append({TCmd::Command, line[i + 1] + line.mid(i + 3, end - i - 3)});
      i = close < 0 ? line.size() : close + 1;
    } else {
      tokens.append({TCmd::Command, line.mid(i + 1, 2)});
      i += 3;
    }
  }
  flushText();
  return tokens;
}

QString Escape(const QString& text) {
  // A copy, because QString::replace changes the string it is called on.
  QString escaped = text;
  return escaped.replace(kDollar, QStringLiteral("$$"));
}

bool Draw(const QString& text, THlCanvas* canvas, const QRect& rect, const QColor& linkColor) {
  if (!canvas) return false;
  TFontMetrics fonts[4];
  // Metrics are read once per call, before any SetFont, for all four fonts.
  for (int f = FontA; f <= FontD; ++f) fonts[f] = canvas->Metrics(TFontId(f));
  const QColor black(Qt::black);
  // Both remembered and indent outlive a line: an L0 or a P command affects the lines after it.
  QColor remembered = black;
  int indent = 0;
  int top = rect.top();
  const int bottom = rect.top() + rect.height();
  // Only CRLF separates lines; a bare "\n" stays inside a line's text.
  for (const QString& line : text.split(QStringLiteral("\r\n"))) {
    const QList<TCmd> tokens = Tokenize(line);
    if (!lineShows(tokens)) continue;
    const TFontMetrics lm = lineMetrics(tokens, fonts);
    const int lineTop = top;
    const int baseline = lineTop + lm.height - lm.descent;
    TLineState s;
    // The line starts at the indent that earlier lines set, so a P command on this line moves only
    // the next lines.
    s.pos = indent;
    // Every line starts in font A, not bold and black, whatever the previous line ended with.
    canvas->SetFont(FontA, false);
    canvas->SetTextColor(black);
    for (const TCmd& t : tokens) {
      if (t.kind == TCmd::Text) {
        // Hidden text is skipped without moving the position.
        if (s.hidden) continue;
        const int width = canvas->TextWidth(t.text);
        // For right alignment the text ends at pos and pos moves left: with pos 120 and width 30
        // the text spans 90 to 120 and pos becomes 90.
        const int x = rect.left() + (s.right ? s.pos - width : s.pos);
        // The rectangle ends at the current font's descent below the shared baseline, so
        // bottom-aligned text of any font sits on the same baseline.
        const int textBottom = baseline + fonts[s.font].descent;
        canvas->DrawText(QRect(x, lineTop, width, textBottom - lineTop), t.text);
        s.pos += s.right ? -width : width;
        continue;
      }
      const QString c = t.text.toUpper();
      // While hidden, only R0 takes effect; font, colour and position commands inside the region
      // are ignored.
      if (s.hidden && c != QLatin1String("R0")) continue;
      if (c.size() != 2) continue;  // long commands name nothing drawn here
      const QChar c0 = c[0];
      const int letter = letterIndex(c[1]);
      const bool zero = c[1] == QLatin1Char('0');
      if (c == QLatin1String("B1") || c == QLatin1String("B0")) {
        s.bold = c[1] == QLatin1Char('1');
        canvas->SetFont(s.font, s.bold);
      } else if (c0 == QLatin1Char('F') && letter >= 0 && letter < 4) {
        // A font change drops bold and sets the colour: the link colour for D, black for the
        // others.
        s.font = TFontId(letter);
        s.bold = false;
        canvas->SetFont(s.font, false);
        canvas->SetTextColor(s.font == FontD ? linkColor : black);
      } else if (c0 == QLatin1Char('T') && letter >= 0) {
        // Absolute tab stop: TA gives 20 and TF gives 120.
        s.pos = kStep * (letter + 1);
      } else if (c0 == QLatin1Char('P') && (letter >= 0 || zero)) {
        // PA to PF set the indent from 20 to 120 pixels, and P0 clears it.
        indent = zero ? 0 : kStep * (letter + 1);
      } else if (c == QLatin1String("AL") || c == QLatin1String("AR")) {
        s.right = c[1] == QLatin1Char('R');
      } else if (c0 == QLatin1Char('D') && (letter >= 0 || zero)) {
        // D0 runs to the rect's right edge; DA to DF are 10 to 35 pixels wide, for example DC is
        // 10 + 5 * 2 = 20. A light grey line over a white one gives the etched look.
        const int width = zero ? rect.width() - s.pos : 10 + 5 * letter;
        const int x = rect.left() + s.pos;
        const int y = lineTop + lm.height / 2;
        canvas->DrawLine(x, y, x + width, y, QColor(Qt::lightGray));
        canvas->DrawLine(x, y + 1, x + width, y + 1, QColor(Qt::white));
        s.pos += width;
      } else if (c == QLatin1String("SB") || c == QLatin1String("SC")) {
        // A 5 x 5 box one pixel right of pos with its top 7 pixels above the line's bottom; SC
        // draws a circle and SB a square.
        canvas->DrawBullet(QRect(rect.left() + s.pos + 1, lineTop + lm.height - 7, 5, 5), c[1] == QLatin1Char('C'));
        s.pos += kBulletAdvance;
      } else if (c == QLatin1String("LA") || c == QLatin1String("LB")) {
        // LA and LB store the current colour; LC switches to the link colour and L0 restores the
        // stored one, which starts as black.
        remembered = canvas->TextColor();
      } else if (c == QLatin1String("LC")) {
        canvas->SetTextColor(linkColor);
      } else if (c == QLatin1String("L0")) {
        canvas->SetTextColor(remembered);
      } else if (c == QLatin1String("R1") || c == QLatin1String("R0")) {
        s.hidden = c[1] == QLatin1Char('1');
      }
    }
    top += lm.height;
    // Stops when the line just drawn would leave no room for another of its height. With top 0,
    // height 50 and lines of 20, lines are drawn at 0 and 20, then the loop stops. The first line
    // is always drawn.
    if (bottom - lineTop < 2 * lm.height) break;
  }
  return true;
}

// --- Fonts and the painter ----------------------------------------------------------------

const TFonts& TFonts::Default() {
  // Built once on first use; a function-local static's initialisation is thread-safe in C++11. B
  // and D are the same 12-point face; C is the system's fixed-width font.
  static const TFonts fonts = [] {
    TFonts f;
    const QString face = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    f.fontA = QFont(face, 9);
    f.fontB = QFont(face, 12);
    f.fontC = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.fontD = QFont(face, 12);
    return f;
  }();
  return fonts;
}

THlPainterCanvas::THlPainterCanvas(QPainter& painter, const TFonts& fonts) : painter_(painter), fonts_(fonts) {}

QFont THlPainterCanvas::fontOf(TFontId font) const {
  switch (font) {
    case FontB: return fonts_.fontB;
    case FontC: return fonts_.fontC;
    case FontD: return fonts_.fontD;
    default: return fonts_.fontA;
  }
}

TFontMetrics THlPainterCanvas::Metrics(TFontId font) {
  // The metrics come from the painter's device, so they follow its resolution.
  const QFontMetrics fm(fontOf(font), painter_.device());
  // The full text height of the font (the sample's accent and descender lie within it).
  return {fm.height(), fm.descent()};
}

void THlPainterCanvas::SetFont(TFontId font, bool bold) {
  // Bold is applied to a fresh copy of the base font on every call, so turning bold off needs no
  // undo.
  QFont f = fontOf(font);
  f.setBold(bold);
  painter_.setFont(f);
}

// Measured in the painter's current font, which is the one the last SetFont chose.
int THlPainterCanvas::TextWidth(const QString& text) { return painter_.fontMetrics().horizontalAdvance(text); }

QColor THlPainterCanvas::TextColor() const { return painter_.pen().color(); }

void THlPainterCanvas::SetTextColor(const QColor& color) { painter_.setPen(color); }

void THlPainterCanvas::DrawText(const QRect& rect, const QString& text) {
  // TextDontClip lets text wider than its rectangle still show in full.
  painter_.drawText(rect, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine | Qt::TextDontClip, text);
}

void THlPainterCanvas::DrawLine(int x1, int y1, int x2, int y2, const QColor& color) {
  // The old pen is restored so the line colour does not become the text colour.
  const QPen old = painter_.pen();
  painter_.setPen(color);
  painter_.drawLine(x1, y1, x2, y2);
  painter_.setPen(old);
}

void THlPainterCanvas::DrawBullet(const QRect& rect, bool circle) {
  // save and restore keep the grey pen and the brush from leaking into later text.
  painter_.save();
  painter_.setPen(QColor(Qt::gray));
  if (circle) {
    painter_.setBrush(QColor(Qt::white));
    painter_.drawEllipse(rect);
  } else {
    painter_.setBrush(Qt::NoBrush);
    // Shrunk by one pixel because a one-pixel pen draws an outline one pixel wider and taller than
    // the rectangle.
    painter_.drawRect(rect.adjusted(0, 0, -1, -1));
  }
  painter_.restore();
}

}  // namespace PellHighlighter
