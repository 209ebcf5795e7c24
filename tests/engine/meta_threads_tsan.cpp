// Calls getMetaInfo of the engine library from 8 threads at once, as the front end does, over books
// of every kind it lists, with one shared temp folder, and checks each answer (result, JSON, cover
// bytes) against the one a lone call gives. Built and run under ThreadSanitizer by tsan_meta.sh,
// which then reports any race on the engine's shared state.
// The XML of the books (EPUB, FictionBook) must be parsed by the parser helper, never in this process:
// this program defines the XML library's parse (linked so that it takes the library's place, for
// the engine library too) and fails when it ran; and helpers must have run.
//   meta_threads_tsan LIBRARY FIXTURES SCRATCH
#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using GetMetaInfo = int32_t (*)(const char* book, const char* tempDir, const char* coverOut, char* out);

constexpr int kThreads = 8;
constexpr int kRounds = 2;
constexpr size_t kOutBytes = 65536;

std::atomic<int> g_parsesHere{0};
std::atomic<int> g_childrenEnded{0};  // lock-free: safe in a signal handler
void CountChild(int) { g_childrenEnded.fetch_add(1); }

}  // namespace

// TiXmlDocument::Parse(const char*, TiXmlParsingData*, TiXmlEncoding), by its linker name (a
// definition of the member would need the class, and its virtual table the rest of the library).
extern "C" const char* _ZN13TiXmlDocument5ParseEPKcP16TiXmlParsingData13TiXmlEncoding(void*, const char*, void*, int) {
  g_parsesHere.fetch_add(1);
  return nullptr;
}

namespace {

const char* const kBooks[] = {
    "epub/epub2-clean.epub",          "epub/epub2-fonts-cover.epub", "epub/epub3.epub",
    "epub/drm-adept.epub",            "azw3/kf8-small.azw3",         "azw3/kf8-svg-flows.azw3",
    "mobi/joined-kf7-kf8.mobi",       "mobi/kf7-exth-cover-thumb.mobi", "mobi/kf7-cp1252.mobi",
    "mobi/drm-type1.mobi",            "azw4/print-replica.azw4",     "fb2/book-utf8.fb2",
    "fb2/book-windows-1251.fb2",      "htmlz/wrenmouth.htmlz",       "html/wrenmouth/index.html",
    "txt/utf8.txt",                   "pdf/leaflet.pdf",             "kfx/drmion.kfx",
    "hostile/mobi-exth-length-overflow.mobi",
};
constexpr size_t kBookCount = sizeof kBooks / sizeof kBooks[0];

struct Answer {
  int32_t result = 0;
  std::string json;
  std::string cover;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Answer Ask(GetMetaInfo call, const std::string& book, const std::string& temp, const std::string& cover) {
  std::vector<char> out(kOutBytes, '\x7f');
  Answer a;
  a.result = call(book.c_str(), temp.c_str(), cover.c_str(), out.data());
  a.json.assign(out.data());
  a.cover = ReadFile(cover);
  std::error_code ec;
  std::filesystem::remove(cover, ec);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s LIBRARY FIXTURES SCRATCH\n", argv[0]);
    return 64;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto call = reinterpret_cast<GetMetaInfo>(dlsym(lib, "getMetaInfo"));
  if (!call) {
    std::fprintf(stderr, "no getMetaInfo in %s\n", argv[1]);
    return 1;
  }
  struct sigaction count = {};
  count.sa_handler = CountChild;
  count.sa_flags = SA_RESTART;
  sigaction(SIGCHLD, &count, nullptr);
  const std::string fixtures = std::string(argv[2]) + "/";
  const std::string scratch = std::string(argv[3]) + "/";
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  std::filesystem::create_directories(scratch + "temp", ec);
  const std::string temp = scratch + "temp";

  // Each book alone first: the answers every concurrent call must give.
  std::vector<Answer> want;
  for (size_t b = 0; b < kBookCount; ++b) want.push_back(Ask(call, fixtures + kBooks[b], temp, scratch + "lone.img"));
  // Books whose title is read from XML.
  for (size_t b = 0; b < kBookCount; ++b) {
    const std::string name = kBooks[b];
    if (name != "epub/epub2-clean.epub" && name != "fb2/book-utf8.fb2") continue;
    if (want[b].result != 0 || want[b].json.find("\"title\"") == std::string::npos) {
      std::fprintf(stderr, "%s: no title from a lone call (%d XML parses in this process): %s\n", kBooks[b],
                   g_parsesHere.load(), want[b].json.c_str());
      return 1;
    }
  }

  std::mutex lock;
  int wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string cover = scratch + "cover" + std::to_string(t) + ".img";
      // Each thread starts at a book of its own, so that different readers run side by side.
      for (size_t i = 0; i < kBookCount * kRounds; ++i) {
        const size_t b = (i + static_cast<size_t>(t) * 3) % kBookCount;
        const Answer got = Ask(call, fixtures + kBooks[b], temp, cover);
        if (got.result != want[b].result || got.json != want[b].json || got.cover != want[b].cover) {
          std::lock_guard<std::mutex> hold(lock);
          ++wrong;
          std::fprintf(stderr, "thread %d, %s: result %d (alone %d), %zu JSON bytes (alone %zu), %zu cover bytes (alone %zu)\n",
                       t, kBooks[b], got.result, want[b].result, got.json.size(), want[b].json.size(),
                       got.cover.size(), want[b].cover.size());
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Every call removes the work folder it made below the temp folder.
  size_t left = 0;
  for (const auto& e : std::filesystem::directory_iterator(temp, ec)) {
    if (e.path().filename() != "zantor_log") ++left;
  }
  if (left != 0) {
    std::fprintf(stderr, "%zu work folders left in the temp folder\n", left);
    ++wrong;
  }
  if (g_parsesHere.load() != 0 || g_childrenEnded.load() == 0) {
    std::fprintf(stderr, "%d XML parses in this process, %d helpers ended\n", g_parsesHere.load(),
                 g_childrenEnded.load());
    ++wrong;
  }
  std::printf("%d threads x %zu calls: %d wrong, %d helpers ended\n", kThreads, kBookCount * kRounds, wrong,
              g_childrenEnded.load());
  return wrong == 0 ? 0 : 1;
}
