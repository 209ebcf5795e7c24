/*
 * Runs the dialog's logic apart from the toolkit. Adding books and converting them happen on
 * worker threads, which report through the book list and through closures posted to the
 * user-interface thread. A conversion works from a copy of the settings and listings taken at its
 * start, so later edits do not reach it. The stop flag links the workers to Shutdown, which sets
 * it, cancels the runner and joins the threads before the members they use are destroyed.
 */
#include "ConverterCore.h"

#include <time.h>
#include <unistd.h>

#include <cstring>

#include "GuiFiles.h"
#include "GuiText.h"
#include "Ids.h"

namespace vexongui {

namespace {
long long MonotonicMicros() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds and nanoseconds both become microseconds: 2 s and 5,000,000 ns give 2,005,000.
  return static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}
}  // namespace

CConverterCore::CConverterCore(IDialogView& view, IProcessRunner& runner)
    : m_microClock(MonotonicMicros), m_view(view), m_runner(runner) {
  m_mapLanguages = BuildLanguageTables();
  // List changes may come from workers, so the flush is posted instead of run in place. The
  // closures capture this and may run only while the core lives.
  m_books.SetFlushRequest([this] { m_view.PostToUi([this] { FlushList(); }); });
}

CConverterCore::~CConverterCore() { Shutdown(); }

void CConverterCore::LoadSettings() {
  SettingsValues v;
  // Defaults go in before parsing, so a value the parser leaves untouched keeps its default.
  v.language = kLanguageEnglish;
  v.outPath = m_strDefaultOutPath;
  v.outType = 1;
  ParseSettingsText(LoadTextFile(m_strSettingsPath, 1u << 20), &v);
  m_strLanguage = v.language;
  m_strOutPath = v.outPath;
  m_nOutType = v.outType;
  MakeDirs(m_strOutPath);
  StripOneTrailingSeparator(&m_strOutPath);
  // Remembered after the separator is stripped, so that trimming alone does not count as a change
  // to save.
  m_strLoadedOutPath = m_strOutPath;
  m_strLoadedLanguage = m_strLanguage;
  m_nLoadedOutType = m_nOutType;
  auto it = m_mapLanguages.find(m_strLanguage);
  // A language without a table gets the English texts, while m_strLanguage keeps the name that was
  // read.
  m_mapTexts = it != m_mapLanguages.end() ? it->second : m_mapLanguages[kLanguageEnglish];
}

void CConverterCore::SaveSettings() {
  if (m_strOutPath == m_strLoadedOutPath && m_strLanguage == m_strLoadedLanguage &&
      m_nOutType == m_nLoadedOutType) {
    return;
  }
  StripOneTrailingSeparator(&m_strOutPath);
  SettingsValues v;
  v.language = m_strLanguage;
  v.outPath = m_strOutPath;
  v.outType = m_nOutType;
  SaveTextFile(m_strSettingsPath, FormatSettingsText(v));
  MakeDirs(m_strOutPath);
}

const std::u16string& CConverterCore::Text(const std::u16string& key) {
  return TextOf(m_mapTexts, key);
}

std::u16string CConverterCore::ConvertCaption() {
  const std::u16string key = CaptionKeyForOutType(m_nOutType);
  return key.empty() ? std::u16string() : Text(key);
}

std::u16string CConverterCore::OnMenuPick(int command) {
  const int type = OutTypeForCommand(command);
  // A negative type means the command is no output choice; the current type stays.
  if (type < 0) return std::u16string();
  m_nOutType = type;
  return ConvertCaption();
}

SettingsSheetState CConverterCore::OpenSettingsSheet() const {
  SettingsSheetState sheet;
  sheet.language = m_strLanguage;
  sheet.outPath = m_strOutPath;
  sheet.defaultOutPath = m_strDefaultOutPath;
  return sheet;
}

bool CConverterCore::EndSettingsSheet(bool confirmed, const SettingsSheetState& sheet) {
  if (!confirmed) return false;
  if (sheet.language != m_strLanguage) {
    // The text table is not switched here; the new language shows after the restart. The marker is
    // not cleared, so a later confirmed sheet also returns true.
    m_strLanguage = sheet.language;
    m_nRestartMarker = kRestartMarker;
  }
  m_strOutPath = sheet.outPath;
  SaveSettings();
  return m_nRestartMarker == kRestartMarker;
}

std::vector<std::string> CConverterCore::RestartCommand(bool endedWithOk) const {
  if (!endedWithOk || m_nRestartMarker != kRestartMarker || m_strProgramPath.empty()) return {};
  return {m_strProgramPath};
}

void CConverterCore::StartWorker(std::function<void()> body) {
  std::lock_guard<std::mutex> g(m_threadsLock);
  // Tested under the lock that Shutdown takes to collect the threads: a worker is either in the
  // list it joins or never started.
  if (m_stop) return;
  // Threads that have ended are joined here, so a long-running window does not gather them.
  for (auto it = m_threads.begin(); it != m_threads.end();) {
    if (it->done->load()) {
      // The flag is set as the thread's last step, so this join does not wait for a running body
      // while the lock is held.
      it->thread.join();
      it = m_threads.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([body = std::move(body), done] {
    body();
    done->store(true);
  });
  m_threads.push_back({std::move(t), done});
}

void CConverterCore::StartAddFiles(std::vector<std::string> paths) {
  StartWorker([this, paths = std::move(paths)] {
    for (const std::string& p : paths) {
      if (m_stop) break;
      AddOneFile(p);
    }
  });
}

void CConverterCore::StartDropFiles(std::vector<std::string> dropped) {
  std::vector<std::string> accepted;
  for (std::string& p : dropped) {
    if (IsAcceptedDropFile(p)) accepted.push_back(std::move(p));
  }
  StartAddFiles(std::move(accepted));
}

void CConverterCore::AddOneFile(const std::string& key) {
  // This early check spares a metadata call for a listed book. AddIfAbsent checks again in one
  // step with the insert, because two workers may be given the same path.
  if (key.empty() || !m_pfnGetMetaInfo || m_books.Contains(key)) return;
  std::vector<char> buffer(kMetaBufferSize, 0);
  int32_t code;
  {
    std::lock_guard<std::mutex> g(m_engineLock);
    code = m_pfnGetMetaInfo(key.c_str(), m_szTempRoot.c_str(), nullptr, buffer.data());
  }
  const int index = StatusIndexForResult(code);
  // A result without a status index leaves the book out of the list.
  if (index < 0) return;
  // The search is bounded by the buffer; if no terminator is found, the title is made from an
  // empty JSON text and the key.
  const void* nul = std::memchr(buffer.data(), 0, buffer.size());
  const std::string json =
      nul ? std::string(buffer.data(), static_cast<const char*>(nul) - buffer.data()) : std::string();
  m_books.AddIfAbsent(key, TitleForBook(key, json), g_szStatusTexts[index]);
}

bool CConverterCore::StartConvert() {
  if (m_books.Size() == 0 || m_converting) return false;
  RunParams params;
  params.outPath = m_strOutPath;
  // A type outside the four known ones (an edited settings file) converts to EPUB, as the button's
  // default caption says.
  params.outType = (m_nOutType >= 0 && m_nOutType <= 3) ? m_nOutType : 0;
  params.tempRoot = m_szTempRoot;
  params.exeFolder = m_strExeFolder;
  params.success = Text(u"IDS_COL3");
  params.failure = Text(u"IDS_COL4");
  // Books whose status contains DRM are left out, and their rows keep that status.
  params.books = m_books.TakeRunList([](const BookEntry& e) {
    return std::u16string(e.status).find(u"DRM") == std::u16string::npos;
  });
  // Set before the worker starts, so another click is refused from here on. It is normally cleared
  // by the closure posted at the end of the run.
  m_converting = true;
  m_view.SetConvertEnabled(false);
  StartWorker([this, params = std::move(params)] { ConvertThread(params); });
  // After a stop StartWorker starts nothing, so no closure would clear the flag.
  if (m_stop) m_converting = false;
  return true;
}

std::string CConverterCore::WorkFolderName(long long micros) {
  // Keeps the low 32 bits and reads them as signed: 3000000000 becomes -1294967296.
  const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(micros)));
  return std::to_string(low);
}

std::vector<std::string> CConverterCore::ConverterArgs(const std::string& exeFolder,
                                                       const std::string& input,
                                                       const std::string& output,
                                                       const std::string& work) {
  return {exeFolder + "/VexonCmd", "c", SafePathArgument(input), SafePathArgument(output),
          SafePathArgument(work)};
}

void CConverterCore::ConvertThread(const RunParams& params) {
  for (const BookEntry& entry : params.books) {
    if (m_stop) break;
    if (!m_books.IsListed(entry)) continue;  // removed since the run started
    // The name keeps its leading slash and its old extension: /b/x.mobi gives /x.mobi, to which
    // the output extension is appended.
    const size_t slash = entry.path.rfind('/');
    const std::string name = slash == std::string::npos ? "/" + entry.path : entry.path.substr(slash);
    std::string output = params.outPath + name + g_szOutExtensions[params.outType];
    std::string createdFolder;
    if (params.outType == 3) {
      // Remembered only when the folder did not exist before, so an abandoned conversion does not
      // delete a folder from an earlier run. The OPF file then goes inside it, for example as
      // /x.mobi.opf.
      if (!PathExists(output)) createdFolder = output;
      MakeDirs(output);
      output += name + ".opf";
    }
    const std::string work = params.tempRoot + "/" + WorkFolderName(m_microClock());
    const int code = m_runner.Run(ConverterArgs(params.exeFolder, entry.path, output, work),
                                  params.exeFolder);
    // The work folder is removed after success, failure and cancellation alike.
    DeleteFolderTree(work);
    // A conversion that succeeded just as the stop came keeps its output and gets its status; the
    // check at the top of the loop then ends the run.
    if (m_stop && code != 0) {
      // Ended while converting: its output is unfinished.
      unlink(output.c_str());
      if (!createdFolder.empty()) DeleteFolderTree(createdFolder);
      break;
    }
    // If the row was removed during the conversion, this changes nothing and the output file
    // stays.
    m_books.SetStatusText(entry, code == 0 ? params.success : params.failure);
  }
  if (m_stop) return;
  // A stopped run posts nothing. Otherwise the flag and the button change together on the
  // user-interface thread, and m_stop is tested again because the window may have begun to close
  // since the post.
  m_view.PostToUi([this, out = params.outPath] {
    m_converting = false;
    m_view.SetConvertEnabled(true);
    if (!m_stop) m_view.OpenFolder(out);
  });
}

void CConverterCore::FlushList() { m_books.Flush(m_view.List()); }

void CConverterCore::ClearRows(const std::vector<int>& selectedRows) {
  m_books.RemoveRows(selectedRows);
  // Applies the removal to the control before returning; the flush that RemoveRows requested may
  // then find an empty queue.
  FlushList();
}

void CConverterCore::ClearAll() {
  m_books.RemoveAll();
  FlushList();
}

void CConverterCore::ViewSourceFile() {
  if (m_nContextRow < 0) return;
  BookEntry e;
  // A row that no longer exists yields an empty key, which is never listed because AddOneFile
  // refuses it.
  if (!m_books.Find(m_books.KeyAtRow(m_nContextRow), &e)) return;
  m_view.ShowItem(e.path);
}

void CConverterCore::ViewConvertedFolder() { m_view.OpenFolder(m_strOutPath); }

void CConverterCore::Shutdown() {
  // Must come before Cancel, so that a worker whose converter was ended sees the stop and drops
  // the unfinished output instead of marking a failure.
  m_stop = true;
  m_runner.Cancel();
  std::vector<Worker> threads;
  {
    std::lock_guard<std::mutex> g(m_threadsLock);
    // The threads are moved out so that joining happens without the lock. A second call finds an
    // empty list. A worker must not call this, as it would join itself.
    threads.swap(m_threads);
  }
  for (Worker& w : threads) {
    if (w.thread.joinable()) w.thread.join();
  }
}

}  // namespace vexongui
