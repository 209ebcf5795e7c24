// Fuzzes the KF8 text reader: the first bytes of the input become skeleton and fragment tables and an
// FDST record, the rest is the text; the text is assembled, its anchors collected, and every flow and
// style rewritten as a book's would be.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Core/ByteCursor.h"
#include "mobi/read/Kf8Text.h"

// Three count bytes lead the input, then 16 bytes for each skeleton, 20 for each fragment, the
// FDST bytes and the text. Counts of 1, 1 and 0 thus put the text at byte 3 + 16 + 20 = 39.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexon::ByteCursor in(data, size);
  const uint8_t nSkel = in.u8At(0) % 8;
  const uint8_t nChunk = in.u8At(1) % 16;
  const uint8_t nFdst = in.u8At(2) % 64;
  if (!in.ok()) return 0;
  size_t pos = 3;
  // Reads big-endian and steps on even past the end, where it gives 0; the check after both tables
  // then drops the input.
  auto next32 = [&]() -> int32_t {
    const int32_t v = static_cast<int32_t>(in.u32beAt(pos));
    pos += 4;
    return in.ok() ? v : 0;
  };
  std::vector<SkelIndexEntry> skels(nSkel);
  for (auto& s : skels) {
    // The remainder keeps the sign, so -5 gives -1: numbers and counts stay small but may be
    // negative, while offsets and lengths take any 32-bit value.
    s.nSkelNumber = next32() % 4;
    s.nChunkCount = next32() % 8;
    s.nStartOffset = next32();
    s.nLength = next32();
  }
  std::vector<ChunkIndexEntry> chunks(nChunk);
  for (auto& c : chunks) {
    c.nInsertPos = next32();
    c.nFileNumber = next32() % 4;
    c.nSequence = next32() % 32;
    c.nStartOffset = next32();
    c.nLength = next32();
  }
  if (!in.ok() || pos + nFdst > size) return 0;
  const std::string_view fdst(reinterpret_cast<const char*>(data) + pos, nFdst);
  pos += nFdst;
  const std::string_view text(reinterpret_cast<const char*>(data) + pos, size - pos);

  const std::map<int, std::string> names = {{0, "Image00001.jpg"}, {1, "Image00002.png"}};
  std::vector<vexon::kf8::FlowRange> flows;
  vexon::kf8::ParseFdst(fdst, &flows);
  for (const auto& f : flows) {
    // substr throws when the start lies past the text, and a reversed range would make the length
    // wrap.
    if (f.nStart < f.nEnd && f.nEnd <= text.size())
      vexon::kf8::ReplaceEmbedTokens(text.substr(f.nStart, f.nEnd - f.nStart), names);
  }
  vexon::kf8::Assembly assembly;
  vexon::kf8::AssembleText(text, skels, chunks, nullptr, &assembly);
  std::map<int, std::string> anchors;
  // File ranges refer to the assembled text, not to the input's.
  for (const auto& file : assembly.files)
    vexon::kf8::CollectAnchors(assembly.strText, file.nStart, file.nEnd, file.strName, &anchors);
  for (const auto& kv : assembly.fragmentPos) {
    const size_t at = vexon::kf8::PositionOfFid(assembly, kv.first, 7);
    vexon::kf8::FindNearestAnchor(anchors, static_cast<int>(at));
  }
  // Only number 1 gets a file name; other numbers get an empty one.
  vexon::kf8::RewriteStyleUrls(text, [](const vexon::kf8::KindleToken& t) {
    return t.nNumber == 1 ? std::string("flow0001.css") : std::string();
  });
  return 0;
}
