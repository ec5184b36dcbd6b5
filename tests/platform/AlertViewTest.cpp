#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/AlertView.h"
#include "platform/Button.h"
#include "platform/Label.h"
#include "platform/MainQueue.h"
#include "platform/TestDriver.h"
#include "platform/TextMetrics.h"
#include "platform/Window.h"
#include "tests/platform/TextWords.h"

using namespace platform;
using skyhop_test::joined;
using skyhop_test::words;

namespace {

const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kLongTitle = "Recording saved, but its folder cannot be synced";
const std::string kPath = "/home/pilot/.local/share/skyhop/Documents/Image/20261217";
const std::string kLongMessage =
    "The recording stopped because the card is full and the file was closed with what had reached it; "
    "free some space on the card and start the recording again.";

std::string longerThanAnyScreen() {
  std::string s;
  for (int i = 0; i < 60; ++i) s += "Sentence " + std::to_string(i) + " of a reason that goes on and on. ";
  return s;
}

std::string withoutSpaces(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

Rect inWindow(View* v) {
  Rect r = v->frame();
  for (View* p = v->superview(); p; p = p->superview()) {
    r.x += p->frame().x - p->bounds().x;
    r.y += p->frame().y - p->bounds().y;
  }
  return r;
}

// Whether the screenshot has text-dark pixels in the band of window rows [top, bottom), between
// columns left and right.
bool hasInk(const Image& shot, double scale, Rect band) {
  for (int y = static_cast<int>(band.y * scale); y < static_cast<int>(band.maxY() * scale); ++y)
    for (int x = static_cast<int>(band.x * scale); x < static_cast<int>(band.maxX() * scale); ++x)
      if (shot.pixel(x, y).r < 120) return true;
  return false;
}

struct AlertFixture : ::testing::Test {
  void SetUp() override { MainQueue::setMainThread(); }
  void TearDown() override { MainQueue::resetForTests(); }
};

}  // namespace

TEST_F(AlertFixture, TextsWrapAndTheBoxGrowsToHoldThemWithinTheScreen) {
  enum class Expect { OneLineEach, Wraps, BreaksAWord, Cut, TitleCut };
  struct Case {
    const char* what;
    std::string title, message;
    Expect expect;
  };
  const std::vector<Case> cases = {
      {"short", "Warn", "Delete the files?", Expect::OneLineEach},
      {"long message", "Recording stopped", kLongMessage, Expect::Wraps},
      {"long title", kLongTitle, "Its file is kept.", Expect::Wraps},
      {"path", "Photo not saved", kPath + " cannot be made: No space left on device", Expect::BreaksAWord},
      {"no title", "", kLongMessage, Expect::Wraps},
      {"longer than the screen", kLongTitle, longerThanAnyScreen(), Expect::Cut},
      {"title longer than the screen", longerThanAnyScreen(), "Its file is kept.", Expect::TitleCut},
  };
  for (Size screen : {Size{480, 320}, Size{568, 320}, Size{1024, 768}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(static_cast<int>(screen.width)) + "x" +
                   std::to_string(static_cast<int>(screen.height)));
      auto win = std::make_shared<Window>(Rect{0, 0, screen.width, screen.height});
      win->setBackgroundColor(Color::white());
      win->makeKeyAndVisible();
      struct Answer : AlertViewDelegate {
        std::vector<int> clicked;
        void alertViewClickedButtonAtIndex(AlertView*, int i) override { clicked.push_back(i); }
      } answer;
      auto alert = std::make_shared<AlertView>(c.title, c.message, &answer, "No", std::vector<std::string>{"Yes"});
      auto accessory = std::make_shared<View>(Rect{5, 60, 20, 20});
      alert->addAccessoryView(accessory);
      ASSERT_TRUE(alert->show());
      TestDriver d(win.get());
      Label* title = d.findLabel(c.title);
      Label* message = d.findLabel(c.message);
      ASSERT_TRUE(title && message);
      const Rect box = alert->box()->frame();
      const Rect t = title->frame(), m = message->frame();
      const auto titleLines = title->lines(), messageLines = message->lines();

      // The box stays as wide as always, centred, inside the screen.
      EXPECT_EQ(box.width, 280);
      EXPECT_EQ(box.x, (screen.width - 280) / 2);
      EXPECT_GE(box.y, 10);
      EXPECT_LE(box.maxY(), screen.height - 10);
      EXPECT_EQ(box.y, (screen.height - box.height) / 2);
      // Every line fits the texts' width; the lines hold the text's words.
      for (Label* l : {title, message}) {
        EXPECT_EQ(l->frame().width, 260);
        for (const auto& line : l->lines()) EXPECT_LE(TextMetrics::layout().measureText(line, l->font()).width, 260) << line;
        EXPECT_LE(TextMetrics::layout().lineHeight(l->font()) * static_cast<double>(l->lines().size()), l->frame().height + 1e-6);
      }
      if (c.expect != Expect::Cut) {
        EXPECT_EQ(withoutSpaces(joined(messageLines)), withoutSpaces(c.message));
      }
      if (c.expect != Expect::BreaksAWord && c.expect != Expect::TitleCut) {
        EXPECT_EQ(joined(titleLines), words(c.title));
        if (c.expect != Expect::Cut) {
          EXPECT_EQ(joined(messageLines), words(c.message));
        }
      }
      switch (c.expect) {
        case Expect::OneLineEach:
          // As it always was.
          EXPECT_EQ(titleLines, std::vector<std::string>{c.title});
          EXPECT_EQ(messageLines, std::vector<std::string>{c.message});
          EXPECT_EQ(box, (Rect{(screen.width - 280) / 2, (screen.height - 150) / 2, 280, 150}));
          EXPECT_EQ(t, (Rect{10, 12, 260, 26}));
          EXPECT_EQ(m, (Rect{10, 44, 260, 40}));
          break;
        case Expect::Wraps:
          EXPECT_GT(std::max(titleLines.size(), messageLines.size()), 1u);
          EXPECT_GT(box.height, 150);
          break;
        case Expect::BreaksAWord: {
          ASSERT_GT(messageLines.size(), 2u);
          // The path does not fit a line: it is broken inside, and nothing of it is lost.
          const std::string& first = messageLines[0];
          EXPECT_LT(first.size(), kPath.size());
          EXPECT_EQ(kPath.compare(0, first.size(), first), 0) << first;
          EXPECT_EQ(messageLines[1].compare(0, kPath.size() - first.size(), kPath.substr(first.size())), 0) << messageLines[1];
          EXPECT_GT(box.height, 150);
          break;
        }
        case Expect::Cut: {
          EXPECT_GT(messageLines.size(), 4u);
          EXPECT_TRUE(endsWith(messageLines.back(), kEllipsis)) << messageLines.back();
          // What is shown is the message's beginning.
          const std::string shown = joined({messageLines.begin(), messageLines.end() - 1});
          EXPECT_EQ(words(c.message).compare(0, shown.size(), shown), 0) << shown;
          EXPECT_EQ(box.maxY(), screen.height - 10);
          break;
        }
        case Expect::TitleCut: {
          // The title gives way, its beginning shown; the message keeps its lines, whole.
          EXPECT_GT(titleLines.size(), 4u);
          EXPECT_TRUE(endsWith(titleLines.back(), kEllipsis)) << titleLines.back();
          const std::string shown = joined({titleLines.begin(), titleLines.end() - 1});
          EXPECT_EQ(words(c.title).compare(0, shown.size(), shown), 0) << shown;
          EXPECT_EQ(messageLines, std::vector<std::string>{c.message});
          break;
        }
      }
      // The message stands below the title, the buttons below the message, along the box's bottom.
      if (!c.title.empty()) {
        EXPECT_GE(m.y, t.maxY());
      }
      ASSERT_EQ(alert->numberOfButtons(), 2);
      for (int i = 0; i < 2; ++i) {
        const Rect b = alert->buttonAtIndex(i)->frame();
        EXPECT_EQ(b, (Rect{i * 140.0, box.height - 50, 140, 50}));
        EXPECT_GE(b.y, m.maxY());
      }
      EXPECT_EQ(accessory->frame(), (Rect{5, 60, 20, 20}));
      EXPECT_EQ(accessory->superview(), alert->box());

      // Each line is drawn in its own row of the message.
      for (double scale : {1.0, 2.0}) {
        ImagePtr shot = d.screenshot(scale);
        ASSERT_TRUE(shot);
        const Rect mw = inWindow(message);
        const double lh = TextMetrics::layout().lineHeight(message->font());
        const double top = mw.y + (mw.height - lh * static_cast<double>(messageLines.size())) / 2;
        for (size_t i = 0; i < messageLines.size(); ++i)
          EXPECT_TRUE(hasInk(*shot, scale, {mw.x, top + lh * static_cast<double>(i) + 2, mw.width, lh - 4}))
              << "line " << i << " at " << scale << "x";
      }
      // The buttons still answer.
      EXPECT_TRUE(d.press(d.findButton("Yes")));
      EXPECT_EQ(answer.clicked, std::vector<int>{1});
      EXPECT_FALSE(alert->isVisible());
    }
  }
}
