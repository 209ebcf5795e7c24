// cov: the HTML-to-PDF program beside VexonCmd. Command line, in wkhtmltopdf's conventions:
//
//   cov [--job-folder DIR] [option ...] --user-style-sheet STYLE.css INPUT.html ... OUTPUT.pdf
//
// Debian's wkhtmltopdf takes one input document per run, so every input is converted by a run of its
// own (options and the style sheet passed on, no X server needed) and the pages are joined with
// pdfunite. The options are everything before the last "--user-style-sheet"; the output is the last
// argument.
//
// The pages come from books, which are outside input: a run executes no script, reads no local file
// outside the job's folder (DIR; without it, the folders of the inputs) and the style sheet, and sends
// no request anywhere: every network request goes to a proxy address on this machine that refuses
// connections (a port this program holds bound without listening). Options that would undo this are
// dropped.
// Exit status 0 when the output PDF was written, 1 when a run failed, 64 for a wrong command line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

// Options of the converter that would let a page run scripts, read local files or load plug-ins.
bool UndoesTheSandbox(const std::string& option) {
  return option == "--enable-javascript" || option == "--enable-local-file-access" ||
         option == "--enable-plugins" || option == "--proxy" || option == "-p" || option == "--proxy-hostname-lookup";
}

// A loopback TCP port bound and not listening, so that a connection to it is refused at once and no
// other program can take it while the converter runs. 0 when none could be had.
int ReserveDeadPort(int* socketFd) {
  *socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*socketFd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(*socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(*socketFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  return ntohs(address.sin_port);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string jobFolder;
  if (args.size() >= 2 && args[0] == "--job-folder") {
    jobFolder = args[1];
    while (jobFolder.size() > 1 && jobFolder.back() == '/') jobFolder.pop_back();
    args.erase(args.begin(), args.begin() + 2);
  }
  size_t sheet = std::string::npos;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--user-style-sheet") sheet = i;
  if (sheet == std::string::npos || sheet + 3 > args.size()) {
    std::fputs("usage: cov [option ...] --user-style-sheet STYLE.css INPUT.html ... OUTPUT.pdf\n", stderr);
    return 64;
  }
  std::vector<std::string> options;
  for (size_t i = 0; i < sheet; ++i) {
    if (!UndoesTheSandbox(args[i])) {
      options.push_back(args[i]);
    } else if (args[i] == "--proxy" || args[i] == "-p") {
      ++i;  // and its value
    }
  }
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

  int deadSocket = -1;
  const int deadPort = ReserveDeadPort(&deadSocket);
  if (deadPort == 0) {
    std::fputs("cov: no local port to hold back network requests\n", stderr);
    return 1;
  }
  std::vector<std::string> sandbox = {"--disable-javascript", "--disable-local-file-access",
                                      "--proxy", "http://127.0.0.1:" + std::to_string(deadPort),
                                      "--allow", styleSheet};
  if (!jobFolder.empty()) {
    sandbox.insert(sandbox.end(), {"--allow", jobFolder});
  } else {
    for (const std::string& input : inputs) sandbox.insert(sandbox.end(), {"--allow", FolderOf(input)});
  }

  std::vector<std::string> parts;
  int status = 0;
  for (size_t i = 0; i < inputs.size() && status == 0; ++i) {
    const std::string part = output + ".part" + std::to_string(i + 1) + ".pdf";
    vexon::platform::DeleteFile(part);
    std::vector<std::string> run = options;
    run.insert(run.end(), sandbox.begin(), sandbox.end());
    // Errors only (no progress) reach our standard error, which the engine keeps for its log.
    run.insert(run.end(), {"--log-level", "error", "--user-style-sheet", styleSheet, inputs[i], part});
    vexon::platform::RunProgram(converter, run, 2);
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
      if (vexon::platform::RunProgram(joiner, join, 2) != 0 || !IsPdf(output)) status = 1;
    }
  }
  for (const std::string& part : parts) vexon::platform::DeleteFile(part);
  ::close(deadSocket);
  return status;
}
