// The application: binds the engine library, works out the folders, runs the main dialog and starts
// the program again after a language change.
#include <wx/wx.h>

#include <cstdlib>

#include "ConverterDlg.h"
#include "EngineLibrary.h"
#include "GuiFiles.h"
#include "Ids.h"
#include "ProcessRunner.h"
#include "Texts.h"
#include "WxLayer.h"

namespace vexongui {

// OnInit prepares everything and creates the dialog without showing it; OnRun then shows it
// modally in place of wxApp's usual main loop. When OnInit returns false, OnRun is not called.
class CConverterApp : public wxApp {
 public:
  bool OnInit() override;
  int OnRun() override;

  wxString m_strTitle;

 private:
  // The core keeps a function pointer taken from this library, so it has to stay loaded while the
  // dialog lives; OnRun deletes the dialog before it unloads.
  CEngineLibrary m_library;
  CConverterDlg* m_dlg = nullptr;
  std::string m_programPath;
};

bool CConverterApp::OnInit() {
  InstallAssertHandler();
  m_programPath = ProgramPath();
  const std::string exeFolder = FolderOf(m_programPath);
  UserFolders folders;
  std::string home;
  std::string failure;
  // The first failure ends the chain, and its text is the one shown.
  if (m_programPath.empty()) {
    failure = EngineLoadFailureText("", "the program's own folder is unknown");
  } else if (!m_library.Load(exeFolder)) {
    failure = EngineLoadFailureText(m_library.Path(), m_library.Error());
  } else if (!FindUserFolders(&folders, &home)) {
    failure = HomeFolderFailureText(home);
  }
  if (!failure.empty()) {
    m_library.Unload();
    const char* state = std::getenv("VEXONGUI_TEST_STATE");
    if (state && *state) {
      // Test hook: the box's text, its line ends written as \n.
      std::string line = failure;
      // Stepping by two passes the backslash and the n just written: in a, break, b the break at 1
      // is replaced and the search goes on at 3.
      for (size_t p = 0; (p = line.find('\n', p)) != std::string::npos; p += 2) line.replace(p, 1, "\\n");
      SaveTextFile(state, "startupError=" + line + "\n");
    }
    wxMessageBox(Utf8ToWx(failure), ToWx(kAppName), wxOK | wxICON_ERROR);
    return false;
  }
  m_strTitle = ToWx(WindowTitle());
  m_dlg = new CConverterDlg(m_strTitle);
  SetTopWindow(m_dlg);
  CConverterCore& core = m_dlg->m_core;
  // These members must be set before OnRun calls OnInitDialog, which loads the settings.
  core.m_pfnGetMetaInfo = m_library.GetMetaInfo();
  core.m_szTempRoot = folders.cache + "/Quorin_convert";
  core.m_strDefaultOutPath = folders.documents + "/Quorin_OUT";
  const std::string settingsFolder = folders.config + "/VexonGUI";
  MakeDirs(settingsFolder);
  core.m_strSettingsPath = settingsFolder + "/settings.json";
  core.m_strExeFolder = exeFolder;
  core.m_strProgramPath = m_programPath;
  return true;
}

int CConverterApp::OnRun() {
  m_dlg->OnInitDialog();
  const int code = m_dlg->ShowModal();
  // The core lives inside the dialog, so the command is taken before the delete. wxID_OK comes
  // from the settings sheet's path; closing the window gives wxID_CANCEL.
  const std::vector<std::string> again = m_dlg->m_core.RestartCommand(code == wxID_OK);
  delete m_dlg;  // workers were joined when the dialog ended
  m_dlg = nullptr;
  m_library.Unload();
  if (!again.empty()) StartDetached(again);
  return 0;
}

}  // namespace vexongui

wxIMPLEMENT_APP(vexongui::CConverterApp);
