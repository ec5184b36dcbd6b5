/*
 * Runs scripts/ctest-second-run once per case on a temporary folder whose CTestTestfile.cmake
 * lists plain shell commands, then checks its exit status and which phrases its combined output
 * does and does not hold.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

// scripts/ctest-second-run on a test folder of plain commands: a failed test runs once more, and
// CI's output names every test that needed it.
namespace {

struct Case {
  const char* name;
  std::vector<const char*> tests;  // of Steady, Flaky (fails its first run only), Broken
  bool passes;
  std::vector<const char*> said;
  std::vector<const char*> unsaid;
};

std::string TestLine(const std::string& test, const std::string& dir) {
  if (test == "Steady") return "add_test(Steady \"true\")\n";
  if (test == "Broken") return "add_test(Broken \"false\")\n";
  // Flaky fails only on its first run: it creates the marker file ran in the case's folder and
  // exits 1, so a second run finds the marker and passes. Each case has its own TempDir, so no
  // marker carries over to the next case.
  return "add_test(Flaky \"sh\" \"-c\" \"[ -e '" + dir + "/ran' ] || { touch '" + dir + "/ran'; exit 1; }\")\n";
}

}  // namespace

TEST(CtestSecondRun, NamesEveryTestThatNeededItsSecondRun) {
  const Case cases[] = {
      {"all pass", {"Steady"}, true, {}, {"needed a second run", "run once more"}},
      {"flaky", {"Steady", "Flaky"}, true, {"needed a second run: Flaky"}, {"needed a second run: Steady"}},
      {"fails twice", {"Broken", "Flaky", "Steady"}, false, {"needed a second run: Flaky", "failed twice: Broken"},
       {"needed a second run: Broken", "needed a second run: Steady"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    skyhop_test::TempDir dir;
    {
      // The inner scope closes the stream, so the file is complete on disk before the script reads
      // it.
      std::ofstream file(dir.path() / "CTestTestfile.cmake");
      for (const char* t : c.tests) file << TestLine(t, dir.str());
    }
    const std::string cmd = std::string("'") + SKYHOP_SOURCE_DIR + "/scripts/ctest-second-run' '" + dir.str() + "' -j2 2>&1";
    FILE* out = popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    std::array<char, 4096> buf{};
    // The output is read to its end before pclose waits for the script.
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), out)) > 0;) text.append(buf.data(), n);
    const int status = pclose(out);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status) == 0, c.passes) << text;
    for (const char* s : c.said) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    for (const char* s : c.unsaid) EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
  }
}
