/*
 * Checks the lookup tables a CIdAtt holds once constructed, and the free functions that work on
 * metadata keys, file names and person names. The table tests read the maps directly and compare
 * them with literal rows and sizes, so an added or dropped row fails here until the expected count
 * is changed too. One test reruns the Python generator and compares its output with the checked-in
 * source. MakePersonAttributes is given a CIdAtt as well, while SplitKey and ExtensionOf work on
 * strings alone.
 */
#include "epub/IdAtt.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "TestSupport.h"
#include "epub/RelatorCodes.h"

using namespace vexon;

TEST(CIdAtt, ElementAttributeTable) {
  CIdAtt ids;
  using V = std::vector<std::string>;
  // Comparing whole vectors fixes the order of the attributes as well as their names; at() throws
  // on a missing element, which fails the test instead of adding an empty row.
  EXPECT_EQ(V({"opf:event"}), ids.m_ElementAttributes.at("dc:date"));
  EXPECT_EQ(V({"opf:scheme"}), ids.m_ElementAttributes.at("identifier"));
  EXPECT_EQ(V({"opf:file-as", "opf:role"}), ids.m_ElementAttributes.at("dc:contributor"));
  EXPECT_EQ(V({"name", "content"}), ids.m_ElementAttributes.at("opf:meta"));
  EXPECT_EQ(V({"href", "id", "media-type"}), ids.m_ElementAttributes.at("item"));
  EXPECT_EQ(V({"idref"}), ids.m_ElementAttributes.at("itemref"));
  EXPECT_EQ(13u, ids.m_ElementAttributes.size());
  EXPECT_EQ(0u, ids.m_ElementAttributes.count("dc:title"));
}

TEST(CIdAtt, RelatorTableHoldsTheStandardCodes) {
  CIdAtt ids;
  EXPECT_EQ(209u, ids.m_RoleCodes.size());
  const std::pair<const char*, const char*> known[] = {
      {"author", "aut"}, {"contributor", "ctb"}, {"book producer", "bkp"}, {"owner", "own"},
      {"editor", "edt"}, {"illustrator", "ill"}, {"translator", "trl"}, {"degree grantor", "dgg"},
      {"forger", "frg"}, {"author of afterword,colophon,etc.", "aft"}, {"metal-engraver", "mte"},
      {"writer of accompanying material", "wam"}, {"actor", "act"}, {"narrator", "nrt"}};
  for (const auto& k : known) {
    auto it = ids.m_RoleCodes.find(k.first);
    // Has to be an ASSERT, since the next line dereferences the iterator.
    ASSERT_NE(ids.m_RoleCodes.end(), it) << k.first;
    EXPECT_EQ(std::vector<std::string>{k.second}, it->second) << k.first;
  }
  // Every code is three lower-case letters and no code is used twice.
  std::set<std::string> codes;
  for (const auto& row : ids.m_RoleCodes) {
    ASSERT_EQ(1u, row.second.size());
    const std::string& c = row.second[0];
    EXPECT_TRUE(c.size() == 3 && islower(c[0]) && islower(c[1]) && islower(c[2])) << row.first;
    EXPECT_TRUE(codes.insert(c).second) << "code used twice: " << c;
  }
}

TEST(CIdAtt, GeneratedTableMatchesTheList) {
  std::string src = VEXON_SOURCE_DIR;
  std::string generated;
  // The output is captured and compared byte for byte, so a hand edit of RelatorCodes.cpp fails
  // just like a changed list without a new run.
  ASSERT_EQ(0, testsupport::RunShell("python3 '" + src + "/scripts/gen_relator_codes.py' '" + src +
                                         "/src/epub/data/relator_codes.txt' -",
                                     &generated));
  EXPECT_EQ(testsupport::ReadFileBytes(src + "/src/epub/RelatorCodes.cpp"), generated)
      << "run scripts/gen_relator_codes.py after changing the relator list";
}

// The cut is at the last separator: "a_b_c" gives "a_b" and "c", and "a.tar.gz" gives "gz".
TEST(CIdAtt, SplitKeyAndExtension) {
  struct Case {
    const char* key;
    const char* name;
    const char* qualifier;
  } cases[] = {{"identifier_ISBN", "identifier", "ISBN"},
               {"date_publication", "date", "publication"},
               {"a_b_c", "a_b", "c"},
               {"title", "title", ""},
               {"contributor_VexonProducerName", "contributor", "VexonProducerName"},
               {"x_", "x", ""}};
  for (const Case& c : cases) {
    // The junk shows that both outputs are overwritten: "title" has no underscore, yet its
    // qualifier must come back empty.
    std::string name = "junk", qualifier = "junk";
    SplitKey(c.key, &name, &qualifier);
    EXPECT_EQ(c.name, name) << c.key;
    EXPECT_EQ(c.qualifier, qualifier) << c.key;
  }
  EXPECT_EQ("JPG", ExtensionOf("images/c.JPG"));
  EXPECT_EQ("", ExtensionOf("cover"));
  EXPECT_EQ("gz", ExtensionOf("a.tar.gz"));
}

// The role follows the element, with "Creator" treated like "creator"; "publisher" must clear the
// preset junk. Escaping applies to the text and the file-as value alike, so "A<B" becomes "A&lt;B"
// in both.
TEST(CIdAtt, PersonAttributes) {
  CIdAtt ids;
  struct Case {
    const char* value;
    bool escape;
    const char* element;
    const char* text;
    const char* role;
  } cases[] = {
      {"Ann", false, "creator", "Ann", "aut"},
      {"Ann", false, "contributor", "Ann", "ctb"},
      {"Ann", false, "Creator", "Ann", "aut"},
      {"A<B", true, "creator", "A&lt;B", "aut"},
      {"A<B", false, "creator", "A<B", "aut"},
      {"Tom & Jerry", true, "contributor", "Tom &amp; Jerry", "ctb"},
      {"X", false, "publisher", "X", ""},
  };
  for (const Case& c : cases) {
    std::string text, fileAs, role = "junk";
    MakePersonAttributes(c.value, &text, &fileAs, &role, c.escape, ids, c.element);
    EXPECT_EQ(c.text, text) << c.value;
    EXPECT_EQ(c.text, fileAs) << c.value;
    EXPECT_EQ(c.role, role) << c.element;
  }
}
