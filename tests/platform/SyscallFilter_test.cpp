// The helpers' system-call filter, installed by a helper program (tests/tools/child_worker_probe) that
// then tries what each request names: in its killing form the first forbidden call ends the helper
// with SIGSYS; in its refusing form (sanitizer builds) the call fails with EPERM and the helper goes
// on. Threads can still be made either way.
#include "platform/SyscallFilter.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "platform/ChildWorker.h"

using vexon::platform::ChildWorker;

TEST(SyscallFilter, ForbiddenCallsKillOrFail) {
  constexpr int kLimitMs = 60000;
  ChildWorker killing("child_worker_probe", {"kill"});
  ChildWorker refusing("child_worker_probe", {"refuse"});
  for (const char* call : {"open", "socket", "fork", "exec"}) {
    SCOPED_TRACE(call);
    std::string reply;
    EXPECT_EQ(ChildWorker::Outcome::Died, killing.Call(call, &reply, kLimitMs)) << reply;
    EXPECT_EQ(SIGSYS, killing.LastSignal());
    EXPECT_EQ(ChildWorker::Outcome::Ok, refusing.Call(call, &reply, kLimitMs));
    EXPECT_EQ("EPERM", reply);
  }
  for (ChildWorker* w : {&killing, &refusing}) {
    std::string reply;
    EXPECT_EQ(ChildWorker::Outcome::Ok, w->Call("thread", &reply, kLimitMs));
    EXPECT_EQ("ok", reply);
  }
}
