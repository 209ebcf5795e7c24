// The main window: book list, Add and Settings buttons, Convert menu button.
#pragma once

#include <wx/wx.h>

#include <memory>
#include <string>

#include "ConverterCore.h"
#include "DragListCtrl.h"
#include "ProcessRunner.h"
#include "WxLayer.h"

namespace vexongui {

class CConverterDlg : public wxDialog, public IDialogView {
 public:
  explicit CConverterDlg(const wxString& title);
  ~CConverterDlg() override;

  CPosixRunner m_runner;
  CConverterCore m_core;  // state and workers; m_core.m_pfnGetMetaInfo etc. are set by the app

  // Builds the controls from the loaded settings and texts (after the app set the folders).
  void OnInitDialog();

  // IDialogView
  void PostToUi(std::function<void()> fn) override;
  IListView& List() override { return *m_listBooks; }
  void SetConvertEnabled(bool enabled) override;
  void OpenFolder(const std::string& path) override;
  void ShowItem(const std::string& path) override;

 private:
  void OnAdd(wxCommandEvent&);
  void OnSettings(wxCommandEvent&);
  void OnConvert(wxCommandEvent&);
  void OnListRightClick(wxListEvent&);
  void OnContextCommand(wxCommandEvent&);
  void OnAddDroppedFiles();
  void OnClose(wxCloseEvent&);
  void OnTimer(wxTimerEvent&);
  // Sizes and places the window for the screen it opens on.
  void FitToScreen();
  // Stops the workers, saves the settings and ends the modal loop.
  void FinishAndEnd(int code);
  // Test hook: state of the window written to the file named by VEXONGUI_TEST_STATE.
  void WriteTestState();

  // The list at its full size, and the columns' widths there.
  static constexpr int kListWidth = 850;
  static constexpr int kListHeight = 480;
  static constexpr int kTitleWidth = 685;
  // The least the list may shrink to, and the title column with it.
  static constexpr int kListMinWidth = 420;
  static constexpr int kListMinHeight = 160;
  static constexpr int kTitleMinWidth = 120;
  // Room kept for a window manager's frame when it has not told its size yet.
  inline static const wxSize kFrameAllowance{16, 48};

  wxString m_strTitle;
  CDragListCtrl* m_listBooks = nullptr;
  CMenuButton* m_btnConvert = nullptr;
  std::unique_ptr<wxMenu> m_menuConvert;
  wxButton* m_btnAdd = nullptr;
  wxBitmapButton* m_btnSettings = nullptr;
  wxTimer m_timer;
  bool m_finished = false;
  wxDialog* m_nested = nullptr;  // a file dialog or the settings sheet while it runs
  std::string m_testStatePath;
  bool m_menuOpen = false;  // test hook: a pop-up menu is open
};

}  // namespace vexongui
