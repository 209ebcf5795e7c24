// The book model: what an input converter reads and the output converter writes from. Metadata
// items, the reading order of the XHTML files, resources, guide and table of contents, where the
// OPF lies, and the cover. Also the EXTH code table, the metadata JSON text in both directions, the
// date merging rule and the base-32 digits of KF8 links.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vexon {

class CLogger;

// Metadata key -> values, in byte-wise key order. Also the option maps of the command line.
using MetaItems = std::map<std::string, std::vector<std::string>>;

// One table-of-contents entry.
struct TocEntry {
  std::string m_strPlayOrder;  // NCX playOrder, heading number, or KF8 index entry name
  int32_t m_nNumber = 0;       // running number in document order (list position once sorted)
  std::string m_strLabel;
  std::string m_strHref;       // file name, then "#" and the anchor id when there is one
  int32_t m_nLevel = 0;        // 0 for the top level
  int32_t m_nFirstChild = -1;
  int32_t m_nLastChild = -1;
  int32_t m_nParent = -1;      // list position of the parent
  int32_t m_nPosition = 0;     // own list position, set by the NCX writer
  int32_t m_nPos = 0;          // KF8 link data: text position, fragment id, offset in the fragment
  int32_t m_nFid = 0;
  int32_t m_nOff = 0;
};

// One guide reference.
struct GuideEntry {
  std::string m_strType;  // "cover", "toc", ...
  std::string m_strTitle;
  std::string m_strHref;  // target file and optional "#" anchor
  int32_t m_nFid = 0;     // KF8 fragment id and offset
  int32_t m_nOff = 0;
};

class CMetaData {
 public:
  CMetaData();

  // Empties everything a reader fills; keeps the EXTH table, the logger, the cover image path and
  // the code-page flag.
  void Reset();

  // Reset, then the string members of a JSON object text. kErrMetaGetJson when it is not JSON.
  int32_t InitFromJson(std::string_view json);
  // Reset, then a copy of every key's value list. Always 0.
  int32_t InitFromMap(const MetaItems& items);
  // Appends every string member of a JSON object text to `target`; other members and other roots
  // give nothing. kErrMetaGetJson (target untouched) when the text is not JSON.
  static int32_t ParseJsonItems(std::string_view json, MetaItems& target);

  // The metadata JSON text: {"key":"v1 & v2",...} in key order without "MOBI_ID_" items, at most
  // 65,533 bytes (later items are left out). Drops "coverimage" from the model. Empty text for a
  // model without items, "{}" when only dropped items were there.
  std::string ToJson();
  // "key: v1 & v2" CR LF per item, without "MOBI_ID_" items.
  std::string ToText() const;

  // The folder the list paths are relative to.
  std::string GetContentDirectory(const std::string& workFolder) const;

  // Before Convert_Output: the cover item from m_nCoverIndex, internal "MOBI_ID_" items dropped.
  void PrepareForOutput();
  // Keys that may hold one value only keep their first.
  void KeepFirstValues();
  // Erases every item whose key begins with "date".
  void RemoveDateKeys();
  // "date_publication" becomes the best of all "date..." items.
  void MergeDateTime();
  static std::string ChooseDate(const std::string& a, const std::string& b);
  static void SplitDate(const std::string& text, std::string* year, std::string* month,
                        std::string* day);

  // Items by key.
  int32_t GetItem(const std::string& key, std::string& out) const;  // values joined by " & "
  void AddItem(const std::string& key, const std::string& value);
  void SetItem(const std::string& key, const std::string& value);
  void SetItemRaw(const std::string& key, const char* bytes, int32_t length);
  static bool IsNonExthKey(const std::string& key);

  // Items by EXTH code.
  std::string GetKeyByCode(int32_t code) const;
  int32_t GetCodeByKey(const std::string& key) const;
  int32_t GetItemByCode(int32_t code, std::string& out) const;
  int32_t GetItemInt(int32_t code) const;  // a 4-byte value read big-endian, else -1
  void AddItemByCode(int32_t code, const std::string& value);
  void AddItemByCodeRaw(int32_t code, const char* bytes, int32_t length);
  void SetItemByCode(int32_t code, const std::string& value);
  void SetItemByCodeRaw(int32_t code, const char* bytes, int32_t length);

  // The contents list is kept by level, then by number: InsertNvPointOrdered puts one entry in its
  // place (ahead of its equals), CorrectNvPointOrder orders the whole list so and turns each entry's
  // child range and parent from numbers into positions in the list.
  void InsertNvPointOrdered(const TocEntry& entry);
  void CorrectNvPointOrder();

  // Base-32 digits "0".."9", "A".."V" of KF8 links.
  static int32_t Base32ToInt(std::string_view text, int32_t count);
  // Digits without leading zeros ("0" for 0), NUL-terminated; buffer of at least 8 bytes.
  static int32_t ToBase32(int32_t value, char* buffer);
  static std::string ToBase32(int32_t value);
  // Exactly four digits (bits 15-19, 10-14, 5-9, 0-4), no terminator.
  static void ToBase32Width4(int32_t value, char* buffer);
  static std::string ToBase32Width10(int32_t value);

  std::map<int32_t, std::string> m_ExthKeys;
  int32_t m_nCoverIndex = -1;
  int32_t m_nThumbIndex = -1;
  CLogger* m_pLogger = nullptr;
  MetaItems m_Items;
  std::vector<std::string> m_HtmlList;
  std::vector<std::string> m_TitleList;
  std::vector<std::string> m_SourceList;
  std::vector<GuideEntry> m_GuideList;
  std::vector<TocEntry> m_NvPointList;
  std::string m_strOpfFolder;
  std::string m_strOpfPath;
  std::string m_strNcxPath;
  std::string m_strCoverImage;
  // Reading order of an EPUB source: its spine's page-progression-direction ("rtl", "ltr" or empty)
  // and the text files its spine marks linear="no" (list paths, also in m_HtmlList); the EPUB writer
  // keeps both.
  std::string m_strPageDirection;
  std::vector<std::string> m_NonLinearList;
  bool m_bCp1252 = false;
  bool m_bOpfRelative = true;
  bool m_bHasOpfFolder = false;
};

// The longest metadata JSON text ToJson writes; the front end reads it from a 65,536-byte buffer.
inline constexpr size_t kMaxMetaJsonLength = 65533;

}  // namespace vexon
