/*
 * Reads the indexes of whole sample books through ReadPartIndexes and checks the tables that come
 * out. PalmFile splits a book into records and serves them by number; PartIndexFixture runs the
 * reader over a range of those records as it is constructed and keeps the tables with the result
 * code, so a test looks at rc before it trusts a table. The checks compare the contents with a
 * listing made by another reader, hold the skeleton, fragment and contents tables against each
 * other, pin single entries, and feed in damaged files.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <sstream>

#include "Core/ByteCursor.h"
#include "TestSupport.h"
#include "mobi/IndexReader.h"

namespace {

// The records of a PalmDB file, for reading indexes straight from the sample books.
struct PalmFile {
  std::string bytes;
  // Holds one value more than there are records: the file size closes the list, so record n runs
  // from offsets[n] to offsets[n + 1] even for the last one.
  std::vector<uint32_t> offsets;

  explicit PalmFile(const std::string& path) : bytes(testsupport::ReadFileBytes(path)) {
    vexon::ByteCursor c(bytes);
    // The record count is at byte 76 and the table starts at 78 with eight bytes per record, the
    // offset being the first four. The offset of record 2 is thus read at 78 + 16 = 94.
    const uint16_t n = c.u16beAt(76);
    for (uint16_t i = 0; i < n && c.ok(); ++i) offsets.push_back(c.u32beAt(78 + 8u * i));
    offsets.push_back(static_cast<uint32_t>(bytes.size()));
  }
  int32_t Count() const { return static_cast<int32_t>(offsets.size()) - 1; }
  // Does no range check of its own: n must lie between 0 and Count() - 1. The reader's requests
  // pass through the check in Source instead.
  std::string Record(int32_t n) const {
    return bytes.substr(offsets[n], offsets[n + 1] - offsets[n]);
  }
  IndexRecordSource Source(int32_t first, int32_t last) const {
    IndexRecordSource s;
    // The callback keeps a pointer to this PalmFile, so the file object must outlive the source
    // and stay where it is.
    s.read = [this](int32_t n, std::string* out) {
      if (n < 0 || n >= Count()) return false;
      *out = Record(n);
      return true;
    };
    s.nFirstRecord = first;
    s.nLastRecord = last;
    return s;
  }
};

struct PartIndexFixture {
  CNcxIndexMobi ncx;
  CChunkIndex chunk;
  CSkelIndex skel;
  CGuideIndex guide;
  PartIndexResults results;
  // Stays negative until the reader has run, so a result that was never set cannot pass for
  // success.
  int32_t rc = -1;

  PartIndexFixture(const PalmFile& file, int32_t first, int32_t last) {
    // Needs a variable of its own: the reader gets a view into this string, which has to live
    // until the call returns.
    const std::string record0 = file.Record(first);
    vexon::ByteCursor c(record0);
    // The MOBI header starts 16 bytes into the record, after the PalmDOC header, and holds the
    // file version at its offset 20. Version 8 marks a KF8 part.
    const bool kf8 = c.u32beAt(16 + 20) == 8;
    rc = ReadPartIndexes(file.Source(first, last), std::string_view(record0).substr(16), kf8,
                         {&ncx, &chunk, &skel, &guide}, &results);
  }
};

// Gives an empty string when the file cannot be opened, and whatever was unpacked so far when
// reading fails midway. The caller therefore checks for empty before comparing.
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
void Flatten(const std::vector<NcxIndexEntry>& toc, int32_t at, int depth, std::string* out) {
  *out += std::to_string(depth) + "\t" + toc[at].strLabel + "\n";
  // The printed depth starts at 1 and the stored one at 0.
  EXPECT_EQ(toc[at].nDepth, depth - 1);
  // A negative first child marks an entry without children.
  if (toc[at].nFirstChild < 0) return;
  // Children fill one unbroken index range, both ends included, and each must point back to its
  // parent.
  for (int32_t child = toc[at].nFirstChild; child <= toc[at].nLastChild; ++child) {
    EXPECT_EQ(toc[child].nParent, at);
    Flatten(toc, child, depth + 1, out);
  }
}

}  // namespace

TEST(IndexFixture, BigTocMatchesTheIndependentReader) {
  REQUIRE_FIXTURES();
  PalmFile file(testsupport::Fixture("azw3/kf8-large-bigtoc.azw3"));
  PartIndexFixture part(file, 0, file.Count() - 1);
  ASSERT_EQ(part.rc, 0);
  const std::vector<NcxIndexEntry>& toc = part.results.toc;
  ASSERT_EQ(toc.size(), 3600u);
  std::string flat;
  for (size_t i = 0; i < toc.size(); ++i) {
    // The table is not in reading order, so the walk starts at each entry without a parent and
    // descends from there.
    if (toc[i].nParent < 0) {
      EXPECT_EQ(toc[i].nDepth, 0);
      Flatten(toc, static_cast<int32_t>(i), 1, &flat);
    }
  }
  const std::string expected =
      Gunzip(testsupport::Fixture("azw3/kf8-large-bigtoc.azw3.calibre-toc.txt.gz"));
  ASSERT_FALSE(expected.empty());
  std::istringstream a(flat), b(expected);
  std::string la, lb;
  int line = 0;
  // The expected listing drives the loop, which catches a missing or different line; the check
  // after the loop catches surplus lines of ours.
  while (std::getline(b, lb)) {
    ++line;
    ASSERT_TRUE(std::getline(a, la)) << "ours ends at line " << line;
    ASSERT_EQ(la, lb) << "line " << line;
  }
  EXPECT_FALSE(std::getline(a, la));
}

namespace {

// The total entry count an index's header record declares (offset 36).
uint32_t DeclaredEntries(const PalmFile& file, int32_t first, uint32_t mobiOffset) {
  const std::string record0 = file.Record(first);
  vexon::ByteCursor c(record0);
  // The header stores the index's record number relative to the start of the part, so the part's
  // first record is added before the lookup. For mobiOffset 232 the field is at byte 248.
  const uint32_t relative = c.u32beAt(16 + mobiOffset);
  const std::string header = file.Record(first + static_cast<int32_t>(relative));
  return vexon::ByteCursor(header).u32beAt(36);
}

}  // namespace

TEST(IndexFixture, SkeletonAndFragmentTablesAgree) {
  REQUIRE_FIXTURES();
  for (const char* name : {"azw3/kf8-small.azw3", "azw3/kf8-svg-flows.azw3",
                           "azw3/kf8-large-bigtoc.azw3", "mobi/joined-kf7-kf8.mobi"}) {
    SCOPED_TRACE(name);
    PalmFile file(testsupport::Fixture(name));
    int32_t first = 0;
    // In a joined file the KF8 part begins right after the BOUNDARY record. Without such a record
    // first stays 0 and the whole file is the part.
    for (int32_t i = 1; i < file.Count(); ++i) {
      if (file.Record(i) == "BOUNDARY") first = i + 1;
    }
    PartIndexFixture part(file, first, file.Count() - 1);
    ASSERT_EQ(part.rc, 0);
    const std::string record0 = file.Record(first);
    const uint32_t textLength = vexon::ByteCursor(record0).u32beAt(4);

    EXPECT_EQ(part.chunk.m_Entries.size(), DeclaredEntries(file, first, 232));
    EXPECT_EQ(part.skel.m_Entries.size(), DeclaredEntries(file, first, 236));
    EXPECT_EQ(part.ncx.m_Entries.size(), DeclaredEntries(file, first, 228));
    EXPECT_EQ(part.results.toc.size(), part.ncx.m_Entries.size());
    ASSERT_FALSE(part.skel.m_Entries.empty());

    // Fragments form one list for the whole book, so next runs on across skeletons, while end is
    // where the following skeleton must start.
    size_t next = 0;
    int64_t end = 0;
    for (size_t s = 0; s < part.skel.m_Entries.size(); ++s) {
      const SkelIndexEntry& skel = part.skel.m_Entries[s];
      EXPECT_EQ(skel.nSkelNumber, static_cast<int32_t>(s));
      EXPECT_EQ(skel.nStartOffset, end);  // skeletons and their fragments follow each other
      int64_t assembled = int64_t{skel.nStartOffset} + skel.nLength;
      int64_t fragmentStart = 0;
      // Take a skeleton at 100 of length 50 with fragments of 30 and 20. The fragments start at 0
      // and 30, the first may be inserted from 100 to 150 and the second from 100 to 180, and the
      // next skeleton has to start at 200.
      for (int32_t k = 0; k < skel.nChunkCount; ++k, ++next) {
        ASSERT_LT(next, part.chunk.m_Entries.size());
        const ChunkIndexEntry& chunk = part.chunk.m_Entries[next];
        EXPECT_EQ(chunk.nFileNumber, skel.nSkelNumber);
        EXPECT_EQ(chunk.nSequence, static_cast<int32_t>(next));
        EXPECT_FALSE(chunk.strSelector.empty());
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
    EXPECT_EQ(next, part.chunk.m_Entries.size());
    EXPECT_LE(end, textLength);
    for (const NcxIndexEntry& e : part.results.toc) {
      EXPECT_FALSE(e.strLabel.empty());
      // The fid is an index into the fragment table, so it has to stay below that table's size.
      EXPECT_GE(e.nFid, 0);
      EXPECT_LT(e.nFid, static_cast<int32_t>(part.chunk.m_Entries.size()));
    }
  }
}

TEST(IndexFixture, GuideAndKf7TableOfContents) {
  REQUIRE_FIXTURES();
  PalmFile small(testsupport::Fixture("azw3/kf8-small.azw3"));
  PartIndexFixture kf8(small, 0, small.Count() - 1);
  ASSERT_EQ(kf8.rc, 0);
  ASSERT_EQ(kf8.results.guide.size(), 3u);
  EXPECT_EQ(kf8.results.guide[0].strType, "text");
  EXPECT_EQ(kf8.results.guide[0].strTitle, "Start");
  EXPECT_EQ(kf8.results.guide[2].strType, "toc");
  EXPECT_EQ(kf8.results.guide[2].strTitle, "Contents");
  ASSERT_EQ(kf8.results.toc.size(), 24u);
  EXPECT_EQ(kf8.results.toc[15].strLabel, "Keeping the Flame");
  EXPECT_EQ(kf8.results.toc[15].nFirstChild, 22);
  EXPECT_EQ(kf8.results.toc[23].strLabel, "The Lens");
  EXPECT_EQ(kf8.results.toc[23].nParent, 15);
  EXPECT_EQ(kf8.results.toc[23].nDepth, 2);

  // The KF7 part of an independent writer: a flat table of contents without fid data.
  PalmFile kf7file(testsupport::Fixture("mobi/kf7-palmdoc.mobi"));
  PartIndexFixture kf7(kf7file, 0, kf7file.Count() - 1);
  ASSERT_EQ(kf7.rc, 0);
  ASSERT_EQ(kf7.results.toc.size(), 24u);
  EXPECT_EQ(kf7.results.toc[0].strLabel, "Arrival at Wrenmouth");
  EXPECT_EQ(kf7.results.toc[23].strLabel, "About This Book");
  // The name "17" is the entry's own position, 23, written in hexadecimal.
  EXPECT_EQ(kf7.results.toc[23].strName, "17");
  EXPECT_EQ(kf7.results.toc[23].nFid, -1);
  EXPECT_TRUE(kf7.chunk.m_Entries.empty());
}

TEST(IndexFixture, BitFlippedIndexesGiveResultCodes) {
  REQUIRE_FIXTURES();
  // Counts and the control byte count of the fragment index are damaged: the index is refused.
  PalmFile header(testsupport::Fixture("hostile/kf8-indx-bitflip-header.azw3"));
  PartIndexFixture a(header, 0, header.Count() - 1);
  EXPECT_NE(a.rc, 0);
  EXPECT_TRUE(a.results.toc.empty());
  // The first entry offset of the NCX points outside its record: the entries around it that can
  // still be read are kept, with no link to the lost ones.
  PalmFile idxt(testsupport::Fixture("hostile/kf8-indx-bitflip-idxt.azw3"));
  PartIndexFixture b(idxt, 0, idxt.Count() - 1);
  EXPECT_EQ(b.rc, 0);
  // One entry survives while the result code is still 0, so success alone does not mean that the
  // table is complete.
  ASSERT_EQ(b.results.toc.size(), 1u);
  EXPECT_EQ(b.results.toc[0].nParent, -1);
}
