/*
 * Holds finished trees in one process-wide map, keyed by a hash of the page text, and hands them
 * out in place of a second parse. Put stores an encoded copy that can be taken repeatedly, Keep
 * stores the tree itself for a single Take. One mutex guards the map, the byte count and the test
 * counters; the slow hashing and parsing run outside it.
 */
#include "ebook/HtmlParse/HtmlTreeCache.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Core/SipHash.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlDocCodec.h"
#include "ebook/HtmlParse/HtmlParseWorker.h"

namespace vexon {

namespace {

// Either form or tree is filled. A kept tree has an empty form, so subtracting form.size() on
// removal leaves the byte count right for both kinds.
struct Entry {
  size_t length = 0;
  std::string form;
  std::unique_ptr<HtmlDoc> tree;  // a tree kept whole (Keep) instead of its form
};

struct CacheState {
  std::mutex lock;
  std::unordered_map<uint64_t, Entry> entries;
  size_t bytes = 0;
  bool check = false;
  CHtmlTreeCache::Stats stats;
};

CacheState& State() {
  static CacheState* state = new CacheState();  // never destroyed: used until the process ends
  return *state;
}

}  // namespace

void CHtmlTreeCache::Put(std::string_view text, const HtmlDoc& doc) {
  // Take measures its text with strlen, so a text with a NUL inside could not be matched by its
  // full length.
  if (text.find('\0') != std::string_view::npos) return;
  std::string form;
  EncodeHtmlDoc(doc, form);
  const uint64_t key = SipHash24(ProcessSipKey(), text);
  CacheState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  auto it = st.entries.find(key);
  if (it != st.entries.end()) {
    // The same tree for the same text again (a writer hands on a page it got): kept once.
    if (!it->second.tree && it->second.length == text.size() && it->second.form == form) return;
    // Two pages of one text (or, by a chance of 2^-64, two texts of one key): keep neither.
    st.bytes -= it->second.form.size();
    st.entries.erase(it);
    return;
  }
  // A form that would pass the limit is left out and older entries stay; the page is then simply
  // parsed.
  if (st.bytes + form.size() > kMaxBytes) return;
  st.bytes += form.size();
  form.shrink_to_fit();
  Entry e;
  e.length = text.size();
  e.form = std::move(form);
  st.entries.emplace(key, std::move(e));
}

bool CHtmlTreeCache::KeyOf(std::string_view text, TextKey* key) {
  if (text.find('\0') != std::string_view::npos) return false;
  key->hash = SipHash24(ProcessSipKey(), text);
  key->length = text.size();
  return true;
}

void CHtmlTreeCache::Keep(const TextKey& key, std::unique_ptr<HtmlDoc> doc) {
  if (!doc) return;
  CacheState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  auto it = st.entries.find(key.hash);
  // A second tree under the same key removes the first and is itself released, since nothing here
  // can tell which one belongs to the text.
  if (it != st.entries.end()) {
    st.bytes -= it->second.form.size();
    st.entries.erase(it);
    return;
  }
  Entry e;
  e.length = key.length;
  e.tree = std::move(doc);
  st.entries.emplace(key.hash, std::move(e));
}

std::unique_ptr<HtmlDoc> CHtmlTreeCache::Take(const char* text, bool useWin1252, bool cleanAndRepair) {
  if (!text || useWin1252 || !cleanAndRepair) return nullptr;
  CacheState& st = State();
  std::unique_lock<std::mutex> hold(st.lock);
  if (st.entries.empty()) return nullptr;
  // The lock is released for the hashing, so the map may change meanwhile; the lookup therefore
  // comes after locking again.
  hold.unlock();
  const std::string_view bytes(text, std::strlen(text));
  const uint64_t key = SipHash24(ProcessSipKey(), bytes);
  hold.lock();
  auto it = st.entries.find(key);
  // The length is a second test beside the hash, against two texts that share a key.
  if (it == st.entries.end() || it->second.length != bytes.size()) return nullptr;
  std::unique_ptr<HtmlDoc> doc;
  std::string form;
  if (it->second.tree) {
    doc = std::move(it->second.tree);
    // The entry goes with its tree, while a form stays for further calls.
    st.entries.erase(it);
    if (st.check) EncodeHtmlDoc(*doc, form);
  } else {
    doc = std::make_unique<HtmlDoc>();
    if (!DecodeHtmlDoc(it->second.form, doc.get())) return nullptr;
    if (st.check) form = it->second.form;
  }
  if (st.check) {
    // The check parses without the lock. The iterator must not be used from here on, as another
    // thread may have erased its entry; form and doc are local.
    hold.unlock();
    HtmlDoc parsed;
    const CHtmlParseWorker::Result r = CHtmlParseWorker::Parse(text, false, true, &parsed, "", nullptr);
    std::string again;
    EncodeHtmlDoc(parsed, again);
    const bool same = r.status == CHtmlParseWorker::Status::Parsed && r.parse >= 0 && r.clean >= 0 && again == form;
    hold.lock();
    // Hits are counted only while the check is on.
    ++st.stats.hits;
    if (!same) ++st.stats.mismatches;
  }
  return doc;
}

CHtmlParseWorker::Result CHtmlTreeCache::ParsedResult() {
  CHtmlParseWorker::Result r;
  r.status = CHtmlParseWorker::Status::Parsed;
  r.parse = 0;
  r.clean = 0;
  return r;
}

void CHtmlTreeCache::Clear() {
  CacheState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  st.entries.clear();
  st.bytes = 0;
}

// Switching either way restarts the counters, whereas Clear leaves them and the switch alone.
void CHtmlTreeCache::SetCheck(bool on) {
  CacheState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  st.check = on;
  st.stats = Stats();
}

CHtmlTreeCache::Stats CHtmlTreeCache::GetStats() {
  CacheState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  return st.stats;
}

}  // namespace vexon
