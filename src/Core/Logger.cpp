#include "Core/Logger.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

#include "Core/FileUtil.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/Version.h"
#include "platform/Platform.h"

namespace vexon {

namespace {
constexpr size_t kMaxLogPath = 250;
constexpr const char* kLogFolderName = "zantor_log";

// Cuts text to at most n bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t n) {
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}
}  // namespace

CLogger::CLogger()
    : m_pLine(new char[kLineBufferSize]),  // left unfilled: only the pages a line uses are touched
      m_nFrequency(platform::CounterFrequency()),
      m_Counter(&platform::MonotonicCounter) {}

CLogger::~CLogger() { Close(); }

void CLogger::Close() {
  Flush();
  m_File.Close();
}

int32_t CLogger::Flush() {
  if (m_strPending.empty()) return kResultOk;
  m_nLastWriteOut = m_nLast;
  const bool ok = m_File.IsOpen() && m_strPending.size() <= static_cast<size_t>(INT32_MAX) &&
                  m_File.Write(m_strPending.data(), static_cast<int32_t>(m_strPending.size())) == kResultOk;
  m_strPending.clear();
  return ok ? kResultOk : kErrLoggerWrite;
}

void CLogger::SetClock(std::function<uint64_t()> counter, uint64_t frequency) {
  m_Counter = std::move(counter);
  m_nFrequency = frequency ? frequency : 1;
}

const char* CLogger::LevelName(int level) {
  switch (level) {
    case kLevelInfo: return "INFO";
    case kLevelWarning: return "Warning";
    case kLevelError: return "ERROR";
    default: return "Unknown";
  }
}

int32_t CLogger::Elapsed(uint64_t from, uint64_t to) const {
  uint64_t d = to >= from ? to - from : 0;
  uint64_t ms = (d / m_nFrequency) * 1000 + (d % m_nFrequency) * 1000 / m_nFrequency;
  return static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms);
}

int32_t CLogger::Init(const std::string& workFolder, const std::string& inputPath, int level) {
  Close();
  m_nLevel = level;
  m_strFileName.clear();
  m_bCreated = false;
  if (level == kLevelNone) return kResultOk;

  std::string folder = workFolder;
  if (!folder.empty() && IsPathSeparator(folder.back())) folder.pop_back();
  int sep = FindLastSeparator(folder.c_str());
  if (sep <= 0) return CleanupFailedInit();

  m_strFileName = folder.substr(static_cast<size_t>(sep) + 1) + ".txt";
  m_strLogFolder = folder.substr(0, static_cast<size_t>(sep) + 1) + kLogFolderName + "/";
  if (MakeDirectory(m_strLogFolder) != kResultOk) return CleanupFailedInit();

  if (m_strLogFolder.size() + m_strFileName.size() > kMaxLogPath) {
    if (m_strLogFolder.size() > kMaxLogPath - 4) return CleanupFailedInit();
    m_strFileName = CutUtf8(m_strFileName, kMaxLogPath - 4 - m_strLogFolder.size()) + ".txt";
  }

  // The log's own name when a regular file (or nothing) stands there and no other job writes it;
  // otherwise (a link, a device, a FIFO, a folder, or a log in use) a fresh name beside it.
  int fd = platform::OpenLockedFile(m_strLogFolder + m_strFileName);
  if (fd < 0) {
    std::string fresh;
    const std::string stem = m_strFileName.substr(0, m_strFileName.size() - 4);
    fd = platform::CreateUniqueFile(m_strLogFolder + stem + "-", ".txt", &fresh);
    if (fd >= 0 && !platform::LockFile(fd)) {
      platform::CloseFile(fd);
      platform::DeleteFile(fresh);
      fd = -1;
    }
    if (fd < 0) return CleanupFailedInit();
    m_strFileName = fresh.substr(m_strLogFolder.size());
  }
  m_File.Adopt(fd);
  m_bCreated = true;
  if (!platform::GetOpenFileInfo(fd, &m_Identity)) return CleanupFailedInit();

  std::string head = std::string("Vexon      Version: ") + kVersion + "   BuildNo: " + kBuildNo +
                     "\r\n" + inputPath + "\r\n";
  if (head.size() > static_cast<size_t>(INT32_MAX) ||
      m_File.Write(head.data(), static_cast<int32_t>(head.size())) != kResultOk)
    return CleanupFailedInit();

  m_nStart = m_nLast = m_nLastWriteOut = m_Counter();
  m_strPending.reserve(kWriteOutSize + 4096);  // a longer line grows it once
  return kResultOk;
}

bool CLogger::StillOwnFile() const {
  platform::FileInfo now;
  return platform::GetFileInfo(m_strLogFolder + m_strFileName, false, &now) && now.device == m_Identity.device &&
         now.inode == m_Identity.inode;
}

int32_t CLogger::CleanupFailedInit() {
  m_strPending.clear();
  // Removed while still open (and locked), and only when the name is still this log's own.
  if (m_bCreated && !m_strFileName.empty() && m_File.IsOpen() && StillOwnFile())
    RemoveFile(m_strLogFolder + m_strFileName);
  m_File.Close();
  m_bCreated = false;
  m_strFileName.clear();
  return kErrLoggerInit;
}

int32_t CLogger::Write(int level, const char* format, ...) {
  if (level < m_nLevel) return kResultOk;
  if (!m_File.IsOpen() || !format) return kErrLoggerWrite;
  uint64_t now = m_Counter();
  int32_t ms = Elapsed(m_nLast, now);
  m_nLast = now;

  const size_t cap = kLineBufferSize;
  int head = std::snprintf(m_pLine.get(), cap, "%s:%10d", LevelName(level), static_cast<int>(ms));
  if (head < 0) return kErrLoggerWrite;
  size_t used = static_cast<size_t>(head) < cap ? static_cast<size_t>(head) : cap - 1;
  va_list args;
  va_start(args, format);
  int body = std::vsnprintf(m_pLine.get() + used, cap - used, format, args);
  va_end(args);
  if (body < 0) return kErrLoggerWrite;
  // A text longer than the buffer is cut at its end.
  used += static_cast<size_t>(body) < cap - used ? static_cast<size_t>(body) : cap - used - 1;
  m_strPending.append(m_pLine.get(), used);
  if (level > kLevelInfo || m_strPending.size() >= kWriteOutSize || Elapsed(m_nLastWriteOut, now) >= kWriteOutMs)
    return Flush();
  return kResultOk;
}

int32_t CLogger::WriteUseTime() {
  if (!m_File.IsOpen()) return kErrLoggerWrite;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "Use time(ms): %10d\r\n", static_cast<int>(Elapsed(m_nStart, m_nLast)));
  if (n < 0) return kErrLoggerWrite;
  m_strPending.append(buf, static_cast<size_t>(n));
  return Flush();
}

int32_t CLogger::CloseAndDelete() {
  if (m_strFileName.empty()) return kResultOk;
  Flush();
  // Removed while still open and locked, so no other job can have taken the name over meanwhile;
  // a name that no longer holds this log (replaced by someone) is left alone.
  int32_t rc = kResultOk;
  if (m_File.IsOpen() && StillOwnFile()) rc = RemoveFile(m_strLogFolder + m_strFileName);
  Close();
  m_strFileName.clear();
  m_bCreated = false;
  return rc;
}

std::string LogSourceName(const char* file) {
  std::string path = ToForwardSlashes(file ? file : "");
  size_t pos = path.rfind("/src/");
  if (pos != std::string::npos) {
    path = path.substr(pos + 1);
  } else if (path.compare(0, 4, "src/") != 0) {
    int sep = FindLastSeparator(path.c_str());
    path = path.substr(static_cast<size_t>(sep + 1));
  }
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
  return path;
}

}  // namespace vexon
