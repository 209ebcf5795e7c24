// Outputs that replace what stands at their final path only once they are complete.
//
// COutputFile writes one file under a short temporary name beside its final path (created new, never
// through a link) and renames it over the final path on Commit; until then the old file stays as it
// was, and a file that is never committed is removed again. COutputFolder does the same for the many
// files of a folder output: every file waits under its temporary name, and Commit renames them all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/File.h"

namespace vexon {

// 0 when an output may be written at path: nothing stands there, a regular file (replaced) or a
// symbolic link (replaced itself, never written through). kErrFileOpen for anything else (a folder, a
// device, a FIFO, a socket), which is left as it is.
int32_t CheckOutputPath(const std::string& path);

class COutputFile : public CFile {
 public:
  COutputFile() = default;
  ~COutputFile();  // Discard unless committed
  COutputFile(const COutputFile&) = delete;
  COutputFile& operator=(const COutputFile&) = delete;

  // Checks the final path (CheckOutputPath) and creates the temporary file beside it, open for
  // writing. kErrFileOpen on failure.
  int32_t Create(const std::string& finalPath);
  const std::string& TempPath() const { return m_strTemp; }
  const std::string& FinalPath() const { return m_strFinal; }
  // True when a file stood at the final path when Create ran.
  bool Existed() const { return m_bExisted; }

  // Flushes the data to the disk, closes the file and gives it the mode (and, where allowed, the owner
  // and group) of the regular file it is to replace. The temporary file may have been closed and
  // written by name in between; it is then opened again. kErrFileWrite on failure.
  int32_t Finish();
  // Finish, then the rename over the final path: 0, the code of Finish, kErrFileOpen when the final
  // path no longer takes an output, or kErrFileRename when the rename fails.
  int32_t Commit();
  // Closes and removes the temporary file (nothing once committed).
  void Discard();

 private:
  std::string m_strFinal;
  std::string m_strTemp;
  bool m_bExisted = false;
  bool m_bFinished = false;
  bool m_bCommitted = false;
};

class COutputFolder {
 public:
  // folder: the output folder that holds the book's files ("" for the current folder); folders
  // below it that are missing are made by Write and removed again when the output is discarded.
  explicit COutputFolder(std::string folder);
  ~COutputFolder();  // Discard unless committed
  COutputFolder(const COutputFolder&) = delete;
  COutputFolder& operator=(const COutputFolder&) = delete;

  // One file of the output at path (under the folder; the caller confines it): the bytes wait under a
  // temporary name beside it. A path written twice keeps the later bytes.
  int32_t Write(const std::string& path, const std::string& data);
  // Renames every file over its final path. On a failure the files this output added are removed
  // again, and the result is the failing step's code.
  int32_t Commit();
  // Removes every temporary file and the folders Write made.
  void Discard();

 private:
  int32_t MakeFolders(const std::string& filePath);

  std::string m_strFolder;
  std::vector<std::unique_ptr<COutputFile>> m_Files;
  std::vector<std::string> m_MadeFolders;
  bool m_bCommitted = false;
};

}  // namespace vexon
