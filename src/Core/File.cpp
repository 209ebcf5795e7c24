/*
 * Wraps one platform descriptor and turns the platform layer's answers into result codes. The only
 * state is m_nFd, where -1 means closed: Open and Adopt fill it, Close and CloseChecked reset it.
 * ReadSome, ReadExact, Write and Seek work at the descriptor's shared position, while ReadAt and
 * ReadAtExact pass their own offset.
 */
#include "Core/File.h"

#include <stdio.h>

#include <climits>

#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "platform/Platform.h"

namespace vexon {

CFile::~CFile() { Close(); }

int32_t CFile::Open(const std::string& path, bool write, bool create, int64_t* sizeAtOpen) {
  if (sizeAtOpen) *sizeAtOpen = 0;
  // Overwriting m_nFd here would leak the descriptor that is already open.
  if (m_nFd >= 0) return kErrFileOpen;
  m_nFd = platform::OpenFile(ToForwardSlashes(path), write, create, sizeAtOpen);
  return m_nFd >= 0 ? kResultOk : kErrFileOpen;
}

void CFile::Close() {
  if (m_nFd >= 0) platform::CloseFile(m_nFd);
  m_nFd = -1;
}

int32_t CFile::Adopt(int fd) {
  if (m_nFd >= 0 || fd < 0) return kErrFileOpen;
  m_nFd = fd;
  return kResultOk;
}

int32_t CFile::CloseChecked() {
  if (m_nFd < 0) return kResultOk;
  const bool ok = platform::CloseFile(m_nFd);
  // Given up even when the close failed, so the destructor never closes the same number twice.
  m_nFd = -1;
  return ok ? kResultOk : kErrFileWrite;
}

int32_t CFile::GetSize(int32_t* size) {
  if (size) *size = 0;
  if (m_nFd < 0) return kErrFileSize;
  int64_t s = platform::FileSize(m_nFd);
  if (s < 0 || s > INT32_MAX) return kErrFileSize;
  if (size) *size = static_cast<int32_t>(s);
  return kResultOk;
}

int32_t CFile::Read(void* buffer, int32_t count) {
  int32_t got = 0;
  // The byte count is dropped, so the end of the file also looks like success; ReadSome reports
  // the count.
  return ReadSome(buffer, count, &got);
}

int32_t CFile::ReadAt(void* buffer, int32_t offset, int32_t count) {
  if (m_nFd < 0 || offset < 0) return kErrFileSeek;
  if (count <= 0) return kResultOk;
  if (!buffer) return kErrFileRead;
  return platform::ReadFileAt(m_nFd, buffer, static_cast<size_t>(count), offset) < 0 ? kErrFileRead : kResultOk;
}

int32_t CFile::ReadSome(void* buffer, int32_t count, int32_t* got) {
  if (got) *got = 0;
  if (count <= 0) return kResultOk;
  if (m_nFd < 0 || !buffer) return kErrFileRead;
  int64_t n = platform::ReadFile(m_nFd, buffer, static_cast<size_t>(count));
  if (n < 0) return kErrFileRead;
  if (got) *got = static_cast<int32_t>(n);
  return kResultOk;
}

int32_t CFile::ReadExact(void* buffer, int32_t count) {
  if (count == 0) return kResultOk;
  if (count < 0 || m_nFd < 0 || !buffer) return kErrFileRead;
  char* p = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    int64_t n = platform::ReadFile(m_nFd, p + done, static_cast<size_t>(count - done));
    // Zero means the file ended before count bytes; without this test the loop would never finish.
    if (n <= 0) return kErrFileRead;
    done += static_cast<int32_t>(n);
  }
  return kResultOk;
}

int32_t CFile::ReadAtExact(void* buffer, int32_t offset, int32_t count) {
  if (m_nFd < 0 || offset < 0) return kErrFileSeek;
  if (count == 0) return kResultOk;
  if (count < 0 || !buffer) return kErrFileRead;
  char* p = static_cast<char*>(buffer);
  // 64 bits wide because offset + done may pass INT32_MAX: 2147483000 + 1000 is 2147484000.
  int64_t done = 0;
  while (done < count) {
    int64_t n = platform::ReadFileAt(m_nFd, p + done, static_cast<size_t>(count - done), offset + done);
    if (n <= 0) return kErrFileRead;
    done += n;
  }
  return kResultOk;
}

int32_t CFile::Seek(int32_t distance, SeekMethod method) {
  if (m_nFd < 0) return kErrFileSeek;
  int whence = method == kSeekBegin ? SEEK_SET : method == kSeekCurrent ? SEEK_CUR : SEEK_END;
  // A negative distance is valid only from the current position or the end: -10 with kSeekEnd in a
  // 100-byte file lands at 90.
  if (method == kSeekBegin && distance < 0) return kErrFileSeek;
  int64_t pos = platform::SeekFile(m_nFd, distance, whence);
  if (pos < 0 || pos > INT32_MAX) return kErrFileSeek;
  return kResultOk;
}

int32_t CFile::Write(const void* buffer, int32_t count) {
  if (count <= 0) return kResultOk;
  if (m_nFd < 0 || !buffer) return kErrFileWrite;
  return platform::WriteFile(m_nFd, buffer, static_cast<size_t>(count)) ? kResultOk : kErrFileWrite;
}

}  // namespace vexon
