// The application: binds the engine library, works out the folders, runs the main dialog and starts
// the program again after a language change.
#include <wx/wx.h>

#include "ConverterDlg.h"
#include "EngineLibrary.h"
#include "GuiFiles.h"
#include "Ids.h"
#include "ProcessRunner.h"
#include "Texts.h"
#include "WxLayer.h"

namespace vexongui {

class CConverterApp : public wxApp {
 public:
  bool OnInit() override;
  int OnRun() override;

  wxString m_strTitle;

 private:
  CEngineLibrary m_library;
  CConverterDlg* m_dlg = nullptr;
  std::string m_programPath;
};

bool CConverterApp::OnInit() {
  InstallAssertHandler();
  m_programPath = ProgramPath();
  const std::string exeFolder = FolderOf(m_programPath);
  UserFolders folders;
  const bool ok = !m_programPath.empty() && m_library.Load(exeFolder) && FindUserFolders(&folders);
  if (!ok) {
    m_library.Unload();
    wxMessageBox("Load Vexon.dll failed!", ToWx(kAppName), wxOK | wxICON_ERROR);
    return false;
  }
  m_strTitle = ToWx(WindowTitle());
  m_dlg = new CConverterDlg(m_strTitle);
  SetTopWindow(m_dlg);
  CConverterCore& core = m_dlg->m_core;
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
  const std::vector<std::string> again = m_dlg->m_core.RestartCommand(code == wxID_OK);
  delete m_dlg;  // workers were joined when the dialog ended
  m_dlg = nullptr;
  m_library.Unload();
  if (!again.empty()) StartDetached(again);
  return 0;
}

}  // namespace vexongui

wxIMPLEMENT_APP(vexongui::CConverterApp);
