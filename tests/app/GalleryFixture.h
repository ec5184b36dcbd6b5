/*
 * Provides a gtest base fixture that builds a headless window for one layout class over a
 * temporary home folder, with helpers that write files and generate test movies. setUpScreen sets
 * the main thread, device layout, home path, defaults store and two app globals, then makes the
 * window, a plain root controller and a test driver; tests may call it again to switch layout.
 * TearDown undoes this in reverse order and drains the main queue before the next test.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/Settings.h"
#include "platform/Device.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/TestDriver.h"
#include "platform/UserDefaults.h"
#include "platform/ViewController.h"
#include "platform/Window.h"
#include "tests/support/TempDir.h"

namespace skyhop_test {

// A headless window of one layout class whose root is a plain controller, over a temporary home
// folder, driven on this thread.
class GalleryFixture : public testing::Test {
 protected:
  void SetUp() override { setUpScreen(platform::LayoutClass::FourInch); }
  void TearDown() override {
    // The real clock comes back first in case a test drove the clock itself; the driver goes
    // before the window, since it was made with the window's raw pointer.
    platform::TestDriver::useRealClock();
    drv.reset();
    root.reset();
    if (win) win->removeFromSuperview();
    win.reset();
    // Runs what teardown left on the main queue so it cannot reach into the next test.
    platform::MainQueue::drain();
  }

  void setUpScreen(platform::LayoutClass layout) {
    platform::MainQueue::setMainThread();
    platform::Device::configure(layout);
    platform::Paths::setHome(tmp.str());
    platform::UserDefaults::reopenStandardForTests();
    // Both globals are reset on each setup, since tests such as the rotation test change them.
    skyhop::g_vrMode = 0;
    skyhop::g_landscapeBoth = 1;
    win = std::make_shared<platform::Window>(platform::Device::mainScreenBounds());
    root = std::make_shared<platform::ViewController>();
    win->setRootViewController(root);
    win->makeKeyAndVisible();
    drv = std::make_unique<platform::TestDriver>(win.get());
  }

  std::filesystem::path documents() const { return platform::Paths::documents(); }

  static void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    // Parent folders are made first; the temporary stream writes the bytes and closes at the end
    // of the statement.
    std::ofstream(p, std::ios::binary) << bytes;
  }

  // An H.264 MP4 made by the ffmpeg tool: `seconds` long at `fps`, a key frame every second.
  // `extraArgs` are further output options; the container follows `out`'s extension.
  static bool makeMp4(const std::filesystem::path& out, double seconds, int fps, const char* size = "160x120",
                      const std::string& extraArgs = "") {
    std::filesystem::create_directories(out.parent_path());
    std::ostringstream duration;
    duration << seconds;
    // With -g equal to fps there is one key frame per second, -bf 0 turns off B-frames, and the
    // output path is quoted so spaces in it survive the shell.
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=" +
                            std::string(size) + ":rate=" + std::to_string(fps) + " -t " + duration.str() +
                            " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g " + std::to_string(fps) +
                            " -bf 0 " + (extraArgs.empty() ? "" : extraArgs + " ") + "\"" + out.string() + "\"";
    // Success needs both a zero exit status from the shell and a non-empty output file.
    return std::system(cmd.c_str()) == 0 && std::filesystem::file_size(out) > 0;
  }

  TempDir tmp;
  std::shared_ptr<platform::Window> win;
  std::shared_ptr<platform::ViewController> root;
  std::unique_ptr<platform::TestDriver> drv;
};

}  // namespace skyhop_test
