/*
 * Settings screen: a table of two sections whose switch rows show and store flags, a row that
 * resets the trims, and a back button that pops the navigation stack. loadView builds the views at
 * phone sizes; viewDidLoad then resizes them for the pad or four-inch layout, sets where switches
 * sit, and connects the table to this controller. Switch rows come from a fixed table that maps an
 * index path to a text key, a member action and a live atomic. storeSwitch writes through the
 * store and, when the write fails, makes the switch and the atomic show what the store holds.
 * Orientation answers follow g_landscapeBoth.
 */
#include "app/SetupVC.h"

#include "app/LayoutClass.h"
#include "app/MainViewController.h"
#include "app/Settings.h"
#include "platform/AlertView.h"
#include "platform/Device.h"
#include "platform/ImageNamed.h"
#include "platform/Label.h"
#include "platform/LocalizedString.h"
#include "platform/NoReplaceRename.h"
#include "platform/NavigationController.h"
#include "platform/TableViewCell.h"

namespace skyhop {

using platform::Device;
using platform::Rect;

namespace {

bool reportsPad() {
  // Pad only when the device answers the idiom query and reports pad; otherwise callers use phone
  // values.
  return Device::answersIdiomQuery() && Device::userInterfaceIdiom() == platform::UserInterfaceIdiom::Pad;
}

// One switch row: its text key, its action and the setting it shows.
struct SwitchRow {
  const char* textKey;
  void (SetupVC::*action)(platform::Switch*);
  std::atomic<int32_t>* setting;
};

const SwitchRow* switchRow(platform::IndexPath ip) {
  static const SwitchRow rows[] = {
      {"autosave", &SetupVC::switchAutoSaveParameters, &g_trimSave},
      {"rightHandMode", &SetupVC::switchRightHandMode, &g_rightHand},
      {"preview", &SetupVC::switchPreviewMode, &g_previewMode},
  };
  // Section 0 row 0 is autosave; section 1 rows 0 and 1 are right hand and preview. Any other
  // index path, section 0 row 1 included, has no switch.
  if (ip.section == 0 && ip.row == 0) return &rows[0];
  if (ip.section == 1 && ip.row == 0) return &rows[1];
  if (ip.section == 1 && ip.row == 1) return &rows[2];
  return nullptr;
}

// Stores the switch's state. A store that fails is shown, and the switch and the live setting
// show what is stored, which is what the next start reads: the old value, or the new one when
// only its folder could not be synced.
void storeSwitch(platform::Switch* s, std::atomic<int32_t>& setting, const char* key) {
  // A null switch stores 0.
  int32_t v = s != nullptr && s->isOn() ? 1 : 0;
  std::string why;
  if (!storeSetting(key, v, &why)) {
    // Reads back what the store holds: the old value, or the new one when only the folder sync
    // failed.
    v = storedSetting(key);
    if (s != nullptr) s->setOn(v != 0);
    MainViewController::showFailureAlert(settingFailureTitle(why), why);
  }
  // The live setting always takes the final v, whether stored or read back.
  setting.store(v);
}

}  // namespace

unsigned landscapeMask() {
  // Flag on: both landscape orientations; off: landscape right only.
  return g_landscapeBoth.load() != 0 ? platform::OrientationMask::Landscape : platform::OrientationMask::LandscapeRight;
}

bool landscapeAllows(platform::InterfaceOrientation o) { return (landscapeMask() & platform::orientationBit(o)) != 0; }

void SetupVC::registerNib() {
  platform::ViewController::registerNib("SetupVC", [] { return std::make_shared<SetupVC>(); });
}

void SetupVC::loadView() {
  auto root = std::make_shared<platform::View>(Device::mainScreenBounds());
  root->setBackgroundColor(platform::Color::white());
  tableView = std::make_shared<platform::TableView>(Rect{0, 30, root->frame().width, root->frame().height - 30});
  btnBack = std::make_shared<platform::Button>(Rect{2, -4, 53, 34});
  btnBack->addTarget(platform::ControlEventTouchUpInside, [this](platform::Button* b) { backToMainVC(b); });
  root->addSubview(tableView);
  root->addSubview(btnBack);
  setView(root);
}

void SetupVC::viewDidLoad() {
  setTitle("Settings");
  const bool pad = isPadLayout();
  // sw_top follows isPadLayout, while offset below follows the reported idiom, so the two can pick
  // values from different cases.
  sw_top = pad ? 9 : 3;
  const bool padIdiom = reportsPad();
  // offset is measured from the view's right edge to the switch's left edge: on a 1024-wide pad
  // with system 7.0 or later the switch sits at x = 944.
  if (Device::systemVersion() >= 7.0)
    offset = padIdiom ? 80 : 70;
  else
    offset = padIdiom ? 220 : 110;

  platform::View* v = view();
  // Pad layouts become 1024 by 768 and four-inch phones 568 by 320; any other device keeps the
  // screen bounds set in loadView.
  if (pad)
    v->setFrame({0, 0, 1024, 768});
  else if (Device::layoutClass() == platform::LayoutClass::FourInch)
    v->setFrame({0, 0, 568, 320});
  const Rect screen = v->frame();
  if (pad) {
    btnBack->setFrame({4, 0, 106, 72});
    // The table starts below the back button: 72 points down on pad, 30 on phone.
    tableView->setFrame({0, 72, screen.width, screen.height - 72});
  } else {
    btnBack->setFrame({2, -4, 53, 34});
    tableView->setFrame({0, 30, screen.width, screen.height - 30});
  }
  // The image is sized after the final frame is set, so it matches the resized button.
  btnBack->setImage(platform::imageNamed("return.png", btnBack->frame().size()));
  tableView->setShowsVerticalScrollIndicator(false);
  tableView->setDataSource(this);
  tableView->setTableDelegate(this);
  tableView->reloadData();
}

std::string SetupVC::titleForHeaderInSection(platform::TableView*, int section) {
  if (section == 0) return platform::LocalizedString("parameters");
  if (section == 1) return platform::LocalizedString("interface");
  return {};
}

double SetupVC::heightForHeaderInSection(platform::TableView*, int section) {
  const bool pad = reportsPad();
  if (section == 0) return pad ? 50 : 30;
  return pad ? 40 : 20;
}

std::shared_ptr<platform::TableViewCell> SetupVC::cellForRowAtIndexPath(platform::TableView* tv,
                                                                        platform::IndexPath ip) {
  // Cells are made afresh: a reused cell would keep another row's switch.
  (void)tv;
  auto cell = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default, "cell");
  cell->setSelectionStyle(platform::TableViewCellSelectionStyle::None);
  if (const SwitchRow* row = switchRow(ip)) {
    cell->textLabel()->setText(platform::LocalizedString(row->textKey));
    // The x position uses the view's width at the time the cell is made, so it depends on
    // viewDidLoad having resized the view.
    auto sw = std::make_shared<platform::Switch>(Rect{view()->frame().width - offset, sw_top, 51, 31});
    sw->setOn(row->setting->load() != 0);
    auto action = row->action;
    // The action is a member pointer copied into the handler; the handler calls it on this
    // controller with the switch that changed.
    sw->addTarget(platform::ControlEventValueChanged, [this, action](platform::Switch* s) { (this->*action)(s); });
    cell->contentView()->addSubview(sw);
  } else {
    // Every row without a switch shows the reset text; only section 0 row 1 acts on a tap.
    cell->textLabel()->setText(platform::LocalizedString("resetParameters"));
  }
  return cell;
}

void SetupVC::didSelectRowAtIndexPath(platform::TableView*, platform::IndexPath ip) {
  // Switch rows act through their switches, so tapping any other row does nothing.
  if (ip.section == 0 && ip.row == 1) resetTrims();
}

void SetupVC::resetTrims() {
  // With the trims kept, the three are stored in one write: all reset, or (shown) none, and then
  // the trims in use stay as they were too. Stored with their folder not synced, they are reset
  // and the alert says so instead of the plain one.
  std::string why;
  // With trims not kept nothing is written, and the reset counts as stored; only the live trims go
  // to 0.
  const bool stored =
      g_trimSave.load() == 0 ||
      storeSettings({{kRudderTrimValueKey, 0}, {kAileronTrimValueKey, 0}, {kElevatorTrimValueKey, 0}}, &why);
  if (!stored && !platform::is_folder_not_synced(why)) {
    MainViewController::showFailureAlert("trimsNotReset_localized", why);
    return;
  }
  g_rudderTrim.store(0);
  g_aileronTrim.store(0);
  g_elevatorTrim.store(0);
  // The store holds the zeros but its folder could not be synced: the live trims are reset, the
  // alert says so, and the OK message is not shown.
  if (!stored) {
    MainViewController::showFailureAlert("trimsResetNotSynced_localized", why);
    return;
  }
  platform::AlertView::showMessage(platform::LocalizedString("resetParameters"), platform::LocalizedString("OK!"),
                                   platform::LocalizedString("ok"));
}

void SetupVC::switchAutoSaveParameters(platform::Switch* s) { storeSwitch(s, g_trimSave, kTrimSaveFlagKey); }
void SetupVC::switchRightHandMode(platform::Switch* s) { storeSwitch(s, g_rightHand, kRightHandFlagKey); }
void SetupVC::switchPreviewMode(platform::Switch* s) { storeSwitch(s, g_previewMode, kPreviewModeKey); }
void SetupVC::switchControlScreen(platform::Switch* s) { storeSwitch(s, g_landscapeBoth, kGyroscopeFlagKey); }
void SetupVC::switchHighLimited(platform::Switch* s) { storeSwitch(s, g_highLimited, kHighLimitedFlagKey); }

void SetupVC::backToMainVC(platform::Button*) {
  if (platform::NavigationController* nav = navigationController()) nav->popViewControllerAnimated(true);
}

unsigned SetupVC::supportedInterfaceOrientations() { return landscapeMask(); }

// Uses the same mask as supportedInterfaceOrientations, so both answers agree.
bool SetupVC::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) { return landscapeAllows(o); }

}  // namespace skyhop
