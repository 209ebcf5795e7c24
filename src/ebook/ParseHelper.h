// The parser helper program: installed beside the converter and the engine library, started by the
// job's parse service (through platform::ChildWorker) with the role it serves as its argument.
#pragma once

#include <algorithm>
#include <cstddef>

#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/Xml/XmlParseServe.h"

namespace vexon {

constexpr char kParseHelperProgram[] = "vexon-parse";
// Serves HTML and XML requests alike (ServeParseRequest in ParseService.h).
constexpr char kParseHelperRole[] = "parse";
// The stack of the thread it serves on: the deeper of the two parsers' needs.
constexpr size_t kParseHelperStackBytes = std::max(CHtmlParse::kParseStackBytes, kXmlParseStackBytes);

}  // namespace vexon
