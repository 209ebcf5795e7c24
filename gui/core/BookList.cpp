/*
 * Keeps the book model and a queue of row operations in step under one lock. A change updates the
 * map and the row keys, queues what the control must do, and asks for a flush unless one is
 * already pending. Flush later replays the queue on the view. Each listing carries its own serial,
 * by which a conversion run can tell the book it started with from the same path added again.
 */
#include "BookList.h"

#include <algorithm>

#include "GuiText.h"

namespace vexongui {

void CBookList::SetFlushRequest(std::function<void()> request) {
  std::lock_guard<std::mutex> g(m_lock);
  m_requestFlush = std::move(request);
}

bool CBookList::Contains(const std::string& key) const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_mapEntries.count(key) != 0;
}

size_t CBookList::Size() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_mapEntries.size();
}

// The caller must hold m_lock; the mutex is not recursive, so locking here would deadlock.
void CBookList::QueueLocked(Op op) { m_ops.push_back(std::move(op)); }

void CBookList::RequestFlushIfNeeded(bool needed) {
  if (!needed) return;
  std::function<void()> request;
  {
    // The callback is copied under the lock but called outside it, so a request that leads
    // straight into Flush can take the lock itself.
    std::lock_guard<std::mutex> g(m_lock);
    request = m_requestFlush;
  }
  if (request) request();
}

bool CBookList::AddIfAbsent(const std::string& key, const std::u16string& title,
                            const char16_t* status) {
  bool request = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_mapEntries.count(key)) return false;
    // The new row index is the count before the append: with two rows listed, the book gets row 2
    // and is numbered 3.
    const int row = static_cast<int>(m_rowKeys.size());
    m_rowKeys.push_back(key);
    BookEntry& e = m_mapEntries[key];
    e.path = key;
    e.title = title;
    e.status = status;
    e.row = row;
    e.serial = m_nextSerial++;
    QueueLocked({Op::kInsert, row, 0, WideNumber(row + 1), title, status});
    // Only the first change after a flush sends a request; later ones join the same pending flush.
    request = !m_flushPending;
    m_flushPending = true;
  }
  RequestFlushIfNeeded(request);
  return true;
}

bool CBookList::SetStatusText(const BookEntry& listing, const std::u16string& text) {
  bool request = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_mapEntries.find(listing.path);
    // A book listed as serial 1, removed and added again as serial 4 is not touched by a run that
    // still holds serial 1.
    if (it == m_mapEntries.end() || it->second.serial != listing.serial) return false;
    // The text goes only to the queue. The entry keeps the status it was added with, which later
    // runs still use to choose their books.
    QueueLocked({Op::kSetText, it->second.row, 2, text, {}, {}});
    request = !m_flushPending;
    m_flushPending = true;
  }
  RequestFlushIfNeeded(request);
  return true;
}

bool CBookList::IsListed(const BookEntry& listing) const {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_mapEntries.find(listing.path);
  return it != m_mapEntries.end() && it->second.serial == listing.serial;
}

std::vector<BookEntry> CBookList::TakeRunList(
    const std::function<bool(const BookEntry&)>& converts) {
  std::vector<BookEntry> out;
  bool request = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& kv : m_mapEntries) {
      // The predicate runs with the lock held, so it must not call back into this list.
      if (!converts(kv.second)) continue;
      out.push_back(kv.second);
      QueueLocked({Op::kSetText, kv.second.row, 2, std::u16string(), {}, {}});
    }
    if (!out.empty()) {
      request = !m_flushPending;
      m_flushPending = true;
    }
  }
  RequestFlushIfNeeded(request);
  return out;
}

bool CBookList::Find(const std::string& key, BookEntry* out) const {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_mapEntries.find(key);
  if (it == m_mapEntries.end()) return false;
  *out = it->second;
  return true;
}

std::string CBookList::KeyAtRow(int row) const {
  std::lock_guard<std::mutex> g(m_lock);
  if (row < 0 || static_cast<size_t>(row) >= m_rowKeys.size()) return std::string();
  return m_rowKeys[static_cast<size_t>(row)];
}

void CBookList::RemoveRows(std::vector<int> rows) {
  bool request = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    const int count = static_cast<int>(m_rowKeys.size());
    // Indexes are checked against the count before any removal; duplicates must go too, or a
    // second erase at the same index would hit the book that moved up.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int r) { return r < 0 || r >= count; }),
               rows.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty()) return;
    // Delete from the last selected row down so earlier indexes stay valid, then renumber.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      const int r = *it;
      // The key must be read for the map before it leaves m_rowKeys. Removing rows 1 and 3 of five
      // erases 3, then 1.
      m_mapEntries.erase(m_rowKeys[static_cast<size_t>(r)]);
      m_rowKeys.erase(m_rowKeys.begin() + r);
      QueueLocked({Op::kDelete, r, 0, {}, {}, {}});
    }
    // Rows before the first removed one keep their numbers. In that example the books from rows 2
    // and 4 become rows 1 and 2, numbered 2 and 3.
    for (size_t r = static_cast<size_t>(rows.front()); r < m_rowKeys.size(); ++r) {
      m_mapEntries[m_rowKeys[r]].row = static_cast<int>(r);
      QueueLocked({Op::kSetText, static_cast<int>(r), 0, WideNumber(static_cast<long long>(r) + 1),
                   {}, {}});
    }
    request = !m_flushPending;
    m_flushPending = true;
  }
  RequestFlushIfNeeded(request);
}

void CBookList::RemoveAll() {
  bool request = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_mapEntries.clear();
    m_rowKeys.clear();
    // Operations queued earlier stay in front and are replayed first. m_nextSerial is not reset,
    // so listings held by a running conversion cannot match books added afterwards.
    QueueLocked({Op::kDeleteAll, 0, 0, {}, {}, {}});
    request = !m_flushPending;
    m_flushPending = true;
  }
  RequestFlushIfNeeded(request);
}

void CBookList::Flush(IListView& view) {
  std::lock_guard<std::mutex> g(m_lock);
  // Cleared under the lock even when the queue is empty, so the next change requests a new flush.
  // The lock is held while the view is updated, so view methods must not call back into this list.
  m_flushPending = false;
  if (m_ops.empty()) return;
  view.BeginUpdate();
  for (const Op& op : m_ops) {
    switch (op.kind) {
      case Op::kInsert: view.InsertRow(op.row, op.a, op.b, op.c); break;
      case Op::kSetText: view.SetCellText(op.row, op.column, op.a); break;
      case Op::kDelete: view.DeleteRow(op.row); break;
      case Op::kDeleteAll: view.DeleteAllRows(); break;
    }
  }
  m_ops.clear();
  view.EndUpdate();
}

std::vector<std::string> CBookList::RowKeys() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_rowKeys;
}

std::map<std::string, BookEntry> CBookList::Entries() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_mapEntries;
}

}  // namespace vexongui
