#include "app/ModuleSteps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/LogLines.h"
#include "tests/support/WaitFor.h"

namespace {

// What the drop reporter was handed (it is a plain function: the test's own record).
std::mutex reportedLock;
std::vector<std::pair<std::string, std::string>> reported;

void Record(const char* titleKey, const std::string& why) {
  std::lock_guard<std::mutex> g(reportedLock);
  reported.emplace_back(titleKey, why);
}

std::vector<std::pair<std::string, std::string>> Reported() {
  std::lock_guard<std::mutex> g(reportedLock);
  return reported;
}

// The steps end while one runs (it lets go once the ending has begun) and another waits behind it:
// the one waiting, and one asked after the ending, are never run; those the pilot asked (a title)
// are reported as their failure, through the owner's reporter or, without one, on their `shown:`
// line; a step of the program's own is only logged.
TEST(ModuleSteps, StepsDroppedAtTheEndAreReportedWhenThePilotAskedThem) {
  const std::string why = skyhop::kStepDroppedAtQuit;
  struct Case {
    const char* name;
    const char* titleKey;
    bool reporter;
    std::vector<std::pair<std::string, std::string>> reports;
    int shownLines;
  };
  const Case cases[] = {
      {"asked by the pilot, no reporter", "flipFailed_localized", false, {}, 2},
      {"asked by the pilot, reported by the owner",
       "flipFailed_localized",
       true,
       {{"flipFailed_localized", why}, {"flipFailed_localized", why}},
       0},
      {"the program's own", nullptr, true, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> g(reportedLock);
      reported.clear();
    }
    skyhop_test::LogLines log;
    std::atomic<bool> blockerRuns{false}, droppedRan{false};  // outlive the steps' thread
    skyhop::ModuleSteps steps;
    if (c.reporter) steps.setDropReporter(&Record);
    ASSERT_TRUE(steps.post("blocker", [&] {
      blockerRuns = true;
      skyhop_test::waitFor([&] { return steps.finishing(); });
    }));
    ASSERT_TRUE(skyhop_test::waitFor([&] { return blockerRuns.load(); }));
    ASSERT_TRUE(steps.post("camera flip", [&] { droppedRan = true; }, c.titleKey));
    steps.finish();
    EXPECT_FALSE(steps.post("camera flip", [&] { droppedRan = true; }, c.titleKey));
    EXPECT_FALSE(droppedRan.load());
    EXPECT_EQ(Reported(), c.reports);
    EXPECT_EQ(log.Count("shown: Camera not flipped: " + why), c.shownLines);
    EXPECT_EQ(log.Count("shown:"), c.shownLines);
  }
}

}  // namespace
