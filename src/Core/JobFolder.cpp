#include "Core/JobFolder.h"

#include "Core/FileUtil.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "platform/Platform.h"

namespace vexon {

CJobFolder::~CJobFolder() { Remove(); }

int32_t CJobFolder::Create(const std::string& given) {
  Remove();
  given_ = EnsureFolder(given);
  if (given_.empty()) return kErrMakeDirectory;
  const std::string made = platform::MakeUniqueFolder(ToForwardSlashes(given_) + "vx-");
  if (made.empty()) return kErrMakeDirectory;
  path_ = made + "/";
  return kResultOk;
}

void CJobFolder::Remove() {
  if (!path_.empty()) platform::RemoveTree(path_);
  path_.clear();
}

}  // namespace vexon
