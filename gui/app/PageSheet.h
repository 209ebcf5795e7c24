// The settings sheet: a Settings page (language, output folder) and an About page.
#pragma once

#include <wx/filepicker.h>
#include <wx/propdlg.h>
#include <wx/wx.h>

#include "ConverterCore.h"
#include "Texts.h"

namespace vexongui {

// The Settings page shows and edits m_state (output folder and language); OnOK reads the controls.
class CSettingsPage : public wxPanel {
 public:
  CSettingsPage(wxWindow* parent, const SettingsSheetState& state);
  void OnOK();  // takes the values from the controls

  wxChoice* m_comboLanguage;
  wxDirPickerCtrl* m_editOutPath;
  wxStaticText* m_staticLanguage;
  wxStaticBox* m_groupOutPath;
  wxButton* m_btnDefaultPath;
  SettingsSheetState m_state;
  std::function<void()> m_onFieldChanged;  // test hook
};

class CAboutPage : public wxPanel {
 public:
  CAboutPage(wxWindow* parent, const wxString& title, const wxString& aboutText);
  wxStaticText* m_staticTitle;
  wxStaticText* m_staticVersion;
  wxStaticText* m_staticAbout;
};

class CPageSheet : public wxPropertySheetDialog {
 public:
  CPageSheet(wxWindow* parent, const wxString& title, const LanguageTables& languages,
             const TextTable& texts, const SettingsSheetState& state);

  CSettingsPage* m_pageSettings;
  CAboutPage* m_pageAbout;
  LanguageTables m_mapLanguages;
  TextTable m_mapTexts;
  std::u16string m_strLanguage;

 private:
  // Test hook: what the sheet shows and where its controls are, written beside the window's state.
  void WriteTestState();
  std::string m_testStatePath;
  bool m_shown = false;
};

}  // namespace vexongui
