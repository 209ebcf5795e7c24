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

CSettingsPage::CSettingsPage(wxWindow* parent, const wxString& outPath,
                             const wxString& defaultOutPath)
    : wxPanel(parent), m_strOutPath(outPath), m_strDefaultOutPath(defaultOutPath) {
  m_staticLanguage = new wxStaticText(this, IDC_STATIC_LANGUAGE, "Language");
  m_comboLanguage = new wxChoice(this, IDC_COMBO_LANGUAGE, wxDefaultPosition, wxSize(260, -1));
  m_groupOutPath = new wxStaticBox(this, IDC_GROUP_OUTPATH, "Converted Output Path");
  m_editOutPath = new wxDirPickerCtrl(m_groupOutPath, IDC_EDIT_OUTPATH, outPath, wxString(),
                                      wxDefaultPosition, wxSize(440, -1),
                                      wxDIRP_USE_TEXTCTRL | wxDIRP_DIR_MUST_EXIST);
  m_editOutPath->SetPath(outPath);
  m_btnDefaultPath = new wxButton(m_groupOutPath, IDC_BUTTON_DEFAULTPATH, "&Default Path");
  m_btnDefaultPath->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_editOutPath->SetPath(m_strDefaultOutPath); });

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
  m_strOutPath = m_editOutPath->GetPath();
  const int sel = m_comboLanguage->GetSelection();
  m_strLanguage = sel == wxNOT_FOUND ? std::u16string()
                                     : Utf8ToWide(WxToUtf8(m_comboLanguage->GetString(sel)));
}

CAboutPage::CAboutPage(wxWindow* parent, const wxString& title, const wxString& aboutText)
    : wxPanel(parent) {
  auto* icon = new wxStaticBitmap(this, wxID_ANY, MakeAddBitmap(32));
  auto* name = new wxStaticText(this, IDC_STATIC_TITLE, title);
  auto* version = new wxStaticText(this, IDC_STATIC_VERSION, "Vexon GUI Version");
  m_staticAbout = new wxStaticText(this, IDC_STATIC_ABOUT, aboutText);
  auto* text = new wxBoxSizer(wxVERTICAL);
  text->Add(name, 0, wxBOTTOM, 12);
  text->Add(version, 0, wxBOTTOM, 40);
  text->Add(m_staticAbout, 0);
  auto* main = new wxBoxSizer(wxHORIZONTAL);
  main->Add(icon, 0, wxALL, 14);
  main->Add(text, 1, wxTOP | wxRIGHT, 14);
  SetSizer(main);
}

CPageSheet::CPageSheet(wxWindow* parent, const wxString& title, const LanguageTables& languages,
                       const TextTable& texts, const std::u16string& language,
                       const wxString& outPath, const wxString& defaultOutPath)
    : m_mapLanguages(languages), m_mapTexts(texts), m_strLanguage(language) {
  Create(parent, wxID_ANY, title);
  SetIcon(MakeAppIcon());
  wxBookCtrlBase* book = GetBookCtrl();
  m_pageSettings = new CSettingsPage(book, outPath, defaultOutPath);
  m_pageAbout = new CAboutPage(book, title, ToWx(TextOf(m_mapTexts, u"IDS_ABOUT2")));
  book->AddPage(m_pageSettings, ToWx(TextOf(m_mapTexts, u"IDS_SETTINGS1")), true);
  book->AddPage(m_pageAbout, ToWx(TextOf(m_mapTexts, u"IDS_ABOUT1")), false);

  int pos = 0;
  for (const auto& kv : m_mapLanguages) {
    m_pageSettings->m_comboLanguage->Append(ToWx(kv.first));
    if (kv.first == m_strLanguage) m_pageSettings->m_comboLanguage->SetSelection(pos);
    ++pos;
  }
  m_pageSettings->m_staticLanguage->SetLabel(ToWx(TextOf(m_mapTexts, u"IDS_SETTINGS2")));
  m_pageSettings->m_groupOutPath->SetLabel(ToWx(TextOf(m_mapTexts, u"IDS_SETTINGS3")));
  m_pageSettings->m_btnDefaultPath->SetLabel(ToWx(TextOf(m_mapTexts, u"IDS_SETTINGS4")));

  CreateButtons(wxOK | wxCANCEL);
  if (wxWindow* ok = FindWindow(wxID_OK)) ok->SetLabel(ToWx(TextOf(m_mapTexts, u"IDS_SHEET1")));
  if (wxWindow* cancel = FindWindow(wxID_CANCEL)) {
    cancel->SetLabel(ToWx(TextOf(m_mapTexts, u"IDS_SHEET2")));
  }
  LayoutDialog();
  if (const char* state = std::getenv("VEXONGUI_TEST_STATE")) {
    // Test hook: where the sheet's controls are on the screen.
    const std::string path = std::string(state) + ".sheet";
    Bind(wxEVT_SHOW, [this, path](wxShowEvent& e) {
      e.Skip();
      if (!e.IsShown()) return;
      CallAfter([this, path] {
        auto centre = [](wxWindow* w) {
          const wxRect r = w->GetScreenRect();
          return std::to_string(r.x + r.width / 2) + " " + std::to_string(r.y + r.height / 2) + "\n";
        };
        std::string s = "language=" + centre(m_pageSettings->m_comboLanguage);
        s += "default=" + centre(m_pageSettings->m_btnDefaultPath);
        if (wxWindow* ok = FindWindow(wxID_OK)) s += "ok=" + centre(ok);
        if (wxWindow* cancel = FindWindow(wxID_CANCEL)) s += "cancel=" + centre(cancel);
        SaveTextFile(path, s);
      });
    });
  }
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
    m_pageSettings->OnOK();
    e.Skip();
  }, wxID_OK);
}

}  // namespace vexongui
