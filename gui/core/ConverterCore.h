// Everything the main dialog knows and does, without the toolkit: folders, settings, texts, the
// book list, and the worker threads that add books and run conversions. The dialog of the toolkit
// layer owns one and forwards its handlers here.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BookList.h"
#include "EngineLibrary.h"
#include "ProcessRunner.h"
#include "Settings.h"
#include "Texts.h"

namespace vexongui {

// What the core asks of the window. PostToUi may be called from any thread; everything else is
// called on the user-interface thread only.
class IDialogView {
 public:
  virtual ~IDialogView() = default;
  virtual void PostToUi(std::function<void()> fn) = 0;
  virtual IListView& List() = 0;
  virtual void SetConvertEnabled(bool enabled) = 0;
  virtual void OpenFolder(const std::string& path) = 0;
  virtual void ShowItem(const std::string& path) = 0;
};

// What the settings sheet shows and edits: a copy of the window's values taken when the sheet opens.
// Only a confirmed sheet hands it back (CConverterCore::EndSettingsSheet).
struct SettingsSheetState {
  std::u16string language;      // the picked language name; "" when none is picked
  std::string outPath;          // text of the output folder field (UTF-8)
  std::string defaultOutPath;   // what the Default Path button puts into the field

  void OnDefaultPath() { outPath = defaultOutPath; }
};

class CConverterCore {
 public:
  CConverterCore(IDialogView& view, IProcessRunner& runner);
  ~CConverterCore();
  CConverterCore(const CConverterCore&) = delete;
  CConverterCore& operator=(const CConverterCore&) = delete;

  // Set at start-up, before any worker runs.
  GetMetaInfoFn m_pfnGetMetaInfo = nullptr;
  std::string m_strExeFolder;       // program folder, no trailing separator
  std::string m_strSettingsPath;    // <config>/VexonGUI/settings.json
  std::string m_szTempRoot;         // work folders of the converter go below it
  std::string m_strDefaultOutPath;  // <documents>/Quorin_OUT
  std::string m_strProgramPath;     // full path of the running program (started again after a
                                    // language change)
  int m_nRestartMarker = 0;
  int m_nContextRow = -1;

  LanguageTables m_mapLanguages;
  TextTable m_mapTexts;
  CBookList m_books;

  // Settings (user-interface thread only; a run takes its own copy when it starts).
  std::u16string m_strLanguage;
  std::string m_strOutPath;
  int m_nOutType = 1;
  std::u16string m_strLoadedLanguage;
  std::string m_strLoadedOutPath;
  int m_nLoadedOutType = 1;

  void LoadSettings();
  void SaveSettings();
  // Text of the current table, insert-on-miss.
  const std::u16string& Text(const std::u16string& key);
  // Caption of the Convert button for the output type; "" means keep the default caption.
  std::u16string ConvertCaption();
  // A pick from the Convert menu: sets the output type. Returns the new caption ("" = unchanged).
  std::u16string OnMenuPick(int command);

  // The settings sheet: its state when it opens, and its end. Only a confirmed sheet changes
  // anything: the output folder is taken, the settings are saved, and a new language asks for a
  // restart (m_nRestartMarker). Returns true when the window must end for that restart.
  SettingsSheetState OpenSettingsSheet() const;
  bool EndSettingsSheet(bool confirmed, const SettingsSheetState& sheet);
  // The command that starts the program again once the window has ended: the program path alone
  // (no arguments) when the window ended with OK after a language change; empty otherwise.
  std::vector<std::string> RestartCommand(bool endedWithOk) const;

  // Adding books: each call runs one worker over the paths, in order.
  void StartAddFiles(std::vector<std::string> paths);
  void StartDropFiles(std::vector<std::string> dropped);
  // Adding one file (worker threads).
  void AddOneFile(const std::string& key);

  // A click on the Convert face. False when the list is empty or a run is active. The run converts
  // exactly the books listed now that are not marked as DRM; their rows show an empty status until
  // their own conversion ends. Books added meanwhile wait for the next run.
  bool StartConvert();
  bool IsConverting() const { return m_converting.load(); }

  // User-interface thread.
  void FlushList();
  void ClearRows(const std::vector<int>& selectedRows);
  void ClearAll();
  void ViewSourceFile();
  void ViewConvertedFolder();

  // Stops the workers: no new book or conversion starts, a running converter is ended, and every
  // thread is joined. Called before the window goes; safe to call twice.
  void Shutdown();

  // Name of a work folder from a microsecond count: the low 32 bits as a signed decimal.
  static std::string WorkFolderName(long long micros);
  // The converter's argument vector.
  static std::vector<std::string> ConverterArgs(const std::string& exeFolder, const std::string& input,
                                                const std::string& output, const std::string& work);

  // Microsecond clock for work folder names (tests may replace it).
  std::function<long long()> m_microClock;

 private:
  struct RunParams {
    std::string outPath;
    int outType;
    std::string tempRoot;
    std::string exeFolder;
    std::u16string success, failure;
    std::vector<BookEntry> books;  // the listings to convert, in key order
  };
  void StartWorker(std::function<void()> body);
  void ConvertThread(const RunParams& params);

  IDialogView& m_view;
  IProcessRunner& m_runner;
  std::mutex m_engineLock;  // one metadata call at a time: they share the temp root and the log
  std::mutex m_threadsLock;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> m_threads;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_converting{false};
};

}  // namespace vexongui
