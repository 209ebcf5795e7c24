// Opens arbitrary bytes as a ZIP archive: entry list, repair into a copy, every entry loaded, unpack.
// Aborts when anything is written outside the work folder or the repair touches the input file.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/FileUtil.h"
#include "Core/Zip.h"
#include "FuzzScratch.h"

using namespace vexon;

namespace {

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The run's folder holds only "in.zip" and the folder "sub/work/".
  const fuzzsupport::ScratchRun run("fuzz_zip-");
  const std::string input = run.WriteInput("in.zip", data, size);
  const std::string work = run.Folder() + "sub/work/";
  if (input.empty() || EnsureFolder(work).empty()) return 0;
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
  if (!OnlyHolds(run.Folder(), "in.zip", "sub") || !OnlyHolds(run.Folder() + "sub", "work", "")) abort();
  return 0;
}
