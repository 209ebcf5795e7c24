// Shared helpers for the engine tests: fixture lookup and scratch folders.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Absolute path of a file under tests/fixtures.
std::string Fixture(const std::string& relative);

// True when the fixtures folder exists.
bool HaveFixtures();

// A fresh, empty scratch folder for one test, ending with '/'.
std::string ScratchDir(const std::string& name);

// Folder holding VexonCmd, libVexon.so and the tools, ending with '/'.
std::string BinDir();

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Runs a command line through the shell, returns its exit status; output captured into *out when given.
int RunShell(const std::string& command, std::string* out = nullptr);

// Runs a program of BinDir() with the arguments (no shell); standard output and error go to *out
// when given. fileSizeLimit >= 0: no file the program (or any it starts) writes may grow beyond so
// many bytes, as on a full disk (a write past it fails; SIGXFSZ is ignored). Returns the exit status,
// or -1 when the program did not exit normally.
int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* out = nullptr,
               long long fileSizeLimit = -1);

// The names in a folder (hidden ones included), sorted; empty when it cannot be read.
std::vector<std::string> ListNames(const std::string& folder);

// Everything below a folder: relative path -> content for files, "<folder>" for folders and
// "<link>" followed by the target for symbolic links, "<other>" for anything else (never opened).
std::map<std::string, std::string> TreeSnapshot(const std::string& folder);

}  // namespace testsupport

// Fails the current test with a clear message when the fixtures folder is missing.
#define REQUIRE_FIXTURES()                                                         \
  do {                                                                             \
    if (!testsupport::HaveFixtures())                                              \
      FAIL() << "fixtures folder not found: " VEXON_FIXTURES_DIR;                 \
  } while (0)
