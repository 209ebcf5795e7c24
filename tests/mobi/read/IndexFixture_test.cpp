/*
 * Reads the index tables of sample books and checks them without rebuilding any files.
 * PartIndexFixture opens a container, picks one of its parts and calls GetIndexRecord, so a test
 * looks at rc first and at the tables after. The tests compare the contents tree with a stored
 * listing, walk skeleton and fragment entries against each other, pin known guide and contents
 * values, and read two damaged books. The tables live inside the fixture's frame, so references
 * taken from them hold only while the fixture lives.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <sstream>

#include "Core/ByteCursor.h"
#include "Core/ResultCode.h"
#include "TestSupport.h"
#include "mobi/common/EbookMobiFrame.h"

namespace {

using vexon::CEbookMobiFrame;
using vexon::CMobiHeader;
using vexon::TocEntry;

// Opens a sample book and reads the indexes of its KF8 part (or its only part).
struct PartIndexFixture {
  // part points into this object, so the two have to stay together.
  CEbookMobiFrame frame;
  CMobiHeader* part = nullptr;
  int32_t rc = -1;

  explicit PartIndexFixture(const char* name, bool kf7Part = false) {
    // A fatal ASSERT cannot be used in a constructor, so a failed open is only recorded here and
    // GetIndexRecord still runs.
    EXPECT_EQ(frame.OpenContainer(testsupport::Fixture(name)), 0) << name;
    // kf7Part matters only for a joined book; a book with a single part gives m_MobiHeader either
    // way.
    part = (frame.HasKf8Part() && !kf7Part) ? &frame.m_MobiHeaderKF8 : &frame.m_MobiHeader;
    rc = part->GetIndexRecord();
  }
  const std::vector<TocEntry>& Toc() const { return part->m_MetaData.m_NvPointList; }
};

// Gives an empty string when the file cannot be opened, which the caller has to check for.
std::string Gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  std::string out;
  if (!f) return out;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, n);
  gzclose(f);
  return out;
}

// The table of contents as "depth<TAB>label" lines in reading order, walking the children.
void Flatten(const std::vector<TocEntry>& toc, int32_t at, int depth, std::string* out) {
  *out += std::to_string(depth) + "\t" + toc[at].m_strLabel + "\n";
  // Depth in the listing starts at 1, while m_nLevel starts at 0.
  EXPECT_EQ(toc[at].m_nLevel, depth - 1);
  if (toc[at].m_nFirstChild < 0) return;
  // Children form one unbroken, inclusive range that may lie far from the parent: entry 15 of the
  // small book has children 22 to 23.
  for (int32_t child = toc[at].m_nFirstChild; child <= toc[at].m_nLastChild; ++child) {
    EXPECT_EQ(toc[child].m_nParent, at);
    Flatten(toc, child, depth + 1, out);
  }
}

}  // namespace

TEST(IndexFixture, BigTocMatchesTheIndependentReader) {
  REQUIRE_FIXTURES();
  PartIndexFixture part("azw3/kf8-large-bigtoc.azw3");
  ASSERT_EQ(part.rc, 0);
  const std::vector<TocEntry>& toc = part.Toc();
  ASSERT_EQ(toc.size(), 3600u);
  std::string flat;
  // Only entries without a parent start a walk. An entry that no child range reaches is therefore
  // missing from the listing and fails the comparison below.
  for (size_t i = 0; i < toc.size(); ++i) {
    if (toc[i].m_nParent < 0) {
      EXPECT_EQ(toc[i].m_nLevel, 0);
      Flatten(toc, static_cast<int32_t>(i), 1, &flat);
    }
  }
  const std::string expected =
      Gunzip(testsupport::Fixture("azw3/kf8-large-bigtoc.azw3.calibre-toc.txt.gz"));
  ASSERT_FALSE(expected.empty());
  std::istringstream a(flat), b(expected);
  std::string la, lb;
  int line = 0;
  while (std::getline(b, lb)) {
    ++line;
    ASSERT_TRUE(std::getline(a, la)) << "ours ends at line " << line;
    ASSERT_EQ(la, lb) << "line " << line;
  }
  // The loop runs over the expected lines only, so surplus lines of ours show up here.
  EXPECT_FALSE(std::getline(a, la));
}

namespace {

// The total entry count an index's header record declares (offset 36).
uint32_t DeclaredEntries(CMobiHeader& part, uint32_t mobiOffset) {
  std::string header;
  // The field counts records from the start of its part, so the KF8 half of a joined file needs
  // m_nFirstRecord added.
  EXPECT_EQ(part.ReadRecord(part.m_nFirstRecord + static_cast<int>(part.MobiField32(mobiOffset)), header), 0);
  return vexon::ByteCursor(header).u32beAt(36);
}

}  // namespace

TEST(IndexFixture, SkeletonAndFragmentTablesAgree) {
  REQUIRE_FIXTURES();
  for (const char* name : {"azw3/kf8-small.azw3", "azw3/kf8-svg-flows.azw3",
                           "azw3/kf8-large-bigtoc.azw3", "mobi/joined-kf7-kf8.mobi"}) {
    SCOPED_TRACE(name);
    PartIndexFixture fixture(name);
    ASSERT_EQ(fixture.rc, 0);
    CMobiHeader& p = *fixture.part;
    const uint32_t textLength = vexon::ByteCursor(p.m_strRecord0).u32beAt(4);
    const std::vector<ChunkIndexEntry>& chunks = p.m_ChunkIndex.m_Entries;

    EXPECT_EQ(p.m_ChunkIndex.m_Entries.size(), DeclaredEntries(p, 232));
    EXPECT_EQ(p.m_SkelIndex.m_Entries.size(), DeclaredEntries(p, 236));
    EXPECT_EQ(p.m_NcxIndex.m_Entries.size(), DeclaredEntries(p, 228));
    EXPECT_EQ(fixture.Toc().size(), p.m_NcxIndex.m_Entries.size());
    ASSERT_FALSE(p.m_SkelIndex.m_Entries.empty());

    // next runs on through all skeletons, and end is where the following skeleton has to start. A
    // skeleton at 0 of length 100 with fragments of 30 and 20 moves assembled through 100, 130 and
    // 150, and leaves end at 150.
    size_t next = 0;
    int64_t end = 0;
    for (size_t s = 0; s < p.m_SkelIndex.m_Entries.size(); ++s) {
      const SkelIndexEntry& skel = p.m_SkelIndex.m_Entries[s];
      EXPECT_EQ(skel.nSkelNumber, static_cast<int32_t>(s));
      EXPECT_EQ(skel.nStartOffset, end);  // skeletons and their fragments follow each other
      int64_t assembled = int64_t{skel.nStartOffset} + skel.nLength;
      int64_t fragmentStart = 0;
      for (int32_t k = 0; k < skel.nChunkCount; ++k, ++next) {
        ASSERT_LT(next, chunks.size());
        const ChunkIndexEntry& chunk = chunks[next];
        EXPECT_EQ(chunk.nFileNumber, skel.nSkelNumber);
        EXPECT_EQ(chunk.nSequence, static_cast<int32_t>(next));
        EXPECT_FALSE(chunk.strSelector.empty());
        // Fragment offsets start again at 0 for each skeleton, unlike nInsertPos, which counts
        // from the start of the whole text.
        EXPECT_EQ(chunk.nStartOffset, fragmentStart);
        // Every fragment goes inside the part of the text its skeleton has built so far.
        EXPECT_GE(chunk.nInsertPos, skel.nStartOffset);
        EXPECT_LE(chunk.nInsertPos, assembled);
        fragmentStart += chunk.nLength;
        assembled += chunk.nLength;
      }
      end = int64_t{skel.nStartOffset} + skel.nLength + fragmentStart;
    }
    // A fragment left over here would belong to no skeleton.
    EXPECT_EQ(next, chunks.size());
    EXPECT_LE(end, textLength);
    for (const TocEntry& e : fixture.Toc()) {
      EXPECT_FALSE(e.m_strLabel.empty());
      // m_nFid is used as an index into the fragment table.
      EXPECT_GE(e.m_nFid, 0);
      EXPECT_LT(e.m_nFid, static_cast<int32_t>(chunks.size()));
    }
  }
}

TEST(IndexFixture, GuideAndKf7TableOfContents) {
  REQUIRE_FIXTURES();
  for (const char* name : {"azw3/kf8-small.azw3", "mobi/joined-kf7-kf8.mobi"}) {
    SCOPED_TRACE(name);
    PartIndexFixture kf8(name);
    ASSERT_EQ(kf8.rc, 0);
    const std::vector<vexon::GuideEntry>& guide = kf8.part->m_MetaData.m_GuideList;
    ASSERT_EQ(guide.size(), 3u);
    EXPECT_EQ(guide[0].m_strType, "text");
    EXPECT_EQ(guide[0].m_strTitle, "Start");
    EXPECT_EQ(guide[2].m_strType, "toc");
    EXPECT_EQ(guide[2].m_strTitle, "Contents");
    const std::vector<TocEntry>& toc = kf8.Toc();
    ASSERT_EQ(toc.size(), 24u);
    EXPECT_EQ(toc[15].m_strLabel, "Keeping the Flame");
    // Play order is the entry's index in hexadecimal: 15 gives "0F", and 23 gives "17" further
    // down.
    EXPECT_EQ(toc[15].m_strPlayOrder, "0F");
    EXPECT_EQ(toc[15].m_nFirstChild, 22);
    EXPECT_EQ(toc[15].m_nLastChild, 23);
    EXPECT_EQ(toc[23].m_strLabel, "The Lens");
    EXPECT_EQ(toc[23].m_nParent, 15);
    EXPECT_EQ(toc[23].m_nLevel, 2);
    // Reading the index leaves the link empty; it can be filled only once the files are rebuilt.
    EXPECT_TRUE(toc[23].m_strHref.empty());
  }

  // KF7 parts of an independent writer: a flat table of contents without fid data.
  for (const char* name : {"mobi/kf7-palmdoc.mobi", "mobi/joined-kf7-kf8.mobi"}) {
    SCOPED_TRACE(name);
    PartIndexFixture kf7(name, true);
    ASSERT_EQ(kf7.rc, 0);
    const std::vector<TocEntry>& toc = kf7.Toc();
    ASSERT_EQ(toc.size(), 24u);
    EXPECT_EQ(toc[0].m_strLabel, "Arrival at Wrenmouth");
    EXPECT_EQ(toc[23].m_strLabel, "About This Book");
    EXPECT_EQ(toc[23].m_strPlayOrder, "17");
    EXPECT_EQ(toc[23].m_nFid, -1);
    EXPECT_TRUE(kf7.part->m_ChunkIndex.m_Entries.empty());
    EXPECT_TRUE(kf7.part->m_MetaData.m_GuideList.empty());
  }
}

TEST(IndexFixture, BitFlippedIndexesGiveResultCodes) {
  REQUIRE_FIXTURES();
  // Counts and the control byte count of the fragment index are damaged: the index is refused.
  PartIndexFixture a("hostile/kf8-indx-bitflip-header.azw3");
  EXPECT_EQ(a.rc, vexon::kErrControlBytesCount);
  EXPECT_TRUE(a.Toc().empty());
  // The first entry offset of the NCX points outside its record: the entries around it that can
  // still be read are kept, with no link to the lost ones.
  PartIndexFixture b("hostile/kf8-indx-bitflip-idxt.azw3");
  // A result of 0 therefore does not promise a complete table.
  EXPECT_EQ(b.rc, 0);
  ASSERT_EQ(b.Toc().size(), 1u);
  EXPECT_EQ(b.Toc()[0].m_nParent, -1);
}
