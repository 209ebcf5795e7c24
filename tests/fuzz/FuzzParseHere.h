// The parse service of a fuzz target whose parsers run in its own process, so that their code counts
// in its coverage and their faults are its own.
#pragma once

#include "ebook/ParseService.h"

namespace fuzzsupport {

inline vexon::CParseService& ParseHere() {
  static vexon::CParseService* here = [] {
    vexon::ParseServiceOptions options;
    options.inProcess = true;
    return new vexon::CParseService(options);
  }();
  return *here;
}

}  // namespace fuzzsupport
