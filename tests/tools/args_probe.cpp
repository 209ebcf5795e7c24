// Test helper started by the runner tests: writes its arguments, one per line after a count line, to
// the file named by VEXON_PROBE_OUT, and exits with the status given in VEXON_PROBE_EXIT (default 0).
// It also prints to both standard streams, which the runner must keep out of the caller's output.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  std::puts("probe stdout");
  std::fputs("probe stderr\n", stderr);
  const char* out = std::getenv("VEXON_PROBE_OUT");
  if (out && *out) {
    FILE* f = std::fopen(out, "wb");
    if (!f) return 100;
    std::fprintf(f, "%d\n", argc - 1);
    for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
  }
  const char* code = std::getenv("VEXON_PROBE_EXIT");
  return code ? std::atoi(code) : 0;
}
