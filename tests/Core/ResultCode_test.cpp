/*
 * Checks the result code table in three ways: the message each code yields, the consistency of the
 * table itself, and the absence of raw hex codes in the source tree. Rows() expands the table's
 * macro into a list that the consistency tests and the line scanner share. The scanner,
 * HexResultCodesIn, is first tested on sample lines and then run over the files below src and gui,
 * where each hit is reported as a failure with file and line number.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Core/ResultCode.h"

using namespace vexon;

namespace {

// Must equal the fallback text of GetErrorMessage letter for letter, odd grammar included, since
// the tests compare whole strings.
const char* const kNoMessage = "ErrorCode is not existed!";

// The rows of the code table, read through the named constants.
struct Row {
  const char* name;
  int32_t value;
  bool hasMessage;
};

// The table macro takes two macros, one for rows with a message and one for rows without. Each
// turns its row into an initializer, with #name giving the printable name and name the constant's
// value, so a new table row shows up here without an edit.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
#define ROW_WITH_MESSAGE(name, value, message) {#name, name, true},
#define ROW_WITHOUT_MESSAGE(name, value) {#name, name, false},
      VEXON_RESULT_CODES(ROW_WITH_MESSAGE, ROW_WITHOUT_MESSAGE)
#undef ROW_WITH_MESSAGE
#undef ROW_WITHOUT_MESSAGE
  };
  return rows;
}

// Numbers of result codes that stand for something else where they appear. Matched by the text
// around the number rather than by file, so that they hold wherever that code moves.
struct NotAResultCode {
  // Searched as a plain substring. One hit exempts the whole line, so a context should be as
  // specific as the code around the number allows.
  const char* context;
  const char* reason;
};
const NotAResultCode kNotResultCodes[] = {
    {"ItemByCode(0x",
     "a metadata item keyed by its EXTH type; the producer items' types 0x01000001, 0x01000003 "
     "and 0x01000004 have the numbers of general result codes"},
    {"kExthProducer", "the EXTH types of the producer items (see above)"},
};

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
  // Expects a character that already passed IsHexDigit. Letters are folded to lower case first, so
  // 'B' and 'b' both give 11.
  return c <= '9' ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// Hex literals of one source line whose value is a result code other than success, with the name
// of that code; none on a line that holds a context of kNotResultCodes.
std::vector<std::string> HexResultCodesIn(const std::string& line) {
  static const std::map<uint32_t, const char*> codes = [] {
    std::map<uint32_t, const char*> m;
    // Success is left out because its value is 0, and otherwise ordinary zeros such as 0x00000000
    // would be reported.
    for (const Row& row : Rows())
      if (row.value != kResultOk) m.emplace(static_cast<uint32_t>(row.value), row.name);
    return m;
  }();
  std::vector<std::string> found;
  for (const NotAResultCode& n : kNotResultCodes)
    if (line.find(n.context) != std::string::npos) return found;
  for (size_t i = 0; i + 2 < line.size(); ++i) {
    if (line[i] != '0' || (line[i + 1] != 'x' && line[i + 1] != 'X')) continue;
    // A word character before the 0 means the match lies inside a longer name, as in k0x05010002.
    if (i > 0 && IsWordChar(line[i - 1])) continue;
    size_t end = i + 2;
    uint64_t value = 0;
    // Digits stop being added once the value exceeds 32 bits. An endless literal therefore cannot
    // wrap around in 64 bits and land on a code by chance.
    for (; end < line.size() && IsHexDigit(line[end]); ++end)
      if (value <= 0xFFFFFFFFull) value = value * 16 + static_cast<uint64_t>(HexValue(line[end]));
    // Remembered before the suffix is skipped, so that 0x5010002u is reported as 0x5010002.
    const size_t digitsEnd = end;
    while (end < line.size() && std::strchr("uUlL", line[end]) != nullptr) ++end;
    // Drops a bare 0x without digits and a run that continues as a word, such as 0x0501000g.
    if (digitsEnd == i + 2 || (end < line.size() && IsWordChar(line[end]))) continue;
    // The cast cuts off the upper bits, so the hit counts only together with the range check
    // below.
    auto it = codes.find(static_cast<uint32_t>(value));
    if (value <= 0xFFFFFFFFull && it != codes.end())
      found.push_back(line.substr(i, digitsEnd - i) + " is " + it->second);
    // The loop's own increment then continues at the first character after the literal.
    i = end - 1;
  }
  return found;
}

}  // namespace

TEST(ResultCode, MessagesOfTheTable) {
  struct Case {
    int32_t code;
    const char* message;
  } cases[] = {
      {0x01000000, "Not Support!"},
      {0x00020001, "AZW4 file, unpack to pdf file!"},
      {0x00010101, "Have UNKNOWN DRM!"},
      {0x01000004, "Input file is not existed or input file is empty!"},
      {0x02000001, "Open/Create file failed!"},
      {0x02010002, "Logger write failed!"},
      {0x03000006, "Zip GetFileContent failed!"},
      {0x05010002, "Html File List is empty!"},
      {0x07000006, "BAD Book :: ExthHeader Length error"},
      {0x09000009, "Epub File container.xml Empty!"},
      {0x0A000001, "Get Htmlz Opf File Failed!"},
      {0x0B000003, "Pdf read Failed!"},
      {0x0B000004, "Create Pdf Output Failed!"},
      {0x0B000005, "Pdf Outside Program Timed Out!"},
      {0x0C000001, "FictionBook File is not standard xml file!"},
      {0x02000007, "File has several hard links!"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetErrorMessage(c.code), c.message) << std::hex << c.code;
  // This message has the support address in its middle, so its start, the address and its
  // nine-character ending are checked separately.
  std::string support = GetErrorMessage(0x07000202);
  EXPECT_EQ(support.rfind("ControlBytesCount != 1 or 2, please send the book to ", 0), 0u);
  EXPECT_NE(support.find(kSupportAddress), std::string::npos);
  EXPECT_EQ(support.substr(support.size() - 9), ", thanks!");
}

TEST(ResultCode, CodesWithoutARowReadNotExisted) {
  // Covers success, two signals that have names but no message, and numbers with no row, such as
  // 0x02000008 right after the last tested 0x02000007.
  for (int32_t code : {0, 0x09000100, 0x14000001, 0x14000002, -1, 0x02000008})
    EXPECT_EQ(GetErrorMessage(code), kNoMessage) << std::hex << code;
}

// Every named code has a message of its own, except exactly the codes that are used without one.
TEST(ResultCode, EveryNamedCodeHasItsMessage) {
  const std::set<std::string> withoutMessage = {"kResultOk", "kErrEpubWriterEmptyOpf",
                                                "kSignalNoContentRecord", "kSignalSameContainer"};
  // Collected from the table and compared as a whole set, so a code that loses its message and one
  // that gains its first both fail until the list above is changed.
  std::set<std::string> marked;
  for (const Row& row : Rows()) {
    const std::string message = GetErrorMessage(row.value);
    if (row.hasMessage) {
      EXPECT_FALSE(message.empty()) << row.name;
      EXPECT_NE(message, kNoMessage) << row.name;
    } else {
      EXPECT_EQ(message, kNoMessage) << row.name;
      marked.insert(row.name);
    }
  }
  EXPECT_EQ(marked, withoutMessage);
}

TEST(ResultCode, NoTwoNamesShareAValue) {
  std::map<int32_t, const char*> seen;
  for (const Row& row : Rows()) {
    // emplace keeps the earlier entry when the value is taken, which is why inserted.first names
    // the row that had it first.
    auto inserted = seen.emplace(row.value, row.name);
    EXPECT_TRUE(inserted.second) << row.name << " has the value of " << inserted.first->second;
  }
  // Guards against a macro expansion that yields few or no rows, with which the loop above would
  // pass without checking anything.
  EXPECT_GT(seen.size(), 80u);
}

TEST(ResultCode, FailureRule) {
  // The highest byte decides: 0x00FFFFFF is the last value that is no failure and 0x01000000 the
  // first failure. Negative values are failures too.
  for (int32_t code : {0, 0x00010001, 0x00020001, 0x00FFFFFF}) EXPECT_TRUE(IsNonFailure(code));
  for (int32_t code : {0x01000000, 0x14000002, -1, INT32_MIN, 0x02000001})
    EXPECT_FALSE(IsNonFailure(code));
}

TEST(ResultCode, HexCodesFoundInALine) {
  // Literals are compared by value, so a missing leading zero, a capital X or a u suffix makes no
  // difference, and comments are scanned like code. The nine-digit 0x050100020 is the number
  // 0x50100020, which is no code.
  struct Case {
    const char* line;
    std::vector<std::string> found;
  } cases[] = {
      {"  if (!m_pHeader) return 0x05010002;", {"0x05010002 is kErrHtmlListEmpty"}},
      {"  return nRet == 0x5010002u ? 0 : 0X07000107;",
       {"0x5010002 is kErrHtmlListEmpty", "0X07000107 is kErrAzw4MultiplePdf"}},
      {"// 0 or 0x07000302 when it does not fit.", {"0x07000302 is kErrMobiRecordLayout"}},
      {"constexpr int32_t kLocal = 0x14000002;", {"0x14000002 is kSignalSameContainer"}},
      {"  meta.SetItemByCode(0x01000001, producer);", {}},
      {"constexpr int32_t kExthProducerMaker = 0x01000003;", {}},
      {"  return 0x050100020 + 0x0501000g + k0x05010002;", {}},
      {"  if ((code & 0xFF000000u) == 0x00000000) return 0;", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(HexResultCodesIn(c.line), c.found) << c.line;
}

// Result codes appear in the engine and the front end by their names only: no hex literal of a
// code's value outside the table.
TEST(ResultCode, NoHexResultCodeInTheSources) {
  namespace fs = std::filesystem;
  const fs::path root = VEXON_SOURCE_DIR;
  const std::set<std::string> extensions = {".h", ".hpp", ".cpp", ".cc", ".c", ".def", ".inc"};
  size_t files = 0;
  for (const char* top : {"src", "gui"}) {
    // A wrong root must stop the test here, or the scan would find no files and no faults.
    ASSERT_TRUE(fs::is_directory(root / top)) << (root / top);
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file() || extensions.count(entry.path().extension().string()) == 0)
        continue;
      // generic_string writes '/' on each platform, which the comparison with the table's path
      // relies on.
      const std::string relative = entry.path().lexically_relative(root).generic_string();
      if (relative == "src/Core/ResultCode.h") continue;  // the table
      std::ifstream in(entry.path(), std::ios::binary);
      ASSERT_TRUE(in) << relative;
      ++files;
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        for (const std::string& finding : HexResultCodesIn(line))
          ADD_FAILURE() << relative << ":" << number << ": " << finding << ": " << line;
      }
    }
  }
  // A second guard against a scan that passes only because it read almost nothing.
  EXPECT_GT(files, 100u);
}
