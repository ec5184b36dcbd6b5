/*
 * Checks how iCamera builds save paths from a clock reading, keeps names unique, reports failures,
 * cleans up and lists saved media, and how a set of Utilities helpers behave. The fixture fixes
 * the time zone to UTC and points the platform home at a fresh temporary folder. Each expected
 * path is therefore the documents folder, then a media folder, a day folder, and a name made of
 * hours, minutes, seconds and tenth of a second. SavePathAt takes the clock as seconds and
 * microseconds, so tests can name exact instants. The Get…SavePath calls use the live clock
 * instead.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "camlink/Utilities.h"
#include "camlink/iCamera.h"
#include "platform/ActivityIndicatorView.h"
#include "platform/AlertView.h"
#include "platform/Device.h"
#include "platform/Image.h"
#include "platform/Png.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/Window.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using camlink::iCamera;

namespace {

class SavePaths : public testing::Test {
 protected:
  void SetUp() override {
    // With UTC, a fixed seconds value splits into the same folder and name on every machine; tzset
    // applies the change to the C library at once.
    setenv("TZ", "UTC", 1);
    tzset();
    home = tmp.path() / "h\xc3\xbcme";  // a non-ASCII home stays UTF-8 in every path
    fs::create_directories(home);
    // The home must be set before documents() is read, so docs lies under the temporary folder and
    // is removed with it.
    platform::Paths::setHome(home.string());
    docs = platform::Paths::documents().string();
  }
  skyhop_test::TempDir tmp;
  fs::path home;
  std::string docs;
};

}  // namespace

TEST_F(SavePaths, NamesComeFromOneClockReadingAndTheDayFolderExists) {
  struct Case {
    const char* media;
    const char* ext;
    int64_t s, us;
    const char* rel;
  };
  // Microseconds are cut to tenths, not rounded: 330000 and 339999 both give tenth 3, and 995000
  // gives tenth 9. So the last case stays at 23:59:59.9 in the earlier day folder instead of
  // rolling over to the next day.
  const Case cases[] = {
      {"Image", ".jpg", 1704445623, 330000, "Image/20240105/0907033.jpg"},
      {"Video", ".mp4", 1704445623, 339999, "Video/20240105/0907033_01.mp4"},  // see the collision test
      {"Video", ".avi", 1704067199, 995000, "Video/20231231/2359599.avi"},      // 5 ms before midnight
  };
  // This reading takes the plain Video .mp4 name for that tenth. The second case is then expected
  // to get the _01 suffix, even though no file was written.
  const std::string first = iCamera::SavePathAt("Video", ".mp4", 1704445623, 330000);
  EXPECT_EQ(first, docs + "/Video/20240105/0907033.mp4");
  for (const Case& c : cases) {
    const std::string p = iCamera::SavePathAt(c.media, c.ext, c.s, c.us);
    EXPECT_EQ(p, docs + "/" + c.rel);
    // SavePathAt is expected to create the day folder but not the file itself.
    EXPECT_TRUE(fs::is_directory(fs::path(p).parent_path()));
    EXPECT_FALSE(fs::exists(p));
  }
  // documentsPath joins a relative path onto docs with one slash and keeps its trailing slash.
  EXPECT_EQ(iCamera::documentsPath("Video/Download/"), docs + "/Video/Download/");
}

TEST_F(SavePaths, ASecondSaveInTheSameTenthKeepsBothFiles) {
  std::set<std::string> names;
  // All twelve calls fall in the same tenth (330000 to 330011 µs): the first gets the plain name
  // and the next eleven get _01 to _11.
  for (int i = 0; i < 12; ++i) {
    const std::string p = iCamera::SavePathAt("Image", ".jpg", 1704445623, 330000 + i);
    ASSERT_FALSE(p.empty());
    EXPECT_TRUE(names.insert(p).second) << p;
    // Each name is written to disk, so later calls also find it taken there.
    std::ofstream(p) << i;
  }
  EXPECT_TRUE(names.count(docs + "/Image/20240105/0907033.jpg"));
  EXPECT_TRUE(names.count(docs + "/Image/20240105/0907033_01.jpg"));
  EXPECT_TRUE(names.count(docs + "/Image/20240105/0907033_11.jpg"));
  for (const auto& n : names) EXPECT_TRUE(fs::exists(n));

  // An existing file found on disk (written by an earlier run) is never reused.
  const fs::path old = fs::path(docs) / "Image" / "20240105" / "0907044.jpg";
  std::ofstream(old) << "old";
  EXPECT_EQ(iCamera::SavePathAt("Image", ".jpg", 1704445624, 440000), docs + "/Image/20240105/0907044_01.jpg");

  // The live clock: two saves at once get two names.
  const std::string a = iCamera::GetImageSavePath();
  const std::string b = iCamera::GetImageSavePath();
  // Two calls within one tenth must still differ, since the suffix rule also applies to the live
  // clock.
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a).extension(), ".jpg");
  EXPECT_EQ(fs::path(iCamera::GetMp4VideoSavePath()).extension(), ".mp4");
  EXPECT_EQ(fs::path(iCamera::GetVideoSavePath()).extension(), ".avi");
}

// No path when none can be written to, and the reason says why: the system's error of the folder
// that could not be made, not that of a later write under it.
TEST_F(SavePaths, NoPathWhenNoneCanBeWrittenAndTheReasonSaysWhy) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::string why;
  };
  const fs::path image = fs::path(docs) / "Image";
  const Case cases[] = {
      {"a file stands where the media folder goes",
       [&] { std::ofstream(image) << "x"; },
       "cannot make the folder " + docs + "/Image/20240105/: " + std::strerror(ENOTDIR)},
      {"a link to nowhere stands there",
       [&] { fs::create_symlink(tmp.path() / "nowhere", image); },
       "cannot make the folder " + docs + "/Image/20240105/: " + std::strerror(ENOTDIR)},
      {"every name of the tenth is taken",
       [&] {
         // Filling the plain name and _01 to _99 leaves no free suffix, as the suffix has two
         // digits.
         const fs::path day = image / "20240105";
         fs::create_directories(day);
         std::ofstream(day / "0907033.jpg") << "x";
         for (int n = 1; n <= 99; ++n) {
           char name[32];
           std::snprintf(name, sizeof name, "0907033_%02d.jpg", n);
           std::ofstream(day / name) << "x";
         }
       },
       "no free file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all clears the previous case's file, link or tree, so each case starts with no Image
    // entry.
    fs::remove_all(image);
    c.setUp();
    std::string why;
    // The reason is filled only through the optional pointer; the second call checks the same
    // failure without one.
    EXPECT_EQ(iCamera::SavePathAt("Image", ".jpg", 1704445623, 330000, &why), "");
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(iCamera::SavePathAt("Image", ".jpg", 1704445623, 330000), "") << "the reason is optional";
  }
}

TEST_F(SavePaths, DeletingTheLastPhotoRemovesEmptyFoldersUpToDocuments) {
  const std::string p = iCamera::SavePathAt("Image", ".jpg", 1704445623, 0);
  std::ofstream(p) << "x";
  // With true, the emptied day folder and Image folder are removed too, stopping at documents,
  // which must survive along with home.
  iCamera::DeleteFile(p, true);
  EXPECT_FALSE(fs::exists(docs + "/Image"));
  EXPECT_TRUE(fs::is_directory(docs));
  EXPECT_TRUE(fs::is_directory(home));
}

TEST_F(SavePaths, GalleryListingsThroughTheClassMethods) {
  // These readings lie one second apart across midnight, so they land in two day folders.
  const std::string a = iCamera::SavePathAt("Video", ".mp4", 1704067199, 0);
  const std::string b = iCamera::SavePathAt("Video", ".mp4", 1704067200, 0);
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  std::ofstream(fs::path(b).parent_path() / "x.jpg") << "c";
  std::map<std::string, camlink::FilePathInfo> days;
  // The map is keyed by folder name, so the earlier day comes first and rbegin() is the later one,
  // which holds b.
  iCamera::ListDirInPath(docs + "/Video", days);
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days.begin()->first, "20231231");
  std::map<std::string, camlink::FilePathInfo> files;
  // The extension filter leaves out x.jpg, though it sits beside b.
  iCamera::ListFileInPath(days.rbegin()->second.path, files, ".mp4");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->second.path, b);
}

TEST(Utilities, Gb18030TextAndPathJoins) {
  // The result is an optional: plain ASCII and the empty string come back unchanged, and byte
  // sequences that cannot be read give nullopt.
  EXPECT_EQ(camlink::Utilities::strToNsstr("\xd6\xd0\xce\xc4"), std::optional<std::string>("\xe4\xb8\xad\xe6\x96\x87"));
  EXPECT_EQ(camlink::Utilities::strToNsstr("0907033.mp4"), std::optional<std::string>("0907033.mp4"));
  EXPECT_EQ(camlink::Utilities::strToNsstr(""), std::optional<std::string>(""));
  EXPECT_EQ(camlink::Utilities::strToNsstr("\x81"), std::nullopt);  // a lead byte without its trail
  EXPECT_EQ(camlink::Utilities::strToNsstr("\xff\xff"), std::nullopt);
}

TEST(Utilities, AlertsOnTheKeyWindow) {
  platform::MainQueue::setMainThread();
  auto window = std::make_shared<platform::Window>(platform::Rect{0, 0, 568, 320});
  window->makeKeyAndVisible();
  // ShowAlert is expected to add its alert as the key window's last subview, with no title and one
  // OK button.
  ASSERT_TRUE(camlink::Utilities::ShowAlert("Saved"));
  auto* alert = dynamic_cast<platform::AlertView*>(window->subviews().back().get());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->message(), "Saved");
  EXPECT_EQ(alert->title(), "");
  ASSERT_EQ(alert->numberOfButtons(), 1);
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
  alert->dismissWithClickedButtonIndex(0);

  // The progress alert has no buttons and can be reached through progressionAlert() until
  // StopProgressionAlert clears it to null.
  camlink::Utilities::createProgressionAlertWithMessage("Downloading");
  platform::AlertView* progress = camlink::Utilities::progressionAlert();
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_EQ(progress->numberOfButtons(), 0);
  // A large white spinner turns in the alert's box.
  ASSERT_NE(progress->box(), nullptr);
  ASSERT_FALSE(progress->box()->subviews().empty());
  auto* spinner = dynamic_cast<platform::ActivityIndicatorView*>(progress->box()->subviews().back().get());
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(spinner->style(), platform::ActivityIndicatorViewStyle::WhiteLarge);
  EXPECT_EQ(spinner->frame(), (platform::Rect{132, 50, 37, 37}));
  EXPECT_TRUE(spinner->isAnimating());
  EXPECT_FALSE(spinner->hidden());
  camlink::Utilities::StopProgressionAlert();
  EXPECT_EQ(camlink::Utilities::progressionAlert(), nullptr);
  camlink::Utilities::StopProgressionAlert();  // nothing left: harmless
  EXPECT_GT(camlink::Utilities::GetCurOSVer(), 0.0f);

  camlink::Utilities::ShowNetWorkIcon(true);
  EXPECT_TRUE(platform::Device::networkActivityIndicatorVisible());
  camlink::Utilities::ShowNetWorkIcon(false);
  EXPECT_FALSE(platform::Device::networkActivityIndicatorVisible());
}

// Read from the bundle folder each time: a file replaced under the same name gives the new image.
TEST(Utilities, ImageNamedSafeReadsTheBundleFileAfresh) {
  skyhop_test::TempDir bundle;
  // ScopedEnv points SKYHOP_RESOURCES at the temporary bundle for the whole test, so
  // imageNamedSafe looks there.
  skyhop_test::ScopedEnv resources("SKYHOP_RESOURCES", bundle.str().c_str());
  const std::string file = (bundle.path() / "pic.png").string();
  ASSERT_TRUE(platform::writePng(*platform::Image::filled(4, 3, platform::Color::rgb(255, 0, 0)), file));
  platform::ImagePtr first = camlink::Utilities::imageNamedSafe("pic.png");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width(), 4);
  // The same file is rewritten with a different size and colour; getting width 6 and a blue pixel
  // shows nothing was kept from the first read.
  ASSERT_TRUE(platform::writePng(*platform::Image::filled(6, 5, platform::Color::rgb(0, 0, 255)), file));
  platform::ImagePtr second = camlink::Utilities::imageNamedSafe("pic.png");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->width(), 6);
  EXPECT_EQ(second->pixel(0, 0), platform::Color::rgb(0, 0, 255));
  EXPECT_EQ(camlink::Utilities::imageNamedSafe("missing.png"), nullptr);  // no placeholder
  std::ofstream(bundle.path() / "junk.png") << "not an image";
  // A file that exists but does not decode also gives null.
  EXPECT_EQ(camlink::Utilities::imageNamedSafe("junk.png"), nullptr);
}
