#include "platform/SyscallFilter.h"

#include <errno.h>
#include <sched.h>
#include <seccomp.h>

namespace vexon {
namespace platform {

bool InstallSyscallFilter(FilteredCall action) {
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
  if (!filter) return false;
  const uint32_t deny = action == FilteredCall::Kill ? SCMP_ACT_KILL_PROCESS : SCMP_ACT_ERRNO(EPERM);
  static const char* const kForbidden[] = {
      // files
      "open", "openat", "openat2", "creat", "open_by_handle_at",
      // programs and processes
      "execve", "execveat", "fork", "vfork",
      // network
      "socket", "socketpair", "connect", "bind", "listen", "accept", "accept4",
      // asynchronous calls the filter would never see
      "io_uring_setup",
  };
  bool ok = true;
  for (const char* name : kForbidden) {
    const int call = ::seccomp_syscall_resolve_name(name);
    ok = ok && call != __NR_SCMP_ERROR && ::seccomp_rule_add(filter, deny, call, 0) == 0;
  }
  // A new process through clone: every clone without CLONE_THREAD.
  ok = ok && ::seccomp_rule_add(filter, deny, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)) == 0;
  ok = ok && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  // Every thread at once, not only the calling one.
  ok = ok && ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
  ok = ok && ::seccomp_load(filter) == 0;
  ::seccomp_release(filter);
  return ok;
}

}  // namespace platform
}  // namespace vexon
