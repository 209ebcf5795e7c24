// A scratch folder for one fuzzing process, removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Core/FileUtil.h"

namespace fuzzsupport {

inline std::string& ScratchFolderName() {
  static std::string folder;
  return folder;
}

inline void RemoveScratchFolder() {
  std::error_code ec;
  if (!ScratchFolderName().empty()) std::filesystem::remove_all(ScratchFolderName(), ec);
}

// "<shm or tmp>/<prefix><pid>/", created on first use.
inline std::string ScratchFolder(const char* prefix) {
  std::string& folder = ScratchFolderName();
  if (folder.empty()) {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    folder = std::string(base) + "/" + prefix + std::to_string(getpid()) + "/";
    vexon::EnsureFolder(folder);
    std::atexit(RemoveScratchFolder);
  }
  return folder;
}

}  // namespace fuzzsupport
