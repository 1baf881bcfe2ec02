/*
 * Checks that a lock file admits one holder at a time, within a process and between processes, and
 * that its holder can leave a short record for others to read. Contention from outside comes from
 * running this same test program as a child, which reports through its exit code. Assigning an
 * empty InstanceLock releases a held one. Failures come in two kinds, held elsewhere and
 * everything else, and the tests check which one they get.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/program_folder.h"
#include "support/process_wait.h"
#include "support/temp_folder.h"
#include "test_child.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

// How a child process fares taking the lock: 0 taken, 3 held elsewhere.
int lockInChild(const fs::path& path) {
  // A child that cannot be started or does not end in time gives -1, which matches neither
  // expected code.
  auto self = executablePath();
  if (!self) return -1;
  auto child = Process::start(*self, {test::kChildFlag, "lock", fromPath(path)});
  if (!child) return -1;
  auto status = korvane::test::waitWithin(*child);
  return status ? status->code : -1;
}

class InstanceLockTest : public testing::Test {
 protected:
  // Must stay declared before path_, whose initializer uses it.
  korvane::test::TempFolder temp_;
  fs::path path_ = temp_.path() / "korvane.lock";
};

TEST_F(InstanceLockTest, OneHolderAtATimeInThisProcessAndAnother) {
  auto first = InstanceLock::acquire(path_);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_TRUE(first->held());

  // A lock owned by the process as a whole, like fcntl's, would let this second call through.
  auto second = InstanceLock::acquire(path_);
  ASSERT_FALSE(second);
  EXPECT_TRUE(isHeldElsewhere(second.error())) << second.error().text;
  EXPECT_EQ(lockInChild(path_), 3);

  // Gone with its holder: the next one, here or elsewhere, takes it.
  *first = InstanceLock();
  EXPECT_EQ(lockInChild(path_), 0);
  // Succeeds only because the child's lock ended with the child.
  auto again = InstanceLock::acquire(path_);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_TRUE(fs::is_regular_file(path_));
}

TEST_F(InstanceLockTest, TheRecordIsReplacedWholeAndReadWhileHeld) {
  auto lock = InstanceLock::acquire(path_);
  ASSERT_TRUE(lock) << lock.error().text;
  // The "?" stands for a failed read, so it cannot pass for an empty record.
  EXPECT_EQ(readLockRecord(path_, 16).value_or("?"), "");
  ASSERT_TRUE(lock->writeRecord("48722\n"));
  EXPECT_EQ(readLockRecord(path_, 16).value_or("?"), "48722\n");
  // A shorter record leaves nothing of the longer one.
  ASSERT_TRUE(lock->writeRecord("80\n"));
  // Overwriting "48722\n" without cutting the file would read back as "80\n22\n".
  EXPECT_EQ(readLockRecord(path_, 16).value_or("?"), "80\n");
  // Reading never takes more than asked.
  EXPECT_EQ(readLockRecord(path_, 1).value_or("?"), "8");
  // A reader does not keep the next holder out.
  ASSERT_TRUE(lock->writeRecord(""));
  *lock = InstanceLock();
  EXPECT_EQ(lockInChild(path_), 0);
}

TEST_F(InstanceLockTest, ALinkInPlaceOfTheFileIsNotFollowed) {
  const fs::path target = temp_.path() / "elsewhere.txt";
  ASSERT_TRUE(writeFlushedFile(target, "kept", OpenMode::CreateExclusive, 0644));
  std::error_code ec;
  fs::create_symlink(target, path_, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();

  auto lock = InstanceLock::acquire(path_);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(isHeldElsewhere(lock.error())) << lock.error().text;
  EXPECT_FALSE(readLockRecord(path_, 16));
  // The target's text shows that nothing was written or truncated through the link.
  EXPECT_EQ(readWholeFile(target).value_or(""), "kept");
  EXPECT_TRUE(fs::is_symlink(path_));
}

TEST_F(InstanceLockTest, AFolderThatAllowsNoFileGivesAnOrdinaryFailure) {
  // The parent folder is never created, and acquire is expected to fail, not to make it.
  const fs::path missing = temp_.path() / "missing" / "korvane.lock";
  auto lock = InstanceLock::acquire(missing);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(isHeldElsewhere(lock.error())) << lock.error().text;
  EXPECT_FALSE(readLockRecord(missing, 16));
}

}  // namespace
}  // namespace korvane::platform
