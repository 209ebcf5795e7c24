#include <gtest/gtest.h>

#include "Core/ResultCode.h"

using namespace vexon;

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
  std::string support = GetErrorMessage(0x07000202);
  EXPECT_EQ(support.rfind("ControlBytesCount != 1 or 2, please send the book to ", 0), 0u);
  EXPECT_NE(support.find(kSupportAddress), std::string::npos);
  EXPECT_EQ(support.substr(support.size() - 9), ", thanks!");
}

TEST(ResultCode, CodesWithoutARowReadNotExisted) {
  for (int32_t code : {0, 0x09000100, 0x14000001, 0x14000002, -1, 0x02000008})
    EXPECT_EQ(GetErrorMessage(code), "ErrorCode is not existed!") << std::hex << code;
}

TEST(ResultCode, FailureRule) {
  for (int32_t code : {0, 0x00010001, 0x00020001, 0x00FFFFFF}) EXPECT_TRUE(IsNonFailure(code));
  for (int32_t code : {0x01000000, 0x14000002, -1, INT32_MIN, 0x02000001})
    EXPECT_FALSE(IsNonFailure(code));
}
