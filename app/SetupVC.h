#pragma once
#include <memory>

#include "platform/Button.h"
#include "platform/Switch.h"
#include "platform/TableView.h"
#include "platform/ViewController.h"

namespace skyhop {

// The settings screen: a table of two sections with two rows each: three switches that store
// integer settings at once, and a row that resets the three trims. A store that fails is shown in
// an alert with the system's reason; the switch then goes back to what is stored, and a reset
// that cannot be stored resets nothing. Loaded from the nib "SetupVC". Main thread only.
class SetupVC : public platform::ViewController,
                public platform::TableViewDataSource,
                public platform::TableViewDelegate {
 public:
  // Registers the nib "SetupVC".
  static void registerNib();

  // What the nib supplies: the screen view, the table and the back button.
  void loadView() override;
  void viewDidLoad() override;

  int numberOfSectionsInTableView(platform::TableView*) override { return 2; }
  int numberOfRowsInSection(platform::TableView*, int) override { return 2; }
  std::string titleForHeaderInSection(platform::TableView*, int section) override;
  double heightForHeaderInSection(platform::TableView*, int section) override;
  std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView* tv,
                                                                 platform::IndexPath ip) override;
  void didSelectRowAtIndexPath(platform::TableView* tv, platform::IndexPath ip) override;

  void switchAutoSaveParameters(platform::Switch* sender);
  void switchRightHandMode(platform::Switch* sender);
  void switchPreviewMode(platform::Switch* sender);
  void switchControlScreen(platform::Switch* sender);
  void switchHighLimited(platform::Switch* sender);
  void backToMainVC(platform::Button* sender);

  bool shouldAutorotate() override { return true; }
  unsigned supportedInterfaceOrientations() override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;

  float sw_top = 3;
  float offset = 70;
  std::shared_ptr<platform::TableView> tableView;
  std::shared_ptr<platform::Button> btnBack;

 private:
  void resetTrims();
};

// Landscape orientations a pushed screen allows: both while g_landscapeBoth is set, else right only.
unsigned landscapeMask();
bool landscapeAllows(platform::InterfaceOrientation o);

}  // namespace skyhop
