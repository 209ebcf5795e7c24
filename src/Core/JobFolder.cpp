/*
 * Create first removes the folder of an earlier call, so one object holds at most one private
 * folder, and the destructor removes the last.
 */
#include "Core/JobFolder.h"

#include "Core/FileUtil.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "platform/Platform.h"

namespace vexon {

CJobFolder::~CJobFolder() { Remove(); }

int32_t CJobFolder::Create(const std::string& given) {
  Remove();
  m_strGiven = EnsureFolder(given);
  if (m_strGiven.empty()) return kErrMakeDirectory;
  const std::string made = platform::MakeUniqueFolder(ToForwardSlashes(m_strGiven) + "vx-");
  if (made.empty()) return kErrMakeDirectory;
  m_strPath = made + "/";
  return kResultOk;
}

void CJobFolder::Remove() {
  if (!m_strPath.empty()) platform::RemoveTree(m_strPath);
  // Cleared so that a second Remove does nothing.
  m_strPath.clear();
}

}  // namespace vexon
