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
  void TearDown() override {
    AlertView::holdScreen();
    MainQueue::resetForTests();
  }
};

// A view under the alerts that keeps the touches it was given, by id and phase.
struct TouchPad : View {
  using View::View;
  std::vector<std::pair<int, TouchPhase>> got;
  void note(const TouchSet& set, TouchPhase phase) {
    for (Touch* t : set) got.emplace_back(t->identifier(), phase);
  }
  void touchesBegan(const TouchSet& t) override { note(t, TouchPhase::Began); }
  void touchesMoved(const TouchSet& t) override { note(t, TouchPhase::Moved); }
  void touchesEnded(const TouchSet& t) override { note(t, TouchPhase::Ended); }
  void touchesCancelled(const TouchSet& t) override { note(t, TouchPhase::Cancelled); }
};

// A 480 x 320 screen with a pad under each half and a button across the strip the free boxes
// stand in (in front of the pads), as a flight screen's sticks and top bar are.
struct FreeScreen : AlertFixture {
  void SetUp() override {
    AlertFixture::SetUp();
    win = std::make_shared<Window>(Rect{0, 0, 480, 320});
    win->setBackgroundColor(Color::white());
    win->makeKeyAndVisible();
    left = std::make_shared<TouchPad>(Rect{0, 80, 240, 240});
    right = std::make_shared<TouchPad>(Rect{240, 80, 240, 240});
    under = std::make_shared<Button>(Rect{0, 30, 480, 50});
    under->addTarget(ControlEventTouchUpInside, [this](Button*) { ++underPressed; });
    for (const ViewPtr& v : std::vector<ViewPtr>{left, right, under}) win->addSubview(v);
    drv = std::make_unique<TestDriver>(win.get());
  }
  void down(int id, Point p) { win->sendTouch(id, TouchPhase::Began, p); }
  void move(int id, Point p) { win->sendTouch(id, TouchPhase::Moved, p); }
  void up(int id, Point p) { win->sendTouch(id, TouchPhase::Ended, p); }
  // Touch down on both pads at once, a move each, up: what each pad got.
  void bothPads() {
    left->got.clear();
    right->got.clear();
    down(1, {120, 200});
    down(2, {360, 200});
    move(1, {100, 150});
    move(2, {380, 250});
    up(1, {100, 150});
    up(2, {380, 250});
  }
  static std::vector<std::pair<int, TouchPhase>> whole(int id) {
    return {{id, TouchPhase::Began}, {id, TouchPhase::Moved}, {id, TouchPhase::Ended}};
  }
  // The colour the window shows at `p`.
  Color shownAt(Point p) {
    ImagePtr shot = drv->screenshot();
    return shot ? shot->pixel(static_cast<int>(p.x), static_cast<int>(p.y)) : Color{};
  }

  const Rect area{105, 41, 374, 35};
  std::shared_ptr<Window> win;
  std::shared_ptr<TouchPad> left, right;
  std::shared_ptr<Button> under;
  int underPressed = 0;
  std::unique_ptr<TestDriver> drv;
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

// Alerts that leave the screen free, two stacked: each box stands in the area, the screen is not
// dimmed, touches beside the boxes reach the views under them (two at once), a touch that begins
// on a box stays the box's wherever it moves, and each OK closes its own alert.
TEST_F(FreeScreen, AnAlertThatLeavesTheScreenFreeTakesOnlyItsBoxsTouches) {
  AlertView::leaveScreenFree(area);
  auto photo = std::make_shared<AlertView>("Photo not saved", "the module cannot be reached", nullptr, "OK");
  auto card = std::make_shared<AlertView>("Card recording not started", "the module cannot be reached", nullptr, "OK");
  ASSERT_TRUE(photo->show());
  ASSERT_TRUE(card->show());
  for (AlertView* a : {photo.get(), card.get()}) {
    EXPECT_FALSE(a->holdsScreen());
    const Rect box = inWindow(a->box());
    EXPECT_GE(box.x, area.x);
    EXPECT_LE(box.maxX(), area.maxX());
    EXPECT_EQ(box.y, area.y);
    EXPECT_LE(box.maxY(), area.maxY());
  }
  EXPECT_EQ(shownAt({20, 300}), Color::white()) << "the screen is dimmed";

  bothPads();
  EXPECT_EQ(left->got, whole(1));
  EXPECT_EQ(right->got, whole(2));
  // Beside the boxes, the button under them is pressed as well.
  EXPECT_TRUE(drv->tapAt({50, 60}));
  EXPECT_EQ(underPressed, 1);

  // On the box: nothing under it gets the touch, nor later when it moves out over a pad.
  left->got.clear();
  const Rect box = inWindow(card->box());
  const Point onBox{box.x + 20, box.y + box.height / 2};
  EXPECT_TRUE(drv->tapAt(onBox));
  down(5, onBox);
  move(5, {120, 200});
  up(5, {120, 200});
  EXPECT_TRUE(left->got.empty());
  EXPECT_EQ(underPressed, 1);
  EXPECT_TRUE(card->isVisible());
  EXPECT_TRUE(photo->isVisible());

  // The top alert's OK closes it alone; the one under it still leaves the screen free.
  ASSERT_TRUE(drv->press(card->buttonAtIndex(0)));
  EXPECT_FALSE(card->isVisible());
  ASSERT_TRUE(photo->isVisible());
  bothPads();
  EXPECT_EQ(left->got, whole(1));
  EXPECT_EQ(right->got, whole(2));
  ASSERT_TRUE(drv->press(photo->buttonAtIndex(0)));
  EXPECT_FALSE(photo->isVisible());
}

// The screen's rule reaches the alerts already shown: a held alert left free takes only its box's
// touches, and held again it covers the screen, dimmed, its box back in the middle, its
// accessory with it.
TEST_F(FreeScreen, TheAlertsShownFollowTheScreensRule) {
  auto alert = std::make_shared<AlertView>("Warn", "Delete the files?", nullptr, "No", std::vector<std::string>{"Yes"});
  auto accessory = std::make_shared<View>(Rect{5, 6, 7, 8});
  alert->addAccessoryView(accessory);
  ASSERT_TRUE(alert->show());
  const Rect held = alert->box()->frame();
  EXPECT_EQ(held, (Rect{100, 85, 280, 150}));
  for (bool free : {true, false, true}) {
    SCOPED_TRACE(free ? "free" : "held");
    if (free)
      AlertView::leaveScreenFree(area);
    else
      AlertView::holdScreen();
    EXPECT_EQ(alert->holdsScreen(), !free);
    EXPECT_EQ(accessory->superview(), alert->box());
    EXPECT_EQ(accessory->frame(), (Rect{5, 6, 7, 8}));
    bothPads();
    if (free) {
      EXPECT_EQ(alert->box()->frame().y, area.y);
      EXPECT_EQ(left->got, whole(1));
      EXPECT_EQ(right->got, whole(2));
      EXPECT_EQ(shownAt({20, 300}), Color::white());
    } else {
      EXPECT_EQ(alert->box()->frame(), held);
      EXPECT_TRUE(left->got.empty());
      EXPECT_TRUE(right->got.empty());
      EXPECT_LT(shownAt({20, 300}).r, 200) << "the held screen is not dimmed";
    }
  }
  ASSERT_TRUE(drv->press(drv->findButton("Yes")));
  EXPECT_FALSE(alert->isVisible());
}

// A free box in the strips the flight screen gives on each layout: at the area's top, centred
// across it and never wider than it, its buttons at its right end over its whole height, its
// texts left of them, a line each at least, whole where the area holds them, else cut with "…".
TEST_F(AlertFixture, AFreeBoxKeepsItsTextsAndButtonsInItsArea) {
  struct Case {
    const char* what;
    std::string title, message;
    std::vector<std::string> others;
  };
  const std::vector<Case> cases = {
      {"short", "Photo not saved", "the module cannot be reached", {}},
      {"long message", "Recording stopped", kLongMessage, {}},
      {"long title", kLongTitle, "Its file is kept.", {}},
      {"no title", "", kLongMessage, {}},
      {"no message", "Nothing recorded", "", {}},
      {"two buttons", "Warn", "Delete the files?", {"Delete them all"}},
  };
  struct Screen {
    Size size;
    Rect area;
    bool roomy;  // the area holds every text of the cases whole
  };
  for (const Screen& sc : {Screen{{480, 320}, {105, 41, 374, 35}, false}, Screen{{568, 320}, {118, 41, 449, 35}, false},
                           Screen{{1024, 768}, {216, 91, 807, 141}, true}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(static_cast<int>(sc.size.width)));
      auto win = std::make_shared<Window>(Rect{0, 0, sc.size.width, sc.size.height});
      win->makeKeyAndVisible();
      AlertView::leaveScreenFree(sc.area);
      auto alert = std::make_shared<AlertView>(c.title, c.message, nullptr, "OK", c.others);
      ASSERT_TRUE(alert->show());
      const Rect box = alert->box()->frame();
      EXPECT_EQ(box.width, std::min(480.0, sc.area.width));
      EXPECT_EQ(box.x, sc.area.x + (sc.area.width - box.width) / 2);
      EXPECT_EQ(box.y, sc.area.y);
      EXPECT_LE(box.maxY(), sc.area.maxY());
      ASSERT_EQ(alert->numberOfButtons(), 1 + static_cast<int>(c.others.size()));
      double x = alert->buttonAtIndex(0)->frame().x;
      for (int i = 0; i < alert->numberOfButtons(); ++i) {
        const Rect b = alert->buttonAtIndex(i)->frame();
        EXPECT_EQ(b.x, x);
        EXPECT_EQ(b.y, 0);
        EXPECT_EQ(b.height, box.height);
        EXPECT_GE(b.width, TextMetrics::layout().measureText(alert->buttonTitleAtIndex(i), Font::systemFont(17)).width);
        x = b.maxX();
      }
      EXPECT_EQ(x, box.width);
      TestDriver d(win.get());
      for (const auto& [text, label] :
           {std::pair{c.title, d.findLabel(c.title)}, std::pair{c.message, d.findLabel(c.message)}}) {
        if (text.empty()) continue;
        ASSERT_NE(label, nullptr);
        const auto lines = label->lines();
        ASSERT_GE(lines.size(), 1u);
        EXPECT_LE(label->frame().maxX(), alert->buttonAtIndex(0)->frame().x);
        EXPECT_LE(label->frame().maxY(), box.height);
        for (const auto& line : lines)
          EXPECT_LE(TextMetrics::layout().measureText(line, label->font()).width, label->frame().width) << line;
        EXPECT_LE(TextMetrics::layout().lineHeight(label->font()) * static_cast<double>(lines.size()),
                  label->frame().height + 1e-6);
        // Whole, or its beginning cut with "…": short texts and all on the pad whole, the long
        // message cut in the phones' strips.
        const std::string shown = joined(lines);
        const bool cut = endsWith(shown, kEllipsis);
        if (sc.roomy || text.size() <= 40) {
          EXPECT_EQ(shown, words(text));
        } else if (text.size() > 100) {
          EXPECT_TRUE(cut) << shown;
        }
        if (cut) {
          const std::string begun = shown.substr(0, shown.size() - kEllipsis.size());
          EXPECT_EQ(words(text).compare(0, begun.size(), begun), 0) << shown;
        } else {
          EXPECT_EQ(shown, words(text));
        }
      }
      if (!c.title.empty() && !c.message.empty()) {
        EXPECT_GE(d.findLabel(c.message)->frame().y, d.findLabel(c.title)->frame().maxY());
      }
      EXPECT_TRUE(d.press(alert->buttonAtIndex(alert->numberOfButtons() - 1)));
      EXPECT_FALSE(alert->isVisible());
    }
  }
}
