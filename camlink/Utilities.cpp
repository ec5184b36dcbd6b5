/*
 * Joins resource and Documents folder paths, converts GB 18030 bytes to UTF-8 through iconv, and
 * drives system alerts. The progress alert lives in one function-local shared pointer: creating
 * one dismisses any earlier alert before replacing it, StopProgressionAlert dismisses and drops
 * it, and progressionAlert hands out a raw pointer that is valid only until then.
 */
#include "camlink/Utilities.h"

#include <iconv.h>

#include <vector>

#include "platform/ActivityIndicatorView.h"
#include "platform/AlertView.h"
#include "platform/Device.h"
#include "platform/ImageFile.h"
#include "platform/Paths.h"

namespace camlink {

namespace {

// Adds at most one separator: ("/a", "b") and ("/a/", "b") both give "/a/b"; an empty component
// returns dir unchanged.
std::string join(const std::string& dir, const std::string& component) {
  if (component.empty()) return dir;
  if (!dir.empty() && dir.back() == '/') return dir + component;
  return dir + "/" + component;
}

// RAII owner of an iconv descriptor.
class Iconv {
 public:
  // iconv_open signals failure with (iconv_t)-1, which ok() tests before any close.
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

std::shared_ptr<platform::AlertView>& progression() {
  static std::shared_ptr<platform::AlertView> alert;  // main thread only
  return alert;
}

}  // namespace

float Utilities::GetCurOSVer() { return static_cast<float>(platform::Device::systemVersion()); }

bool Utilities::ShowAlert(const std::string& message) {
  auto alert = std::make_shared<platform::AlertView>("", message, nullptr, "OK");
  return alert->show();
}

void Utilities::ShowNetWorkIcon(bool on) { platform::Device::setNetworkActivityIndicatorVisible(on); }

void Utilities::createProgressionAlertWithMessage(const std::string& message) {
  // Dismissing first keeps at most one progress alert on screen and in the reference.
  StopProgressionAlert();
  progression() = std::make_shared<platform::AlertView>("", message, nullptr, "");
  progression()->show();
  auto spinner = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorViewStyle::WhiteLarge);
  const platform::Size size = spinner->frame().size();
  // Only the origin is placed; the spinner keeps its own size.
  spinner->setFrame({132, 50, size.width, size.height});
  progression()->addAccessoryView(spinner);
  spinner->startAnimating();
}

void Utilities::StopProgressionAlert() {
  if (!progression()) return;
  // Dismissed as if button 0 were tapped, then the reference is dropped so a later call finds
  // none.
  progression()->dismissWithClickedButtonIndex(0);
  progression().reset();
}

platform::AlertView* Utilities::progressionAlert() { return progression().get(); }

std::string Utilities::bundlePath(const std::string& component) {
  return join(platform::Paths::resources().string(), component);
}

platform::ImagePtr Utilities::imageNamedSafe(const std::string& name) {
  // bundlePath("") is the bare resources folder, so the result is resources/name.
  return platform::imageWithContentsOfFile(bundlePath("") + "/" + name);
}

std::string Utilities::documentsPath(const std::string& component) {
  return join(platform::Paths::documents().string(), component);
}

std::optional<std::string> Utilities::strToNsstr(const std::string& bytes) {
  Iconv cd("UTF-8", "GB18030");
  if (!cd.ok()) return std::nullopt;
  // iconv takes a non-const char**, hence the writable copy of the input.
  std::vector<char> in(bytes.begin(), bytes.end());
  // Four output bytes per input byte, since no GB 18030 sequence grows by more in UTF-8, plus four
  // for an empty input and the final flush.
  std::string out(bytes.size() * 4 + 4, '\0');
  char* inp = in.data();
  size_t inLeft = in.size();
  char* outp = out.data();
  size_t outLeft = out.size();
  // Invalid or cut-off input fails the whole conversion instead of giving a partial text.
  if (iconv(cd.get(), &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
  // The call with null input flushes any pending shift state into the output.
  if (iconv(cd.get(), nullptr, nullptr, &outp, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
  // Trims to the bytes written.
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace camlink
