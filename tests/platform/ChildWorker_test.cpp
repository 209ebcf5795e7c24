// The helper process with several requests in flight: answers in order, large ones both ways without
// either side blocking the other, and a helper that ends, hangs or breaks its frames takes only what
// it held with it. The helper is tests/tools/child_worker_probe, started like the parser helper.
#include "platform/ChildWorker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using vexon::platform::ChildWorker;

namespace {

// The probe's "echo" helper answers a request with its bytes twice (so answers outgrow requests);
// "exit" ends it, "hang" never answers, "broken" answers with a broken frame, "slow..." is answered
// "done" after 800 ms.
constexpr char kProbe[] = "child_worker_probe";

std::string Pattern(size_t size, char seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 4093) % 61);
  return s;
}

constexpr int kLimitMs = 60000;

}  // namespace

TEST(ChildWorker, RequestsInFlightAreAnsweredInOrder) {
  // Sizes around the socket's own room (a few hundred KB), large ones both ways.
  const std::vector<std::vector<size_t>> rounds = {
      {0, 1, 7, 100, 5000, 65536, 3},
      {size_t(3) << 20, 10, size_t(6) << 20, size_t(5) << 20},
      {size_t(12) << 20, size_t(12) << 20, 1},
  };
  ChildWorker w(kProbe, {"echo"});
  for (const std::vector<size_t>& sizes : rounds) {
    std::vector<std::string> requests;
    for (size_t i = 0; i < sizes.size(); ++i) requests.push_back(Pattern(sizes[i], static_cast<char>('a' + i)));
    for (const std::string& r : requests) ASSERT_EQ(ChildWorker::Outcome::Ok, w.Send(r, kLimitMs));
    EXPECT_EQ(static_cast<int>(requests.size()), w.InFlight());
    for (size_t i = 0; i < requests.size(); ++i) {
      std::string reply;
      ASSERT_EQ(ChildWorker::Outcome::Ok, w.Receive(&reply, kLimitMs)) << i;
      EXPECT_TRUE(reply == requests[i] + requests[i]) << "answer " << i << " of " << sizes[i] << " bytes";
    }
    EXPECT_EQ(0, w.InFlight());
  }
  // One at a time still works on the same helper.
  std::string reply;
  EXPECT_EQ(ChildWorker::Outcome::Ok, w.Call("x", &reply, kLimitMs));
  EXPECT_EQ("xx", reply);
}

TEST(ChildWorker, HelperThatEndsOrHangsTakesOnlyWhatItHeld) {
  struct Case {
    const char* stop;  // the request on which the helper ends or hangs
    ChildWorker::Outcome outcome;
    int signal;  // how the helper ended
    int exitCode;
  };
  for (const Case& c : {Case{"exit", ChildWorker::Outcome::Died, 0, 3},
                        Case{"hang", ChildWorker::Outcome::TimedOut, SIGKILL, 0},
                        Case{"broken", ChildWorker::Outcome::Died, SIGKILL, 0}}) {
    SCOPED_TRACE(c.stop);
    ChildWorker w(kProbe, {"echo"});
    const std::string big = Pattern(size_t(2) << 20, 'k');
    for (const std::string& r : {std::string("one"), big, std::string(c.stop), std::string("after")})
      ASSERT_EQ(ChildWorker::Outcome::Ok, w.Send(r, kLimitMs));
    const pid_t first = w.Pid();
    std::string reply;
    // What the helper answered before it stopped comes back whole.
    ASSERT_EQ(ChildWorker::Outcome::Ok, w.Receive(&reply, kLimitMs));
    EXPECT_EQ("oneone", reply);
    ASSERT_EQ(ChildWorker::Outcome::Ok, w.Receive(&reply, kLimitMs));
    EXPECT_TRUE(reply == big + big);
    EXPECT_EQ(c.outcome, w.Receive(&reply, 500));
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(c.signal, w.LastSignal());
    EXPECT_EQ(c.exitCode, w.LastExitCode());
    // The request queued behind it went with the helper; the next one starts a fresh helper that
    // answers it, and nothing of the old one.
    EXPECT_EQ(0, w.InFlight());
    EXPECT_EQ(ChildWorker::Outcome::Died, w.Receive(&reply, 500));
    EXPECT_EQ(ChildWorker::Outcome::Ok, w.Call("new", &reply, kLimitMs));
    EXPECT_EQ("newnew", reply);
    EXPECT_NE(first, w.Pid());
  }
}

TEST(ChildWorker, KilledHelperWithRequestsInFlight) {
  ChildWorker w(kProbe, {"echo"});
  std::string reply;
  ASSERT_EQ(ChildWorker::Outcome::Ok, w.Call("warm", &reply, kLimitMs));
  // Killed before it could take the first request in: every request in flight is lost with it.
  w.m_OnSend = [](ChildWorker& sent) {
    if (sent.InFlight() == 0) ::kill(sent.Pid(), SIGKILL);
  };
  const std::string big = Pattern(size_t(4) << 20, 'q');
  const ChildWorker::Outcome first = w.Send(big, kLimitMs);
  if (first == ChildWorker::Outcome::Ok) {
    ASSERT_EQ(ChildWorker::Outcome::Ok, w.Send(big, kLimitMs));
    ASSERT_EQ(ChildWorker::Outcome::Ok, w.Send("c", kLimitMs));
    EXPECT_EQ(ChildWorker::Outcome::Died, w.Receive(&reply, kLimitMs));
  } else {
    EXPECT_EQ(ChildWorker::Outcome::Died, first);  // the socket was closed before the request went
  }
  EXPECT_EQ(SIGKILL, w.LastSignal());
  EXPECT_EQ(0, w.InFlight());
  w.m_OnSend = nullptr;
  EXPECT_EQ(ChildWorker::Outcome::Ok, w.Call("next", &reply, kLimitMs));
  EXPECT_EQ("nextnext", reply);
}

// The time limit grows with the request: a large request gets the time its size warrants, a small
// one that takes as long is stopped, and a large one that hangs is stopped all the same.
TEST(ChildWorker, TimeLimitGrowsWithTheRequest) {
  EXPECT_EQ(300, ChildWorker::TimeLimitMs(300, 0));
  EXPECT_EQ(2300, ChildWorker::TimeLimitMs(300, size_t(1) << 20));
  EXPECT_EQ(60000 + 128000, ChildWorker::TimeLimitMs(60000, size_t(64) << 20));
  EXPECT_EQ(INT32_MAX, ChildWorker::TimeLimitMs(60000, SIZE_MAX));

  // Requests starting "slow" are answered after 800 ms, "hang" never.
  const std::string pad(size_t(1) << 20, 'p');
  struct Case {
    std::string request;
    ChildWorker::Outcome outcome;
  };
  ChildWorker w(kProbe, {"echo"});
  for (const Case& c : {Case{"slow", ChildWorker::Outcome::TimedOut}, Case{"slow" + pad, ChildWorker::Outcome::Ok},
                        Case{"hang" + pad, ChildWorker::Outcome::TimedOut}}) {
    SCOPED_TRACE(c.request.substr(0, 4) + " of " + std::to_string(c.request.size()) + " bytes");
    std::string reply;
    EXPECT_EQ(c.outcome, w.Call(c.request, &reply, 300));
    EXPECT_EQ(c.outcome == ChildWorker::Outcome::Ok ? "done" : "", reply);
  }
  // With requests in flight, each answer is waited for as long as its own request warrants.
  std::string reply;
  ASSERT_EQ(ChildWorker::Outcome::Ok, w.Send("slow" + pad, 300));
  ASSERT_EQ(ChildWorker::Outcome::Ok, w.Send("slow", 300));
  EXPECT_EQ(ChildWorker::Outcome::Ok, w.Receive(&reply, 300));
  EXPECT_EQ(ChildWorker::Outcome::TimedOut, w.Receive(&reply, 300));
}

// A helper ends with the thread that started it, even when that thread ends without stopping it; a
// helper program that is not there is a failed start.
TEST(ChildWorker, HelperEndsWithItsThread) {
  std::unique_ptr<ChildWorker> w;
  pid_t pid = -1;
  std::thread job([&] {
    w = std::make_unique<ChildWorker>(kProbe, std::vector<std::string>{"echo"});
    std::string reply;
    if (w->Call("x", &reply, kLimitMs) == ChildWorker::Outcome::Ok) pid = w->Pid();
  });
  job.join();
  ASSERT_GT(pid, 0);
  siginfo_t info = {};
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0 &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(CLD_KILLED, info.si_code);
  EXPECT_EQ(SIGKILL, info.si_status);
  w.reset();

  ChildWorker missing("no_such_helper_program", {});
  std::string reply;
  EXPECT_EQ(ChildWorker::Outcome::StartFailed, missing.Call("x", &reply, kLimitMs));
}
