// The parser helper program (vexon-parse) as the parse service starts it: it answers HTML and XML
// requests as its request handling does here, and holds nothing it could use beyond its socket: a
// system-call filter, no descriptor but its standard streams and the socket, no environment but the
// sanitizer's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "ebook/HtmlParse/HtmlParseServe.h"
#include "ebook/ParseHelper.h"
#include "ebook/ParseService.h"
#include "ebook/Xml/XmlParseServe.h"
#include "platform/ChildWorker.h"

using vexon::platform::ChildWorker;

namespace {

// The value of a "Name:\tvalue" line of /proc/PID/status.
std::string StatusField(pid_t pid, const std::string& name) {
  const std::string status = testsupport::ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\n" + name + ":\t");
  if (at == std::string::npos) return "(none)";
  const size_t from = at + name.size() + 3;
  return status.substr(from, status.find('\n', from) - from);
}

}  // namespace

TEST(ParseHelper, EachRoleAnswersAsItsHandlingDoesAndHoldsNothingElse) {
  // A descriptor this process leaves open across program starts must not reach the helper.
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  struct Case {
    const char* kind;
    std::string request;
  };
  const std::string xml = std::string("X") + static_cast<char>(vexon::kXmlParseFlagCondenseWhiteSpace) +
                          "<?xml version=\"1.0\"?><package><metadata><title>T</title></metadata></package>" +
                          std::string(vexon::kXmlParseTextPadding, '\0');
  const std::string html = std::string("H") + static_cast<char>(vexon::kHtmlParseFlagClean) +
                           "<html><head><title>T</title></head><body><p>One<p>Two</body></html>";
  for (const Case& c : {Case{"xml", xml}, Case{"html", html}}) {
    SCOPED_TRACE(c.kind);
    ChildWorker w(vexon::kParseHelperProgram, {vexon::kParseHelperRole});
    std::string reply;
    ASSERT_EQ(ChildWorker::Outcome::Ok, w.Call(c.request, &reply, 60000));
    EXPECT_FALSE(reply.empty());
    EXPECT_TRUE(reply == vexon::ServeParseRequest(c.request, true));
    const std::string proc = "/proc/" + std::to_string(w.Pid());
    EXPECT_EQ("2", StatusField(w.Pid(), "Seccomp"));  // filter mode
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3"}), testsupport::ListNames(proc + "/fd"));
    std::string env = testsupport::ReadFileBytes(proc + "/environ");
    for (size_t at = 0; at < env.size();) {
      const size_t end = env.find('\0', at);
      const std::string name = env.substr(at, env.find('=', at) - at);
      EXPECT_TRUE(name == "ASAN_OPTIONS" || name == "UBSAN_OPTIONS" || name == "LSAN_OPTIONS" || name == "TSAN_OPTIONS")
          << name;
      at = end == std::string::npos ? env.size() : end + 1;
    }
  }
  ::close(inheritable);
  // A role it does not know: the helper ends at once.
  ChildWorker unknown(vexon::kParseHelperProgram, {"pdf"});
  std::string reply;
  EXPECT_EQ(ChildWorker::Outcome::Died, unknown.Call("x", &reply, 60000));
  EXPECT_EQ(64, unknown.LastExitCode());
}
