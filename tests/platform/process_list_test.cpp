/*
 * Starts this test program as a sleeping child, finds it by pid in a walk over the running
 * processes, and ends it from inside the walk's callback. The wait afterwards shows that the child
 * really ended.
 */
#include "platform/process_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/program_folder.h"
#include "support/process_wait.h"
#include "test_child.h"

namespace korvane::platform {
namespace {

TEST(ProcessListTest, ListsAChildWithItsImagePathAndEndsIt) {
  auto self = executablePath();
  ASSERT_TRUE(self) << self.error().text;
  auto child = Process::start(*self, {test::kChildFlag, "sleep", "60000"});
  ASSERT_TRUE(child) << child.error().text;

  std::optional<std::string> childImage;
  bool sawSelfOrZero = false;
  // Starts out as a failure, so a walk that never meets the child fails the check below with this
  // text.
  Status ended = fail("the child was not listed");
  auto walked = forEachProcess([&](ListedProcess& process) {
    if (process.pid() == 0 || process.pid() == currentProcessId()) sawSelfOrZero = true;
    if (process.pid() != child->pid()) return;
    childImage = process.imagePath();
    ended = process.terminate();
  });
  ASSERT_TRUE(walked) << walked.error().text;
  EXPECT_FALSE(sawSelfOrZero);
  // An optional left empty compares unequal to any string, so a missing path fails here too.
  EXPECT_EQ(childImage, *self);
  EXPECT_TRUE(ended) << ended.error().text;

  // It ends long before its sleep would (Windows: with exit code 0).
  auto status = korvane::test::waitWithin(*child);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_TRUE(status->code == 0 || status->signaled) << status->code;
}

}  // namespace
}  // namespace korvane::platform
