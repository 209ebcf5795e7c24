// Showing folders and files in the desktop's file manager.
#pragma once

#include <string>

namespace vexongui {

// xdg-open of a folder, with an argument vector; not waited for.
void ShellOpenFolder(const std::string& folder);
// The file manager's ShowItems call over D-Bus (the file selected in its folder); where no file
// manager answers it, xdg-open of the file's folder. Not waited for.
void ShellShowItem(const std::string& path);

}  // namespace vexongui
