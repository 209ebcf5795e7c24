// The console converter: one command per process (see Core/CommandLine.h).
#include <string>
#include <vector>

#include "Core/CommandLine.h"
#include "Core/PathUtil.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const std::string exePath = vexon::platform::ExecutablePath();
  // The program folder with its trailing separator; the outside programs of the PDF format sit there.
  const std::string programFolder = vexon::GetDirectoryPart(exePath);
  const int32_t result = vexon::RunCommandLine(args, programFolder, !exePath.empty());
  return vexon::ExitStatusOf(result);
}
