/*
 * Checks three command line helpers with tables of cases: metadata options become items, convert
 * options are split between an input map and an output map, and a 32-bit result becomes a process
 * exit status. The two option tests join a fixed command prefix with the row's own arguments and
 * pass the index where the options begin. Rows share no state, so they can be added or reordered.
 */
#include "engine/CommandLine.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace vexon {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, MetadataOptions) {
  // A metadata option takes the next word even when it starts with '-', so "-t", "-x" gives the
  // title "-x". A last option without a value, as in "-a", "Ann", "-t", is dropped.
  struct Case {
    Args args;  // after "VexonCmd s in.epub tmp"
    MetaItems expected;
  } cases[] = {
      {{"-a", "Ann", "-t"}, {{"creator", {"Ann"}}}},
      {{"-t", "-x"}, {{"title", {"-x"}}}},
      {{"-a", "A", "-a", "B"}, {{"creator", {"A", "B"}}}},
      {{"-T", "x", "-t", "y"}, {{"title", {"y"}}}},  // one letter: lower case only
      {{"-ISBN", "1", "-Asin", "2", "-DESC", "d", "-cover", "c.jpg"},
       {{"identifier_ISBN", {"1"}}, {"identifier_ASIN", {"2"}}, {"description", {"d"}},
        {"coverimage", {"c.jpg"}}}},
      {{"-p", "P", "-l", "de", "-d", "2010"},
       {{"publisher", {"P"}}, {"language", {"de"}}, {"date_publication", {"2010"}}}},
      {{"plain", "-", "-x", "-t", "", "-a", "A"}, {{"creator", {"A"}}}},  // empty value skips both
      {{"-isbnx", "1"}, {}},
  };
  for (const Case& c : cases) {
    Args args = {"VexonCmd", "s", "in.epub", "tmp"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(ParseMetadataOptions(args, 4), c.expected) << testing::PrintToString(c.args);
  }
}

TEST(CommandLine, ConvertOptions) {
  struct Case {
    Args args;  // after "VexonCmd c in.epub out.epub tmp"
    // Here a following word that starts with '-' is not a value: "-s", "-v" stores "1" for both,
    // while "-s", "300" stores "300".
    MetaItems in, out;
  } cases[] = {
      {{}, {}, {}},
      {{"-s", "-v"}, {}, {{"outparam_epubsethtmlsize", {"1"}}, {"outparam_bookverticalmode", {"1"}}}},
      {{"-s", "300"}, {}, {{"outparam_epubsethtmlsize", {"300"}}}},
      {{"-L", "de"}, {}, {{"outparam_epubsetlanguage", {"de"}}}},
      {{"-wk"}, {}, {}},
      {{"-l", "-v"}, {}, {{"outparam_bookverticalmode", {"1"}}}},
      {{"-u", "x", "-V"}, {}, {{"outparam_epubuncompress", {"1"}}, {"outparam_bookverticalmode", {"1"}}}},
      {{"-pdf2html", "-noframes"}, {}, {}},  // a value cannot start with '-'
      {{"-PDF2HTML", "opts", "-wk", "w"}, {{"inparam_pdf2html", {"opts"}}}, {{"outparam_wkhtmltopdf", {"w"}}}},
      {{"-zz", "x", "-l", "fr", "-l", "en"}, {}, {{"outparam_epubsetlanguage", {"fr", "en"}}}},
  };
  for (const Case& c : cases) {
    Args args = {"VexonCmd", "c", "in.epub", "out.epub", "tmp"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    MetaItems in, out;
    ParseConvertOptions(args, 5, &in, &out);
    EXPECT_EQ(in, c.in) << testing::PrintToString(c.args);
    EXPECT_EQ(out, c.out) << testing::PrintToString(c.args);
  }
}

TEST(CommandLine, ExitStatus) {
  struct Case {
    // 0x01000101 gives 64 but 0x01000004 gives 1, so the top byte alone does not decide.
    int32_t result;
    int status;
  } cases[] = {
      {0, 0},          {0x00010001, 2}, {0x00010101, 2},          {0x00020001, 3},
      {0x01000101, 64}, {0x01000000, 1}, {0x02000202, 1},         {0x14000002, 1},
      {-1, 1},         {INT32_MIN, 1},  {0x01000004, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ExitStatusOf(c.result), c.status) << c.result;
}

}  // namespace
}  // namespace vexon
