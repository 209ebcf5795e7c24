/*
 * Looks up the message of a result code in a map generated from the header's table.
 */
#include "Core/ResultCode.h"

#include <map>

namespace vexon {

const char* const kSupportAddress = "support@zantor.example";

namespace {

const std::map<int32_t, std::string>& MessageTable() {
  // Rows without a message expand to nothing, so their codes, kResultOk included, get the fallback
  // text in GetErrorMessage.
  static const std::map<int32_t, std::string> table = {
#define VEXON_RESULT_MESSAGE(name, value, message) {name, message},
#define VEXON_RESULT_WITHOUT_MESSAGE(name, value)
      VEXON_RESULT_CODES(VEXON_RESULT_MESSAGE, VEXON_RESULT_WITHOUT_MESSAGE)
#undef VEXON_RESULT_MESSAGE
#undef VEXON_RESULT_WITHOUT_MESSAGE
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
