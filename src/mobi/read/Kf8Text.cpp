/*
 * Rebuilds the HTML files of a KF8 book from its flat text and supports resolving links into them.
 * AssembleText copies a skeleton, inserts its fragments and joins the finished files into one
 * string, noting where the fragments landed. A position link goes through ParseKindleToken to a
 * fragment number and offset, then through PositionOfFid to a byte position in that string.
 * FindNearestAnchor picks the closest entry from the map CollectAnchors fills, which fits such
 * positions when the anchors were gathered from the assembled string and not from the flat text.
 */
#include "mobi/read/Kf8Text.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Core/ByteCursor.h"
#include "Core/Logger.h"
#include "Core/TextUtil.h"

namespace vexon {
namespace kf8 {

namespace {

// count base-32 digits ("0".."9", "A".."V") at the start of text; false when one is missing.
bool ReadBase32(std::string_view text, size_t count, int32_t* value) {
  if (text.size() < count) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'V') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    // Most significant digit first: "001A" gives 1 * 32 + 10 = 42. Lower-case digits are refused,
    // although the token prefixes match in either case.
    v = v * 32u + digit;
  }
  if (v > static_cast<uint32_t>(INT32_MAX)) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool IsTokenEnd(char c) {
  return c == ')' || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
         c == '\f' || c == '<' || c == '>';
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

constexpr size_t kPosPrefix = 15;  // "kindle:pos:fid:"
constexpr size_t kPosLength = 34;  // prefix, 4 digits, ":off:", 10 digits

}  // namespace

bool ParseFdst(std::string_view record, std::vector<FlowRange>* flows) {
  flows->clear();
  ByteCursor cur(record);
  if (record.size() < 12 || record.compare(0, 4, "FDST") != 0 || cur.u32beAt(4) != 12) return false;
  const uint64_t count = cur.u32beAt(8);
  // Caps the stated count by the 8-byte pairs that fit, which also bounds the reserve below: a
  // 30-byte record yields (30 - 12) / 8 = 2 ranges and its last 2 bytes are ignored.
  const uint64_t fit = (record.size() - 12) / 8;
  const uint64_t n = std::min(count, fit);
  flows->reserve(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) {
    FlowRange flow;
    flow.nStart = cur.u32beAt(12 + 8 * i);
    flow.nEnd = cur.u32beAt(16 + 8 * i);
    flows->push_back(flow);
  }
  return true;
}

bool ParseKindleToken(std::string_view text, KindleToken* token) {
  size_t prefix = 0;
  if (StartsWithNoCase(text, "kindle:pos:fid:")) {
    if (text.size() < kPosLength || !StartsWithNoCase(text.substr(kPosPrefix + 4), ":off:")) return false;
    int32_t fid = 0;
    int32_t off = 0;
    // The offset digits start at 24: 15 bytes of prefix, 4 digits and the 5 bytes of ":off:".
    if (!ReadBase32(text.substr(kPosPrefix), 4, &fid) || !ReadBase32(text.substr(24), 10, &off))
      return false;
    token->eKind = KindleToken::kPos;
    token->nNumber = fid;
    token->nOff = off;
    token->nLength = kPosLength;
    return true;
  }
  if (StartsWithNoCase(text, "kindle:embed:")) {
    token->eKind = KindleToken::kEmbed;
    prefix = 13;
  } else if (StartsWithNoCase(text, "kindle:flow:")) {
    token->eKind = KindleToken::kFlow;
    prefix = 12;
  } else {
    return false;
  }
  int32_t number = 0;
  // On failure eKind may already be set, so the token's fields mean something just when the result
  // is true.
  if (!ReadBase32(text.substr(prefix), 4, &number)) return false;
  size_t end = prefix + 4;
  // A parameter tail belongs to the token: "kindle:embed:0001?mime=image/jpeg" has length 33,
  // while without the '?' the token ends after its digits at 17.
  if (end < text.size() && text[end] == '?') {
    while (end < text.size() && !IsTokenEnd(text[end])) ++end;
  }
  token->nNumber = number;
  token->nOff = 0;
  token->nLength = end;
  return true;
}

std::string ReplaceEmbedTokens(std::string_view text, const std::map<int, std::string>& names) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t k = text.find("kindle:embed:", pos);
    if (k == std::string_view::npos) break;
    KindleToken token;
    if (!ParseKindleToken(text.substr(k), &token)) {
      // Copies one byte of the malformed token and searches on behind it, which guarantees
      // progress and leaves the text as it was.
      out.append(text.substr(pos, k + 1 - pos));
      pos = k + 1;
      continue;
    }
    out.append(text.substr(pos, k - pos));
    // Token numbers count from 1 and the map's keys from 0, so "0001" looks up 0. A number without
    // a name makes the token vanish from the output.
    auto it = names.find(token.nNumber - 1);
    if (it != names.end()) out.append(it->second);
    pos = k + token.nLength;
  }
  out.append(text.substr(pos));
  return out;
}

size_t FindUrlContentEnd(std::string_view text, size_t from) {
  // The content ends at the first ')' outside quotes, or at the end of the text.
  char quote = 0;
  // A ')' inside quotes is passed over: for "a)b") with its leading quote at from, the result is
  // the sixth character, not the third.
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ')') {
      return i;
    }
  }
  // An unterminated quote: fall back to the first ')' at all.
  const size_t close = text.find(')', from);
  return close == std::string_view::npos ? text.size() : close;
}

void AssembleText(std::string_view text, const std::vector<SkelIndexEntry>& skeletons,
                  const std::vector<ChunkIndexEntry>& chunks, CLogger* logger, Assembly* out) {
  out->strText.clear();
  out->files.clear();
  out->fragmentPos.clear();
  // The files are the text's pieces put back together: about as large as the text.
  out->strText.reserve(text.size());
  // Shared by all skeletons and never moved back, so the chunks must come in the order of their
  // skeletons.
  size_t nextChunk = 0;
  for (const SkelIndexEntry& skel : skeletons) {
    const int64_t skelStart = skel.nStartOffset;
    const int64_t skelLength = skel.nLength;
    const int64_t chunkCount = std::max<int64_t>(0, skel.nChunkCount);
    const bool skelOk = skelStart >= 0 && skelLength >= 0 &&
                        skelStart + skelLength <= static_cast<int64_t>(text.size());
    if (!skelOk) {
      VEXON_LOG_WARN(logger, "skeleton %d: range %d+%d outside the text of %zu bytes, skipped",
                     skel.nSkelNumber, skel.nStartOffset, skel.nLength, text.size());
    }
    std::string piece;
    if (skelOk) piece.assign(text.substr(static_cast<size_t>(skelStart), static_cast<size_t>(skelLength)));
    // Where each fragment of this skeleton went, relative to the piece; shifted by later inserts
    // before them.
    std::vector<std::pair<int32_t, size_t>> placed;
    int64_t taken = 0;
    while (taken < chunkCount && nextChunk < chunks.size()) {
      const ChunkIndexEntry& chunk = chunks[nextChunk++];
      // A chunk of another file is used up without counting towards this skeleton's total.
      if (chunk.nFileNumber != skel.nSkelNumber) continue;
      ++taken;
      // Chunks of a skipped skeleton are still consumed, so that the next skeleton starts at its
      // own.
      if (!skelOk) continue;
      // Fragment bytes follow their skeleton in the text, while insert positions count from the
      // start of the text and include earlier inserts. With a skeleton at 1000 of length 200, a
      // chunk with start 0, length 50 and insert position 1100 moves bytes 1200 to 1249 to offset
      // 100 of the piece.
      const int64_t from = skelStart + skelLength + static_cast<int64_t>(chunk.nStartOffset);
      const int64_t length = chunk.nLength;
      const int64_t insert = static_cast<int64_t>(chunk.nInsertPos) - skelStart;
      if (chunk.nStartOffset < 0 || length < 0 || from + length > static_cast<int64_t>(text.size())) {
        VEXON_LOG_WARN(logger, "fragment %d of skeleton %d: bytes %lld+%lld outside the text, skipped",
                       chunk.nSequence, skel.nSkelNumber, static_cast<long long>(from),
                       static_cast<long long>(length));
        continue;
      }
      // A position equal to the piece's size is valid and appends.
      if (insert < 0 || insert > static_cast<int64_t>(piece.size())) {
        VEXON_LOG_WARN(logger, "fragment %d of skeleton %d: insert position %d outside the file, skipped",
                       chunk.nSequence, skel.nSkelNumber, chunk.nInsertPos);
        continue;
      }
      const size_t at = static_cast<size_t>(insert);
      const size_t len = static_cast<size_t>(length);
      piece.insert(at, text.data() + from, len);
      for (auto& p : placed) {
        // The new bytes go in front of whatever stood at the same offset, so equality shifts too:
        // a fragment at 100 moves to 130 when 30 bytes are inserted at 80 or at 100.
        if (p.second >= at && len > 0) p.second += len;
      }
      placed.emplace_back(chunk.nSequence, at);
    }
    if (!skelOk) continue;
    FileRange range;
    char name[32];
    // Numbered by the files kept so far, so a skipped skeleton leaves no gap in the names.
    snprintf(name, sizeof name, "text%05zu.html", out->files.size());
    range.strName = name;
    range.nSkelNumber = skel.nSkelNumber;
    // Taken before the piece is appended; it turns the piece's offsets into positions in the
    // joined text.
    range.nStart = out->strText.size();
    range.nEnd = range.nStart + piece.size();
    for (const auto& p : placed) out->fragmentPos.emplace(p.first, range.nStart + p.second);
    out->strText.append(piece);
    out->files.push_back(std::move(range));
  }
}

size_t PositionOfFid(const Assembly& assembly, int32_t fid, int32_t off) {
  auto it = assembly.fragmentPos.find(fid);
  // An unknown fragment leads to the start of the text. Otherwise a negative offset counts as 0
  // and the sum is held to the text's size.
  if (it == assembly.fragmentPos.end()) return 0;
  const uint64_t pos = static_cast<uint64_t>(it->second) + static_cast<uint64_t>(std::max(off, 0));
  return static_cast<size_t>(std::min<uint64_t>(pos, assembly.strText.size()));
}

void CollectAnchors(std::string_view text, size_t start, size_t end, const std::string& fileName,
                    std::map<int, std::string>* anchors) {
  end = std::min(end, text.size());
  size_t pos = start;
  while (pos < end) {
    const size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos || lt >= end) break;
    // The tag runs up to the next '<' or '>' (or the end of the range).
    size_t tagEnd = lt + 1;
    while (tagEnd < end && text[tagEnd] != '<' && text[tagEnd] != '>') ++tagEnd;
    const std::string_view tag = text.substr(lt + 1, tagEnd - lt - 1);
    // The last " id=" of the tag; else, in an "a" element, its last " name=".
    size_t attr = std::string_view::npos;
    size_t attrLength = 0;
    for (size_t i = tag.size(); i-- > 0;) {
      // The space required in front keeps names that merely end in "id", such as "data-id=", from
      // matching.
      if (IsSpace(tag[i]) && tag.compare(i + 1, 3, "id=") == 0) {
        attr = i + 1;
        attrLength = 3;
        break;
      }
    }
    if (attr == std::string_view::npos && !tag.empty() && tag[0] == 'a') {
      for (size_t i = tag.size(); i-- > 1;) {
        if (IsSpace(tag[i]) && tag.compare(i + 1, 5, "name=") == 0) {
          attr = i + 1;
          attrLength = 5;
          break;
        }
      }
    }
    if (attr != std::string_view::npos) {
      size_t v = attr + attrLength;
      size_t vEnd;
      if (v < tag.size() && (tag[v] == '"' || tag[v] == '\'')) {
        const char quote = tag[v++];
        vEnd = tag.find(quote, v);
        if (vEnd == std::string_view::npos) vEnd = tag.size();
      } else {
        // An unquoted value also stops at '/', so the self-closing tag "br id=x/" gives "x".
        vEnd = v;
        while (vEnd < tag.size() && !IsSpace(tag[vEnd]) && tag[vEnd] != '"' && tag[vEnd] != '/') ++vEnd;
      }
      const std::string_view id = tag.substr(v, vEnd - v);
      // The keys are int, so a tag starting beyond INT_MAX is left out instead of wrapping. The
      // key is the offset of '<' in the whole text, not from start.
      if (!id.empty() && lt <= static_cast<size_t>(INT_MAX)) {
        std::string value = fileName;
        if (id[0] != '#') value.push_back('#');
        value.append(id);
        (*anchors)[static_cast<int>(lt)] = std::move(value);
      }
    }
    // tagEnd may itself be a '<' that cut off an unclosed tag; resuming on it lets that next tag
    // be read.
    pos = tagEnd;
  }
}

std::string FindNearestAnchor(const std::map<int, std::string>& anchors, int position) {
  if (anchors.empty()) return std::string();
  auto after = anchors.lower_bound(position);
  if (after != anchors.end() && after->first == position) return after->second;
  if (after == anchors.begin()) return after->second;
  if (after == anchors.end()) return std::prev(after)->second;
  auto before = std::prev(after);
  const int64_t toBefore = static_cast<int64_t>(position) - before->first;
  const int64_t toAfter = static_cast<int64_t>(after->first) - position;
  // A tie goes to the later anchor: with anchors at 100 and 200, position 149 gives the first and
  // 150 the second.
  return toBefore < toAfter ? before->second : after->second;
}

}  // namespace kf8
}  // namespace vexon
