// CHtmlTreeCache: trees already made for texts that are about to be parsed again, so that one page
// is not parsed twice in a conversion.
//
// A reader that writes a page from its tree, in a form that parses back to exactly that tree, puts
// the tree under the written text. A later parse of the very same text (the same bytes up to the
// first NUL, read as UTF-8 and cleaned up, as the writers parse the work folder's pages) then gets a
// copy of that tree, with the result a parse gives, instead of a parse. Texts are known by their
// length and a keyed hash of their bytes; a changed page (one more byte, one other byte) is parsed as
// usual. The trees are kept, in their compact form, until the conversion ends (Clear) and at most
// kMaxBytes of them; a tree beyond that is not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "ebook/HtmlParse/HtmlParseWorker.h"

namespace vexon {

class HtmlDoc;

class CHtmlTreeCache {
 public:
  static constexpr size_t kMaxBytes = size_t(16) << 20;

  // Keeps doc (a copy) for text. A text holding a NUL byte is not kept.
  static void Put(std::string_view text, const HtmlDoc& doc);
  // Keeps doc itself for a text, a page the engine wrote and whose tree it built without parsing it:
  // no copy is made, the tree is handed out once (a later parse of the text parses it), and kMaxBytes
  // does not count it (the page's parse would make the same tree). The text is known by its key, so
  // that it need not be held while the tree is built; a text holding a NUL byte has none.
  struct TextKey {
    uint64_t hash = 0;
    size_t length = 0;
  };
  static bool KeyOf(std::string_view text, TextKey* key);
  static void Keep(const TextKey& key, std::unique_ptr<HtmlDoc> doc);
  // A copy of the tree kept for text (read up to its first NUL), for a parse with these options; null
  // unless one was kept and the options are the writers' (UTF-8 input, cleaned up).
  static std::unique_ptr<HtmlDoc> Take(const char* text, bool useWin1252, bool cleanAndRepair);
  // What the parse of a text whose tree was taken gave.
  static CHtmlParseWorker::Result ParsedResult();
  // Forgets every tree.
  static void Clear();

  // For tests: while on, every tree handed out is also compared with a real parse of its text.
  struct Stats {
    int hits = 0;
    int mismatches = 0;
  };
  static void SetCheck(bool on);
  static Stats GetStats();  // since the last SetCheck
};

}  // namespace vexon
