/*
 * Writes outputs through temporary files, so that a final path is touched only by a rename at the
 * end. For a single file the order is Create, the data, Finish, then Commit; Discard, which the
 * destructor also runs, deletes the temporary file if it was not renamed. A folder output finishes
 * each file as it is written, holds it in a list and renames the whole list in Commit. It also
 * records the folders it makes, so that giving up can remove them again.
 */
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
  // An object that still holds a temporary name takes no second Create, which would lose track of
  // the first temporary file.
  if (IsOpen() || !m_strTemp.empty() || finalPath.empty()) return kErrFileOpen;
  m_strFinal = ToForwardSlashes(finalPath);
  if (m_strFinal.back() == '/') return kErrFileOpen;
  const int32_t rc = CheckOutputPath(m_strFinal);
  if (rc != kResultOk) return rc;
  // Recorded now because after the rename the final path is occupied either way;
  // COutputFolder::Commit uses it to tell added files from replaced ones.
  m_bExisted = platform::GetEntryKind(m_strFinal) != platform::EntryKind::kMissing;
  // A short name whatever the final name's length: the folder, a dot and a few random characters.
  m_nFd = platform::CreateUniqueFile(GetDirectoryPart(m_strFinal) + ".vx", ".tmp", &m_strTemp);
  if (m_nFd < 0) {
    m_strTemp.clear();
    return kErrFileOpen;
  }
  return kResultOk;
}

int32_t COutputFile::Finish() {
  if (m_strTemp.empty() || m_bCommitted) return kErrFileWrite;
  // COutputFolder::Write has already finished its files, so the later call from Commit ends here.
  if (m_bFinished) return kResultOk;
  if (!IsOpen()) {
    m_nFd = platform::OpenFile(m_strTemp, true, false);
    if (m_nFd < 0) return kErrFileWrite;
  }
  // Synced ahead of the rename, so that the final name does not come to stand for data still on
  // its way to the disk.
  bool ok = platform::SyncFile(m_nFd);
  platform::FileInfo old;
  if (ok && platform::GetFileInfo(m_strFinal, false, &old) &&
      platform::GetEntryKind(m_strFinal) == platform::EntryKind::kRegular)
    ok = platform::ApplyModeAndOwner(m_nFd, old);
  // CloseFile is the left operand so that it runs even when an earlier step failed.
  ok = platform::CloseFile(m_nFd) && ok;
  m_nFd = -1;
  if (!ok) return kErrFileWrite;
  m_bFinished = true;
  return kResultOk;
}

int32_t COutputFile::Commit() {
  int32_t rc = Finish();
  if (rc != kResultOk) return rc;
  // Whatever came to stand at the final path meanwhile is checked once more.
  rc = CheckOutputPath(m_strFinal);
  if (rc != kResultOk) return rc;
  if (platform::RenameFile(m_strTemp, m_strFinal) != 0) return kErrFileRename;
  m_bCommitted = true;
  return kResultOk;
}

void COutputFile::Discard() {
  Close();
  if (!m_bCommitted && !m_strTemp.empty()) platform::DeleteFile(m_strTemp);
  m_strTemp.clear();
  m_bFinished = false;
}

COutputFolder::COutputFolder(std::string folder) : m_strFolder(ToForwardSlashes(folder)) {}

COutputFolder::~COutputFolder() { Discard(); }

int32_t COutputFolder::MakeFolders(const std::string& filePath) {
  const std::string folder = GetDirectoryPart(filePath);
  // With folder "out" and file "out/a/b.txt" the scan starts at index 3 and tries "out", then
  // "out/a", so parents are made before their children.
  for (size_t i = m_strFolder.size(); i < folder.size(); ++i) {
    if (folder[i] != '/' || i == 0 || folder[i - 1] == '/') continue;
    const std::string level = folder.substr(0, i);
    if (platform::IsFolder(level)) continue;
    if (!platform::MakeFolder(level)) return kErrMakeDirectory;
    m_MadeFolders.push_back(level);
  }
  return kResultOk;
}

int32_t COutputFolder::Write(const std::string& path, const std::string& data) {
  if (m_bCommitted) return kErrFileWrite;
  const std::string target = ToForwardSlashes(path);
  int32_t rc = MakeFolders(target);
  if (rc != kResultOk) return rc;
  // FinalPath holds the forward-slash form too, so "a\b" and "a/b" count as the same file; erasing
  // the entry deletes its temporary file.
  m_Files.erase(std::remove_if(m_Files.begin(), m_Files.end(),
                              [&](const std::unique_ptr<COutputFile>& f) { return f->FinalPath() == target; }),
               m_Files.end());
  std::unique_ptr<COutputFile> file(new COutputFile);
  rc = file->Create(target);
  if (rc != kResultOk) return rc;
  if (data.size() > static_cast<size_t>(INT32_MAX)) return kErrFileWrite;
  rc = file->Write(data.data(), static_cast<int32_t>(data.size()));
  if (rc == kResultOk) rc = file->Finish();
  if (rc != kResultOk) return rc;
  m_Files.push_back(std::move(file));
  return kResultOk;
}

int32_t COutputFolder::Commit() {
  if (m_bCommitted) return kResultOk;
  for (size_t i = 0; i < m_Files.size(); ++i) {
    const int32_t rc = m_Files[i]->Commit();
    if (rc == kResultOk) continue;
    // The files this output added so far go again; replaced ones cannot come back.
    for (size_t k = 0; k < i; ++k)
      if (!m_Files[k]->Existed()) platform::DeleteFile(m_Files[k]->FinalPath());
    Discard();
    return rc;
  }
  m_bCommitted = true;
  m_Files.clear();
  m_MadeFolders.clear();
  return kResultOk;
}

void COutputFolder::Discard() {
  m_Files.clear();  // each removes its temporary file
  // Backwards, because a folder is recorded after its parents and has to go before them.
  for (auto it = m_MadeFolders.rbegin(); it != m_MadeFolders.rend(); ++it) platform::RemoveFolder(*it);
  m_MadeFolders.clear();
}

}  // namespace vexon
