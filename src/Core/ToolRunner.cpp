/*
 * Prints progress lines, writes a cover page and starts outside programs. The three runners build
 * the program path and argument list the same way, through PathJoin and ToolArgs, and differ only
 * in the time limit and in what happens to the error output. The last one sends that output to a
 * temporary file and reads back its end after the program has finished.
 */
#include "Core/ToolRunner.h"

#include <cstdio>

#include "Core/FileUtil.h"
#include "Core/PathUtil.h"
#include "Core/TextUtil.h"
#include "platform/Platform.h"

namespace vexon {

void PrintLine(const char* text) {
  // A null text still prints an empty line.
  std::fputs(text ? text : "", stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int32_t WriteCoverPage(const std::string& path, const std::string& imageRef) {
  // The reference sits inside a quoted attribute, where an unescaped quote would end it early.
  std::string page =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Cover</title></head><body>"
      "<img src=\"" +
      XmlEscaped(imageRef) + "\" style=\"width:100%;height:100%;\" /></body></html>";
  return WriteStringToFile(path, page);
}

std::u16string MakeToolPath(const std::string& folder, const std::string& tool) {
  return Utf8ToWide(PathJoin(folder, tool));
}

namespace {

// Empty strings are dropped, so a tool never receives an empty argument and later ones move up.
std::vector<std::string> ToolArgs(const std::string& first, const std::string& second,
                                  const std::vector<std::string>& options) {
  std::vector<std::string> args;
  for (const std::string& o : options)
    if (!o.empty()) args.push_back(o);
  if (!first.empty()) args.push_back(first);
  if (!second.empty()) args.push_back(second);
  return args;
}

}  // namespace

int RunTool(const std::string& folder, const std::string& tool, const std::string& first,
            const std::string& second, const std::vector<std::string>& options) {
  // Paths are bytes here: joined directly rather than through the UTF-16 form.
  std::string program = ToForwardSlashes(PathJoin(folder, tool));
  return platform::RunProgram(program, ToolArgs(first, second, options));
}

int RunToolWithin(const std::string& folder, const std::string& tool, const std::string& first,
                  const std::string& second, const std::vector<std::string>& options, int seconds,
                  bool* timedOut) {
  std::string program = ToForwardSlashes(PathJoin(folder, tool));
  return platform::RunProgramWithin(program, ToolArgs(first, second, options), seconds, timedOut);
}

int RunToolWithin(const std::string& folder, const std::string& tool, const std::string& first,
                  const std::string& second, const std::vector<std::string>& options, int seconds,
                  bool* timedOut, const std::string& errorFolder, size_t maxErrorBytes, std::string* errors) {
  errors->clear();
  std::string errorPath;
  // A negative descriptor does not stop the run: the tool is still started and its status
  // returned, with errors left empty.
  const int fd = platform::CreateUniqueFile(PathJoin(errorFolder, tool + "-errors-"), ".txt", &errorPath);
  std::string program = ToForwardSlashes(PathJoin(folder, tool));
  const int status = platform::RunProgramWithin(program, ToolArgs(first, second, options), seconds, timedOut, fd);
  if (fd < 0) return status;
  const int64_t size = platform::FileSize(fd);
  // Start of the part to keep: with 10000 bytes written and a limit of 4096, reading begins at
  // 5904.
  const int64_t from = size > static_cast<int64_t>(maxErrorBytes) ? size - static_cast<int64_t>(maxErrorBytes) : 0;
  errors->resize(static_cast<size_t>(size - from));
  size_t got = 0;
  // One read may return less than asked for, so it repeats until the buffer is full, the file ends
  // or a read fails.
  while (got < errors->size()) {
    const int64_t n = platform::ReadFileAt(fd, &(*errors)[got], errors->size() - got, from + static_cast<int64_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Cuts off the unfilled rest when reading stopped early.
  errors->resize(got);
  platform::CloseFile(fd);
  (void)platform::DeleteFile(errorPath);
  return status;
}

}  // namespace vexon
