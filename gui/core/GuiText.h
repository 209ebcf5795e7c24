// Text helpers of the front end: UTF-8 <-> UTF-16 and small formatting routines.
// Book paths, folders and engine texts are UTF-8 byte strings; titles and interface texts are UTF-16.
#pragma once

#include <string>

#include "Core/TextUtil.h"

namespace vexongui {

// UTF-8 <-> UTF-16 are the engine's (invalid input becomes U+FFFD, pairs are combined).
using vexon::Utf8ToWide;
using vexon::WideToUtf8;

// "%d" of a number as UTF-16.
std::u16string WideNumber(long long value);

// ASCII-only case-insensitive equality.
bool EqualsNoCaseAscii(const std::string& a, const std::string& b);

// Shortens a title for the list: more than 60 UTF-16 units keep the first 57 and get "..." appended.
// The cut never falls inside a surrogate pair (one unit less is kept then).
std::u16string ShortenTitle(const std::u16string& title);

}  // namespace vexongui
