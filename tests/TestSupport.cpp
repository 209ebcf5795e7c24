#include "TestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

bool HaveFixtures() {
  struct stat st {};
  return ::stat(VEXON_FIXTURES_DIR, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Fixture(const std::string& relative) {
  return std::string(VEXON_FIXTURES_DIR) + "/" + relative;
}

std::string ScratchDir(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  std::string root = std::string(base && *base ? base : "/tmp") + "/vexon-tests-" +
                     std::to_string(::getpid());
  ::mkdir(root.c_str(), 0755);
  std::string dir = root + "/" + name;
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) return std::string();
  return dir + "/";
}

std::string BinDir() { return std::string(VEXON_BIN_DIR) + "/"; }

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int RunShell(const std::string& command, std::string* out) {
  std::string full = command + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = ::pclose(p);
  if (out) *out = text;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace testsupport
