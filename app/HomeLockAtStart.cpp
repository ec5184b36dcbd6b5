/*
 * Turns a home-folder lock result into a start decision, alert text and a log line, and runs the
 * refusal. refuseStart builds the alert text and logs the plain line. Unless headless, it then
 * runs a minimal application whose RefusalDelegate shows the alert over an empty window and quits
 * on any button. When the alert was not shown, the alert text goes to the log through LogShown, so
 * the user always gets the message one way or the other.
 */
#include "app/HomeLockAtStart.h"

#include <memory>

#include "platform/AlertView.h"
#include "platform/Geometry.h"
#include "platform/LocalizedString.h"
#include "platform/Log.h"
#include "platform/Window.h"

namespace skyhop {

namespace {

using Result = platform::HomeLock::Result;

// The application of a refused start: an empty window with the alert; closing the alert quits.
// Main thread.
class RefusalDelegate : public platform::ApplicationDelegate, public platform::AlertViewDelegate {
 public:
  // Only stores the text; the window and alert are made when the application finishes launching.
  RefusalDelegate(std::string title, std::string message) : title_(std::move(title)), message_(std::move(message)) {}
  bool didFinishLaunchingWithOptions() override {
    window_ = std::make_shared<platform::Window>(platform::Device::mainScreenBounds());
    window_->setBackgroundColor(platform::Color::white());
    window_->makeKeyAndVisible();
    // The alert's delegate is this object; the destructor clears it so the alert cannot call back
    // into a destroyed delegate.
    alert_ = std::make_shared<platform::AlertView>(title_, message_, this, platform::LocalizedString("ok"));
    // refuseStart reads this after the run to decide whether the text must still be logged.
    shown_ = alert_->show();  // its shown: line
    return true;
  }
  // Whichever button is pressed, the application is asked to quit.
  void alertViewClickedButtonAtIndex(platform::AlertView*, int) override { platform::Application::requestQuit(); }
  bool shown() const { return shown_; }
  ~RefusalDelegate() override {
    if (alert_) alert_->setDelegate(nullptr);
  }

 private:
  std::string title_, message_;
  std::shared_ptr<platform::Window> window_;
  std::shared_ptr<platform::AlertView> alert_;
  bool shown_ = false;
};

}  // namespace

bool homeLockLetsStart(const platform::HomeLock& lock) {
  // Only InUse and NotAFile stop the start.
  return lock.result == Result::Held || lock.result == Result::NotLockable;
}

void homeLockAlert(const platform::HomeLock& lock, const std::filesystem::path& home, std::string* title,
                   std::string* message) {
  // Held has no text of its own and shares NotLockable's.
  switch (lock.result) {
    case Result::InUse:
      *title = platform::LocalizedString("homeInUse_localized");
      *message = platform::LocalizedString("homeInUseLine_localized") + " " + home.string() + ". " +
                 platform::LocalizedString("homeInUseNote_localized");
      return;
    case Result::NotAFile:
      *title = platform::LocalizedString("homeLockBlocked_localized");
      *message = lock.file.string() + ": " + lock.reason + ". " + platform::LocalizedString("homeLockBlockedNote_localized");
      return;
    case Result::NotLockable:
    case Result::Held:
      *title = platform::LocalizedString("homeNotLocked_localized");
      *message = lock.file.string() + ": " + lock.reason + ". " + platform::LocalizedString("homeNotLockedNote_localized");
      return;
  }
}

std::string homeLockLine(const platform::HomeLock& lock, const std::filesystem::path& home) {
  switch (lock.result) {
    case Result::InUse:
      return "skyhop: the home folder " + home.string() + " is in use by another copy of skyhop (" +
             lock.file.string() + " is locked); this one does not start";
    case Result::NotAFile:
      return "skyhop: cannot lock the home folder " + home.string() + ": " + lock.file.string() + " is " + lock.reason +
             "; not starting";
    case Result::NotLockable:
    case Result::Held:
      // NotLockable and Held leave the switch and get the line saying the start goes on without
      // the lock.
      break;
  }
  return "skyhop: cannot lock the home folder " + home.string() + ": " + lock.file.string() + ": " + lock.reason +
         "; starting without the lock: a second copy on this home would not be stopped";
}

int refuseStart(const platform::HomeLock& lock, const std::filesystem::path& home,
                const platform::ApplicationOptions& options) {
  std::string title, message;
  homeLockAlert(lock, home, &title, &message);
  // The plain line is logged in every case, headless or not.
  platform::Log("%s", homeLockLine(lock, home).c_str());
  bool shown = false;
  if (!options.headless) {
    // refusal is declared in this block, so it outlives Application::run, which uses it as the
    // application delegate.
    RefusalDelegate refusal(title, message);
    platform::Application::run(options, refusal);
    shown = refusal.shown();
  }
  // Headless, or with an alert that did not show, the alert's title and text still reach the log.
  if (!shown) platform::LogShown(title, message);
  // The status is 1 whatever happened to the alert.
  return 1;
}

}  // namespace skyhop
