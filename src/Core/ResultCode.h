// Result codes of the engine and their messages, all listed once in ResultCodes.def.
// 0 is success. A code whose top 8 bits are 0 is not a failure (0x0001xxxx: DRM found in the input,
// 0x0002xxxx: a notice); every other code, negative ones included, is a failure. The high byte names
// the area: 0x01 general, 0x02 files and logging, 0x03 ZIP, 0x05 charset and HTML, 0x07 MOBI,
// 0x09 EPUB and OPF, 0x0A HTMLZ, 0x0B PDF, 0x0C FictionBook, 0x14 internal signals between a format class and the driver.
#pragma once

#include <cstdint>
#include <string>

namespace vexon {

// One named constant per row of the table: kResultOk, kErrNotSupport, ...
#define VEXON_RESULT_CODE(name, value, message) constexpr int32_t name = value;
#define VEXON_RESULT_CODE_NO_MESSAGE(name, value) constexpr int32_t name = value;
#include "Core/ResultCodes.def"
#undef VEXON_RESULT_CODE
#undef VEXON_RESULT_CODE_NO_MESSAGE

// The support address named in the message of kErrControlBytesCount.
extern const char* const kSupportAddress;

// The English message of a code; "ErrorCode is not existed!" for a code without a message of
// its own (a row without one, or no row at all).
std::string GetErrorMessage(int32_t code);

// True when the code is success, a notice or a DRM finding (top 8 bits zero).
inline bool IsNonFailure(int32_t code) { return (static_cast<uint32_t>(code) & 0xFF000000u) == 0; }

}  // namespace vexon
