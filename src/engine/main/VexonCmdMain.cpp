// The console converter: one command per process (see engine/CommandLine.h).
#include <string>
#include <vector>

#include "Core/PathUtil.h"
#include "engine/CommandLine.h"
#include "platform/Platform.h"

namespace {

// The job log goes into "zantor_log" beside the work folder, so the work folder needs a parent. A
// relative one ("tmp/") is taken from the current folder, as every Linux command line user expects.
void MakeWorkFolderAbsolute(std::vector<std::string>& args) {
  if (args.size() < 2 || args[1].size() != 1) return;
  const char command = static_cast<char>(args[1][0] | 0x20);
  const size_t index = command == 'c' ? 4 : (command == 'g' || command == 's') ? 3 : 0;
  if (index == 0 || index >= args.size()) return;
  std::string& folder = args[index];
  if (folder.empty() || folder[0] == '/') return;
  const std::string current = vexon::platform::CurrentFolder();
  if (current.empty()) return;
  folder = current + (current.back() == '/' ? "" : "/") + folder;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  MakeWorkFolderAbsolute(args);
  const std::string exePath = vexon::platform::ExecutablePath();
  // The program folder with its trailing separator; the outside programs of the PDF format sit there.
  const std::string programFolder = vexon::GetDirectoryPart(exePath);
  const int32_t result = vexon::RunCommandLine(args, programFolder, !exePath.empty());
  return vexon::ExitStatusOf(result);
}
