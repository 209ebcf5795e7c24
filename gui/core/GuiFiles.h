// Folder and file routines of the front end (UTF-8 paths, '/' separators).
#pragma once

#include <string>

namespace vexongui {

// Creates every folder of a path. 0 on success (also for an empty path or folders that exist),
// -1 at the first folder that cannot be created (folders made before stay).
int MakeDirs(std::string path);

// Deletes a folder with everything below it, then the folder. Symbolic links are removed as links,
// never followed (also when the folder itself is one: it is then left alone). Returns true when the
// folder itself was removed; false when it cannot be listed or stays.
bool DeleteFolderTree(const std::string& path);

// Whole file, or "" when it cannot be read (missing, a folder, larger than maxBytes).
std::string LoadTextFile(const std::string& path, size_t maxBytes = 16u << 20);

// Writes a file through a temporary file beside it that is renamed over the old one, so a failed
// write never leaves a half file behind. 0 written, -1 cannot be created, -3 write failed.
int SaveTextFile(const std::string& path, const std::string& text);

// The user's folders, worked out from the environment as the desktop does.
struct UserFolders {
  std::string config;     // $XDG_CONFIG_HOME or ~/.config
  std::string cache;      // $XDG_CACHE_HOME or ~/.cache
  std::string documents;  // XDG documents folder (user-dirs.dirs) or ~/Documents
};
// False when there is no usable home folder (HOME unset, relative, or not a folder); *home then
// holds the value of HOME that was tried ("" when unset).
bool FindUserFolders(UserFolders* out, std::string* home = nullptr);

// Full path of the running program (from /proc/self/exe); "" when unknown.
std::string ProgramPath();
// Text before the last '/' ("" when there is none).
std::string FolderOf(const std::string& path);
// True when the path names an existing folder (links followed).
bool IsFolder(const std::string& path);
bool PathExists(const std::string& path);

}  // namespace vexongui
