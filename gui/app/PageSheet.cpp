/*
 * Builds the settings sheet and carries the user's choices back to the caller. CPageSheet makes
 * both pages inside its book, fills the language list and puts the loaded texts over the built-in
 * labels. The Settings page edits a private copy of the state; pressing OK copies the controls
 * into it before the dialog closes, and the caller reads it from the page after ShowModal. On
 * Cancel the controls are not read.
 */
#include "PageSheet.h"

#include <wx/bookctrl.h>
#include <wx/statbox.h>

#include <cstdlib>
#include <string>

#include "GuiFiles.h"
#include "GuiText.h"
#include "Ids.h"
#include "WxLayer.h"

namespace vexongui {

CSettingsPage::CSettingsPage(wxWindow* parent, const SettingsSheetState& state)
    : wxPanel(parent), m_state(state) {
  m_staticLanguage = new wxStaticText(this, IDC_STATIC_LANGUAGE, "Language");
  m_comboLanguage = new wxChoice(this, IDC_COMBO_LANGUAGE, wxDefaultPosition, wxSize(260, -1));
  m_groupOutPath = new wxStaticBox(this, IDC_GROUP_OUTPATH, "Converted Output Path");
  const wxString outPath = Utf8ToWx(m_state.outPath);
  // The picker and the button are children of the box, not of the page, as wx expects for controls
  // laid out by a static box sizer.
  m_editOutPath = new wxDirPickerCtrl(m_groupOutPath, IDC_EDIT_OUTPATH, outPath, wxString(),
                                      wxDefaultPosition, wxSize(440, -1),
                                      wxDIRP_USE_TEXTCTRL | wxDIRP_DIR_MUST_EXIST);
  m_editOutPath->SetPath(outPath);
  m_btnDefaultPath = new wxButton(m_groupOutPath, IDC_BUTTON_DEFAULTPATH, "&Default Path");
  m_btnDefaultPath->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // The state works out the default folder and the picker then follows it. The caller's settings
    // stay as they are until the sheet has ended.
    m_state.OnDefaultPath();
    m_editOutPath->SetPath(Utf8ToWx(m_state.outPath));
    if (m_onFieldChanged) m_onFieldChanged();
  });

  auto* lang = new wxBoxSizer(wxHORIZONTAL);
  lang->Add(m_staticLanguage, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
  lang->Add(m_comboLanguage, 0, wxALIGN_CENTER_VERTICAL);
  auto* group = new wxStaticBoxSizer(m_groupOutPath, wxVERTICAL);
  group->Add(m_editOutPath, 0, wxEXPAND | wxALL, 6);
  group->Add(m_btnDefaultPath, 0, wxALIGN_RIGHT | wxALL, 6);
  auto* main = new wxBoxSizer(wxVERTICAL);
  main->Add(lang, 0, wxALL, 14);
  main->Add(group, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 14);
  SetSizer(main);
}

void CSettingsPage::OnOK() {
  // The path is taken as the picker holds it, replacing whatever the default button had put into
  // the state.
  m_state.outPath = WxToUtf8(m_editOutPath->GetPath());
  const int sel = m_comboLanguage->GetSelection();
  // With no language selected, as when the current one is not in the list, the result is an empty
  // string, not the former language.
  m_state.language = sel == wxNOT_FOUND ? std::u16string()
                                        : Utf8ToWide(WxToUtf8(m_comboLanguage->GetString(sel)));
}

CAboutPage::CAboutPage(wxWindow* parent, const wxString& title, const wxString& aboutText)
    : wxPanel(parent) {
  auto* icon = new wxStaticBitmap(this, wxID_ANY, MakeAddBitmap(32));
  m_staticTitle = new wxStaticText(this, IDC_STATIC_TITLE, title);
  m_staticVersion = new wxStaticText(this, IDC_STATIC_VERSION, "Vexon GUI Version");
  m_staticAbout = new wxStaticText(this, IDC_STATIC_ABOUT, aboutText);
  auto* text = new wxBoxSizer(wxVERTICAL);
  text->Add(m_staticTitle, 0, wxBOTTOM, 12);
  text->Add(m_staticVersion, 0, wxBOTTOM, 40);
  text->Add(m_staticAbout, 0);
  auto* main = new wxBoxSizer(wxHORIZONTAL);
  main->Add(icon, 0, wxALL, 14);
  main->Add(text, 1, wxTOP | wxRIGHT, 14);
  SetSizer(main);
}

CPageSheet::CPageSheet(wxWindow* parent, const wxString& title, const LanguageTables& languages,
                       const TextTable& texts, const SettingsSheetState& state)
    : m_mapLanguages(languages), m_mapTexts(texts), m_strLanguage(state.language) {
  // The base was built empty, and the book exists only after Create, so the pages cannot be made
  // earlier.
  Create(parent, wxID_ANY, title);
  SetIcon(MakeAppIcon());
  wxBookCtrlBase* book = GetBookCtrl();
  // The book is the pages' parent and destroys them; the two members are plain pointers, valid as
  // long as the sheet.
  m_pageSettings = new CSettingsPage(book, state);
  m_pageAbout = new CAboutPage(book, title, ToWx(TextOf(m_mapTexts, u"IDS_ABOUT2")));
  book->AddPage(m_pageSettings, ToWx(TextOf(m_mapTexts, u"IDS_SETTINGS1")), true);
  book->AddPage(m_pageAbout, ToWx(TextOf(m_mapTexts, u"IDS_ABOUT1")), false);

  int pos = 0;
  // Entries are appended in map order and pos counts along, so the third key is selected as index
  // 2. If no key equals the current language, nothing is selected.
  for (const auto& kv : m_mapLanguages) {
    m_pageSettings->m_comboLanguage->Append(ToWx(kv.first));
    if (kv.first == m_strLanguage) m_pageSettings->m_comboLanguage->SetSelection(pos);
    ++pos;
  }
  m_pageSettings->m_staticLanguage->SetLabel(ToWx(TextOf(m_mapTexts, u"IDS_SETTINGS2")));
  m_pageSettings->m_groupOutPath->SetLabel(ToWx(TextOf(m_mapTexts, u"IDS_SETTINGS3")));
  m_pageSettings->m_btnDefaultPath->SetLabel(ToWx(TextOf(m_mapTexts, u"IDS_SETTINGS4")));

  // The buttons must exist before FindWindow can find them by id for relabelling.
  CreateButtons(wxOK | wxCANCEL);
  if (wxWindow* ok = FindWindow(wxID_OK)) ok->SetLabel(ToWx(TextOf(m_mapTexts, u"IDS_SHEET1")));
  if (wxWindow* cancel = FindWindow(wxID_CANCEL)) {
    cancel->SetLabel(ToWx(TextOf(m_mapTexts, u"IDS_SHEET2")));
  }
  // Layout comes after all labels are set, so the sheet is sized for the translated texts.
  LayoutDialog();
  if (const char* path = std::getenv("VEXONGUI_TEST_STATE")) {
    if (*path) m_testStatePath = std::string(path) + ".sheet";
  }
  if (!m_testStatePath.empty()) {
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
      e.Skip();
      m_shown = e.IsShown();
      if (m_shown) {
        // On showing, the write waits until the controls have their final places. On hiding it is
        // done at once, since the sheet may be destroyed before a queued call would run.
        CallAfter([this] { WriteTestState(); });
      } else {
        WriteTestState();
      }
    });
    m_pageSettings->m_comboLanguage->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
      e.Skip();
      WriteTestState();
    });
    book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
      e.Skip();
      CallAfter([this] { WriteTestState(); });
    });
    m_pageSettings->m_onFieldChanged = [this] { CallAfter([this] { WriteTestState(); }); };
  }
  // The values are read first; Skip then lets the dialog's own handling of OK end the modal loop.
  // Without it the button would store the values but leave the sheet open.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
    m_pageSettings->OnOK();
    e.Skip();
  }, wxID_OK);
}

void CPageSheet::WriteTestState() {
  auto centre = [](const wxRect& r) {
    return std::to_string(r.x + r.width / 2) + " " + std::to_string(r.y + r.height / 2) + "\n";
  };
  wxBookCtrlBase* book = GetBookCtrl();
  std::string s = "shown=" + std::string(m_shown ? "1" : "0") + "\n";
  s += "title=" + WxToUtf8(GetTitle()) + "\n";
  s += "tabs=";
  for (size_t i = 0; i < book->GetPageCount(); ++i) {
    // The bar goes between entries only, so two tabs A and B are written as A|B.
    s += (i ? "|" : "") + WxToUtf8(book->GetPageText(i));
  }
  s += "\npage=" + std::to_string(book->GetSelection()) + "\n";
  s += "languages=";
  for (unsigned i = 0; i < m_pageSettings->m_comboLanguage->GetCount(); ++i) {
    s += (i ? "|" : "") + WxToUtf8(m_pageSettings->m_comboLanguage->GetString(i));
  }
  s += "\nselected=" + std::to_string(m_pageSettings->m_comboLanguage->GetSelection()) + "\n";
  s += "outPath=" + WxToUtf8(m_pageSettings->m_editOutPath->GetPath()) + "\n";
  s += "languageLabel=" + WxToUtf8(m_pageSettings->m_staticLanguage->GetLabel()) + "\n";
  s += "group=" + WxToUtf8(m_pageSettings->m_groupOutPath->GetLabel()) + "\n";
  s += "defaultLabel=" + WxToUtf8(m_pageSettings->m_btnDefaultPath->GetLabel()) + "\n";
  s += "aboutTitle=" + WxToUtf8(m_pageAbout->m_staticTitle->GetLabel()) + "\n";
  s += "aboutVersion=" + WxToUtf8(m_pageAbout->m_staticVersion->GetLabel()) + "\n";
  s += "aboutLabel=" + WxToUtf8(m_pageAbout->m_staticAbout->GetLabel()) + "\n";
  s += "language=" + centre(m_pageSettings->m_comboLanguage->GetScreenRect());
  s += "default=" + centre(m_pageSettings->m_btnDefaultPath->GetScreenRect());
  if (wxWindow* ok = FindWindow(wxID_OK)) {
    s += "okLabel=" + WxToUtf8(ok->GetLabel()) + "\n" + "ok=" + centre(ok->GetScreenRect());
  }
  if (wxWindow* cancel = FindWindow(wxID_CANCEL)) {
    s += "cancelLabel=" + WxToUtf8(cancel->GetLabel()) + "\n" +
         "cancel=" + centre(cancel->GetScreenRect());
  }
  // Where each tab is: the tab row is searched with the book's own hit test.
  const wxSize size = book->GetClientSize();
  for (size_t page = 0; page < book->GetPageCount(); ++page) {
    // Rows are tried from the top, every second pixel and less than 60 down, until one touches the
    // tab; a tab not found in that strip gets no line.
    for (int y = 2; y < 60 && y < size.y; y += 2) {
      int first = -1, last = -1;
      for (int x = 0; x < size.x; ++x) {
        // Off the tabs the hit test gives wxNOT_FOUND, which is -1 and equals no page number.
        if (book->HitTest(wxPoint(x, y)) == static_cast<int>(page)) {
          if (first < 0) first = x;
          last = x;
        }
      }
      if (first >= 0) {
        // The middle of the hit run is used: hits from x 80 to 139 give 109. It is then turned
        // into screen coordinates like the other positions.
        const wxPoint at = book->ClientToScreen(wxPoint((first + last) / 2, y));
        s += "tab" + std::to_string(page) + "=" + std::to_string(at.x) + " " + std::to_string(at.y) +
             "\n";
        break;
      }
    }
  }
  SaveTextFile(m_testStatePath, s);
}

}  // namespace vexongui
