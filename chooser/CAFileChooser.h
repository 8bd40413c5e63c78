// A data browser list in a window that the user fills by dragging files onto it. Each accepted
// file becomes one row showing the file's name; selecting a row hands its file to the action.
// Which files are accepted is up to the subclass (IsAcceptableFile).
//
// The list needs a data browser control in list view with a text column 'file'. Destroy the
// chooser before its window: the destructor gives the control back its default callbacks.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chooser/ChooserAction.h"
#include "chooser/ChooserEntry.h"
#include "framework/XControl.h"
#include "toolbox/DataBrowser.h"
#include "toolbox/Drag.h"

class XWindow;

class CAFileChooser : public XControl {
 public:
  // Takes over the data browser (signature, id) of window. action may be null (selecting then
  // does nothing) and is not owned. Throws the status when there is no such control.
  CAFileChooser(XWindow* window, OSType signature, SInt32 id, ChooserAction* action);
  // Releases every entry; the control keeps its rows but no callback can reach this object.
  ~CAFileChooser() override;

  // True when flavor names a file this chooser takes; its FSRef is then written to file (if
  // not null).
  virtual bool IsAcceptableFile(const HFSFlavor* flavor, FSRef* file) = 0;
  // Why a file is refused when it is added, after a look inside it ("it is not …"); empty when
  // it is taken.
  virtual std::string RefusalOf(const FSRef&) { return {}; }

  // One row per file, at the top level, in the order given, with new item IDs. A file that
  // RefusalOf refuses gets no row: the user is told, naming it (status line and an alert).
  // Returns the number of rows added.
  SInt32 AddFiles(const FSRef* files, SInt32 count);
  // Removes the rows the user has selected, with their entries.
  void RemoveSelectedItems();
  // The paths of the listed files, top to bottom.
  std::vector<std::string> Paths() const;
  // The row of the first listed file with that path, or kDataBrowserNoItem.
  DataBrowserItemID ItemWithPath(const std::string& path) const;
  // Called after rows were added or removed (not while the chooser is made or destroyed).
  void SetListChangedHandler(std::function<void()> handler) { mListChanged = std::move(handler); }
  // Called with the file's path after the action took a chosen row's file without failing.
  void SetChosenHandler(std::function<void(const std::string&)> handler) { mChosen = std::move(handler); }
  // Gives the data browser the row's name.
  void GetItemText(DataBrowserItemID item, DataBrowserItemDataRef itemData);
  // Gives the data browser the row's tool tip: the file's whole path.
  void GetItemToolTip(DataBrowserItemID item, DataBrowserItemDataRef itemData);
  // Hands the row's file to the action. A failure of the action is shown to the user (the
  // window's 'stat'/1 text when there is one, and an alert); it never leaves this call.
  void ChooseItem(DataBrowserItemID item);

  static OSStatus ItemDataProc(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property,
                               DataBrowserItemDataRef itemData, Boolean setValue);
  static void ItemNotificationProc(ControlRef browser, DataBrowserItemID item, DataBrowserItemNotification message);
  static Boolean AcceptDragProc(ControlRef browser, DragRef drag, DataBrowserItemID item);
  static Boolean ReceiveDragProc(ControlRef browser, DragRef drag, DataBrowserItemID item);

 protected:
  DataBrowserCallbacks mCallbacks;
  std::map<SInt32, ChooserEntry> mEntries;
  SInt32 mNextItemID;
  ChooserAction* mAction;
  // The rows the user has selected, kept from the data browser's notifications.
  std::set<DataBrowserItemID> mSelected;

 private:
  // The chooser the browser refers to, or null once the chooser is gone.
  static CAFileChooser* ChooserOf(ControlRef browser);
  // Reads the 'hfs ' flavor of the drag's item at index (1-based); false when it has none.
  static bool ReadHFSFlavor(DragRef drag, UInt16 index, HFSFlavor* flavor);
  void ReportStatus(CFStringRef text);
  void TellListChanged();
  std::function<void()> mListChanged;
  std::function<void(const std::string&)> mChosen;
  void ReportFailure(const ChooserEntry& entry, CFStringRef explanation);
  void ReportRefused(const std::vector<std::string>& sentences);
};
