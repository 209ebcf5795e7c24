/*
 * Carries files dropped on the book list to its owner and gives the core's list updates a real
 * control to act on. A drop passes from CFileDrop to OnDropFiles, which filters the paths into
 * m_vecDropped and then calls m_onDropped.
 */
#include "DragListCtrl.h"

#include "Texts.h"
#include "WxLayer.h"

namespace vexongui {

namespace {
class CFileDrop : public wxFileDropTarget {
 public:
  explicit CFileDrop(CDragListCtrl* list) : m_list(list) {}
  bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
    m_list->OnDropFiles(names);
    return true;
  }

 private:
  CDragListCtrl* m_list;
};
}  // namespace

CDragListCtrl::CDragListCtrl(wxWindow* parent, int id)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_HRULES | wxLC_VRULES | wxBORDER_SUNKEN) {
  // The window takes ownership of the drop target, which points back to the list without owning
  // it.
  SetDropTarget(new CFileDrop(this));
}

void CDragListCtrl::OnDropFiles(const wxArrayString& names) {
  // Each drop replaces the last one. The owner is called even if no path was accepted, and then
  // finds an empty vector.
  m_vecDropped.clear();
  for (const wxString& n : names) {
    const std::string path = WxToUtf8(n);
    if (IsAcceptedDropFile(path)) m_vecDropped.push_back(path);
  }
  if (m_onDropped) m_onDropped();
}

std::vector<int> CDragListCtrl::SelectedRows() const {
  std::vector<int> rows;
  long item = -1;
  // The search starts after the given row, so -1 begins at row 0.
  while ((item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1) {
    rows.push_back(static_cast<int>(item));
  }
  return rows;
}

void CDragListCtrl::EndUpdate() {
  Thaw();
  Refresh(true);
  Update();
}

void CDragListCtrl::InsertRow(int row, const std::u16string& number, const std::u16string& title,
                              const std::u16string& status) {
  const long item = InsertItem(row, wxString());
  SetItem(item, 0, ToWx(number));
  SetItem(item, 1, ToWx(title));
  SetItem(item, 2, ToWx(status));
}

void CDragListCtrl::SetCellText(int row, int column, const std::u16string& text) {
  if (row >= 0 && row < GetItemCount()) SetItem(row, column, ToWx(text));
}

void CDragListCtrl::DeleteRow(int row) {
  if (row >= 0 && row < GetItemCount()) DeleteItem(row);
}

}  // namespace vexongui
