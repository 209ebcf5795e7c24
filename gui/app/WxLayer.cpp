/*
 * Joins the toolkit-free code to wxWidgets. Text crosses as UTF-8, and convert commands are
 * shifted into a block of menu ids and back again. The menu button relies on that mapping: a pick
 * in its popup arrives as a wx id, is turned back into a command, stored in m_nMenuResult and
 * announced to the parent as an ordinary button event. Icons are painted in memory, and failed
 * assertions go to a counter and standard error.
 */
#include "WxLayer.h"

#include <atomic>
#include <cstdio>

#include "GuiText.h"
#include "Ids.h"

namespace vexongui {

wxString ToWx(const std::u16string& text) { return wxString::FromUTF8(WideToUtf8(text)); }
wxString Utf8ToWx(const std::string& text) { return ToWx(Utf8ToWide(text)); }
std::string WxToUtf8(const wxString& text) {
  // The length is passed on, so text with embedded zero characters is not cut at the first one.
  const wxScopedCharBuffer buf = text.utf8_str();
  return std::string(buf.data(), buf.length());
}

int WxIdForCommand(int command) {
  // The first convert command maps to wxID_HIGHEST + 100, the next to + 101, and so on. This needs
  // the ID_CONVERT_ values to be consecutive; a command outside them gets wxID_ANY.
  if (command < ID_CONVERT_EPUB || command > ID_CONVERT_OPF) return wxID_ANY;
  return wxID_HIGHEST + 100 + (command - ID_CONVERT_EPUB);
}

int CommandForWxId(int id) {
  const int c = id - (wxID_HIGHEST + 100) + ID_CONVERT_EPUB;
  return (c >= ID_CONVERT_EPUB && c <= ID_CONVERT_OPF) ? c : 0;
}

wxBitmap MakeAddBitmap(int size) {
  wxBitmap bmp(size, size, 32);
  {
    // The inner scope ends the DC before the bitmap is returned, because a bitmap must not stay
    // selected in a DC while it is used elsewhere.
    wxMemoryDC dc(bmp);
    dc.SetBackground(wxBrush(wxColour(255, 255, 255)));
    dc.Clear();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxColour(46, 139, 87)));
    dc.DrawCircle(size / 2, size / 2, size / 2 - 1);
    dc.SetBrush(*wxWHITE_BRUSH);
    // For size 32 the bars are 32 / 6 + 1 = 6 thick; the upright one starts at (13, 6) and is 20
    // tall.
    const int t = size / 6 + 1;
    dc.DrawRectangle(size / 2 - t / 2, size / 5, t, size - 2 * (size / 5));
    dc.DrawRectangle(size / 5, size / 2 - t / 2, size - 2 * (size / 5), t);
  }
  return bmp;
}

wxBitmap MakeSettingsBitmap(int size) {
  wxBitmap bmp(size, size, 32);
  {
    wxMemoryDC dc(bmp);
    dc.SetBackground(wxBrush(wxColour(255, 255, 255)));
    dc.Clear();
    const wxColour grey(90, 90, 100);
    dc.SetPen(wxPen(grey, size / 6 + 1));
    const int c = size / 2;
    const int r = size / 2 - 1;
    for (int k = 0; k < 4; ++k) {  // eight teeth as four crossing bars
      // Steps of 45 degrees; for size 32, r is 15 and k = 1 gives a line from (26, 26) to (6, 6).
      const double a = k * 3.14159265 / 4;
      dc.DrawLine(c + static_cast<int>(r * std::cos(a)), c + static_cast<int>(r * std::sin(a)),
                  c - static_cast<int>(r * std::cos(a)), c - static_cast<int>(r * std::sin(a)));
    }
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(grey));
    dc.DrawCircle(c, c, size / 3);
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawCircle(c, c, size / 7 + 1);
  }
  return bmp;
}

wxIcon MakeAppIcon() {
  wxIcon icon;
  icon.CopyFromBitmap(MakeAddBitmap(32));
  return icon;
}

namespace {
std::atomic<int> g_asserts{0};

void LogAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
               const wxString& msg) {
  ++g_asserts;
  std::fprintf(stderr, "wx assertion failed: %s:%d %s: %s %s\n", WxToUtf8(file).c_str(), line,
               WxToUtf8(func).c_str(), WxToUtf8(cond).c_str(), WxToUtf8(msg).c_str());
}
}  // namespace

void InstallAssertHandler() { wxSetAssertHandler(LogAssert); }
int AssertCount() { return g_asserts.load(); }

CMenuButton::CMenuButton(wxWindow* parent, int id, const wxString& caption)
    : wxPanel(parent, id) {
  m_face = new wxButton(this, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize);
  m_face->SetMinSize(wxSize(170, -1));
  m_arrow = new wxButton(this, wxID_ANY, wxString::FromUTF8("\xE2\x96\xBE"), wxDefaultPosition,
                         wxSize(28, -1), wxBU_EXACTFIT);
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(m_face, 1, wxEXPAND);
  sizer->Add(m_arrow, 0, wxEXPAND);
  SetSizer(sizer);
  m_face->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Report(0); });
  m_arrow->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (!m_menu) return;
    int picked = 0;
    auto onPick = [&picked](wxCommandEvent& e) { picked = CommandForWxId(e.GetId()); };
    // PopupMenu returns only after the menu closes, so the handler may hold a reference to the
    // local. Bind and Unbind need the same onPick object, since wxWidgets matches functors by
    // address.
    m_menu->Bind(wxEVT_MENU, onPick);
    PopupMenu(m_menu, m_face->GetPosition().x, GetSize().y);
    m_menu->Unbind(wxEVT_MENU, onPick);
    // Zero means the menu was closed without a pick of ours, and then no event is sent.
    if (picked) Report(picked);
  });
}

void CMenuButton::SetCaption(const wxString& caption) {
  m_face->SetLabel(caption);
  Layout();
  if (GetParent()) GetParent()->Layout();
}

bool CMenuButton::Enable(bool enable) {
  m_face->Enable(enable);
  m_arrow->Enable(enable);
  return wxPanel::Enable(enable);
}

void CMenuButton::Report(int result) {
  // Set before the event goes out: ProcessEvent runs the parent's handler synchronously, and the
  // handler reads the result from this member.
  m_nMenuResult = result;
  wxCommandEvent ev(wxEVT_BUTTON, GetId());
  ev.SetEventObject(this);
  GetParent()->GetEventHandler()->ProcessEvent(ev);
}

}  // namespace vexongui
