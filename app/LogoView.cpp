/*
 * Builds the start screen with sizes chosen by layout class, showing a picture with the Setup and
 * Enter buttons while Help stays hidden. When the timer fires, the picture is loaded again and all
 * three buttons are shown. The timer is ended once there, and again on destruction if it is still
 * held.
 */
#include "app/LogoView.h"

#include "app/LayoutClass.h"
#include "app/TopView.h"
#include "platform/ImageNamed.h"

namespace skyhop {

using platform::Rect;

LogoView::LogoView() {
  // The order is pad, 4-inch, 3.5-inch, for example 1024x768 on pad. Every byLayout call below
  // keeps this order.
  const Rect screen = byLayout<Rect>({0, 0, 1024, 768}, {0, 0, 568, 320}, {0, 0, 480, 320});
  setFrame(screen);
  setBackgroundColor(platform::Color::white());
  imgLogo = std::make_shared<platform::ImageView>(screen);
  imgLogo->setImage(platform::imageNamed(byLayout<const char*>("Logo-hd", "Logo-568h.png", "Logo.png"), screen.size()));
  btnHelp = makeImageButton(byLayout<Rect>({32, 650, 80, 90}, {16, 260, 40, 50}, {16, 260, 40, 50}), "logoHelp");
  btnSetup = makeImageButton(byLayout<Rect>({10, 650, 100, 100}, {10, 260, 50, 50}, {10, 260, 50, 50}), "logoSetup");
  btnEnter = makeImageButton(byLayout<Rect>({382, 520, 260, 70}, {219, 215, 130, 35}, {175, 215, 130, 35}), "logoPlay");
  addSubview(imgLogo);
  addSubview(btnHelp);
  addSubview(btnSetup);
  addSubview(btnEnter);
  btnHelp->setHidden(true);
}

LogoView::~LogoView() {
  // The timer is ended so that it no longer fires for this view.
  if (timer_ShowNextLogo) timer_ShowNextLogo->invalidate();
}

void LogoView::handleTimer_ShowNextLogo(platform::Timer*) {
  imgLogo->setImage(
      platform::imageNamed(byLayout<const char*>("Logo-hd", "Logo-568h.png", "Logo"), imgLogo->frame().size()));
  btnHelp->setHidden(false);
  btnSetup->setHidden(false);
  btnEnter->setHidden(false);
  // Resetting after invalidate means the destructor finds no timer and skips ending it a second
  // time.
  if (timer_ShowNextLogo) {
    timer_ShowNextLogo->invalidate();
    timer_ShowNextLogo.reset();
  }
}

}  // namespace skyhop
