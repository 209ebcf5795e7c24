#include "Core/OutputFile.h"

#include <algorithm>
#include <climits>

#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "platform/Platform.h"

namespace vexon {

int32_t CheckOutputPath(const std::string& path) {
  switch (platform::GetEntryKind(ToForwardSlashes(path))) {
    case platform::EntryKind::kMissing:
    case platform::EntryKind::kRegular:
    case platform::EntryKind::kLink:
      return kResultOk;
    default:
      return kErrFileOpen;
  }
}

COutputFile::~COutputFile() { Discard(); }

int32_t COutputFile::Create(const std::string& finalPath) {
  if (IsOpen() || !temp_.empty() || finalPath.empty()) return kErrFileOpen;
  final_ = ToForwardSlashes(finalPath);
  if (final_.back() == '/') return kErrFileOpen;
  const int32_t rc = CheckOutputPath(final_);
  if (rc != kResultOk) return rc;
  existed_ = platform::GetEntryKind(final_) != platform::EntryKind::kMissing;
  // A short name whatever the final name's length: the folder, a dot and a few random characters.
  m_nFd = platform::CreateUniqueFile(GetDirectoryPart(final_) + ".vx", ".tmp", &temp_);
  if (m_nFd < 0) {
    temp_.clear();
    return kErrFileOpen;
  }
  return kResultOk;
}

int32_t COutputFile::Finish() {
  if (temp_.empty() || committed_) return kErrFileWrite;
  if (finished_) return kResultOk;
  if (!IsOpen()) {
    m_nFd = platform::OpenFile(temp_, true, false);
    if (m_nFd < 0) return kErrFileWrite;
  }
  bool ok = platform::SyncFile(m_nFd);
  platform::FileInfo old;
  if (ok && platform::GetFileInfo(final_, false, &old) && platform::GetEntryKind(final_) == platform::EntryKind::kRegular)
    ok = platform::ApplyModeAndOwner(m_nFd, old);
  ok = platform::CloseFile(m_nFd) && ok;
  m_nFd = -1;
  if (!ok) return kErrFileWrite;
  finished_ = true;
  return kResultOk;
}

int32_t COutputFile::Commit() {
  int32_t rc = Finish();
  if (rc != kResultOk) return rc;
  // Whatever came to stand at the final path meanwhile is checked once more.
  rc = CheckOutputPath(final_);
  if (rc != kResultOk) return rc;
  if (platform::RenameFile(temp_, final_) != 0) return kErrFileRename;
  committed_ = true;
  return kResultOk;
}

void COutputFile::Discard() {
  Close();
  if (!committed_ && !temp_.empty()) platform::DeleteFile(temp_);
  temp_.clear();
  finished_ = false;
}

COutputFolder::COutputFolder(std::string folder) : folder_(ToForwardSlashes(folder)) {}

COutputFolder::~COutputFolder() { Discard(); }

int32_t COutputFolder::MakeFolders(const std::string& filePath) {
  const std::string folder = GetDirectoryPart(filePath);
  for (size_t i = folder_.size(); i < folder.size(); ++i) {
    if (folder[i] != '/' || i == 0 || folder[i - 1] == '/') continue;
    const std::string level = folder.substr(0, i);
    if (platform::IsFolder(level)) continue;
    if (!platform::MakeFolder(level)) return kErrMakeDirectory;
    madeFolders_.push_back(level);
  }
  return kResultOk;
}

int32_t COutputFolder::Write(const std::string& path, const std::string& data) {
  if (committed_) return kErrFileWrite;
  const std::string target = ToForwardSlashes(path);
  int32_t rc = MakeFolders(target);
  if (rc != kResultOk) return rc;
  files_.erase(std::remove_if(files_.begin(), files_.end(),
                              [&](const std::unique_ptr<COutputFile>& f) { return f->FinalPath() == target; }),
               files_.end());
  std::unique_ptr<COutputFile> file(new COutputFile);
  rc = file->Create(target);
  if (rc != kResultOk) return rc;
  if (data.size() > static_cast<size_t>(INT32_MAX)) return kErrFileWrite;
  rc = file->Write(data.data(), static_cast<int32_t>(data.size()));
  if (rc == kResultOk) rc = file->Finish();
  if (rc != kResultOk) return rc;
  files_.push_back(std::move(file));
  return kResultOk;
}

int32_t COutputFolder::Commit() {
  if (committed_) return kResultOk;
  for (size_t i = 0; i < files_.size(); ++i) {
    const int32_t rc = files_[i]->Commit();
    if (rc == kResultOk) continue;
    // The files this output added so far go again; replaced ones cannot come back.
    for (size_t k = 0; k < i; ++k)
      if (!files_[k]->Existed()) platform::DeleteFile(files_[k]->FinalPath());
    Discard();
    return rc;
  }
  committed_ = true;
  files_.clear();
  madeFolders_.clear();
  return kResultOk;
}

void COutputFolder::Discard() {
  files_.clear();  // each removes its temporary file
  for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) platform::RemoveFolder(*it);
  madeFolders_.clear();
}

}  // namespace vexon
