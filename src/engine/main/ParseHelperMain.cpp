// The parser helper: parses the pages and documents of books for the converter and the engine
// library, in a process of its own that can neither reach files, programs nor the network, so that a
// parser crashing, hanging or being subverted by its input takes only this process with it.
//   vexon-parse PARENT THREAD parse   (started by platform::ChildWorker, requests on descriptor 3)
#include <string>
#include <vector>

#include "ebook/ParseHelper.h"
#include "ebook/ParseService.h"
#include "platform/ChildWorker.h"
#include "platform/SyscallFilter.h"

using vexon::platform::ChildWorker;

namespace {

std::string Serve(const std::string& request) { return vexon::ServeParseRequest(request, true); }

// On the serving thread, made before: no further process, program, file or connection.
bool Confine() { return vexon::platform::InstallSyscallFilter(vexon::platform::kFilteredCallForThisBuild); }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = ChildWorker::EnterHelper(argc, argv);
  if (args.size() == 1 && args[0] == vexon::kParseHelperRole)
    ChildWorker::ServeRequests(Serve, vexon::kParseHelperStackBytes, Confine);
  return 64;
}
