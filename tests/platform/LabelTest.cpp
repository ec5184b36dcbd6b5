#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/DrawContext.h"
#include "platform/Label.h"
#include "platform/TextMetrics.h"
#include "tests/platform/TextWords.h"

using namespace platform;
using skyhop_test::joined;
using skyhop_test::words;

namespace {

// Every character 10 points wide, lines 12 apart: where a line breaks is plain to see. A character
// cut short at the end takes no room, so a break inside one would seem to fit.
struct Monospace : TextMeasurer {
  Size measureText(const std::string& text, const Font&) override {
    double chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if ((c & 0xC0) != 0x80 && i + len <= text.size()) chars += 1;
    }
    return {chars * 10, text.empty() ? 0.0 : 12.0};
  }
  double lineHeight(const Font&) override { return 12; }
};

// Records the text a view draws; its text comes out `grow` times as large as laid out, as at
// another scale.
struct TextRecorder : DrawContext {
  explicit TextRecorder(double grow) : grow(grow) {}
  void fillRect(Rect, Color) override {}
  void strokeRect(Rect, Color, double) override {}
  void fillEllipse(Rect, Color) override {}
  void drawImage(const ImagePtr&, Rect) override {}
  void strokePolyline(const std::vector<Point>&, Color, double) override {}
  void drawText(const std::string& text, const Font&, Color, Rect box, TextAlignment) override {
    drawn.push_back({text, box});
  }
  Size measureText(const std::string& text, const Font& font) override {
    const Size s = TextMetrics::layout().measureText(text, font);
    return {s.width * grow, s.height * grow};
  }
  struct Drawn {
    std::string text;
    Rect box;
  };
  double grow;
  std::vector<Drawn> drawn;
};

}  // namespace

TEST(Label, WrapBreaksAtSpacesInsideLongWordsAndEndsCutTextWithAnEllipsis) {
  struct Case {
    const char* text;
    double width;
    int maxLines;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"one two three", 70, 0, {"one two", "three"}},
      {"one two", 70, 0, {"one two"}},  // exactly the width
      {"one   two", 50, 0, {"one", "two"}},  // the spaces at a break go
      {"abcdefghij", 40, 0, {"abcd", "efgh", "ij"}},
      {"ab abcdefgh", 50, 0, {"ab", "abcde", "fgh"}},  // a long word starts its own line
      {"/a/b/c/d/e", 40, 0, {"/a/b", "/c/d", "/e"}},
      {"a\n\nb c", 100, 0, {"a", "", "b c"}},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 20, 0, {"\xC3\xA9\xC3\xA9", "\xC3\xA9"}},  // never inside a character
      {"abc", 0, 0, {"a", "b", "c"}},  // one character a line at least
      {"", 100, 0, {}},
      {"one two three four", 70, 2, {"one two", "three\xE2\x80\xA6"}},
      {"one two three", 70, 2, {"one two", "three"}},  // all of it fits: no ellipsis
      {"one two\nthree", 100, 1, {"one two\xE2\x80\xA6"}},
      {"one two\n  \n", 70, 1, {"one two"}},  // only spaces left
      {"abcdefghij", 40, 1, {"abc\xE2\x80\xA6"}},
      {"abcdefghij", 5, 1, {"\xE2\x80\xA6"}},
  };
  Monospace m;
  for (const Case& c : cases)
    EXPECT_EQ(Label::wrap(c.text, Font::systemFont(14), c.width, c.maxLines, m), c.lines)
        << '"' << c.text << "\" at " << c.width << ", " << c.maxLines << " lines";
}

TEST(Label, LinesFitTheirWidthInTheRealFontAndKeepEveryWord) {
  const std::string text =
      "The recording stopped because the card is full; free some space on the card and start it again.";
  for (Font font : {Font::systemFont(14), Font::boldSystemFont(17)}) {
    Label label({0, 0, 200, 400});
    label.setFont(font);
    label.setText(text);
    // One line unless told otherwise, as every label always was.
    EXPECT_EQ(label.lines(), std::vector<std::string>{text});
    const double lh = TextMetrics::layout().lineHeight(font);
    EXPECT_EQ(label.textHeightForWidth(200), lh);
    label.setNumberOfLines(0);
    const auto lines = label.lines();
    ASSERT_GT(lines.size(), 2u);
    for (const auto& l : lines) EXPECT_LE(TextMetrics::layout().measureText(l, font).width, 200) << l;
    EXPECT_EQ(joined(lines), words(text));
    EXPECT_EQ(label.textHeightForWidth(200), lh * static_cast<double>(lines.size()));
    // At most as many lines as asked for, and as the bounds hold.
    label.setNumberOfLines(2);
    EXPECT_EQ(label.lines().size(), 2u);
    EXPECT_EQ(label.textHeightForWidth(200), 2 * lh);
    label.setNumberOfLines(0);
    label.setFrame({0, 0, 200, lh * 3});
    ASSERT_EQ(label.lines().size(), 3u);
    EXPECT_EQ(label.lines().back().substr(label.lines().back().size() - 3), "\xE2\x80\xA6");
  }
}

TEST(Label, DrawsEachLineInItsRowUncutWhereTheDrawingScaleMakesItLarger) {
  const std::string text = "Recording saved, but its folder cannot be synced";
  const Font font = Font::systemFont(14);
  const double lh = TextMetrics::layout().lineHeight(font);
  // Its first line fills the width exactly.
  const double w = TextMetrics::layout().measureText("Recording saved, but its folder", font).width;
  for (TextAlignment align : {TextAlignment::Left, TextAlignment::Center, TextAlignment::Right}) {
    for (double grow : {1.0, 1.05}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(align)) + " at " + std::to_string(grow));
      Label label({0, 0, w, 100});
      label.setFont(font);
      label.setText(text);
      label.setTextAlignment(align);
      TextRecorder one(grow);
      label.draw(one);
      // One line: the whole text in the whole bounds, as always.
      ASSERT_EQ(one.drawn.size(), 1u);
      EXPECT_EQ(one.drawn[0].text, text);
      EXPECT_EQ(one.drawn[0].box, (Rect{0, 0, w, 100}));

      label.setNumberOfLines(0);
      TextRecorder ctx(grow);
      label.draw(ctx);
      const auto lines = label.lines();
      ASSERT_EQ(ctx.drawn.size(), lines.size());
      ASSERT_EQ(lines, (std::vector<std::string>{"Recording saved, but its folder", "cannot be synced"}));
      const double top = (100 - lh * static_cast<double>(lines.size())) / 2;
      for (size_t i = 0; i < lines.size(); ++i) {
        const Rect b = ctx.drawn[i].box;
        const Size need = ctx.measureText(lines[i], font);
        EXPECT_EQ(ctx.drawn[i].text, lines[i]);
        // Centred on its row, and as large as the text comes out.
        EXPECT_NEAR(b.y + b.height / 2, top + lh * (static_cast<double>(i) + 0.5), 1e-9);
        EXPECT_GE(b.height, std::max(lh, need.height));
        const double width = std::max(w, need.width);
        EXPECT_GE(b.width, width);
        const double x = align == TextAlignment::Left ? 0 : align == TextAlignment::Center ? (w - width) / 2 : w - width;
        EXPECT_NEAR(b.x, x, 1e-9);
      }
    }
  }
}
