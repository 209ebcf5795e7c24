// The helper process: requests and answers of every size, large ones both ways, and a helper that
// ends, hangs or breaks its frames is reported so and replaced by the next request. The helper is
// tests/tools/child_worker_probe, started like the parser helper.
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

TEST(ChildWorker, RequestsOfEverySizeAreAnswered) {
  // Sizes around the socket's own room (a few hundred KB), large ones both ways.
  const std::vector<size_t> sizes = {0,  1, 7, 100, 5000, 65536, size_t(3) << 20, 10, size_t(12) << 20,
                                     size_t(6) << 20, 3};
  ChildWorker w(kProbe, {"echo"});
  pid_t pid = -1;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string request = Pattern(sizes[i], static_cast<char>('a' + i));
    std::string reply;
    ASSERT_EQ(ChildWorker::Outcome::Ok, w.Call(request, &reply, kLimitMs)) << sizes[i];
    EXPECT_TRUE(reply == request + request) << "answer to " << sizes[i] << " bytes";
    EXPECT_FALSE(w.Busy());
    if (i == 0) pid = w.Pid();
    EXPECT_EQ(pid, w.Pid());  // one helper serves them all
  }
  // Send returns as soon as the helper holds the request; Answering tells, without waiting, whether
  // the answer has begun to come.
  std::string reply;
  ASSERT_EQ(ChildWorker::Outcome::Ok, w.Send("slow", kLimitMs));
  EXPECT_TRUE(w.Busy());
  EXPECT_FALSE(w.Answering());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!w.Answering() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(w.Answering());
  EXPECT_EQ(ChildWorker::Outcome::Ok, w.Receive(&reply, kLimitMs));
  EXPECT_EQ("done", reply);
}

TEST(ChildWorker, HelperThatEndsOrHangsIsReplaced) {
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
    std::string reply;
    ASSERT_EQ(ChildWorker::Outcome::Ok, w.Call(big, &reply, kLimitMs));
    EXPECT_TRUE(reply == big + big);
    const pid_t first = w.Pid();
    EXPECT_EQ(c.outcome, w.Call(c.stop, &reply, 500));
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(c.signal, w.LastSignal());
    EXPECT_EQ(c.exitCode, w.LastExitCode());
    EXPECT_FALSE(w.Busy());
    // Nothing is left to receive; the next request starts a fresh helper that answers it.
    EXPECT_EQ(ChildWorker::Outcome::Died, w.Receive(&reply, 500));
    EXPECT_EQ(ChildWorker::Outcome::Ok, w.Call("new", &reply, kLimitMs));
    EXPECT_EQ("newnew", reply);
    EXPECT_NE(first, w.Pid());
  }
}

TEST(ChildWorker, KilledHelperFailsItsRequestOnly) {
  ChildWorker w(kProbe, {"echo"});
  std::string reply;
  ASSERT_EQ(ChildWorker::Outcome::Ok, w.Call("warm", &reply, kLimitMs));
  // Killed before it could take the request in: the request is lost with it, however much of it the
  // socket had taken.
  w.SetOnSend([](ChildWorker& sent) { ::kill(sent.Pid(), SIGKILL); });
  for (size_t size : {size_t(1), size_t(4) << 20}) {
    const ChildWorker::Outcome sent = w.Send(Pattern(size, 'q'), kLimitMs);
    if (sent == ChildWorker::Outcome::Ok)
      EXPECT_EQ(ChildWorker::Outcome::Died, w.Receive(&reply, kLimitMs)) << size;
    else
      EXPECT_EQ(ChildWorker::Outcome::Died, sent) << size;  // the socket closed before it all went
    EXPECT_EQ(SIGKILL, w.LastSignal());
    EXPECT_FALSE(w.Busy());
  }
  w.SetOnSend(nullptr);
  EXPECT_EQ(ChildWorker::Outcome::Ok, w.Call("next", &reply, kLimitMs));
  EXPECT_EQ("nextnext", reply);
  // A request sent while another is in flight gives that one up: its helper is stopped.
  ASSERT_EQ(ChildWorker::Outcome::Ok, w.Send("hang", kLimitMs));
  const pid_t hung = w.Pid();
  ASSERT_EQ(ChildWorker::Outcome::Ok, w.Send("after", kLimitMs));
  EXPECT_NE(hung, w.Pid());
  EXPECT_EQ(ChildWorker::Outcome::Ok, w.Receive(&reply, kLimitMs));
  EXPECT_EQ("afterafter", reply);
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
