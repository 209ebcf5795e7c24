// The parser helper program: installed beside the converter and the engine library, started by the
// HTML and XML parser workers (platform::ChildWorker) with the role it serves as its argument.
#pragma once

namespace vexon {

constexpr char kParseHelperProgram[] = "vexon-parse";
constexpr char kParseHelperHtml[] = "html";  // ServeHtmlParseRequest
constexpr char kParseHelperXml[] = "xml";    // ServeXmlParseRequest

}  // namespace vexon
