// The worker rules of the front end: adding books and conversion runs on worker threads, with a fake
// engine and a fake converter runner. Also built under ThreadSanitizer (tsan_workers.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "ConverterCore.h"
#include "GuiFakes.h"
#include "GuiFiles.h"
#include "GuiText.h"
#include "Ids.h"

using namespace vexongui;
using guitest::FakeBook;
using guitest::Narrow;

namespace {

class Workers : public testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    m_dir = std::string(base && *base ? base : "/tmp") + "/vexongui_workers_" +
            std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name();
    DeleteFolderTree(m_dir);
    MakeDirs(m_dir + "/temp");
    MakeDirs(m_dir + "/out");
    guitest::SetFakeBooks({
        {"a.epub", {0, "{\"title\":\"Alpha\"}"}},
        {"b.mobi", {0x00010001, "{\"title\":\"Locked\"}"}},
        {"c.azw3", {0x01000004, ""}},
        {"d.doc", {0x01000000, ""}},
        {"e.txt", {0, "{\"creator\":\"x\"}"}},
    });
    m_core.reset(new CConverterCore(m_view, m_runner));
    m_core->m_pfnGetMetaInfo = guitest::FakeGetMetaInfo;
    m_core->m_szTempRoot = m_dir + "/temp";
    m_core->m_strExeFolder = "/opt/vexon app";
    m_core->m_strSettingsPath = m_dir + "/settings.json";
    m_core->m_strDefaultOutPath = m_dir + "/out";
    m_core->LoadSettings();
    long long* counter = &m_counter;
    m_core->m_microClock = [counter] { return (*counter)++; };
  }
  void TearDown() override {
    m_core->Shutdown();
    m_view.Pump();
    m_core.reset();
    DeleteFolderTree(m_dir);
  }
  std::string Book(const char* name) { return m_dir + "/books/" + name; }
  void AddAndWait(std::vector<std::string> paths, size_t expectRows) {
    m_core->StartAddFiles(std::move(paths));
    ASSERT_TRUE(m_view.PumpUntil([&] { return m_view.list.rows.size() >= expectRows; }));
  }
  bool WaitRunEnd() {
    return m_view.PumpUntil([&] { return !m_core->IsConverting(); });
  }
  std::string Status(size_t row) { return Narrow(m_view.list.rows.at(row)[2]); }

  std::string m_dir;
  long long m_counter = 5000000000LL;
  guitest::FakeView m_view;
  guitest::FakeRunner m_runner;
  std::unique_ptr<CConverterCore> m_core;
};

}  // namespace

TEST_F(Workers, AddingListsTitlesAndStatusesInOrder) {
  AddAndWait({Book("a.epub"), Book("d.doc"), Book("b.mobi"), Book("c.azw3"), Book("e.txt")}, 4);
  const auto& rows = m_view.list.rows;
  ASSERT_EQ(rows.size(), 4u);  // the unsupported file is left out
  const char* expect[][3] = {{"1", "Alpha", ""},
                             {"2", "Locked", "Kindle DRM"},
                             {"3", "c.azw3", "Damaged"},
                             {"4", "e.txt", ""}};
  for (size_t r = 0; r < 4; ++r) {
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(Narrow(rows[r][c]), expect[r][c]) << r << "," << c;
  }
  // A duplicate add calls nothing and changes nothing; another spelling is another book.
  const int calls = guitest::FakeEngineCalls();
  m_core->StartAddFiles({Book("a.epub")});
  m_core->Shutdown();
  m_view.Pump();
  EXPECT_EQ(guitest::FakeEngineCalls(), calls);
  EXPECT_EQ(m_view.list.rows.size(), 4u);
  EXPECT_FALSE(m_view.list.badIndex);
}

TEST_F(Workers, TwoDropsAtOnceListEveryBookOnce) {
  std::vector<std::string> first, second;
  guitest::SetFakeBooks({});  // every book "Damaged", titled by its name
  for (int i = 0; i < 40; ++i) {
    first.push_back(Book(("f" + std::to_string(i) + ".epub").c_str()));
    second.push_back(Book(("f" + std::to_string(39 - i) + ".epub").c_str()));
  }
  first.push_back(Book("skip.doc"));
  m_core->StartDropFiles(first);
  m_core->StartDropFiles(second);
  ASSERT_TRUE(m_view.PumpUntil([&] { return m_view.list.rows.size() >= 40; }));
  m_core->Shutdown();
  m_view.Pump();
  EXPECT_EQ(m_view.list.rows.size(), 40u);
  EXPECT_EQ(m_core->m_books.Size(), 40u);
  for (const auto& kv : m_core->m_books.Entries()) {
    EXPECT_EQ(m_core->m_books.KeyAtRow(kv.second.row), kv.first);
    EXPECT_EQ(Narrow(m_view.list.rows[kv.second.row][0]), std::to_string(kv.second.row + 1));
  }
  EXPECT_FALSE(m_view.list.badIndex);
}

TEST_F(Workers, ConvertRunsOneConverterPerBookWithItsArguments) {
  AddAndWait({Book("a.epub"), Book("b.mobi"), Book("c.azw3")}, 3);
  m_runner.exitCode = [](const std::vector<std::string>& argv) {
    return argv[2].find("c.azw3") != std::string::npos ? 1 : 0;
  };
  struct TypeCase {
    int command;
    std::string output;  // for a.epub
  } types[] = {
      {ID_CONVERT_EPUB, "/out/a.epub.epub"},
      {ID_CONVERT_MOBI, "/out/a.epub.mobi"},
      {ID_CONVERT_TXT, "/out/a.epub.txt"},
      {ID_CONVERT_OPF, "/out/a.epub.opf/a.epub.opf"},
  };
  size_t runsBefore = 0;
  for (const TypeCase& t : types) {
    m_core->OnMenuPick(t.command);
    m_view.opened.clear();
    ASSERT_TRUE(m_core->StartConvert());
    EXPECT_FALSE(m_view.convertEnabled);
    EXPECT_FALSE(m_core->StartConvert());  // one run at a time
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_TRUE(m_view.convertEnabled);
    ASSERT_EQ(m_runner.runs.size(), runsBefore + 2);  // the DRM book is skipped
    const std::vector<std::string>& argv = m_runner.runs[runsBefore];
    ASSERT_EQ(argv.size(), 5u);
    EXPECT_EQ(argv[0], "/opt/vexon app/VexonCmd");
    EXPECT_EQ(argv[1], "c");
    EXPECT_EQ(argv[2], Book("a.epub"));
    EXPECT_EQ(argv[3], m_dir + t.output);
    EXPECT_EQ(argv[4].substr(0, m_dir.size() + 6), m_dir + "/temp/");
    EXPECT_EQ(m_runner.cwds[runsBefore], "/opt/vexon app");
    EXPECT_EQ(Status(0), "Successed");
    EXPECT_EQ(Status(1), "Kindle DRM");
    EXPECT_EQ(Status(2), "Failed");
    EXPECT_EQ(m_view.opened, std::vector<std::string>{m_dir + "/out"});
    runsBefore = m_runner.runs.size();
  }
  EXPECT_TRUE(IsFolder(m_dir + "/out/a.epub.opf"));
  // The first work folder name came from 5,000,000,000 microseconds.
  EXPECT_EQ(m_runner.runs[0][4], m_dir + "/temp/705032704");
  EXPECT_EQ(CConverterCore::WorkFolderName(3000000000LL), "-1294967296");
  // A settings change during a run applies to the next run only.
  m_runner.holdRuns = true;
  m_core->OnMenuPick(ID_CONVERT_EPUB);
  ASSERT_TRUE(m_core->StartConvert());
  ASSERT_TRUE(m_runner.WaitForRuns(runsBefore + 1));
  m_core->OnMenuPick(ID_CONVERT_TXT);
  m_core->m_strOutPath = "/elsewhere";
  m_runner.Release();
  m_runner.Release();
  ASSERT_TRUE(WaitRunEnd());
  EXPECT_EQ(m_runner.runs[runsBefore + 1][3], m_dir + "/out/c.azw3.epub");
}

TEST_F(Workers, ArgumentsThatLookLikeOptionsAreMadeSafe) {
  const auto argv = CConverterCore::ConverterArgs("/p", "-in.epub", "/o/x.mobi", "-w");
  EXPECT_EQ(argv, (std::vector<std::string>{"/p/VexonCmd", "c", "./-in.epub", "/o/x.mobi", "./-w"}));
}

TEST_F(Workers, OnlyDrmBooksStillEndTheRun) {
  AddAndWait({Book("b.mobi")}, 1);
  ASSERT_TRUE(m_core->StartConvert());
  ASSERT_TRUE(WaitRunEnd());
  EXPECT_TRUE(m_runner.runs.empty());
  EXPECT_TRUE(m_view.convertEnabled);
  EXPECT_EQ(m_view.opened.size(), 1u);
  m_core->ClearAll();
  EXPECT_FALSE(m_core->StartConvert());  // empty list: nothing
}

TEST_F(Workers, ClearingDuringARunSkipsRemovedBooks) {
  AddAndWait({Book("a.epub"), Book("c.azw3"), Book("e.txt")}, 3);
  m_runner.holdRuns = true;
  ASSERT_TRUE(m_core->StartConvert());
  ASSERT_TRUE(m_runner.WaitForRuns(1));  // a.epub converting
  m_core->FlushList();
  m_core->ClearRows({0, 1});  // a.epub (running) and c.azw3 (not yet started)
  m_runner.Release();
  m_runner.Release();
  ASSERT_TRUE(WaitRunEnd());
  ASSERT_EQ(m_runner.runs.size(), 2u);
  EXPECT_EQ(m_runner.runs[1][2], Book("e.txt"));
  ASSERT_EQ(m_view.list.rows.size(), 1u);
  EXPECT_EQ(Narrow(m_view.list.rows[0][0]), "1");
  EXPECT_EQ(Status(0), "Successed");
  EXPECT_FALSE(m_view.list.badIndex);
}

TEST_F(Workers, ARunEmptiesTheStatusesOfItsBooksUntilEachOneEnds) {
  AddAndWait({Book("a.epub"), Book("b.mobi"), Book("c.azw3"), Book("e.txt")}, 4);
  ASSERT_TRUE(m_core->StartConvert());
  ASSERT_TRUE(WaitRunEnd());
  const std::vector<std::string> afterFirst = {"Successed", "Kindle DRM", "Successed", "Successed"};
  for (size_t r = 0; r < 4; ++r) EXPECT_EQ(Status(r), afterFirst[r]) << r;
  // The second run, held while a book converts: only books whose conversion ended show an outcome.
  m_runner.holdRuns = true;
  m_core->OnMenuPick(ID_CONVERT_MOBI);
  ASSERT_TRUE(m_core->StartConvert());
  ASSERT_TRUE(m_runner.WaitForRuns(4));  // a.epub converting
  m_view.Pump();
  const std::vector<std::string> duringFirstBook = {"", "Kindle DRM", "", ""};
  for (size_t r = 0; r < 4; ++r) EXPECT_EQ(Status(r), duringFirstBook[r]) << r;
  m_runner.Release();
  ASSERT_TRUE(m_runner.WaitForRuns(5));  // c.azw3 converting
  ASSERT_TRUE(m_view.PumpUntil([&] { return Status(0) == "Successed"; }));
  EXPECT_EQ(Status(2), "");
  EXPECT_EQ(Status(3), "");
  m_runner.Release();
  m_runner.Release();
  ASSERT_TRUE(WaitRunEnd());
  for (size_t r = 0; r < 4; ++r) EXPECT_EQ(Status(r), afterFirst[r]) << r;
  // A book listed as damaged is converted again too; meanwhile its row does not say so.
  EXPECT_EQ(m_core->m_books.Entries().at(Book("c.azw3")).status, std::u16string(u"Damaged"));
  EXPECT_FALSE(m_view.list.badIndex);
}

TEST_F(Workers, ARunConvertsTheBooksListedWhenItStarted) {
  guitest::SetFakeBooks({{"0.epub", {0, ""}}, {"a.epub", {0, ""}}, {"c.azw3", {0x01000004, ""}},
                         {"z.epub", {0, ""}}});
  AddAndWait({Book("a.epub"), Book("c.azw3")}, 2);
  m_runner.holdRuns = true;
  ASSERT_TRUE(m_core->StartConvert());
  ASSERT_TRUE(m_runner.WaitForRuns(1));  // a.epub converting
  // Added while it converts: one book sorting before it, one after, and one removed and added
  // again (a new listing of a book the run knew).
  m_core->FlushList();
  m_core->ClearRows({1});
  AddAndWait({Book("0.epub"), Book("z.epub"), Book("c.azw3")}, 4);
  m_runner.Release();
  m_runner.Release();
  m_runner.Release();
  ASSERT_TRUE(WaitRunEnd());
  ASSERT_EQ(m_runner.runs.size(), 1u);
  EXPECT_EQ(m_runner.runs[0][2], Book("a.epub"));
  const std::vector<std::string> afterFirst = {"Successed", "", "", "Damaged"};
  for (size_t r = 0; r < 4; ++r) EXPECT_EQ(Status(r), afterFirst[r]) << r;
  // The next run converts all of them, in key order.
  ASSERT_TRUE(m_core->StartConvert());
  for (int i = 0; i < 4; ++i) m_runner.Release();
  ASSERT_TRUE(WaitRunEnd());
  std::vector<std::string> inputs;
  for (size_t i = 1; i < m_runner.runs.size(); ++i) inputs.push_back(m_runner.runs[i][2]);
  EXPECT_EQ(inputs, (std::vector<std::string>{Book("0.epub"), Book("a.epub"), Book("c.azw3"),
                                              Book("z.epub")}));
  for (size_t r = 0; r < 4; ++r) EXPECT_EQ(Status(r), "Successed") << r;
  EXPECT_FALSE(m_view.list.badIndex);
}

TEST_F(Workers, ClosingDuringARunEndsTheConverterAndCleansUp) {
  AddAndWait({Book("a.epub"), Book("e.txt")}, 2);
  m_core->OnMenuPick(ID_CONVERT_OPF);
  m_runner.holdRuns = true;
  ASSERT_TRUE(m_core->StartConvert());
  ASSERT_TRUE(m_runner.WaitForRuns(1));
  // What the converter had begun to write.
  const std::vector<std::string> argv = m_runner.runs[0];
  MakeDirs(argv[4] + "/sub");
  std::ofstream(argv[3]) << "half";
  m_core->Shutdown();
  EXPECT_EQ(m_runner.runs.size(), 1u);  // no new conversion started
  EXPECT_FALSE(PathExists(argv[4]));
  EXPECT_FALSE(PathExists(argv[3]));
  EXPECT_FALSE(PathExists(m_dir + "/out/a.epub.opf"));
  m_view.Pump();
  EXPECT_TRUE(m_view.opened.empty());
  m_core->StartAddFiles({Book("a.epub")});  // nothing starts after closing
}

TEST_F(Workers, ContextCommandsFindTheBookByItsRow) {
  AddAndWait({Book("a.epub"), Book("e.txt")}, 2);
  m_core->m_nContextRow = 1;
  m_core->ViewSourceFile();
  m_core->m_nContextRow = -1;
  m_core->ViewSourceFile();
  m_core->m_nContextRow = 9;
  m_core->ViewSourceFile();
  EXPECT_EQ(m_view.shown, std::vector<std::string>{Book("e.txt")});
  m_core->ViewConvertedFolder();
  EXPECT_EQ(m_view.opened, std::vector<std::string>{m_dir + "/out"});
}
