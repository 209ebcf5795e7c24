// The settings sheet: a Settings page (language, output folder) and an About page.
#pragma once

#include <wx/filepicker.h>
#include <wx/propdlg.h>
#include <wx/wx.h>

#include "Texts.h"

namespace vexongui {

class CSettingsPage : public wxPanel {
 public:
  CSettingsPage(wxWindow* parent, const wxString& outPath, const wxString& defaultOutPath);
  void OnOK();  // takes the values from the controls

  wxChoice* m_comboLanguage;
  wxDirPickerCtrl* m_editOutPath;
  wxStaticText* m_staticLanguage;
  wxStaticBox* m_groupOutPath;
  wxButton* m_btnDefaultPath;
  wxString m_strOutPath;
  wxString m_strDefaultOutPath;
  std::u16string m_strLanguage;
};

class CAboutPage : public wxPanel {
 public:
  CAboutPage(wxWindow* parent, const wxString& title, const wxString& aboutText);
  wxStaticText* m_staticAbout;
};

class CPageSheet : public wxPropertySheetDialog {
 public:
  CPageSheet(wxWindow* parent, const wxString& title, const LanguageTables& languages,
             const TextTable& texts, const std::u16string& language, const wxString& outPath,
             const wxString& defaultOutPath);

  CSettingsPage* m_pageSettings;
  CAboutPage* m_pageAbout;
  LanguageTables m_mapLanguages;
  TextTable m_mapTexts;
  std::u16string m_strLanguage;
};

}  // namespace vexongui
