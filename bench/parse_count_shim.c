/* Preload shim for bench/count_parses.sh: every call of HTML Tidy's tidyParseString, in the converter
 * and in its parser helpers, appends one line (the text's length) to the file named by
 * VEXON_PARSE_COUNT_FILE, then runs the library's own function. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*ParseFn)(void*, const char*);

int tidyParseString(void* doc, const char* text) {
  static ParseFn real = NULL;
  if (!real) real = (ParseFn)dlsym(RTLD_NEXT, "tidyParseString");
  const char* path = getenv("VEXON_PARSE_COUNT_FILE");
  if (path) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd >= 0) {
      char line[32];
      int n = snprintf(line, sizeof line, "%zu\n", text ? strlen(text) : (size_t)0);
      if (n > 0 && write(fd, line, (size_t)n) != n) { /* a count is lost; nothing else to do */ }
      close(fd);
    }
  }
  return real ? real(doc, text) : -1;
}
