#include "GuiFakes.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "GuiText.h"

namespace guitest {

void FakeList::InsertRow(int row, const std::u16string& n, const std::u16string& t,
                         const std::u16string& s) {
  if (row < 0 || static_cast<size_t>(row) > rows.size()) {
    badIndex = true;
    return;
  }
  rows.insert(rows.begin() + row, {n, t, s});
}

void FakeList::SetCellText(int row, int column, const std::u16string& text) {
  if (row < 0 || static_cast<size_t>(row) >= rows.size() || column < 0 || column > 2) {
    badIndex = true;
    return;
  }
  rows[static_cast<size_t>(row)][static_cast<size_t>(column)] = text;
}

void FakeList::DeleteRow(int row) {
  if (row < 0 || static_cast<size_t>(row) >= rows.size()) {
    badIndex = true;
    return;
  }
  rows.erase(rows.begin() + row);
}

void FakeView::PostToUi(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(m_lock);
  m_queue.push_back(std::move(fn));
}

int FakeView::Pump() {
  int n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_queue.empty()) return n;
      fn = std::move(m_queue.front());
      m_queue.pop_front();
    }
    fn();
    ++n;
  }
}

bool FakeView::PumpUntil(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000; ++i) {
    Pump();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

int FakeRunner::Run(const std::vector<std::string>& argv, const std::string& cwd) {
  std::unique_lock<std::mutex> g(lock);
  if (cancelled) return -1;
  runs.push_back(argv);
  cwds.push_back(cwd);
  cv.notify_all();
  if (holdRuns) {
    const int ticket = ++held;
    cv.wait(g, [&] { return cancelled || released >= ticket; });
    if (cancelled) return -1;
  }
  return exitCode(argv);
}

void FakeRunner::Cancel() {
  std::lock_guard<std::mutex> g(lock);
  cancelled = true;
  cv.notify_all();
}

void FakeRunner::Release() {
  std::lock_guard<std::mutex> g(lock);
  ++released;
  cv.notify_all();
}

bool FakeRunner::WaitForRuns(size_t n) {
  std::unique_lock<std::mutex> g(lock);
  return cv.wait_for(g, std::chrono::seconds(10), [&] { return runs.size() >= n; });
}

namespace {
std::mutex g_booksLock;
std::map<std::string, FakeBook> g_books;
std::atomic<int> g_calls{0};
std::atomic<int> g_inside{0};
}  // namespace

void SetFakeBooks(std::map<std::string, FakeBook> books) {
  std::lock_guard<std::mutex> g(g_booksLock);
  g_books = std::move(books);
  g_calls = 0;
}

int FakeEngineCalls() { return g_calls.load(); }

int32_t FakeGetMetaInfo(const char* book, const char* temp, const char* cover, char* out) {
  (void)temp;
  (void)cover;
  // Calls must never overlap: they share the temp folder and the engine's log.
  if (g_inside.fetch_add(1) != 0) std::abort();
  ++g_calls;
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::string name = book;
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  FakeBook answer{0x01000004, ""};
  {
    std::lock_guard<std::mutex> g(g_booksLock);
    auto it = g_books.find(name);
    if (it != g_books.end()) answer = it->second;
  }
  const size_t n = answer.json.size() < 65535 ? answer.json.size() : 65535;
  std::memcpy(out, answer.json.data(), n);
  out[n] = '\0';
  g_inside.fetch_sub(1);
  return answer.code;
}

std::string Narrow(const std::u16string& s) { return vexongui::WideToUtf8(s); }

}  // namespace guitest
