// The console converter's commands:
//   g <InputFile> <TempDirectory> <MetaDataFile> <CoverImageFile>   metadata to a JSON file
//   s <InputFile> <TempDirectory> <MetaDataFile>                    metadata from a JSON file
//   s <InputFile> <TempDirectory> [-t title] [-a author] ...        metadata from options
//   c <InputFile> <OutputFile> <TempDirectory> [-l lang] [-v] [-s [size]] ...   convert
// Arguments are UTF-8. The outcome is printed on standard output; the process exit status is
// derived from the 32-bit result code (see ExitStatusOf).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/MetaData.h"

namespace vexon {

// Metadata options of s, walked from args[first] on: -t -a -p -l -d (exactly, lower case) and
// -isbn -asin -desc -cover (any case); the next argument is the value, whatever it starts with.
MetaItems ParseMetadataOptions(const std::vector<std::string>& args, size_t first);

// Conversion options of c, walked from args[first] on (names in any case): -l, -pdf2html and -wk
// take a value (an argument not starting with '-'); -u and -v are flags; -s takes an optional size.
void ParseConvertOptions(const std::vector<std::string>& args, size_t first, MetaItems* inParams,
                         MetaItems* outParams);

// Runs one command. args[0] is the program name. programFolder ends with a separator, or is empty
// when the program's path could not be read (then haveProgramPath is false). Returns the result
// code; the outcome lines are printed.
int32_t RunCommandLine(const std::vector<std::string>& args, const std::string& programFolder,
                       bool haveProgramPath);

// The process exit status of a result: 0 success, 2 DRM found, 3 a notice, 64 a wrong command line,
// 1 any other failure. (An exit status keeps only 8 bits, so the code itself cannot be it.)
int ExitStatusOf(int32_t result);

}  // namespace vexon
