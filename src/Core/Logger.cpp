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
    : line_(new char[kLineBufferSize]),  // left unfilled: only the pages a line uses are touched
      frequency_(platform::CounterFrequency()),
      counter_(&platform::MonotonicCounter) {}

CLogger::~CLogger() { Close(); }

void CLogger::Close() {
  Flush();
  file_.Close();
}

int32_t CLogger::Flush() {
  if (pending_.empty()) return kResultOk;
  lastWriteOut_ = last_;
  const bool ok = file_.IsOpen() && pending_.size() <= static_cast<size_t>(INT32_MAX) &&
                  file_.Write(pending_.data(), static_cast<int32_t>(pending_.size())) == kResultOk;
  pending_.clear();
  return ok ? kResultOk : kErrLoggerWrite;
}

void CLogger::SetClock(std::function<uint64_t()> counter, uint64_t frequency) {
  counter_ = std::move(counter);
  frequency_ = frequency ? frequency : 1;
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
  uint64_t ms = (d / frequency_) * 1000 + (d % frequency_) * 1000 / frequency_;
  return static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms);
}

int32_t CLogger::Init(const std::string& workFolder, const std::string& inputPath, int level) {
  Close();
  level_ = level;
  fileName_.clear();
  created_ = false;
  if (level == kLevelNone) return kResultOk;

  std::string folder = workFolder;
  if (!folder.empty() && IsPathSeparator(folder.back())) folder.pop_back();
  int sep = FindLastSeparator(folder.c_str());
  if (sep <= 0) return CleanupFailedInit();

  fileName_ = folder.substr(static_cast<size_t>(sep) + 1) + ".txt";
  logFolder_ = folder.substr(0, static_cast<size_t>(sep) + 1) + kLogFolderName + "/";
  if (MakeDirectory(logFolder_) != kResultOk) return CleanupFailedInit();

  if (logFolder_.size() + fileName_.size() > kMaxLogPath) {
    if (logFolder_.size() > kMaxLogPath - 4) return CleanupFailedInit();
    fileName_ = CutUtf8(fileName_, kMaxLogPath - 4 - logFolder_.size()) + ".txt";
  }

  // The log's own name when a regular file (or nothing) stands there and no other job writes it;
  // otherwise (a link, a device, a FIFO, a folder, or a log in use) a fresh name beside it.
  int fd = platform::OpenLockedFile(logFolder_ + fileName_);
  if (fd < 0) {
    std::string fresh;
    const std::string stem = fileName_.substr(0, fileName_.size() - 4);
    fd = platform::CreateUniqueFile(logFolder_ + stem + "-", ".txt", &fresh);
    if (fd >= 0 && !platform::LockFile(fd)) {
      platform::CloseFile(fd);
      platform::DeleteFile(fresh);
      fd = -1;
    }
    if (fd < 0) return CleanupFailedInit();
    fileName_ = fresh.substr(logFolder_.size());
  }
  file_.Adopt(fd);
  created_ = true;
  if (!platform::GetOpenFileInfo(fd, &identity_)) return CleanupFailedInit();

  std::string head = std::string("Vexon      Version: ") + kVersion + "   BuildNo: " + kBuildNo +
                     "\r\n" + inputPath + "\r\n";
  if (head.size() > static_cast<size_t>(INT32_MAX) ||
      file_.Write(head.data(), static_cast<int32_t>(head.size())) != kResultOk)
    return CleanupFailedInit();

  start_ = last_ = lastWriteOut_ = counter_();
  pending_.reserve(kWriteOutSize + 4096);  // a longer line grows it once
  return kResultOk;
}

bool CLogger::StillOwnFile() const {
  platform::FileInfo now;
  return platform::GetFileInfo(logFolder_ + fileName_, false, &now) && now.device == identity_.device &&
         now.inode == identity_.inode;
}

int32_t CLogger::CleanupFailedInit() {
  pending_.clear();
  // Removed while still open (and locked), and only when the name is still this log's own.
  if (created_ && !fileName_.empty() && file_.IsOpen() && StillOwnFile()) RemoveFile(logFolder_ + fileName_);
  file_.Close();
  created_ = false;
  fileName_.clear();
  return kErrLoggerInit;
}

int32_t CLogger::Write(int level, const char* format, ...) {
  if (level < level_) return kResultOk;
  if (!file_.IsOpen() || !format) return kErrLoggerWrite;
  uint64_t now = counter_();
  int32_t ms = Elapsed(last_, now);
  last_ = now;

  const size_t cap = kLineBufferSize;
  int head = std::snprintf(line_.get(), cap, "%s:%10d", LevelName(level), static_cast<int>(ms));
  if (head < 0) return kErrLoggerWrite;
  size_t used = static_cast<size_t>(head) < cap ? static_cast<size_t>(head) : cap - 1;
  va_list args;
  va_start(args, format);
  int body = std::vsnprintf(line_.get() + used, cap - used, format, args);
  va_end(args);
  if (body < 0) return kErrLoggerWrite;
  // A text longer than the buffer is cut at its end.
  used += static_cast<size_t>(body) < cap - used ? static_cast<size_t>(body) : cap - used - 1;
  pending_.append(line_.get(), used);
  if (level > kLevelInfo || pending_.size() >= kWriteOutSize || Elapsed(lastWriteOut_, now) >= kWriteOutMs)
    return Flush();
  return kResultOk;
}

int32_t CLogger::WriteUseTime() {
  if (!file_.IsOpen()) return kErrLoggerWrite;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "Use time(ms): %10d\r\n", static_cast<int>(Elapsed(start_, last_)));
  if (n < 0) return kErrLoggerWrite;
  pending_.append(buf, static_cast<size_t>(n));
  return Flush();
}

int32_t CLogger::CloseAndDelete() {
  if (fileName_.empty()) return kResultOk;
  Flush();
  // Removed while still open and locked, so no other job can have taken the name over meanwhile;
  // a name that no longer holds this log (replaced by someone) is left alone.
  int32_t rc = kResultOk;
  if (file_.IsOpen() && StillOwnFile()) rc = RemoveFile(logFolder_ + fileName_);
  Close();
  fileName_.clear();
  created_ = false;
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
