#pragma once
#include <memory>

#include "platform/Button.h"
#include "platform/ImageView.h"
#include "platform/Timer.h"
#include "platform/View.h"

namespace skyhop {

// The start screen: a full-screen picture with the Setup and Enter buttons; the Help button is
// built hidden. Main thread only.
class LogoView : public platform::View {
 public:
  LogoView();
  ~LogoView() override;

  // Shows the picture again and all three buttons, Help included; ends the timer when set.
  void handleTimer_ShowNextLogo(platform::Timer* t);

  std::shared_ptr<platform::Timer> timer_ShowNextLogo;
  std::shared_ptr<platform::ImageView> imgLogo;
  std::shared_ptr<platform::Button> btnSetup, btnHelp, btnEnter;
};

}  // namespace skyhop
