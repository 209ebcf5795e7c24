// A system-call filter for a helper process that only computes on what comes over a socket it
// already holds: whatever a hostile input may make it do, it cannot open a file, start a program or
// a process, or reach the network.
#pragma once

#include "platform/SanitizerBuild.h"

namespace vexon {
namespace platform {

// What a forbidden call gets.
enum class FilteredCall {
  Kill,    // the whole process is killed (SIGSYS)
  Refuse,  // the call fails with EPERM (a sanitizer runtime opens files and may start programs)
};

// The answer for this build: a sanitizer runtime must keep working (its report is the point of such a
// build), so there forbidden calls are refused rather than killed.
constexpr FilteredCall kFilteredCallForThisBuild = kSanitizerBuild ? FilteredCall::Refuse : FilteredCall::Kill;

// Installs the filter on every thread of this process (and whatever they start), for good: no file
// opening (open, openat, openat2, creat, open_by_handle_at), no program or process start (execve,
// execveat, fork, vfork, clone other than for a thread), no network (socket, socketpair, connect,
// bind, listen, accept, accept4), and no io_uring (whose operations would pass by the filter). The
// threads the process needs are best made first: clone3, whose flags a filter cannot see, answers
// ENOSYS, and the C library then makes a thread with clone, which is allowed. False when the filter
// could not be installed (nothing is then filtered).
bool InstallSyscallFilter(FilteredCall action);

}  // namespace platform
}  // namespace vexon
