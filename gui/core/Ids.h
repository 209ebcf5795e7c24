// Control, command and message numbers of the main dialog and its menus.
#pragma once

namespace vexongui {

enum ControlId : int {
  IDC_BUTTON_ADD = 1000,
  IDC_BUTTON_SETTINGS = 1001,
  IDC_LIST_BOOKS = 1002,
  IDC_BUTTON_CONVERT = 1003,
  IDC_COMBO_LANGUAGE = 1004,
  IDC_EDIT_OUTPATH = 1005,
  IDC_GROUP_OUTPATH = 1006,
  IDC_BUTTON_DEFAULTPATH = 1007,
  IDC_STATIC_LANGUAGE = 1008,
  IDC_STATIC_TITLE = 1009,
  IDC_STATIC_VERSION = 1010,
  IDC_STATIC_ABOUT = 1012,
};

enum CommandId : int {
  ID_CONVERT_EPUB = 32771,
  ID_CONVERT_MOBI = 32772,
  ID_CONVERT_TXT = 32773,
  ID_VIEW_SOURCE_FILE = 32774,
  ID_VIEW_CONVERTED_FILE = 32775,
  ID_CLEAR_THIS_ITEM = 32776,
  ID_CLEAR_ALL_ITEM = 32777,
  ID_CONVERT_OPF = 32778,
};

// Exit marker of the main dialog after a language change: the program starts again.
constexpr int kRestartMarker = 0x08050508;

}  // namespace vexongui
