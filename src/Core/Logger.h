// CLogger: the log file of one engine job, kept beside the job's work folder.
//
// For the work folder ".../tmp/job7/" the log is ".../tmp/zantor_log/job7.txt". It is opened
// without following a link; when anything but a regular file stands at that name, or another job is
// writing a log there, the log goes to a fresh name beside it ("job7-<random>.txt"). Its first line names
// the version, the second the input path; then one line per Write ("%s:%10d" with the level name and
// the milliseconds since the previous line, then the caller's text); WriteUseTime closes it with
// "Use time(ms): %10d". Lines end with CR LF. Levels: 1 INFO, 2 Warning, 3 ERROR; a logger writes only
// lines of its own level or above, and a logger at level 4 has no file at all.
//
// Lines are gathered in memory and written in blocks: when the block passes kWriteOutSize, at once
// for a line above INFO, with the "Use time" line, on Flush, close and deletion, and with the first
// line written kWriteOutMs or more (by the logger's clock) after the last write-out. The file's
// bytes are those line-by-line writing gives; a killed process loses at most its last INFO lines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/File.h"
#include "platform/Platform.h"

namespace vexon {

class CLogger {
 public:
  static constexpr int kLevelInfo = 1;
  static constexpr int kLevelWarning = 2;
  static constexpr int kLevelError = 3;
  static constexpr int kLevelNone = 4;
  static constexpr int kLineBufferSize = 65536;
  static constexpr size_t kWriteOutSize = 32768;
  static constexpr int32_t kWriteOutMs = 150;

  CLogger();
  ~CLogger();  // closes the file (keeps it)
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;

  // 0 or kErrLoggerInit ("Logger init failed!"), leaving no partial log file behind.
  int32_t Init(const std::string& workFolder, const std::string& inputPath, int level);
  // printf-style; the caller's text is written as given (end it with "\r\n"). 0, or kErrLoggerWrite
  // when the line (or the block written out with it) could not be written. Lines below the logger's
  // level are skipped with 0.
  int32_t Write(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The closing "Use time(ms):" line, whatever the level; written out with every line before it.
  int32_t WriteUseTime();
  // Writes the gathered lines to the file: 0, or kErrLoggerWrite when they could not be written (they are
  // dropped then). 0 when nothing waits or there is no file.
  int32_t Flush();
  // Closes and deletes the log file: 0 or kErrFileDelete; 0 when there is no file.
  int32_t CloseAndDelete();
  // Closes the file when open, deletes it and forgets its name.
  int32_t CleanupFailedInit();

  int GetLevel() const { return m_nLevel; }
  // Folder and name of the log file; "" while the logger has none.
  std::string GetLogPath() const { return m_strFileName.empty() ? std::string() : m_strLogFolder + m_strFileName; }

  // Replaces the time source (tests): a counter function and its ticks per second.
  void SetClock(std::function<uint64_t()> counter, uint64_t frequency);

  static const char* LevelName(int level);

 private:
  int32_t Elapsed(uint64_t from, uint64_t to) const;
  void Close();
  // True when the log's name still denotes the file this logger opened.
  bool StillOwnFile() const;

  std::unique_ptr<char[]> m_pLine;  // kLineBufferSize bytes
  std::string m_strPending;  // lines not yet written to the file
  CFile m_File;
  std::string m_strLogFolder;
  std::string m_strFileName;
  int32_t m_nLevel = 1;
  uint64_t m_nFrequency = 1;
  uint64_t m_nLast = 0;
  uint64_t m_nStart = 0;
  uint64_t m_nLastWriteOut = 0;
  bool m_bCreated = false;
  platform::FileInfo m_Identity;  // the log file as opened
  std::function<uint64_t()> m_Counter;
};

// "src/Core/Logger" from a __FILE__ value: '/' separators, the path below the source root, no
// extension.
std::string LogSourceName(const char* file);

}  // namespace vexon

// Writes one log line headed "[file:line][function] " and ended with CR LF; a null logger is fine.
// The format must not end with "\r\n" itself.
#define VEXON_LOG(logger, level, fmt, ...)                                                        \
  do {                                                                                           \
    ::vexon::CLogger* vexon_log_ = (logger);                                                     \
    if (vexon_log_)                                                                              \
      vexon_log_->Write((level), "[%s:%d][%s] " fmt "\r\n", ::vexon::LogSourceName(__FILE__).c_str(), \
                        __LINE__, __func__, ##__VA_ARGS__);                                      \
  } while (0)
#define VEXON_LOG_INFO(logger, fmt, ...) VEXON_LOG(logger, ::vexon::CLogger::kLevelInfo, fmt, ##__VA_ARGS__)
#define VEXON_LOG_WARN(logger, fmt, ...) VEXON_LOG(logger, ::vexon::CLogger::kLevelWarning, fmt, ##__VA_ARGS__)
#define VEXON_LOG_ERROR(logger, fmt, ...) VEXON_LOG(logger, ::vexon::CLogger::kLevelError, fmt, ##__VA_ARGS__)
