// Shared helpers for the engine tests: fixture lookup and scratch folders.
#pragma once

#include <string>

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

}  // namespace testsupport

// Fails the current test with a clear message when the fixtures folder is missing.
#define REQUIRE_FIXTURES()                                                         \
  do {                                                                             \
    if (!testsupport::HaveFixtures())                                              \
      FAIL() << "fixtures folder not found: " VEXON_FIXTURES_DIR;                 \
  } while (0)
