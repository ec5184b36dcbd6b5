#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/FolderInfo.h"
#include "platform/AlertView.h"
#include "platform/Button.h"
#include "platform/IndexPath.h"
#include "platform/TableView.h"
#include "platform/ViewController.h"

namespace skyhop {

// The row picture of a photo that cannot be shown.
inline constexpr const char* kUnreadablePhoto = "photoUnreadable.png";

// What tells the two gallery screens apart.
struct MediaListKind {
  const char* media;      // folder under Documents
  const char* extension;  // listing filter
  double rowHeightPad;
  double rowHeightPhone;
  bool wholeName;         // row text keeps the extension
  bool logSelect;         // log the selection count on select too
  bool cellImage;         // rows show the file as a picture
};

// A gallery screen: every day folder under its root is one table section, every matching file in
// it one row; the delete button turns the table into a multiple selection and, after an alert,
// deletes the selected files (and the folders they leave empty). Files that could not be deleted
// stay listed and selected, and an alert names them (and a folder left behind) with the system's
// reason. VideoListVC and PhotoListVC add what a tap on a row does. Main thread only; the deleting
// runs in the alert's handler.
class MediaListVC : public platform::ViewController,
                    public platform::TableViewDataSource,
                    public platform::TableViewDelegate,
                    public platform::AlertViewDelegate {
 public:
  explicit MediaListVC(const MediaListKind& kind);
  ~MediaListVC() override;

  // What the nib supplies: the outlets, the table's data source and delegate, the button actions.
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void SetCurFolderPath(const std::string& path);
  void CheckAvalibleFolder();

  int numberOfSectionsInTableView(platform::TableView*) override;
  int numberOfRowsInSection(platform::TableView*, int section) override;
  std::string titleForHeaderInSection(platform::TableView*, int section) override;
  std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView*, platform::IndexPath ip) override;
  double heightForRowAtIndexPath(platform::TableView*, platform::IndexPath) override;
  void didSelectRowAtIndexPath(platform::TableView*, platform::IndexPath ip) override;
  void didDeselectRowAtIndexPath(platform::TableView*, platform::IndexPath ip) override;
  platform::TableViewCellEditingStyle editingStyleForRowAtIndexPath(platform::TableView*, platform::IndexPath) override;
  bool canMoveRowAtIndexPath(platform::TableView*, platform::IndexPath) override { return false; }

  void TouchUpInsideReturn(platform::Button* sender);
  void TouchUpInsideDelete(platform::Button* sender);
  void TouchUpInsideCancel(platform::Button* sender);
  void alertViewClickedButtonAtIndex(platform::AlertView*, int buttonIndex) override;

  unsigned supportedInterfaceOrientations() override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;
  bool shouldAutorotate() override { return true; }

  // The row text of a file name: up to its first "." unless that is the first character.
  static std::string rowTitle(const std::string& name, bool wholeName);

  const std::vector<FolderInfo>& folders() const { return m_vecFolder; }
  const std::string& curFolder() const { return m_strCurFolder; }
  const std::map<platform::IndexPath, std::string>& selection() const { return SelectedDic; }
  platform::AlertView* deleteAlert() const { return alert_.get(); }

  std::shared_ptr<platform::View> viewBar;
  std::shared_ptr<platform::Button> btnCancel, btnDelete, btnReturn;

 protected:
  // A tap on a file's row outside edit mode.
  virtual void openFile(const camlink::FilePathInfo& file) = 0;
  // Further layout of the subclass, after the common one.
  virtual void layoutExtra() {}
  std::shared_ptr<platform::TableView> table_;
  const camlink::FilePathInfo* fileAt(platform::IndexPath ip) const;

 private:
  // A file (or a folder its delete emptied) that is still there, and why (errno).
  struct NotDeleted {
    std::string path;
    int error;
    bool folder;
  };
  void updateDeleteTitle();
  void showNotDeleted(const std::vector<NotDeleted>& left);
  // The part of `path` after the root and "/", or empty when it is not inside the root.
  std::string underRoot(const std::string& path) const;
  // A path as the alert names it: from the day folder on.
  std::string shownPath(const std::string& path) const;
  MediaListKind kind_;
  std::vector<FolderInfo> m_vecFolder;
  std::string m_strCurFolder;
  std::map<platform::IndexPath, std::string> SelectedDic;
  std::shared_ptr<platform::AlertView> alert_;
};

}  // namespace skyhop
