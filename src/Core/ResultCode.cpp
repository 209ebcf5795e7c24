#include "Core/ResultCode.h"

#include <map>

namespace vexon {

const char* const kSupportAddress = "support@zantor.example";

namespace {

const std::map<int32_t, std::string>& MessageTable() {
  static const std::map<int32_t, std::string> table = {
#define VEXON_RESULT_CODE(name, value, message) {name, message},
#define VEXON_RESULT_CODE_NO_MESSAGE(name, value)
#include "Core/ResultCodes.def"
#undef VEXON_RESULT_CODE
#undef VEXON_RESULT_CODE_NO_MESSAGE
  };
  return table;
}

}  // namespace

std::string GetErrorMessage(int32_t code) {
  const auto& table = MessageTable();
  auto it = table.find(code);
  if (it == table.end()) return "ErrorCode is not existed!";
  return it->second;
}

}  // namespace vexon
