#include "ebook/HtmlParse/HtmlParseWorker.h"

#include <cstdint>
#include <cstring>

#include "Core/ByteCursor.h"
#include "Core/Logger.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlDocCodec.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlParseServe.h"
#include "platform/LargeStack.h"

namespace vexon {

std::string CHtmlParseWorker::Request(const char* text, bool useWin1252, bool cleanAndRepair) {
  std::string request;
  const size_t len = text ? std::strlen(text) : 0;
  request.reserve(len + 1);
  request += static_cast<char>((useWin1252 ? kHtmlParseFlagWin1252 : 0) | (cleanAndRepair ? kHtmlParseFlagClean : 0));
  request.append(text ? text : "", len);
  return request;
}

bool CHtmlParseWorker::ReadAnswer(const std::string& answer, HtmlDoc* doc, const std::string& name, CLogger* logger,
                                  Result* r) {
  *r = Result();
  ByteCursor in(answer);
  const uint8_t status = in.u8();
  const int32_t parse = static_cast<int32_t>(in.u32le());
  const int32_t clean = static_cast<int32_t>(in.u32le());
  const int32_t depth = static_cast<int32_t>(in.u32le());
  if (!in.ok() || status > static_cast<uint8_t>(Status::TooDeep) ||
      !DecodeHtmlDoc(std::string_view(answer).substr(kHtmlParseAnswerHead), doc)) {
    VEXON_LOG_ERROR(logger, "HTML parser worker answered with a broken tree for %s; worker stopped",
                    name.empty() ? "(unnamed document)" : name.c_str());
    return false;
  }
  r->status = static_cast<Status>(status);
  r->parse = parse;
  r->clean = clean;
  r->depth = depth;
  return true;
}

CHtmlParseWorker::Result CHtmlParseWorker::ParseHere(const char* text, bool useWin1252, bool cleanAndRepair,
                                                     HtmlDoc* doc) {
  const std::string request = Request(text, useWin1252, cleanAndRepair);
  std::string answer;
  auto serve = [&] { answer = ServeHtmlParseRequest(request); };
  if (!platform::RunOnLargeStack(CHtmlParse::kParseStackBytes, serve)) serve();
  Result r;
  if (!ReadAnswer(answer, doc, std::string(), nullptr, &r)) return Result();
  return r;
}

}  // namespace vexon
