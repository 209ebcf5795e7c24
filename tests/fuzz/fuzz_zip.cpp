// Opens arbitrary bytes as a ZIP archive: entry list, repair into a copy, every entry loaded, unpack.
// Aborts when anything is written outside the work folder or the repair touches the input file.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Core/Zip.h"

using namespace vexon;

namespace {

std::string g_root;  // holds only "in.zip" and the folder "sub/work/"

void RemoveTree(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") RemoveTree(path + "/" + n);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Names directly in a folder other than the expected one.
bool OnlyHolds(const std::string& folder, const char* a, const char* b) {
  bool ok = true;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != a && n != b) ok = false;
    }
    closedir(d);
  }
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  g_root = std::string(base) + "/fuzz_zip-" + std::to_string(getpid());
  mkdir(g_root.c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = g_root + "/in.zip";
  const std::string work = g_root + "/sub/work/";
  RemoveTree(g_root + "/sub");
  mkdir((g_root + "/sub").c_str(), 0700);
  mkdir(work.c_str(), 0700);
  if (FILE* f = fopen(input.c_str(), "wb")) {
    if (size) fwrite(data, 1, size, f);
    fclose(f);
  }
  {
    CZip zip;
    zip.m_strWorkDir = work;
    zip.SetMaxEntrySize(1u << 20);
    if (zip.OpenArchive(input) != 0) zip.FixEpubFile(input);
    for (ZipEntry& e : zip.m_Entries) zip.GetFileContent(e);
    std::string content;
    zip.GetFileBuffer("META-INF/container.xml", content);
    zip.UnCompress();
  }
  struct stat st {};
  if (stat(input.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != size) abort();
  if (!OnlyHolds(g_root, "in.zip", "sub") || !OnlyHolds(g_root + "/sub", "work", "")) abort();
  return 0;
}
