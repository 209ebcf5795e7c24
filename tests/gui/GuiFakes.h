// Fakes for the front end's core: a list control, a window that queues work for the test thread
// (standing in for the user-interface thread), a converter runner and an engine.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ConverterCore.h"

namespace guitest {

class FakeList : public vexongui::IListView {
 public:
  void BeginUpdate() override { ++updates; }
  void EndUpdate() override {}
  void InsertRow(int row, const std::u16string& n, const std::u16string& t,
                 const std::u16string& s) override;
  void SetCellText(int row, int column, const std::u16string& text) override;
  void DeleteRow(int row) override;
  void DeleteAllRows() override { rows.clear(); }

  std::vector<std::array<std::u16string, 3>> rows;
  int updates = 0;
  bool badIndex = false;  // an operation named a row that did not exist
};

class FakeView : public vexongui::IDialogView {
 public:
  void PostToUi(std::function<void()> fn) override;
  vexongui::IListView& List() override { return list; }
  void SetConvertEnabled(bool enabled) override { convertEnabled = enabled; }
  void OpenFolder(const std::string& path) override { opened.push_back(path); }
  void ShowItem(const std::string& path) override { shown.push_back(path); }

  // Runs the queued work on the calling thread; returns how many items ran.
  int Pump();
  // Pumps until pred() holds or about 10 s passed.
  bool PumpUntil(const std::function<bool()>& pred);

  FakeList list;
  bool convertEnabled = true;
  std::vector<std::string> opened, shown;

 private:
  std::mutex m_lock;
  std::deque<std::function<void()>> m_queue;
};

// Records every run; answers with the exit code of a rule, optionally holding the run until
// released (to act while a converter runs).
class FakeRunner : public vexongui::IProcessRunner {
 public:
  int Run(const std::vector<std::string>& argv, const std::string& cwd) override;
  void Cancel() override;

  std::function<int(const std::vector<std::string>&)> exitCode = [](const auto&) { return 0; };
  bool holdRuns = false;
  void Release();               // lets a held run finish
  bool WaitForRuns(size_t n);   // until n runs started

  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> cwds;
  bool cancelled = false;
  int released = 0;
  int held = 0;
};

// The engine's metadata call: answers by the file name from a table set by the test.
struct FakeBook {
  int32_t code;
  std::string json;
};
void SetFakeBooks(std::map<std::string, FakeBook> books);
int FakeEngineCalls();
int32_t FakeGetMetaInfo(const char* book, const char* temp, const char* cover, char* out);

std::string Narrow(const std::u16string& s);

}  // namespace guitest
