// Our thin layer over wxWidgets: text conversion, command ids, drawn bitmaps, the menu button,
// the assert handler and the shell helpers.
#pragma once

#include <wx/wx.h>

#include <string>

namespace vexongui {

wxString ToWx(const std::u16string& text);
wxString Utf8ToWx(const std::string& text);
std::string WxToUtf8(const wxString& text);

// wxWidgets menu ids must stay below 0x7FFF: the dialog's commands map onto ids of our own.
int WxIdForCommand(int command);
int CommandForWxId(int id);  // 0 when the id is none of ours

// Bitmaps of the Add and Settings buttons, drawn at start (no resource files on this platform).
wxBitmap MakeAddBitmap(int size);
wxBitmap MakeSettingsBitmap(int size);
wxIcon MakeAppIcon();

// Failed wxWidgets assertions are written to standard error and counted, never shown as modal
// boxes (which would block an unattended run).
void InstallAssertHandler();
int AssertCount();

// A button with a face and a drop-down arrow. A click on the face reports result 0; a pick from the
// menu reports that item's command. Both send wxEVT_BUTTON with the control's id to the parent.
class CMenuButton : public wxPanel {
 public:
  CMenuButton(wxWindow* parent, int id, const wxString& caption);
  void SetMenu(wxMenu* menu) { m_menu = menu; }  // not owned
  void SetCaption(const wxString& caption);
  wxString GetCaption() const { return m_face->GetLabel(); }
  int m_nMenuResult = 0;
  wxButton* Face() const { return m_face; }
  wxButton* Arrow() const { return m_arrow; }
  bool Enable(bool enable = true) override;

 private:
  void Report(int result);
  wxButton* m_face;
  wxButton* m_arrow;
  wxMenu* m_menu = nullptr;
};

}  // namespace vexongui
