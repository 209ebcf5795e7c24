// The MARC relator codes: role term (lower case) and its three-letter code.
// The table is generated from src/epub/data/relator_codes.txt by scripts/gen_relator_codes.py.
#pragma once

#include <cstddef>

namespace vexon {

struct RelatorCode {
  const char* term;
  const char* code;
};

extern const RelatorCode kRelatorCodes[];
extern const size_t kRelatorCodeCount;

}  // namespace vexon
