// CFile: one open file with result-coded operations. Offsets and counts are signed 32-bit numbers,
// so files of 2 GiB or more are outside its range. Paths may use '/' or '\' as separators.
#pragma once

#include <cstdint>
#include <string>

namespace vexon {

class CFile {
 public:
  enum SeekMethod { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

  CFile() = default;
  ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // Opens a regular file: read access, or read and write access when write is set; create makes a new
  // file or empties an existing one. Folders are refused. kErrFileOpen on failure or when already open.
  // sizeAtOpen, when given, receives the file's size at the opening (0 on failure).
  int32_t Open(const std::string& path, bool write, bool create, int64_t* sizeAtOpen = nullptr);
  void Close();
  // Takes over an open descriptor (closed before: kErrFileOpen when the object is open).
  int32_t Adopt(int fd);
  // Close for a file that was written: kErrFileWrite when the close reports an error.
  int32_t CloseChecked();
  bool IsOpen() const { return m_nFd >= 0; }
  int Handle() const { return m_nFd; }

  // The file size; kErrFileSize when it cannot be read or exceeds INT32_MAX.
  int32_t GetSize(int32_t* size);
  // One read call; a short read is no error. count <= 0: success without reading.
  int32_t Read(void* buffer, int32_t count);
  // One read at offset; the position Read and Write use stays where it was. kErrFileSeek on a negative
  // offset or a closed file.
  int32_t ReadAt(void* buffer, int32_t offset, int32_t count);
  // One read call reporting the byte count in *got.
  int32_t ReadSome(void* buffer, int32_t count, int32_t* got);
  // Exactly count bytes (kErrFileRead on a negative count, a failure or a short read).
  int32_t ReadExact(void* buffer, int32_t count);
  // ReadExact at offset, the position left alone as by ReadAt (kErrFileSeek as there).
  int32_t ReadAtExact(void* buffer, int32_t offset, int32_t count);
  // kErrFileSeek on failure (also a resulting position below 0 or above INT32_MAX).
  int32_t Seek(int32_t distance, SeekMethod method);
  // Writes count bytes; kErrFileWrite on a failed or short write. count <= 0: success.
  int32_t Write(const void* buffer, int32_t count);

 protected:
  int m_nFd = -1;
};

}  // namespace vexon
