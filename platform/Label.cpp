#include "platform/Label.h"

#include <algorithm>
#include <cmath>

#include "platform/DrawContext.h"
#include "platform/TextMetrics.h"

namespace platform {
namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The byte offsets where the characters of s[begin, end) end, in order (UTF-8; a stray byte is
// a character of its own).
std::vector<size_t> characterEnds(const std::string& s, size_t begin, size_t end) {
  std::vector<size_t> ends;
  for (size_t i = begin; i < end;) {
    ++i;
    while (i < end && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ends.push_back(i);
  }
  return ends;
}

// Greedy line breaking of one text, paragraph by paragraph.
class LineBreaker {
 public:
  LineBreaker(const std::string& text, const Font& font, double width, TextMeasurer& m)
      : text_(text), font_(font), width_(width), m_(m) {}

  std::vector<std::string> run(int maxLines) {
    std::vector<std::string> lines;
    for (size_t pos = 0;;) {
      const size_t nl = text_.find('\n', pos);
      const size_t end = nl == std::string::npos ? text_.size() : nl;
      size_t at = skipSpaces(pos, end);
      do {  // an empty paragraph is an empty line
        if (maxLines > 0 && static_cast<int>(lines.size()) + 1 == maxLines) {
          lines.push_back(lastLine(at, end));
          return lines;
        }
        const size_t lineEnd = at == end ? end : breakAfter(at, end);
        lines.push_back(text_.substr(at, lineEnd - at));
        at = skipSpaces(lineEnd, end);
      } while (at < end);
      if (nl == std::string::npos) return lines;
      pos = nl + 1;
    }
  }

 private:
  bool fits(size_t begin, size_t end, const std::string& tail = {}) {
    return m_.measureText(text_.substr(begin, end - begin) + tail, font_).width <= width_ + 1e-9;
  }
  size_t skipSpaces(size_t i, size_t end) const {
    while (i < end && isSpace(text_[i])) ++i;
    return i;
  }
  size_t wordEnd(size_t i, size_t end) const {
    while (i < end && !isSpace(text_[i])) ++i;
    return i;
  }
  // Whether text other than spaces and line breaks follows offset i.
  bool hasTextAfter(size_t i) const {
    for (; i < text_.size(); ++i)
      if (!isSpace(text_[i]) && text_[i] != '\n') return true;
    return false;
  }
  // Where the line starting at `begin` (not a space) ends: after its last whole word that fits,
  // or inside a first word that is too long, after the most characters that fit (one at least).
  size_t breakAfter(size_t begin, size_t end) {
    size_t lineEnd = begin;
    for (size_t word = begin; word < end; word = skipSpaces(lineEnd, end)) {
      const size_t e = wordEnd(word, end);
      if (!fits(begin, e)) break;
      lineEnd = e;
    }
    if (lineEnd > begin) return lineEnd;
    const std::vector<size_t> ends = characterEnds(text_, begin, wordEnd(begin, end));
    const size_t cut = longestPrefix(begin, ends, {});
    return cut > begin ? cut : ends.front();
  }
  // The end of the longest run of characters from `begin` (ending at one of `ends`) that fits with
  // `tail` after it; `begin` when none does.
  size_t longestPrefix(size_t begin, const std::vector<size_t>& ends, const std::string& tail) {
    size_t lo = 0, hi = ends.size();  // ends[lo - 1] fits, ends[hi] does not
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (fits(begin, ends[mid], tail)) lo = mid + 1;
      else hi = mid;
    }
    return lo == 0 ? begin : ends[lo - 1];
  }
  // The last line allowed, from `begin` in the paragraph ending at `end`: the rest of the
  // paragraph when it fits and nothing follows; else as much of it as fits with "…" after it.
  std::string lastLine(size_t begin, size_t end) {
    if (!hasTextAfter(end) && fits(begin, end)) return text_.substr(begin, end - begin);
    size_t cut = longestPrefix(begin, characterEnds(text_, begin, end), kEllipsis);
    while (cut > begin && isSpace(text_[cut - 1])) --cut;
    return text_.substr(begin, cut - begin) + kEllipsis;
  }

  const std::string& text_;
  const Font font_;
  const double width_;
  TextMeasurer& m_;
};

}  // namespace

Label::Label(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

void Label::setText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  layout_.valid = false;
  setNeedsDisplay();
}
void Label::setFont(Font f) {
  font_ = f;
  layout_.valid = false;
  setNeedsDisplay();
}
void Label::setTextColor(Color c) {
  color_ = c;
  setNeedsDisplay();
}
void Label::setTextAlignment(TextAlignment a) {
  align_ = a;
  setNeedsDisplay();
}
void Label::setNumberOfLines(int n) {
  n = std::max(0, n);
  if (n == lines_) return;
  lines_ = n;
  layout_.valid = false;
  setNeedsDisplay();
}

std::vector<std::string> Label::wrap(const std::string& text, const Font& font, double width, int maxLines,
                                     TextMeasurer& measurer) {
  if (text.empty()) return {};
  return LineBreaker(text, font, width, measurer).run(std::max(0, maxLines));
}

double Label::textHeightForWidth(double width) const {
  if (text_.empty()) return 0;
  TextMetrics& m = TextMetrics::layout();
  const size_t n = lines_ == 1 ? 1 : wrap(text_, font_, width, lines_, m).size();
  return static_cast<double>(n) * m.lineHeight(font_);
}

std::vector<std::string> Label::lines() const {
  if (lines_ == 1) return text_.empty() ? std::vector<std::string>{} : std::vector<std::string>{text_};
  const Size size = frame().size();
  if (layout_.valid && layout_.size == size) return layout_.lines;
  TextMetrics& m = TextMetrics::layout();
  const int room = std::max(1, static_cast<int>(std::floor(size.height / m.lineHeight(font_) + 1e-6)));
  layout_.lines = wrap(text_, font_, size.width, lines_ == 0 ? room : std::min(lines_, room), m);
  layout_.size = size;
  layout_.valid = true;
  return layout_.lines;
}

void Label::draw(DrawContext& ctx) {
  if (text_.empty()) return;
  const double w = frame().width, h = frame().height;
  if (lines_ == 1) {
    ctx.drawText(text_, font_, color_, {0, 0, w, h}, align_);
    return;
  }
  const std::vector<std::string> shown = lines();
  const double lh = TextMetrics::layout().lineHeight(font_);
  double y = (h - lh * static_cast<double>(shown.size())) / 2;
  for (const std::string& line : shown) {
    // Lines are laid out in points; drawn at another scale a line may come out a little wider or
    // taller, and is not cut for that.
    const Size s = ctx.measureText(line, font_);
    Rect box{0, y, w, lh};
    if (s.width > w) {
      if (align_ == TextAlignment::Center) box.x = (w - s.width) / 2;
      else if (align_ == TextAlignment::Right) box.x = w - s.width;
      box.width = s.width;
    }
    if (s.height > lh) {
      box.y -= (s.height - lh) / 2;
      box.height = s.height;
    }
    ctx.drawText(line, font_, color_, box, align_);
    y += lh;
  }
}

}  // namespace platform
