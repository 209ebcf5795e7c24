// What the parse helper tests share: the serialised form of a parsed tree for comparing trees, parse
// service options for tests, and waits for a helper's states.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <string>

#include "TestSupport.h"

#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/ParseService.h"

namespace workertest {

// Options with a hook on each request sent: fn(helper, name, count), HTML requests only.
inline vexon::ParseServiceOptions OnHtmlSent(std::function<void(pid_t, const std::string&, int)> fn,
                                             int timeLimitMs = 0, int helpers = 0) {
  vexon::ParseServiceOptions o;
  o.helpers = helpers;
  o.timeLimitMs = timeLimitMs;
  int count = 0;
  o.onSend = [fn, count](const vexon::ParseRequestSent& sent) mutable {
    if (sent.html) fn(sent.helper, *sent.name, ++count);
  };
  return o;
}

// The tree as the engine writes it (empty for no tree).
inline std::string Serialized(vexon::HtmlDoc* doc) {
  std::string out;
  if (doc) vexon::SerializeNode(doc, doc->Root(), out);
  return out;
}

// Waits until a worker has answered every document it was sent and waits for the next (its serving
// thread sleeps in a read of its socket); false when it never does.
inline bool WaitIdle(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (int tries = 0; tries < 4000; ++tries) {
    std::string waits;
    testsupport::RunShell("cat " + tasks + "/*/wchan 2>/dev/null; echo", &waits);
    if (waits.find("unix_stream_read") != std::string::npos || waits.find("unix_stream_data_wait") != std::string::npos)
      return true;
    ::usleep(5000);
  }
  return false;
}

// Kills a worker and waits until it has ended (its socket closed), leaving it to be reaped.
inline void KillWholly(pid_t pid) {
  ::kill(pid, SIGKILL);
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

// Stops a process and waits until every thread of it has stopped (a stop signal reaches the other
// threads only once one of them has taken it).
inline void StopWholly(pid_t pid) {
  ::kill(pid, SIGSTOP);
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (int tries = 0; tries < 1000; ++tries) {
    std::string states;
    testsupport::RunShell("cat " + tasks + "/*/stat | sed 's/.*) //' | cut -c1", &states);
    if (!states.empty() && states.find_first_not_of("tT\n") == std::string::npos) return;
    ::usleep(5000);
  }
}

}  // namespace workertest
