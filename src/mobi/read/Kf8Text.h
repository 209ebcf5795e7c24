// Reading the text of a KF8 part: the flows of its FDST record, the XHTML files rebuilt from the
// skeleton and fragment tables, the anchors inside them and the "kindle:" links that point into
// them or at resources and flows. Everything here works on bytes taken from the book: every range
// and position is checked against the text held, and nothing uses std::regex (book text may hold
// tags of any length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mobi/common/IndexChunk.h"
#include "mobi/common/IndexSkel.h"

namespace vexon {

class CLogger;

namespace kf8 {

// One flow of the FDST record: a byte range of the text.
struct FlowRange {
  uint32_t nStart = 0;
  uint32_t nEnd = 0;
};

// The flows of an FDST record ("FDST", header length 12, flow count, then start/end pairs). Only
// as many pairs as the record holds are taken. False when the record is no FDST record.
bool ParseFdst(std::string_view record, std::vector<FlowRange>* flows);

// A "kindle:embed:", "kindle:flow:" or "kindle:pos:" token at the start of text. nLength covers the
// prefix, the digits and an optional "?mime=..." part, which runs up to the first ')', quote,
// apostrophe, blank or '<'. False when the text does not start with such a token with valid digits.
struct KindleToken {
  enum Kind { kEmbed, kFlow, kPos } eKind = kEmbed;
  int32_t nNumber = 0;  // embed: resource number counted from 1; flow: flow number; pos: fid
  int32_t nOff = 0;     // pos: offset
  size_t nLength = 0;
};
bool ParseKindleToken(std::string_view text, KindleToken* token);

// Replaces every "kindle:embed:" token (and nothing around it) by the name of resource N - 1 from
// names; a resource without a name gives an empty text.
std::string ReplaceEmbedTokens(std::string_view text, const std::map<int, std::string>& names);

// In every "url(...)" of a style text, a "kindle:" token inside the parentheses (quoted or not) is
// replaced by resolve(token): the resource or flow file name, or empty when it names nothing. Other
// url() contents and everything outside them stay as they are.
template <typename Resolve>
std::string RewriteStyleUrls(std::string_view text, Resolve resolve);

// One file rebuilt from a skeleton and its fragments: [nStart, nEnd) of the assembled text.
struct FileRange {
  std::string strName;  // "text%05d.html", numbered by the range's place in the list
  int32_t nSkelNumber = 0;
  size_t nStart = 0;
  size_t nEnd = 0;
};

// The assembled text of a part, its file ranges and where each fragment landed.
struct Assembly {
  std::string strText;
  std::vector<FileRange> files;
  // Fragment sequence number -> position of its first byte in the assembled text.
  std::map<int32_t, size_t> fragmentPos;
};

// Rebuilds the files of a part: each skeleton's bytes with its fragments inserted at their insert
// positions. A skeleton whose range lies outside the text is skipped; a fragment whose bytes or
// insert position do not fit is skipped; both are logged.
void AssembleText(std::string_view text, const std::vector<SkelIndexEntry>& skeletons,
                  const std::vector<ChunkIndexEntry>& chunks, CLogger* logger, Assembly* out);

// Position of a "kindle:pos" target: the first byte of the fragment with sequence number fid, plus
// off, inside the assembled text; 0 when no fragment has that number.
size_t PositionOfFid(const Assembly& assembly, int32_t fid, int32_t off);

// Every anchor of text[start, end): an element with an id attribute, or an "a" element with a name
// attribute, gives position of its '<' -> file name "#" id. A later anchor at the same position
// replaces an earlier one.
void CollectAnchors(std::string_view text, size_t start, size_t end, const std::string& fileName,
                    std::map<int, std::string>* anchors);

// The anchor at a position, else the nearer of those around it (the later one on a tie), the first
// one before them all and the last one behind them all; empty when there is none.
std::string FindNearestAnchor(const std::map<int, std::string>& anchors, int position);

// ---- template definition ----

size_t FindUrlContentEnd(std::string_view text, size_t from);

template <typename Resolve>
std::string RewriteStyleUrls(std::string_view text, Resolve resolve) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t url = text.find("url(", pos);
    if (url == std::string_view::npos) break;
    const size_t contentStart = url + 4;
    const size_t contentEnd = FindUrlContentEnd(text, contentStart);
    out.append(text.substr(pos, contentStart - pos));
    const std::string_view content = text.substr(contentStart, contentEnd - contentStart);
    const size_t k = content.find("kindle:");
    KindleToken token;
    if (k != std::string_view::npos && ParseKindleToken(content.substr(k), &token) &&
        token.eKind != KindleToken::kPos) {
      out.append(content.substr(0, k));
      out.append(resolve(token));
      out.append(content.substr(k + token.nLength));
    } else {
      out.append(content);
    }
    pos = contentEnd;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace kf8
}  // namespace vexon
