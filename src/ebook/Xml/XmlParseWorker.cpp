#include "ebook/Xml/XmlParseWorker.h"

#include <tinyxml.h>

#include "Core/Logger.h"
#include "ebook/Xml/XmlParseServe.h"
#include "ebook/Xml/XmlTreeCodec.h"
#include "platform/LargeStack.h"

namespace vexon {

static_assert(1 + kXmlParseTextPadding <= CXmlParseWorker::kRequestExtraBytes, "room for the flag byte and the padding");

std::string CXmlParseWorker::Request(std::string&& text, bool legacyEncoding) {
  std::string request(std::move(text));
  request.reserve(request.size() + kRequestExtraBytes);
  request.insert(request.begin(),
                 static_cast<char>((legacyEncoding ? kXmlParseFlagLegacyEncoding : 0) |
                                   (TiXmlBase::IsWhiteSpaceCondensed() ? kXmlParseFlagCondenseWhiteSpace : 0)));
  request.append(kXmlParseTextPadding, '\0');
  return request;
}

bool CXmlParseWorker::ReadAnswer(const std::string& answer, int maxDepth, TiXmlDocument* doc,
                                 const std::string& name, CLogger* logger) {
  if (DecodeXmlTree(answer, doc, maxDepth)) return true;
  VEXON_LOG_ERROR(logger, "XML parser worker answered with a broken or too deeply nested tree for %s; worker stopped",
                  name.empty() ? "(unnamed document)" : name.c_str());
  doc->Clear();
  return false;
}

bool CXmlParseWorker::ParseHere(const std::string& request, int maxDepth, TiXmlDocument* doc) {
  std::string answer;
  auto serve = [&] { answer = ServeXmlParseRequest(request, true); };
  if (!platform::RunOnLargeStack(kXmlParseStackBytes, serve)) serve();
  return DecodeXmlTree(answer, doc, maxDepth);
}

}  // namespace vexon
