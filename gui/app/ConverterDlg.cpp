/*
 * Builds the main window and turns its events into calls on m_core, which answers through the
 * IDialogView functions here. The constructor makes no controls, so OnInitDialog has to run before
 * the list or the buttons are used. Work handed to PostToUi is queued and runs on the
 * user-interface thread. A close, a termination signal and a settings change that ends the window
 * all meet in FinishAndEnd, which acts once and leaves m_finished set for handlers still waiting
 * on a nested dialog.
 */
#include "ConverterDlg.h"

#include <wx/display.h>
#include <wx/filedlg.h>

#include <algorithm>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "GuiFiles.h"
#include "GuiText.h"
#include "Ids.h"
#include "PageSheet.h"
#include "ShellOpen.h"
#include "Texts.h"

namespace vexongui {

namespace {
// The signal handler only stores this flag, because window calls are not allowed inside a handler;
// OnTimer picks it up on the user-interface thread.
std::atomic<bool> g_closeRequested{false};
void OnTerminate(int) { g_closeRequested = true; }
}  // namespace

// m_core takes references to this view and to m_runner, so m_runner has to stay declared before
// m_core in the class.
CConverterDlg::CConverterDlg(const wxString& title)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX |
                   wxRESIZE_BORDER),
      m_core(*this, m_runner),
      m_strTitle(title),
      m_timer(this) {
  SetIcon(MakeAppIcon());
  Bind(wxEVT_CLOSE_WINDOW, &CConverterDlg::OnClose, this);
  Bind(wxEVT_TIMER, &CConverterDlg::OnTimer, this);
  const char* state = std::getenv("VEXONGUI_TEST_STATE");
  if (state && *state) m_testStatePath = state;
  // When the desktop ends us, we close the window properly (settings saved, workers stopped).
  struct sigaction sa {};
  sa.sa_handler = OnTerminate;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

CConverterDlg::~CConverterDlg() {
  m_timer.Stop();
  // After a normal end FinishAndEnd has already called Shutdown, so this is a second call; it
  // matters when the dialog is destroyed without having gone through there.
  m_core.Shutdown();
}

void CConverterDlg::OnInitDialog() {
  // Settings come first because the labels, tips and column heads below are read from the core's
  // texts.
  m_core.LoadSettings();
  CConverterCore& c = m_core;

  m_btnAdd = new wxButton(this, IDC_BUTTON_ADD, ToWx(c.Text(u"IDS_ADD")), wxDefaultPosition,
                          wxSize(140, 46), wxBORDER_NONE);
  m_btnAdd->SetBitmap(MakeAddBitmap(24), wxLEFT);
  wxFont font = GetFont();
  font.SetPointSize(static_cast<int>(font.GetPointSize() * 1.5));
  m_btnAdd->SetFont(font);
  m_btnAdd->SetToolTip(ToWx(c.Text(u"IDS_TIPS1")));

  m_btnSettings = new wxBitmapButton(this, IDC_BUTTON_SETTINGS, MakeSettingsBitmap(22),
                                     wxDefaultPosition, wxSize(34, 34), wxBORDER_NONE);
  m_btnSettings->SetToolTip(ToWx(c.Text(u"IDS_TIPS2")));

  m_listBooks = new CDragListCtrl(this, IDC_LIST_BOOKS);
  m_listBooks->AppendColumn(wxString(), wxLIST_FORMAT_LEFT, 50);
  m_listBooks->AppendColumn(ToWx(c.Text(u"IDS_COL1")), wxLIST_FORMAT_LEFT, kTitleWidth);
  m_listBooks->AppendColumn(ToWx(c.Text(u"IDS_COL2")), wxLIST_FORMAT_LEFT, 85);
  m_listBooks->SetMinSize(wxSize(kListMinWidth, kListMinHeight));
  m_listBooks->m_onDropped = [this] { OnAddDroppedFiles(); };

  const std::u16string caption = c.ConvertCaption();
  m_btnConvert = new CMenuButton(this, IDC_BUTTON_CONVERT,
                                 caption.empty() ? wxString("Convert to &EPUB") : ToWx(caption));
  // The dialog owns the menu and the button gets a bare pointer, so the menu must not be replaced
  // while the button still uses it.
  m_menuConvert.reset(new wxMenu);
  for (int type = 0; type < 4; ++type) {
    // The menu holds wx ids made from the command numbers, in the order of output types 0 to 3.
    const int cmd = CommandForOutType(type);
    m_menuConvert->Append(WxIdForCommand(cmd), ToWx(c.Text(CaptionKeyForOutType(type))));
  }
  m_btnConvert->SetMenu(m_menuConvert.get());

  auto* top = new wxBoxSizer(wxHORIZONTAL);
  // Equal stretch on both sides centres the Add button in the room left of the Settings button.
  top->AddStretchSpacer(1);
  top->Add(m_btnAdd, 0, wxALIGN_CENTER_VERTICAL);
  top->AddStretchSpacer(1);
  top->Add(m_btnSettings, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  auto* main = new wxBoxSizer(wxVERTICAL);
  main->Add(top, 0, wxEXPAND | wxALL, 6);
  main->Add(m_listBooks, 1, wxEXPAND | wxLEFT | wxRIGHT, 3);
  main->Add(m_btnConvert, 0, wxALIGN_CENTER | wxALL, 8);
  SetSizer(main);
  // This needs the sizer in place, since the window's least size is read from it.
  FitToScreen();

  Bind(wxEVT_BUTTON, &CConverterDlg::OnAdd, this, IDC_BUTTON_ADD);
  Bind(wxEVT_BUTTON, &CConverterDlg::OnSettings, this, IDC_BUTTON_SETTINGS);
  Bind(wxEVT_BUTTON, &CConverterDlg::OnConvert, this, IDC_BUTTON_CONVERT);
  m_listBooks->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &CConverterDlg::OnListRightClick, this);
  // Bound without an id, so it receives other menu events too; OnContextCommand passes on the ones
  // it does not know.
  Bind(wxEVT_MENU, &CConverterDlg::OnContextCommand, this);
  m_listBooks->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    // The title column takes what the list gains or loses against its full size.
    const int width = std::max(kTitleMinWidth, kTitleWidth + e.GetSize().x - kListWidth);
    // A list 700 wide gives 685 + 700 - 850 = 535 for the title, and one at its least width of 420
    // gives 255. The width is set only when it differs, so a change of height alone leaves the
    // column as it is.
    if (m_listBooks->GetColumnWidth(1) != width) m_listBooks->SetColumnWidth(1, width);
  });
  if (!m_testStatePath.empty()) {
    // Test hook: positions change when the window manager places or resizes the window.
    auto onPlace = [this](wxEvent& e) {
      e.Skip();
      // Writing is put off until the event has been handled, so that the file shows the new
      // layout.
      CallAfter([this] { WriteTestState(); });
    };
    Bind(wxEVT_MOVE, onPlace);
    Bind(wxEVT_SIZE, onPlace);
    // Test hook: whether a pop-up menu (the Convert menu or the list's context menu) is open.
    auto onMenu = [this](wxMenuEvent& e) {
      e.Skip();
      m_menuOpen = e.GetEventType() == wxEVT_MENU_OPEN;
      WriteTestState();
    };
    for (wxEvtHandler* h : {static_cast<wxEvtHandler*>(this), static_cast<wxEvtHandler*>(m_btnConvert)}) {
      h->Bind(wxEVT_MENU_OPEN, onMenu);
      h->Bind(wxEVT_MENU_CLOSE, onMenu);
    }
  }

  // The timer polls the flag set by the signal handler, so a signal is acted on after about a
  // tenth of a second.
  m_timer.Start(100);
  if (const char* drop = std::getenv("VEXONGUI_TEST_DROP")) {
    // Test hook: the named files (one per line) arrive as if dropped on the list.
    wxArrayString names;
    std::string all = drop;
    size_t pos = 0;
    // The bound includes the end of the text so that a last name without a line end is handled
    // like the others. For a, break, break, b the pieces are a, an empty one that is skipped, and
    // b; pos then becomes 5, past the size of 4, and the loop ends.
    while (pos <= all.size()) {
      size_t end = all.find('\n', pos);
      if (end == std::string::npos) end = all.size();
      if (end > pos) names.Add(Utf8ToWx(all.substr(pos, end - pos)));
      pos = end + 1;
    }
    // The call waits for the modal loop, which starts after this function has returned; names is
    // copied into it for that reason.
    CallAfter([this, names] { m_listBooks->OnDropFiles(names); });
  }
  CallAfter([this] { WriteTestState(); });
}

void CConverterDlg::FitToScreen() {
  // The window opens with the list at its full size when the screen has room for it. On a smaller
  // screen it opens smaller (the list gives up the room) and keeps the frame the window manager
  // draws around it inside the screen's work area; the user can make it larger or smaller down to
  // a list of kListMinWidth x kListMinHeight.
  const wxSize least = GetSizer()->GetMinSize();
  // The sizer's least size already counts the list at its minimum, so the difference of 430 x 320
  // turns it into the size with a full list.
  const wxSize full = least + wxSize(kListWidth - kListMinWidth, kListHeight - kListMinHeight);
  SetMinClientSize(least);
  int index = wxDisplay::GetFromWindow(this);
  if (index == wxNOT_FOUND) index = 0;
  const wxRect area = wxDisplay(static_cast<unsigned>(index)).GetClientArea();
  // Room for the frame: what the window manager reported, or a usual title bar and border.
  const wxSize frame(std::max(GetSize().x - GetClientSize().x, kFrameAllowance.x),
                     std::max(GetSize().y - GetClientSize().y, kFrameAllowance.y));
  // The least size wins over the screen. With a least height of 280 and a full height of 600, 500
  // usable pixels give 500, while 200 usable pixels still give 280.
  const wxSize client(std::max(least.x, std::min(full.x, area.width - frame.x)),
                      std::max(least.y, std::min(full.y, area.height - frame.y)));
  SetClientSize(client);
  if (client == full) {
    Centre();
  } else {
    // The window is centred with its frame inside the work area. If it is larger than the area,
    // the zero keeps its top left corner at the area's corner, so the title bar can be reached.
    Move(area.x + std::max(0, (area.width - client.x - frame.x) / 2),
         area.y + std::max(0, (area.height - client.y - frame.y) / 2));
  }
}

void CConverterDlg::PostToUi(std::function<void()> fn) {
  // CallAfter only queues the call, so a worker may post and go on while fn touches the controls
  // on the user-interface thread. The state is written after fn to show its effect.
  CallAfter([this, fn = std::move(fn)] {
    fn();
    WriteTestState();
  });
}

void CConverterDlg::SetConvertEnabled(bool enabled) { m_btnConvert->Enable(enabled); }

void CConverterDlg::OpenFolder(const std::string& path) { ShellOpenFolder(path); }

void CConverterDlg::ShowItem(const std::string& path) { ShellShowItem(path); }

void CConverterDlg::OnAdd(wxCommandEvent&) {
  // The file dialog runs here, on the user-interface thread; the books are read by a worker.
  wxString filter = wxString::FromUTF8(kOpenFileFilter);
  // Drops the semicolon that ends a pattern list: *.a;*.b;| becomes *.a;*.b| and leaves no empty
  // pattern.
  filter.Replace(";|", "|");
  wxFileDialog dlg(this, wxString(), wxString(), wxString(), filter,
                   wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
  // While the dialog runs, OnTimer can find it here and cancel it; the pointer is cleared at once
  // because dlg is a local.
  m_nested = &dlg;
  const int answer = dlg.ShowModal();
  m_nested = nullptr;
  // The window may have ended while the file dialog was open, and no worker may be started after
  // Shutdown.
  if (answer != wxID_OK || m_finished) return;
  wxArrayString paths;
  dlg.GetPaths(paths);
  std::vector<std::string> files;
  for (const wxString& p : paths) files.push_back(WxToUtf8(p));
  m_core.StartAddFiles(std::move(files));
}

void CConverterDlg::OnAddDroppedFiles() {
  m_core.StartAddFiles(m_listBooks->m_vecDropped);  // the worker gets its own copy
}

void CConverterDlg::OnSettings(wxCommandEvent&) {
  CPageSheet sheet(this, m_strTitle, m_core.m_mapLanguages, m_core.m_mapTexts,
                   m_core.OpenSettingsSheet());
  // The sheet works on its own copy of the state, which is still readable after ShowModal because
  // the sheet lives until this function returns.
  m_nested = &sheet;
  const int answer = sheet.ShowModal();
  m_nested = nullptr;
  if (m_finished) return;
  // The core is told of a cancel as well. A true result ends the main window with wxID_OK, the
  // code that CConverterApp::OnRun hands to RestartCommand as true.
  if (m_core.EndSettingsSheet(answer == wxID_OK, sheet.m_pageSettings->m_state)) {
    FinishAndEnd(wxID_OK);
  }
}

void CConverterDlg::OnConvert(wxCommandEvent&) {
  // Zero starts a conversion. Any other value is a menu pick: it goes to OnMenuPick, and the
  // button is relabelled only if a caption comes back.
  const int result = m_btnConvert->m_nMenuResult;
  if (result == 0) {
    m_core.StartConvert();
  } else {
    const std::u16string caption = m_core.OnMenuPick(result);
    if (!caption.empty()) m_btnConvert->SetCaption(ToWx(caption));
  }
  WriteTestState();
}

void CConverterDlg::OnListRightClick(wxListEvent&) {
  m_core.FlushList();  // the control must show the model before rows are read
  // Cleared first, so a right click with nothing selected leaves no row from an earlier click.
  m_core.m_nContextRow = -1;
  const std::vector<int> rows = m_listBooks->SelectedRows();
  if (rows.empty()) return;
  // Rows come in ascending order, so with rows 2 and 5 selected the context row is 2, while Clear
  // This Item works on both.
  m_core.m_nContextRow = rows.front();
  wxMenu menu;  // not translated
  menu.Append(wxID_HIGHEST + 200, "View &Source File");
  menu.Append(wxID_HIGHEST + 201, "View &Converted File ");
  menu.Append(wxID_HIGHEST + 202, "Clear &This Item");
  menu.Append(wxID_HIGHEST + 203, "Clear &All Item");
  PopupMenu(&menu);
}

void CConverterDlg::OnContextCommand(wxCommandEvent& e) {
  // Maps the menu's ids back to the command numbers by offset: wxID_HIGHEST + 202 becomes
  // ID_VIEW_SOURCE_FILE + 2. The four command numbers must therefore stay consecutive and in the
  // menu's order.
  switch (e.GetId() - (wxID_HIGHEST + 200) + ID_VIEW_SOURCE_FILE) {
    case ID_VIEW_SOURCE_FILE: m_core.ViewSourceFile(); break;
    case ID_VIEW_CONVERTED_FILE: m_core.ViewConvertedFolder(); break;
    case ID_CLEAR_THIS_ITEM:
      // Selected row numbers are handed to the model, so the control has to match it first.
      m_core.FlushList();
      m_core.ClearRows(m_listBooks->SelectedRows());
      break;
    case ID_CLEAR_ALL_ITEM: m_core.ClearAll(); break;
    default: e.Skip(); return;
  }
  WriteTestState();
}

void CConverterDlg::OnTimer(wxTimerEvent&) {
  // Reading and clearing in one step makes one request lead to one close.
  if (!g_closeRequested.exchange(false)) return;
  // A nested dialog is cancelled first, so that the main window can end its own modal loop.
  if (m_nested) {
    m_nested->EndModal(wxID_CANCEL);
    // The close is queued, not made here, because OnAdd or OnSettings is still inside the nested
    // ShowModal.
    CallAfter([this] { Close(); });
    return;
  }
  Close();
}

void CConverterDlg::OnClose(wxCloseEvent&) { FinishAndEnd(wxID_CANCEL); }

void CConverterDlg::FinishAndEnd(int code) {
  // Later calls do nothing, so EndModal runs once even if a second close arrives.
  if (m_finished) return;
  m_finished = true;
  m_timer.Stop();
  m_core.Shutdown();  // workers stopped and joined before anything goes
  // Saved after Shutdown, when no worker is left to change the state being written.
  m_core.SaveSettings();
  // Only this subfolder is removed; the rest of the temporary root is left alone here.
  DeleteFolderTree(m_core.m_szTempRoot + "/zantor_log/OK");
  // Written before the modal loop ends, with m_finished already set, so the last state says
  // finished=1.
  WriteTestState();
  EndModal(code);
}

void CConverterDlg::WriteTestState() {
  // Without a list OnInitDialog has not built the controls that are read below.
  if (m_testStatePath.empty() || !m_listBooks) return;
  std::string s;
  auto line = [&s](const std::string& k, const std::string& v) { s += k + "=" + v + "\n"; };
  line("title", WxToUtf8(GetTitle()));
  line("add", WxToUtf8(m_btnAdd->GetLabel()));
  line("addBitmap", m_btnAdd->GetBitmap().IsOk() ? "1" : "0");
  line("settingsBitmap", m_btnSettings->GetBitmap().IsOk() ? "1" : "0");
  line("addTip", WxToUtf8(m_btnAdd->GetToolTipText()));
  line("convert", WxToUtf8(m_btnConvert->GetCaption()));
  line("convertEnabled", m_btnConvert->IsEnabled() ? "1" : "0");
  std::string cols;
  for (int c = 0; c < m_listBooks->GetColumnCount(); ++c) {
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT);
    m_listBooks->GetColumn(c, item);
    // Each heading has a bar in front, so an empty first column and two named ones give ||A|B.
    cols += "|" + WxToUtf8(item.GetText());
  }
  line("columns", cols);
  for (int r = 0; r < m_listBooks->GetItemCount(); ++r) {
    line("row", WxToUtf8(m_listBooks->GetItemText(r, 0)) + "|" +
                    WxToUtf8(m_listBooks->GetItemText(r, 1)) + "|" +
                    WxToUtf8(m_listBooks->GetItemText(r, 2)));
  }
  // Positions are centres in screen coordinates: a face at x 100 and 40 wide is written as 120.
  const wxRect face = m_btnConvert->Face()->GetScreenRect();
  line("face", std::to_string(face.x + face.width / 2) + " " + std::to_string(face.y + face.height / 2));
  const wxRect arrow = m_btnConvert->Arrow()->GetScreenRect();
  line("arrow",
       std::to_string(arrow.x + arrow.width / 2) + " " + std::to_string(arrow.y + arrow.height / 2));
  wxRect first;
  // The line is left out when the list is empty or the row has no rectangle, so a reader must
  // accept its absence.
  if (m_listBooks->GetItemCount() > 0 && m_listBooks->GetItemRect(0, first)) {
    // GetItemRect is relative to the list's client area.
    const wxPoint at = m_listBooks->ClientToScreen(first.GetPosition());
    line("firstRow", std::to_string(at.x + first.width / 3) + " " +
                         std::to_string(at.y + first.height / 2) + " " + std::to_string(first.height));
  }
  const wxRect add = m_btnAdd->GetScreenRect();
  line("addButton", std::to_string(add.x + add.width / 2) + " " + std::to_string(add.y + add.height / 2));
  const wxRect gear = m_btnSettings->GetScreenRect();
  line("settings",
       std::to_string(gear.x + gear.width / 2) + " " + std::to_string(gear.y + gear.height / 2));
  line("pid", std::to_string(getpid()));
  auto rect = [&line](const std::string& name, const wxRect& r) {
    line("rect", name + " " + std::to_string(r.x) + " " + std::to_string(r.y) + " " +
                     std::to_string(r.width) + " " + std::to_string(r.height));
  };
  rect("add", add);
  rect("settings", gear);
  rect("face", face);
  rect("arrow", arrow);
  rect("list", m_listBooks->GetScreenRect());
  const wxPoint origin = ClientToScreen(wxPoint(0, 0));
  line("origin", std::to_string(origin.x) + " " + std::to_string(origin.y));
  const wxSize client = GetClientSize();
  line("client", std::to_string(client.x) + " " + std::to_string(client.y));
  line("titleColumn", std::to_string(m_listBooks->GetColumnWidth(1)));
  const wxRect win = GetScreenRect();
  line("window", std::to_string(win.x) + " " + std::to_string(win.y) + " " +
                     std::to_string(win.width) + " " + std::to_string(win.height));
  line("asserts", std::to_string(AssertCount()));
  line("finished", m_finished ? "1" : "0");
  line("menu", m_menuOpen ? "open" : "closed");
  SaveTextFile(m_testStatePath, s);
}

}  // namespace vexongui
