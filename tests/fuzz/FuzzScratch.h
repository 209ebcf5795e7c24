// Scratch files of a fuzz target: one folder for the fuzzing process, removed when the process ends,
// and in it one folder for each input, removed when the input's run ends.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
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

// The folder of one input ("run/" in the scratch folder), made empty and removed with all it holds
// when the object goes. A target skips the input when Folder() is empty (it could not be made).
class ScratchRun {
 public:
  explicit ScratchRun(const char* prefix) {
    const std::string folder = ScratchFolder(prefix) + "run/";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    m_Folder = vexon::EnsureFolder(folder);
  }
  ~ScratchRun() {
    std::error_code ec;
    if (!m_Folder.empty()) std::filesystem::remove_all(m_Folder, ec);
  }
  ScratchRun(const ScratchRun&) = delete;
  ScratchRun& operator=(const ScratchRun&) = delete;

  // Ends in '/'.
  const std::string& Folder() const { return m_Folder; }

  // The input written as the file name in the folder: its path, or "" when the folder is missing or
  // the file cannot be written.
  std::string WriteInput(const char* name, const uint8_t* data, size_t size) const {
    if (m_Folder.empty()) return std::string();
    const std::string path = m_Folder + name;
    if (vexon::WriteWholeFile(path, data, static_cast<int32_t>(size)) != 0) return std::string();
    return path;
  }

 private:
  std::string m_Folder;
};

}  // namespace fuzzsupport
