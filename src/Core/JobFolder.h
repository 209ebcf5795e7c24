// The private folder of one engine job.
//
// A job never works in the folder its caller names: that folder may hold the user's own files (a
// book's folder given as the work folder) or be shared with other jobs and users. Each job makes a
// fresh folder of its own inside it (mode 0700, a random name), reads and writes only there, and
// removes it with everything in it when the job ends, whatever the result.
#pragma once

#include <cstdint>
#include <string>

namespace vexon {

class CJobFolder {
 public:
  CJobFolder() = default;
  ~CJobFolder();  // Remove
  CJobFolder(const CJobFolder&) = delete;
  CJobFolder& operator=(const CJobFolder&) = delete;

  // Creates every missing level of the given folder, then the private folder inside it.
  // 0 or kErrMakeDirectory.
  int32_t Create(const std::string& given);
  // The given folder and the private folder, each ending with '/'; "" before Create.
  const std::string& Given() const { return m_strGiven; }
  const std::string& Path() const { return m_strPath; }
  // Removes the private folder with everything in it.
  void Remove();

 private:
  std::string m_strGiven;
  std::string m_strPath;
};

}  // namespace vexon
