// Where the programs installed with this code live.
#pragma once

#include <string>

namespace vexon {
namespace platform {

// The path of the program `name` in the folder of the file that holds this code: the running program
// (/proc/self/exe), or, when this code was loaded as part of a shared library, that library. "" when
// that folder cannot be found. Whether the program exists is not checked.
std::string ProgramBeside(const std::string& name);

}  // namespace platform
}  // namespace vexon
