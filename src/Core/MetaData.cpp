/*
 * Keeps a book's metadata as keys with value lists in m_Items, and puts its table of contents in
 * order. Readers add items by key or by EXTH code; GetKeyByCode gives a code outside the table a
 * "MOBI_ID_" key, so its value stays in the model until PrepareForOutput drops it, while ToJson
 * and ToText skip it. Several date items are folded into one by MergeDateTime. PrepareForOutput
 * adds the "coverimage" item and ToJson erases it, so their order decides whether the item is
 * still there. CorrectNvPointOrder replaces entry numbers by list positions and must run once per
 * filled list.
 */
#include "Core/MetaData.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>

#include "Core/JsonText.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/TextUtil.h"

namespace vexon {

namespace {

constexpr const char kMobiIdPrefix[] = "MOBI_ID_";
constexpr const char kBase32Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// atoi without undefined behaviour: leading blanks, a sign and digits, clamped to the int32 range.
int32_t LeadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) {
      // One above the maximum, so that both signs clamp correctly: "-9999999999" becomes INT32_MIN
      // after the negation, "9999999999" is lowered to INT32_MAX below. Stopping here also keeps
      // the 64-bit value from overflowing on a long digit run.
      value = int64_t{INT32_MAX} + 1;
      break;
    }
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// The joined text cannot be split back reliably, because a value may itself contain " & ".
std::string Joined(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += " & ";
    out += values[i];
  }
  return out;
}

}  // namespace

CMetaData::CMetaData() {
  // Each code has its own name, so GetCodeByKey can search the table backwards and find one
  // answer.
  m_ExthKeys = {{100, "creator"},          {101, "publisher"},       {103, "description"},
                {104, "identifier_ISBN"},  {106, "date_publication"}, {113, "identifier_ASIN"},
                {501, "cdetype"},          {503, "title"},           {524, "language"}};
  Reset();
}

void CMetaData::Reset() {
  m_nCoverIndex = -1;
  m_nThumbIndex = -1;
  m_Items.clear();
  m_HtmlList.clear();
  m_TitleList.clear();
  m_SourceList.clear();
  m_GuideList.clear();
  m_NvPointList.clear();
  m_strOpfFolder.clear();
  m_strOpfPath.clear();
  m_strNcxPath.clear();
  m_strPageDirection.clear();
  m_NonLinearList.clear();
  m_bOpfRelative = true;
  m_bHasOpfFolder = false;
}

// Reset runs before the parse, so a text that is not JSON leaves an empty model, not the former
// one.
int32_t CMetaData::InitFromJson(std::string_view json) {
  Reset();
  return ParseJsonItems(json, m_Items);
}

// The map must not be this object's own m_Items: Reset would empty it before the copy.
int32_t CMetaData::InitFromMap(const MetaItems& items) {
  Reset();
  for (const auto& [key, values] : items) m_Items[key] = values;
  return 0;
}

int32_t CMetaData::ParseJsonItems(std::string_view json, MetaItems& target) {
  Json::Value root;
  if (!ParseJsonText(json, &root)) return kErrMetaGetJson;
  if (!root.isObject()) return 0;
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (!it->isString()) continue;
    // Appends, so a key already in the target keeps its earlier values in front.
    target[it.name()].push_back(it->asString());
  }
  return 0;
}

std::string CMetaData::ToJson() {
  if (m_Items.empty()) return std::string();
  m_Items.erase("coverimage");
  std::string text = "{";
  for (const auto& [key, values] : m_Items) {
    if (StartsWith(key, kMobiIdPrefix)) continue;
    std::string pair = JsonQuoted(key);
    pair += ':';
    AppendJsonQuoted(pair, Joined(values));
    // Each pair ends with a comma, which is counted in the size check; the last one is overwritten
    // by the closing brace, so the brace needs no extra room.
    pair += ',';
    // Later items are left out rather than cut: the text must stay a whole object that fits the
    // caller's 65,536-byte buffer with its NUL.
    if (text.size() + pair.size() >= kMaxMetaJsonLength + 1) break;
    text += pair;
  }
  // Only the opening brace is there: no pair was written, and overwriting the last character would
  // destroy it.
  if (text.size() == 1) return "{}";
  text.back() = '}';
  return text;
}

std::string CMetaData::ToText() const {
  std::string out;
  for (const auto& [key, values] : m_Items) {
    if (StartsWith(key, kMobiIdPrefix)) continue;
    out += key;
    out += ": ";
    out += Joined(values);
    out += "\r\n";
  }
  return out;
}

// The OPF folder counts only when paths are relative to it and such a folder was found; after
// Reset the work folder itself is returned.
std::string CMetaData::GetContentDirectory(const std::string& workFolder) const {
  if (m_bOpfRelative && m_bHasOpfFolder) return PathJoin(workFolder, m_strOpfFolder);
  return workFolder;
}

void CMetaData::PrepareForOutput() {
  if (m_nCoverIndex != -1) {
    for (const std::string& name : m_SourceList) {
      // Positions 5 to 9 must exist; substr would throw on a name shorter than 5 bytes.
      if (name.size() < 10) continue;
      // The MOBI reader names its pictures "Image%05d" with the resource number: five digits from
      // position 5. Its style sheets ("flow0001.css") and fonts ("FONT00003.ttf") hold other
      // characters there and are no cover.
      const std::string_view number = std::string_view(name).substr(5, 5);
      // LeadingInt stops at the first non-digit, so without this test "flow0001.css" would give
      // "001.c", read as 1, and pass for the cover with index 1. "Image00012.jpg" gives "00012",
      // which matches index 12.
      if (number.find_first_not_of("0123456789") != std::string_view::npos) continue;
      if (LeadingInt(number) != m_nCoverIndex) continue;
      m_Items["coverimage"].push_back(name);
      // A cover path set earlier is kept, even though the item above holds the name found here.
      if (m_strCoverImage.empty()) m_strCoverImage = name;
      break;
    }
  }
  for (auto it = m_Items.begin(); it != m_Items.end();) {
    if (StartsWith(it->first, kMobiIdPrefix))
      it = m_Items.erase(it);
    else
      ++it;
  }
}

// Keys are matched by prefix, so a longer key that begins with "title" is cut to one value too.
// Keys outside the list, such as "creator", keep all their values.
void CMetaData::KeepFirstValues() {
  static const char* const kSingle[] = {"date_publication", "title",           "publisher", "language",
                                        "identifier_ISBN",  "identifier_ASIN", "cdetype"};
  for (auto& [key, values] : m_Items) {
    if (values.size() < 2) continue;
    for (const char* prefix : kSingle) {
      if (StartsWith(key, prefix)) {
        values.resize(1);
        break;
      }
    }
  }
}

// This includes "date_publication", so a call after MergeDateTime removes the merged date as well.
void CMetaData::RemoveDateKeys() {
  for (auto it = m_Items.begin(); it != m_Items.end();) {
    if (StartsWith(it->first, "date"))
      it = m_Items.erase(it);
    else
      ++it;
  }
}

// Folds the first value of each date item, in key order, through ChooseDate. The other date items
// stay in the model. When none gives a date, "date_publication" is still set, to one empty value.
void CMetaData::MergeDateTime() {
  if (m_Items.empty()) return;
  std::string date;
  for (const auto& [key, values] : m_Items) {
    if (!StartsWith(key, "date")) continue;
    date = ChooseDate(values.empty() ? std::string() : values.front(), date);
  }
  m_Items["date_publication"] = {date};
}

// The output strings must not be the input text, since they are cleared before it is read.
void CMetaData::SplitDate(const std::string& text, std::string* year, std::string* month,
                          std::string* day) {
  year->clear();
  month->clear();
  day->clear();
  size_t dash = text.find('-');
  if (dash == std::string::npos) {
    *year = text;
    return;
  }
  *year = text.substr(0, dash);
  std::string rest = text.substr(dash + 1);
  size_t dash2 = rest.find('-');
  if (dash2 == std::string::npos) return;  // "2010-05": the year alone
  *month = rest.substr(0, dash2);
  *day = rest.substr(dash2 + 1);
}

// Picks the earlier date, but a missing part never counts as early: a zero year loses to a real
// one, and within the same year a zero month loses to a real month. For "2011-03-04" and
// "2011-02-01" the years tie and month 2 wins, so b is returned. For "2011" and "2011-02-01" the
// month of a is 0, so b is returned again.
std::string CMetaData::ChooseDate(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  // The time part is cut off for comparing. The cut text is returned only when the other date has
  // no year; the other branches return the original text or a date made from the year.
  const std::string cutA = a.substr(0, a.find('T'));
  const std::string cutB = b.substr(0, b.find('T'));
  std::string y, m, d;
  SplitDate(cutA, &y, &m, &d);
  const int32_t yA = LeadingInt(y), mA = LeadingInt(m), dA = LeadingInt(d);
  SplitDate(cutB, &y, &m, &d);
  const int32_t yB = LeadingInt(y), mB = LeadingInt(m), dB = LeadingInt(d);
  if (yA < yB) {
    if (yA == 0) return cutB;
    // The earlier date has a year but no month, as with "2010" or "2010-05", so a date is built
    // from the year alone.
    if (mA == 0) return MakeDateFromYear(yA);
    return a;
  }
  if (yB < yA) {
    if (yB == 0) return cutA;
    if (mB == 0) return MakeDateFromYear(yB);
    return b;
  }
  // The years are equal here, so neither text holds a usable year.
  if (yA == 0) return std::string();
  if (mA < mB) return mA == 0 ? b : a;
  if (mA > mB) return mB == 0 ? a : b;
  return dB < dA ? b : a;
}

// When the key is missing, the output string is left as it was.
int32_t CMetaData::GetItem(const std::string& key, std::string& out) const {
  auto it = m_Items.find(key);
  if (it == m_Items.end()) return kErrMetaGetItem;
  out = Joined(it->second);
  return 0;
}

void CMetaData::AddItem(const std::string& key, const std::string& value) {
  if (value.empty()) return;
  m_Items[key].push_back(value);
}

void CMetaData::SetItem(const std::string& key, const std::string& value) {
  if (value.empty()) return;
  SetItemRaw(key, value.data(), static_cast<int32_t>(value.size()));
}

// Replaces the whole value list by one value, which may contain NUL bytes. Length 0 erases the
// item; SetItem and the two by-code setters return before that, so only a direct call can erase. A
// null pointer or negative length changes nothing.
void CMetaData::SetItemRaw(const std::string& key, const char* bytes, int32_t length) {
  if (!bytes || length < 0) return;
  auto it = m_Items.find(key);
  if (it != m_Items.end()) {
    if (length > 0)
      it->second = {std::string(bytes, static_cast<size_t>(length))};
    else
      m_Items.erase(it);
  } else if (length > 0) {
    m_Items[key] = {std::string(bytes, static_cast<size_t>(length))};
  }
}

// None of these keys is in the table the constructor fills, so GetCodeByKey gives -1 for them.
bool CMetaData::IsNonExthKey(const std::string& key) {
  return key == "coverimage" || key == "thumbimage" || key == "languageid";
}

// Code 100 gives "creator"; code 129 is not in the table and gives "MOBI_ID_00000129", which
// GetCodeByKey turns back into 129.
std::string CMetaData::GetKeyByCode(int32_t code) const {
  auto it = m_ExthKeys.find(code);
  if (it != m_ExthKeys.end()) return it->second;
  char buf[32];
  std::snprintf(buf, sizeof buf, "MOBI_ID_%08d", code);
  return buf;
}

int32_t CMetaData::GetCodeByKey(const std::string& key) const {
  for (const auto& [code, name] : m_ExthKeys)
    if (name == key) return code;
  if (StartsWith(key, kMobiIdPrefix))
    return LeadingInt(std::string_view(key).substr(sizeof kMobiIdPrefix - 1));
  return -1;
}

int32_t CMetaData::GetItemByCode(int32_t code, std::string& out) const {
  return GetItem(GetKeyByCode(code), out);
}

// The length test is on the joined text. Bytes 00 00 01 02 give 258; the bytes FF FF FF FF also
// give -1, the same as a missing item.
int32_t CMetaData::GetItemInt(int32_t code) const {
  std::string text;
  if (GetItemByCode(code, text) != 0 || text.size() != 4) return -1;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  return static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 |
                              uint32_t{b[3]});
}

void CMetaData::AddItemByCode(int32_t code, const std::string& value) {
  AddItem(GetKeyByCode(code), value);
}

void CMetaData::AddItemByCodeRaw(int32_t code, const char* bytes, int32_t length) {
  if (!bytes || length <= 0) return;
  AddItem(GetKeyByCode(code), std::string(bytes, static_cast<size_t>(length)));
}

void CMetaData::SetItemByCode(int32_t code, const std::string& value) {
  if (value.empty()) return;
  SetItemRaw(GetKeyByCode(code), value.data(), static_cast<int32_t>(value.size()));
}

void CMetaData::SetItemByCodeRaw(int32_t code, const char* bytes, int32_t length) {
  if (length <= 0) return;
  SetItemRaw(GetKeyByCode(code), bytes, length);
}

int32_t CMetaData::Base32ToInt(std::string_view text, int32_t count) {
  uint32_t value = 0;  // wraps instead of overflowing on overlong digit runs from a book
  const size_t n = count < 0 ? 0 : std::min(text.size(), static_cast<size_t>(count));
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // '0' to '9' are 48 to 57 and become 0 to 9; 'A' is 65 and becomes 10, 'V' is 86 and becomes
    // 31. "V8" is thus 31 * 32 + 8 = 1000.
    const uint32_t digit = c <= 64 ? c - 48u : c - 55u;
    value = value * 32u + digit;
  }
  return static_cast<int32_t>(value);
}

int32_t CMetaData::ToBase32(int32_t value, char* buffer) {
  // Unsigned, so that the shift brings in zeros and the loop ends for negative values too. 32 bits
  // make at most 7 digits, which with the NUL fill the 8 bytes.
  uint32_t v = static_cast<uint32_t>(value);
  char digits[8];
  int32_t n = 0;
  // Digits come out lowest first and are reversed below; the body runs once even for 0, which
  // gives "0".
  do {
    digits[n++] = kBase32Digits[v & 31u];
    v >>= 5;
  } while (v != 0);
  for (int32_t i = 0; i < n; ++i) buffer[i] = digits[n - 1 - i];
  buffer[n] = '\0';
  return n;
}

std::string CMetaData::ToBase32(int32_t value) {
  char buffer[8];
  const int32_t n = ToBase32(value, buffer);
  return std::string(buffer, static_cast<size_t>(n));
}

// Bits above the lowest 20 are dropped; 1000 becomes "00V8".
void CMetaData::ToBase32Width4(int32_t value, char* buffer) {
  const uint32_t v = static_cast<uint32_t>(value);
  buffer[0] = kBase32Digits[(v >> 15) & 31u];
  buffer[1] = kBase32Digits[(v >> 10) & 31u];
  buffer[2] = kBase32Digits[(v >> 5) & 31u];
  buffer[3] = kBase32Digits[v & 31u];
}

std::string CMetaData::ToBase32Width10(int32_t value) {
  std::string digits = ToBase32(value);
  // ToBase32 gives at most 7 digits, so the subtraction cannot wrap.
  return std::string(10 - digits.size(), '0') + digits;
}

namespace {

// The order of the contents list: by level, then by number.
bool OrderedBefore(const TocEntry& a, const TocEntry& b) {
  return a.m_nLevel < b.m_nLevel || (a.m_nLevel == b.m_nLevel && a.m_nNumber < b.m_nNumber);
}

}  // namespace

// The binary search needs a list already in this order.
void CMetaData::InsertNvPointOrdered(const TocEntry& e) {
  // Before the first entry that does not come before it: an entry goes ahead of its equals.
  m_NvPointList.insert(std::lower_bound(m_NvPointList.begin(), m_NvPointList.end(), e, OrderedBefore), e);
}

void CMetaData::CorrectNvPointOrder() {
  // What inserting every entry in turn (InsertNvPointOrdered) gives, in one sort: of equal entries the
  // later one ends up first.
  std::vector<TocEntry>& list = m_NvPointList;
  // The stable sort keeps equal entries in their present order, so reversing first puts the later
  // one ahead.
  std::reverse(list.begin(), list.end());
  std::stable_sort(list.begin(), list.end(), OrderedBefore);
  // Position of the first entry carrying each number.
  std::map<int32_t, size_t> positionOf;
  // emplace keeps the position already stored when a number occurs again.
  for (size_t j = 0; j < list.size(); ++j) positionOf.emplace(list[j].m_nNumber, j);
  for (size_t i = 0; i < list.size(); ++i) {
    TocEntry& p = list[i];
    if (p.m_nFirstChild == -1) continue;
    auto first = positionOf.find(p.m_nFirstChild);
    auto last = positionOf.find(p.m_nLastChild);
    if (first == positionOf.end() || last == positionOf.end()) {
      // A child range that names no entry is no range at all.
      p.m_nFirstChild = p.m_nLastChild = -1;
      continue;
    }
    // Numbers 0 (level 0, children 1 to 2), 1 and 2 (level 1) and 3 (level 0) sort to 0, 3, 1, 2.
    // The range 1 to 2 becomes positions 2 to 3, and both entries there get parent 0. A second run
    // would take these positions for numbers, as m_nNumber is not changed.
    p.m_nFirstChild = static_cast<int32_t>(first->second);
    p.m_nLastChild = static_cast<int32_t>(last->second);
    size_t j = first->second, k = last->second;
    // When the last child sorts ahead of the first, the range runs to the end of the list.
    size_t end = k < j ? list.size() - 1 : k;
    for (size_t x = j; x <= end; ++x) list[x].m_nParent = static_cast<int32_t>(i);
  }
}

}  // namespace vexon
