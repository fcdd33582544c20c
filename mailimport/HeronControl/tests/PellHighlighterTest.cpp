#include "PellHighlighter.h"

#include <gtest/gtest.h>

using namespace PellHighlighter;

namespace {

// Metrics of fixed numbers and a recording of what was drawn: every character is 6
// pixels wide (7 in bold).
class FakeCanvas : public THlCanvas {
 public:
  struct Drawn {
    QString text;
    QRect rect;
    bool bold;
  };
  TFontMetrics Metrics(TFontId font) override {
    static const TFontMetrics m[4] = {{15, 3}, {20, 4}, {14, 3}, {22, 5}};
    return m[font];
  }
  void SetFont(TFontId, bool b) override { bold = b; }
  int TextWidth(const QString& text) override { return int(text.size()) * (bold ? 7 : 6); }
  QColor TextColor() const override { return color; }
  void SetTextColor(const QColor& c) override { color = c; }
  void DrawText(const QRect& rect, const QString& text) override { texts.append({text, rect, bold}); }
  void DrawLine(int x1, int y1, int x2, int, const QColor&) override { lines.append(QRect(x1, y1, x2 - x1, 1)); }
  void DrawBullet(const QRect& rect, bool) override { bullets.append(rect); }

  bool bold = false;
  QColor color;
  QList<Drawn> texts;
  QList<QRect> lines;
  QList<QRect> bullets;
};

TCmd cmd(const char* t) { return {TCmd::Command, QString::fromUtf8(t)}; }
TCmd txt(const char* t) { return {TCmd::Text, QString::fromUtf8(t)}; }

}  // namespace

TEST(PellHighlighter, TokenizesCommandsDollarsAndLongArguments) {
  const struct {
    const char* line;
    QList<TCmd> tokens;
  } cases[] = {
      {"a$B1b", {txt("a"), cmd("B1"), txt("b")}},
      {"$b0", {cmd("b0")}},
      {"x$$y", {txt("x"), txt("$"), txt("y")}},
      {"x$", {txt("x$")}},
      {"$B", {txt("$B")}},
      {"$F[Arial]z", {cmd("FArial"), txt("z")}},
      {"$F[open", {cmd("Fopen")}},
      {"ho$$st$$", {txt("ho"), txt("$"), txt("st"), txt("$")}},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokenize(QString::fromUtf8(c.line)), c.tokens) << c.line;
}

TEST(PellHighlighter, AccountLineDrawsTheHostInBoldThenTheUserOnOneLine) {
  FakeCanvas canvas;
  ASSERT_TRUE(Draw(QStringLiteral("$B1imap.firma.cz$B0 - novak"), &canvas, QRect(2, 10, 300, 18)));
  ASSERT_EQ(canvas.texts.size(), 2);
  EXPECT_EQ(canvas.texts[0].text, QStringLiteral("imap.firma.cz"));
  EXPECT_TRUE(canvas.texts[0].bold);
  EXPECT_EQ(canvas.texts[0].rect.left(), 2);
  EXPECT_EQ(canvas.texts[1].text, QStringLiteral(" - novak"));
  EXPECT_FALSE(canvas.texts[1].bold);
  EXPECT_EQ(canvas.texts[1].rect.left(), 2 + 13 * 7);
  EXPECT_EQ(canvas.texts[1].rect.top(), 10);
  EXPECT_EQ(canvas.texts[0].rect.bottom(), canvas.texts[1].rect.bottom());
}

TEST(PellHighlighter, EscapedDollarsInNamesAreDrawnAsTheyStand) {
  FakeCanvas canvas;
  const QString host = QStringLiteral("a$B0b$$c");
  Draw(QStringLiteral("$B1") + Escape(host) + QStringLiteral("$B0"), &canvas, QRect(0, 0, 300, 18));
  QString drawn;
  for (const auto& t : canvas.texts) {
    drawn += t.text;
    EXPECT_TRUE(t.bold);
  }
  EXPECT_EQ(drawn, host);
}

// The top of the text "z" in the last line shows how much height the lines above took.
TEST(PellHighlighter, LinesAreSkippedOrTakeTheHeightOfTheirFonts) {
  const struct {
    const char* text;
    int zTop;
  } cases[] = {
      {"$FB\r\nz", 0},             // only a command: skipped
      {"$FB$S0\r\nz", 20},         // S0 keeps it: font B's height
      {"$FD$FC$S0\r\nz", 14},      // FC replaces FD's height though D is higher
      {"$FA$FB x\r\nz", 20},       // the higher of A and B
      {"$FD$FA x\r\nz", 22},       // D higher than A
      {"$R1hidden$R0\r\nz", 0},    // hidden text shows nothing
      {"$$\r\nz", 15},             // a dollar sign is shown
      {"   \r\nz", 0},             // blanks only
      {"$QQ\r\nz", 0},             // an unknown command only
      {"a\r\n\r\nz", 15},
  };
  for (const auto& c : cases) {
    FakeCanvas canvas;
    Draw(QString::fromUtf8(c.text), &canvas, QRect(0, 0, 300, 500));
    ASSERT_FALSE(canvas.texts.isEmpty()) << c.text;
    EXPECT_EQ(canvas.texts.last().text, QStringLiteral("z")) << c.text;
    EXPECT_EQ(canvas.texts.last().rect.top(), c.zTop) << c.text;
  }
}

TEST(PellHighlighter, FontsOfOneLineShareTheBaseline) {
  FakeCanvas canvas;
  // Line height 20 and descent 4 (font B): the baseline is at 16, so font B's text ends
  // at 16 + 4 and font A's at 16 + 3.
  Draw(QStringLiteral("$FBx$FAy"), &canvas, QRect(0, 0, 300, 100));
  ASSERT_EQ(canvas.texts.size(), 2);
  EXPECT_EQ(canvas.texts[0].rect.top() + canvas.texts[0].rect.height(), 20);
  EXPECT_EQ(canvas.texts[1].rect.top() + canvas.texts[1].rect.height(), 19);
}

TEST(PellHighlighter, PositionsFollowTabsIndentsAlignmentAndDecorations) {
  const struct {
    const char* text;
    QList<int> lefts;  // left edges of the drawn texts
  } cases[] = {
      {"a$QQb", {0, 6}},                 // unknown command: nothing changes
      {"$TCab", {60}},                   // tab stop C
      {"$TC$ARab$ALc", {48, 48}},        // right aligned to 60, then left from 48
      {"$PBa\r\nb\r\n$P0c\r\nd", {0, 40, 40, 0}},  // the indent starts the next lines
      {"$DAx$SBy$SCz", {10, 24, 38}},    // separator 10, bullets 8 each
      {"$R1$TFhid$R0x", {0}},            // hidden commands change nothing
  };
  for (const auto& c : cases) {
    FakeCanvas canvas;
    Draw(QString::fromUtf8(c.text), &canvas, QRect(0, 0, 300, 500));
    QList<int> lefts;
    for (const auto& t : canvas.texts) lefts.append(t.rect.left());
    EXPECT_EQ(lefts, c.lefts) << c.text;
  }
}

TEST(PellHighlighter, SeparatorsAndBulletsSitInTheLine) {
  FakeCanvas canvas;
  Draw(QStringLiteral("$TA$D0$SBx"), &canvas, QRect(5, 0, 100, 100));
  ASSERT_EQ(canvas.lines.size(), 2);  // silver and white
  EXPECT_EQ(canvas.lines[0], QRect(25, 7, 80, 1));
  EXPECT_EQ(canvas.lines[1].top(), 8);
  ASSERT_EQ(canvas.bullets.size(), 1);
  EXPECT_EQ(canvas.bullets[0], QRect(5 + 100 + 1, 15 - 7, 5, 5));
}

TEST(PellHighlighter, LinkColoursAreRememberedAndRestored) {
  FakeCanvas canvas;
  Draw(QStringLiteral("$LA$LCa$L0b"), &canvas, QRect(0, 0, 300, 100));
  EXPECT_EQ(canvas.color, QColor(Qt::black));
  FakeCanvas link;
  Draw(QStringLiteral("$LCa"), &link, QRect(0, 0, 300, 100));
  EXPECT_EQ(link.color, QColor(56, 66, 184));
}

TEST(PellHighlighter, DrawingStopsWhenTheNextLineWouldNotFit) {
  FakeCanvas small, tall;
  Draw(QStringLiteral("a\r\nb"), &small, QRect(0, 0, 100, 20));
  Draw(QStringLiteral("a\r\nb"), &tall, QRect(0, 0, 100, 30));
  EXPECT_EQ(small.texts.size(), 1);
  EXPECT_EQ(tall.texts.size(), 2);
  EXPECT_FALSE(Draw(QStringLiteral("a"), nullptr, QRect(0, 0, 100, 30)));
}
