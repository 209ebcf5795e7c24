#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "Core/ByteCursor.h"
#include "Core/ResultCode.h"
#include "TestSupport.h"
#include "mobi/common/EbookMobiFrame.h"
#include "mobi/write/MobiRecordBuilder.h"
#include "mobi/write/MobiWriter.h"

using vexon::ByteCursor;
using vexon::CEbookMobiFrame;
using vexon::CMobiHeader;

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A small picture the resource reader recognises.
std::string Png(char fill) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, fill) + "IEND";
}

MobiRecord Resource(const std::string& bytes) {
  MobiRecord r;
  r.m_strContent = bytes;
  return r;
}

// About 11,000 bytes of text whose characters of 2, 3 and 4 bytes fall across record ends.
std::string BookText() {
  std::string text = "<html><body>";
  while (text.size() < 11000) text += "Caf\xC3\xA9 \xE2\x82\xAC 5 \xF0\x9F\x8C\x8A tide. ";
  return text + "</body></html>";
}

void FillBook(CMobiHeader& part, const std::string& title) {
  part.m_MetaData.AddItem("title", title);
  part.m_MetaData.AddItem("creator", "Ada Fenwick");
  part.m_MetaData.AddItem("creator", "Jonas Merrow");
  part.m_MetaData.AddItem("coverimage", "images/cover.png");  // never an EXTH record
  part.m_MetaData.AddItemByCode(0x01000001, "Vexon v0.9.11.728");
}

}  // namespace

TEST(MobiWriter, SingleKf7BookReadsBack) {
  const std::string dir = testsupport::ScratchDir("mobi-writer-kf7");
  const std::string out = dir + "book.mobi";
  const std::string text = BookText();
  const std::vector<MobiRecord> resources = {Resource(Png('a')), Resource(Png('b'))};

  CMobiHeader part;
  FillBook(part, "Tide Notes");
  RecordLayout layout;
  layout.nResourceCount = 2;
  vexon::MakeRecord0(part, std::string(text), 0, layout);
  ASSERT_EQ(vexon::MakeFile(out, part, resources, nullptr), 0);

  // Layout: record 0, c text records, 2 resources, FLIS, FCIS, EOF.
  const std::string file = testsupport::ReadFileBytes(out);
  ByteCursor f(file);
  const uint32_t c = static_cast<uint32_t>(part.m_TextRecords.size());
  EXPECT_EQ(c, 4u);  // 3 slices and a padding record
  EXPECT_EQ(f.u16beAt(76), 1 + c + 2 + 3);
  EXPECT_EQ(f.bytesAt(60, 8), "BOOKMOBI");
  const uint32_t record0 = f.u32beAt(78);
  EXPECT_EQ(record0, 80u + 8 * (1 + c + 5));
  EXPECT_EQ(f.u16beAt(record0 - 2), 0u);
  auto recordStart = [&](uint32_t n) { return f.u32beAt(78 + 8 * n); };
  EXPECT_EQ(f.u32beAt(82), 0u);
  EXPECT_EQ(f.u32beAt(78 + 8 * 3 + 4), 6u);  // unique id 2 n
  EXPECT_EQ(f.u32beAt(record0 + 108), c + 1);  // first image
  const uint32_t flis = f.u32beAt(record0 + 208);
  EXPECT_EQ(flis, c + 3);
  EXPECT_EQ(f.bytesAt(recordStart(flis), 4), "FLIS");
  EXPECT_EQ(f.bytesAt(recordStart(flis + 1), 4), "FCIS");
  EXPECT_EQ(f.u32beAt(recordStart(flis + 1) + 20), text.size());
  EXPECT_EQ(file.substr(file.size() - 4), "\xE9\x8E\x0D\x0A");
  EXPECT_EQ(f.u32beAt(record0 + 88), 10u);  // full-name length

  // Our own reader gives back the same text, metadata and pictures.
  CEbookMobiFrame frame;
  ASSERT_EQ(frame.OpenContainer(out), 0);
  CMobiHeader& read = frame.m_MobiHeader;
  EXPECT_FALSE(frame.HasKf8Part());
  EXPECT_EQ(read.m_nVersion, 7);
  const std::string work = testsupport::ScratchDir("mobi-writer-kf7-work");
  ASSERT_EQ(read.UnpackTextRecord(work), 0);
  EXPECT_EQ(read.m_strText, text);
  ASSERT_EQ(read.UnpackAllRecord(work), 0);
  ASSERT_EQ(read.m_MetaData.m_SourceList.size(), 2u);
  EXPECT_EQ(testsupport::ReadFileBytes(work + read.m_MetaData.m_SourceList[0]), Png('a'));
  EXPECT_EQ(testsupport::ReadFileBytes(work + read.m_MetaData.m_SourceList[1]), Png('b'));
  std::string value;
  EXPECT_EQ(read.m_MetaData.GetItem("title", value), 0);
  EXPECT_EQ(value, "Tide Notes");
  EXPECT_EQ(read.m_MetaData.GetItem("creator", value), 0);
  EXPECT_EQ(value, "Ada Fenwick & Jonas Merrow");
  EXPECT_NE(read.m_MetaData.GetItem("coverimage", value), 0);
  EXPECT_EQ(read.m_MetaData.GetItemByCode(0x01000001, value), 0);
  EXPECT_EQ(value, "Vexon v0.9.11.728");
  EXPECT_EQ(read.m_MetaData.m_nCoverIndex, 0);
  EXPECT_EQ(read.m_MetaData.m_nThumbIndex, 1);
}

TEST(MobiWriter, JoinedFileReadsBothParts) {
  const std::string dir = testsupport::ScratchDir("mobi-writer-joined");
  const std::string out = dir + "book.mobi";
  const std::string text7 = "<html><body><p>KF7 text</p></body></html>";
  const std::string text8 = BookText();
  const std::vector<MobiRecord> resources = {Resource(Png('c'))};

  auto makeKf8 = [&text8](CMobiHeader& kf8) {
    kf8.m_bKF8 = true;
    kf8.m_bSharedResources = true;
    FillBook(kf8, "Joined");
    vexon::AddIndexRecord(kf8, "INDX0", "INDX-not-read");
    RecordLayout layout8;
    layout8.nResourceCount = 1;
    vexon::MakeRecord0(kf8, std::string(text8), -1, layout8);
  };
  CMobiHeader kf8;
  makeKf8(kf8);
  CMobiHeader kf8Stored;
  makeKf8(kf8Stored);

  CMobiHeader kf7;
  kf7.m_bJoined = true;
  FillBook(kf7, "Joined");
  RecordLayout layout7;
  layout7.nResourceCount = 1;
  vexon::MakeRecord0(kf7, std::string(text7), -1, layout7);
  ASSERT_EQ(vexon::MakeFile(out, kf7, resources, &kf8), 0);

  // The KF8 records moved into a scratch file give the same bytes, and the scratch file leaves no
  // name behind.
  vexon::CStoredPart stored;
  ASSERT_TRUE(stored.Store(kf8Stored, dir));
  EXPECT_TRUE(kf8Stored.m_strText.empty());
  EXPECT_TRUE(kf8Stored.m_TextRecords.empty());
  ASSERT_EQ(vexon::MakeFile(dir + "stored.mobi", kf7, resources, &kf8Stored, &stored), 0);
  EXPECT_EQ(testsupport::ReadFileBytes(dir + "stored.mobi"), testsupport::ReadFileBytes(out));
  size_t names = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++names;
  EXPECT_EQ(names, 2u);

  CEbookMobiFrame frame;
  ASSERT_EQ(frame.OpenContainer(out), 0);
  ASSERT_TRUE(frame.HasKf8Part());
  EXPECT_EQ(frame.m_MobiHeaderKF8.m_nVersion, 8);
  // EXTH 121 names the KF8 record 0, right behind the BOUNDARY record.
  const uint32_t kf8Record0 = static_cast<uint32_t>(kf7.m_TextRecords.size()) + 1 + 1 + 2 + 1;
  EXPECT_EQ(frame.m_MobiHeader.m_nBoundary, static_cast<int>(kf8Record0));
  const std::string work = testsupport::ScratchDir("mobi-writer-joined-work");
  ASSERT_EQ(frame.m_MobiHeaderKF8.UnpackTextRecord(work), 0);
  EXPECT_EQ(frame.m_MobiHeaderKF8.m_strText, text8);
  ASSERT_EQ(frame.m_MobiHeader.UnpackTextRecord(work), 0);
  EXPECT_EQ(frame.m_MobiHeader.m_strText, text7);
  ASSERT_EQ(frame.m_MobiHeader.UnpackAllRecord(work), 0);
  ASSERT_EQ(frame.m_MobiHeader.m_MetaData.m_SourceList.size(), 1u);
  // The KF7 part of a joined file is flagged; the KF8 part counts no resources of its own.
  EXPECT_EQ(ByteCursor(kf7.m_strText).u32beAt(128), 0x850u);
  ByteCursor r8(kf8.m_strText);
  EXPECT_EQ(r8.u32beAt(208), 1 + kf8.m_TextRecords.size() + 1);
}

// A picture resource may name its file instead of holding its bytes: the file is read as its record
// is written, at the size it had when it was measured; a file that changed fails the book, and the
// old book stays.
TEST(MobiWriter, PicturesAreReadFromTheirFilesAsTheirRecordsAreWritten) {
  const std::string dir = testsupport::ScratchDir("mobi-writer-disk-resources");
  const std::string out = dir + "book.mobi";
  const std::string picture = Png('d');
  testsupport::WriteFileBytes(dir + "d.png", picture);
  MobiRecord onDisk;
  onDisk.m_strDiskPath = dir + "d.png";
  onDisk.m_nDiskSize = picture.size();
  const std::vector<MobiRecord> resources = {Resource(Png('a')), onDisk};

  CMobiHeader part;
  FillBook(part, "Tide Notes");
  RecordLayout layout;
  layout.nResourceCount = 2;
  vexon::MakeRecord0(part, BookText(), 0, layout);
  ASSERT_EQ(vexon::MakeFile(out, part, resources, nullptr), 0);
  const std::string file = testsupport::ReadFileBytes(out);
  ByteCursor f(file);
  const uint32_t c = static_cast<uint32_t>(part.m_TextRecords.size());
  const uint32_t second = f.u32beAt(78 + 8 * (1 + c + 1));
  const uint32_t after = f.u32beAt(78 + 8 * (1 + c + 2));
  EXPECT_EQ(file.substr(second, after - second), picture);

  testsupport::WriteFileBytes(dir + "d.png", picture + "more");
  EXPECT_EQ(vexon::MakeFile(out, part, resources, nullptr), vexon::kErrFileRead);
  EXPECT_EQ(testsupport::ReadFileBytes(out), file);
}

TEST(MobiWriter, BookThatDoesNotFitIsRefusedWithoutAFile) {
  const std::string dir = testsupport::ScratchDir("mobi-writer-big");
  const std::string out = dir + "book.mobi";
  testsupport::WriteFileBytes(out, "old book");
  CMobiHeader part;
  vexon::MakeRecord0(part, "text", -1, RecordLayout());
  part.m_TextRecords.sizes.assign(65535, 4);
  part.m_TextRecords.bytes.assign(65535 * 4, 'x');
  EXPECT_EQ(vexon::MakeFile(out, part, {}, nullptr), vexon::kErrMobiTooLarge);
  EXPECT_EQ(testsupport::ReadFileBytes(out), "old book");

  // A file that cannot be created gives the file layer's code and leaves nothing behind.
  CMobiHeader small;
  vexon::MakeRecord0(small, "text", -1, RecordLayout());
  EXPECT_EQ(vexon::MakeFile(dir + "missing/book.mobi", small, {}, nullptr), vexon::kErrFileOpen);
  EXPECT_FALSE(Exists(dir + "missing/book.mobi"));
}

TEST(MobiWriter, FailedWriteLeavesNoTruncatedBook) {
  const std::string dir = testsupport::ScratchDir("mobi-writer-short");
  const std::string out = dir + "book.mobi";
  CMobiHeader part;
  vexon::MakeRecord0(part, BookText(), -1, RecordLayout());

  // Files of this process may not grow past 4 KiB while the book is written.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t rc = vexon::MakeFile(out, part, {}, nullptr);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(rc, vexon::kErrFileWrite);
  EXPECT_FALSE(Exists(out));
}
