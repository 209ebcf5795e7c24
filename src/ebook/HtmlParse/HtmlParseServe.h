// What a parser helper does with one HTML request: the nesting guard, HTML Tidy's parse and
// clean-up, and the copy of Tidy's tree into the engine's own (HtmlDoc), answered in the compact form
// of HtmlDocCodec. It runs inside the helper (on its large-stack thread), and in fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexon {

// Request: one flag byte, then the text (read up to its first NUL byte).
constexpr uint8_t kHtmlParseFlagWin1252 = 1;  // the text is windows-1252, not UTF-8
constexpr uint8_t kHtmlParseFlagClean = 2;    // Tidy's clean-up runs after the parse
// Answer: status byte (CHtmlParseWorker::Status), Tidy's parse and clean-up results and the estimated
// depth (32 bits each, little-endian), then the tree's form.
constexpr size_t kHtmlParseAnswerHead = 13;

std::string ServeHtmlParseRequest(const std::string& request);

}  // namespace vexon
