#include <gtest/gtest.h>

#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>
#endif

#include "test_child.h"

namespace {

#ifdef __linux__
// Makes openat2 fail with ENOSYS from here on, as kernels before 5.6 and some
// container filters do, so the tests meet the code's way around it. False when
// the filter cannot be set or does not take.
bool refuseOpenat2() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
  return ::syscall(SYS_openat2, -1, "", nullptr, 0) == -1 && errno == ENOSYS;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  namespace t = korvane::platform::test;
  auto args = t::programArguments(argc, argv);
  if (args.size() >= 2 && args[1] == t::kChildFlag) {
    return t::runChild(std::vector<std::string>(args.begin() + 2, args.end()));
  }
#ifdef __linux__
  if (argc >= 2 && std::string_view(argv[1]) == t::kWithoutOpenat2Flag) {
    if (!refuseOpenat2()) return 3;
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
