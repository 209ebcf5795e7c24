// cov: the HTML-to-PDF program beside VexonCmd. Command line, in wkhtmltopdf's conventions:
//
//   cov [option ...] --user-style-sheet STYLE.css INPUT.html ... OUTPUT.pdf
//
// Debian's wkhtmltopdf takes one input document per run and refuses local files unless told
// otherwise, so every input is converted by a run of its own (options, the style sheet and
// --enable-local-file-access passed on, no X server needed) and the pages are joined with pdfunite.
// The options are everything before the last "--user-style-sheet"; the output is the last argument.
// Exit status 0 when the output PDF was written, 1 when a run failed, 64 for a wrong command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace {

// The full path of a program on PATH; "" when none.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = (path && *path) ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0 && vexon::platform::IsRegularFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::string();
}

// True when the file exists and starts like a PDF.
bool IsPdf(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[5] = {0};
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return got == sizeof head && std::string(head, sizeof head) == "%PDF-";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t sheet = std::string::npos;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--user-style-sheet") sheet = i;
  if (sheet == std::string::npos || sheet + 3 > args.size()) {
    std::fputs("usage: cov [option ...] --user-style-sheet STYLE.css INPUT.html ... OUTPUT.pdf\n", stderr);
    return 64;
  }
  const std::vector<std::string> options(args.begin(), args.begin() + static_cast<long>(sheet));
  const std::string styleSheet = args[sheet + 1];
  const std::vector<std::string> inputs(args.begin() + static_cast<long>(sheet) + 2, args.end() - 1);
  const std::string output = args.back();

  const std::string converter = FindOnPath("wkhtmltopdf");
  const std::string joiner = FindOnPath("pdfunite");
  if (converter.empty()) {
    std::fputs("cov: wkhtmltopdf not found\n", stderr);
    return 1;
  }
  // The converter draws without a display.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  std::vector<std::string> parts;
  int status = 0;
  for (size_t i = 0; i < inputs.size() && status == 0; ++i) {
    const std::string part = output + ".part" + std::to_string(i + 1) + ".pdf";
    vexon::platform::DeleteFile(part);
    std::vector<std::string> run = options;
    run.insert(run.end(), {"-q", "--enable-local-file-access", "--user-style-sheet", styleSheet, inputs[i], part});
    vexon::platform::RunProgram(converter, run);
    // The converter answers 1 also when only a picture failed to load: the page itself counts.
    if (IsPdf(part)) {
      parts.push_back(part);
    } else {
      std::fprintf(stderr, "cov: no PDF made from %s\n", inputs[i].c_str());
      status = 1;
    }
  }
  if (status == 0 && !parts.empty()) {
    if (parts.size() == 1) {
      if (vexon::platform::RenameFile(parts[0], output) != 0) status = 1;
    } else if (joiner.empty()) {
      std::fputs("cov: pdfunite not found\n", stderr);
      status = 1;
    } else {
      std::vector<std::string> join = parts;
      join.push_back(output);
      if (vexon::platform::RunProgram(joiner, join) != 0 || !IsPdf(output)) status = 1;
    }
  }
  for (const std::string& part : parts) vexon::platform::DeleteFile(part);
  return status;
}
