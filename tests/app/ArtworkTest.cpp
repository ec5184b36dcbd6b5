#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/HelpVC.h"
#include "platform/ImageNamed.h"
#include "platform/ImageView.h"
#include "platform/NavigationController.h"
#include "platform/ScrollView.h"
#include "tests/app/ScreenFixture.h"

namespace fs = std::filesystem;

namespace {

// The statements of a C++ source (split at ';' outside literals, comments dropped), each with its
// string literals.
struct Statement {
  std::string code;
  std::vector<std::string> literals;
};

std::vector<Statement> statementsOf(const std::string& src) {
  std::vector<Statement> out(1);
  for (size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      i = src.find("*/", i + 2);
      if (i == std::string::npos) break;
      ++i;
    } else if (c == '\'') {
      while (++i < src.size() && src[i] != '\'')
        if (src[i] == '\\') ++i;
    } else if (c == '"') {
      std::string lit;
      while (++i < src.size() && src[i] != '"') {
        if (src[i] == '\\') ++i;
        if (i < src.size()) lit += src[i];
      }
      out.back().literals.push_back(lit);
      out.back().code += "\"\"";
    } else if (c == ';') {
      out.emplace_back();
    } else {
      out.back().code += c;
    }
  }
  return out;
}

// Every image name the screens' code asks for: each literal that names an image file, and each
// plain word handed to an image loader in the same statement (names such as "logoPlay" go
// without an extension). Both sides of a choice and every row of a table of names are literals,
// so they are all here.
std::set<std::string> imageNamesInCode(const fs::path& dir) {
  static const std::regex file(R"(^[A-Za-z0-9_+-]+\.(png|jpg|jpeg|svg)$)");
  static const std::regex word(R"(^[A-Za-z][A-Za-z0-9_+-]*$)");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (const Statement& s : statementsOf(text.str())) {
      const bool loads = s.code.find("imageNamed(") != std::string::npos ||
                         s.code.find("makeImageButton(") != std::string::npos ||
                         s.code.find("setBackGroundImg(") != std::string::npos;
      for (const std::string& lit : s.literals)
        if (std::regex_match(lit, file) || (loads && std::regex_match(lit, word))) names.insert(lit);
    }
  }
  return names;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace

TEST(Artwork, EveryImageNameInTheScreensCodeHasADrawing) {
  const std::set<std::string> names = imageNamesInCode(SKYHOP_APP_SOURCES);
  // The scan sees names chosen at run time, rows of a table of names and names without extension.
  for (const char* seen : {"topSpeedMiddle.png", "topLimited_h.png", "download_h-hd.png", "startPlay_H.png",
                           "logoPlay", "Logo-hd", "helpRight", "DevRecord.png"})
    EXPECT_EQ(names.count(seen), 1u) << seen;

  platform::clearImageNamedCache();
  std::vector<std::string> undrawn;
  for (const std::string& name : names) {
    auto img = platform::imageNamed(name);
    if (!img || img->isPlaceholder()) undrawn.push_back(name);
  }
  EXPECT_TRUE(undrawn.empty()) << "no drawing in resources/images for: " << joined(undrawn);
  platform::clearImageNamedCache();
}

namespace {

class ArtworkScreens : public skyhop_test::ScreenFixture {
 protected:
  void TearDown() override {
    if (win) win->setRootViewController(nullptr);
    nav.reset();
    ScreenFixture::TearDown();
  }
  std::shared_ptr<platform::NavigationController> nav;
};

}  // namespace

TEST_F(ArtworkScreens, HelpPagesNamedByTheStringsTableHaveDrawings) {
  // The pages are "<helpinfo><n>", a name put together at run time.
  skyhop::HelpVC::registerNib();
  for (auto layout : {platform::LayoutClass::ThreeAndHalfInch, platform::LayoutClass::Pad}) {
    setUpScreen(layout);
    platform::clearImageNamedCache();
    nav = std::make_shared<platform::NavigationController>(std::make_shared<platform::ViewController>());
    nav->setNavigationBarHidden(true);
    win->setRootViewController(nav);
    auto help = platform::ViewController::instantiateAs<skyhop::HelpVC>("HelpVC");
    nav->pushViewController(help, false);
    platform::MainQueue::drain();
    ASSERT_TRUE(help->mySV);
    int pages = 0;
    for (const auto& v : help->mySV->subviews())
      if (auto* page = dynamic_cast<platform::ImageView*>(v.get()); page && page->image()) {
        ++pages;
        EXPECT_FALSE(page->image()->isPlaceholder());
        EXPECT_EQ(page->image()->width(), static_cast<int>(win->frame().width));
      }
    EXPECT_EQ(pages, help->help_page_number);
    const std::set<std::string> missing = platform::missingImageNames();
    EXPECT_TRUE(missing.empty()) << joined({missing.begin(), missing.end()});
  }
  platform::clearImageNamedCache();
}
