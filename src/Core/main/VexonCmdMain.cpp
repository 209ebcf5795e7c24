#include <cstdio>

int main() {
  std::puts("VexonCmd");
  return 0;
}
