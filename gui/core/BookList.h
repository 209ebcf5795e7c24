// The listed books: the entry map keyed by path and the rows that show them, shared by the
// user-interface thread and the worker threads under one lock.
//
// The model is the truth. Every change queues list operations in the order it was made (under the
// lock); the user-interface thread applies them to the list control in that order (Flush), so the
// control always shows some earlier state of the model, and row numbers in queued operations are
// valid when they are applied. Only the user-interface thread removes rows; workers only append
// rows and change status texts.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vexongui {

struct BookEntry {
  std::string path;            // full path of the book, equal to the key
  std::u16string title;        // title shown in column 1
  const char16_t* status = u"";  // one of g_szStatusTexts, fixed when added
  int row = -1;                // index of the book's row
  unsigned long long serial = 0;  // this listing of the book: a book removed and added again is
                                  // another listing (a run started before knows only the first)
};

// What the list control must do; implemented over the real control and by test fakes.
class IListView {
 public:
  virtual ~IListView() = default;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void InsertRow(int row, const std::u16string& number, const std::u16string& title,
                         const std::u16string& status) = 0;
  virtual void SetCellText(int row, int column, const std::u16string& text) = 0;
  virtual void DeleteRow(int row) = 0;
  virtual void DeleteAllRows() = 0;
};

class CBookList {
 public:
  // Called (from any thread, outside the lock) when operations wait for Flush and no flush is
  // pending yet. The front end posts a Flush to its user-interface thread.
  void SetFlushRequest(std::function<void()> request);

  bool Contains(const std::string& key) const;
  size_t Size() const;
  // Appends a row and stores the entry in one step; false (nothing changed) when the key is listed.
  bool AddIfAbsent(const std::string& key, const std::u16string& title, const char16_t* status);
  // Sets column 2 of the row of one listing of a book; false when that listing is gone (removed,
  // even when the same path was added again since).
  bool SetStatusText(const BookEntry& listing, const std::u16string& text);
  // True while this listing of a book is still in the list.
  bool IsListed(const BookEntry& listing) const;
  // The books a conversion run converts, in key order: copies of the entries that `converts`
  // accepts, taken in one step. Their rows lose the status shown so far (column 2 becomes empty)
  // in the same step, so no row shows the outcome of an earlier run while this one is under way.
  std::vector<BookEntry> TakeRunList(const std::function<bool(const BookEntry&)>& converts);
  bool Find(const std::string& key, BookEntry* out) const;
  // Key shown in a row ("" when out of range).
  std::string KeyAtRow(int row) const;
  // Removes the given rows (any order, duplicates ignored) and renumbers the rows behind them.
  void RemoveRows(std::vector<int> rows);
  void RemoveAll();

  // User-interface thread: applies the queued operations in order.
  void Flush(IListView& view);

  // Test view of the model: keys in row order, and the entry map.
  std::vector<std::string> RowKeys() const;
  std::map<std::string, BookEntry> Entries() const;

 private:
  struct Op {
    enum Kind { kInsert, kSetText, kDelete, kDeleteAll } kind;
    int row;
    int column;
    std::u16string a, b, c;
  };
  void QueueLocked(Op op);
  void RequestFlushIfNeeded(bool needed);

  mutable std::mutex m_lock;
  std::map<std::string, BookEntry> m_mapEntries;
  std::vector<std::string> m_rowKeys;
  std::vector<Op> m_ops;
  bool m_flushPending = false;
  unsigned long long m_nextSerial = 1;
  std::function<void()> m_requestFlush;
};

}  // namespace vexongui
