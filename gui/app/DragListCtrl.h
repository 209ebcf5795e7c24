// The book list: a report list with grid lines that accepts files dropped from the desktop.
#pragma once

#include <wx/dnd.h>
#include <wx/listctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "BookList.h"

namespace vexongui {

class CDragListCtrl : public wxListCtrl, public IListView {
 public:
  CDragListCtrl(wxWindow* parent, int id);

  // A drop: keeps the accepted paths in m_vecDropped and tells the owner (on this thread).
  void OnDropFiles(const wxArrayString& names);
  std::function<void()> m_onDropped;
  std::vector<std::string> m_vecDropped;

  // Rows whose state holds the selected bit, in ascending order.
  std::vector<int> SelectedRows() const;

  // IListView
  void BeginUpdate() override { Freeze(); }
  void EndUpdate() override;
  void InsertRow(int row, const std::u16string& number, const std::u16string& title,
                 const std::u16string& status) override;
  void SetCellText(int row, int column, const std::u16string& text) override;
  void DeleteRow(int row) override;
  void DeleteAllRows() override { DeleteAllItems(); }
};

}  // namespace vexongui
