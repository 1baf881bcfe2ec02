#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/single_instance.h"
#include "platform/file.h"
#include "platform/instance_lock.h"
#include "support/temp_folder.h"

namespace korvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SingleInstance, HealthNamesTheProgramThenTheFolder) {
  // SHA-256 of the three bytes "abc".
  EXPECT_EQ(folderDigest(platform::toPath("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const fs::path folder = platform::toPath("abc");
  const std::string digest = folderDigest(folder);
  EXPECT_EQ(healthBody(folder), "Korvane/v2.3.3\n" + digest);
  EXPECT_TRUE(isHealthReply(200, healthBody(folder)));

  struct Case {
    int status;
    std::string body;
    bool ours;
  };
  const std::vector<Case> cases = {
      {200, "Korvane/v2.3.3\n" + digest, true},
      {200, "Korvane/v2.3.3\r\n" + digest + "\r\n", true},
      {200, "Korvane/v2.3.3\n" + folderDigest(platform::toPath("abd")), false},
      {200, "Korvane/v2.3.3", false},  // an older Korvane: its folder is unknown
      {200, "Korvane/v2.3.3\n", false},
      {200, "Korvane/v2.3.4\n" + digest, false},
      {500, "Korvane/v2.3.3\n" + digest, false},
      {200, "hello", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(servesFolder(c.status, c.body, digest), c.ours) << c.status << " " << c.body;
  }
}

TEST(SingleInstance, ThePortRecordCountsOnlyWhenWhole) {
  EXPECT_EQ(portRecord(48722), "48722\n");
  struct Case {
    const char* record;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"48722\n", 48722},        {"39631\n", 39631},      {"", std::nullopt},
      {"487", std::nullopt},     {"48722", std::nullopt}, {"0\n", std::nullopt},
      {"65536\n", std::nullopt}, {"-1\n", std::nullopt},  {" 80\n", std::nullopt},
      {"80x\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(portFromRecord(c.record), c.port) << c.record;
}

// A start of a folder, with a stand-in for the probe that records what it was asked.
class Claim : public testing::Test {
 protected:
  ClaimSeams seams(std::chrono::milliseconds patience = 10s) {
    return ClaimSeams{
        .folder = folder_.path(),
        .log = [this](const std::string& line) { logged_.push_back(line); },
        .answers =
            [this](std::uint16_t port, std::string_view digest) {
              EXPECT_EQ(digest, folderDigest(folder_.path()));
              asked_.push_back(port);
              return port == answering_;
            },
        .handOver = [this](const std::string& address) { handedTo_.push_back(address); },
        .usualPort = 48722,
        .patience = patience,
    };
  }
  std::string record() const {
    return platform::readLockRecord(folder_.path() / "korvane.lock", 64).value_or("?");
  }

  test::TempFolder folder_;
  std::uint16_t answering_ = 0;
  std::vector<std::string> logged_;
  std::vector<std::uint16_t> asked_;
  std::vector<std::string> handedTo_;
};

TEST_F(Claim, TheFirstStartServesAndALaterOneHandsOverToItsPort) {
  // An earlier holder's port, left when it was killed.
  ASSERT_TRUE(platform::writeFlushedFile(folder_.path() / "korvane.lock", "5555\n",
                                         platform::OpenMode::CreateExclusive, 0644));
  auto first = claimFolder(seams());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(record(), "");
  (*first)->recordPort(39631, [this](const std::string& line) { logged_.push_back(line); });
  EXPECT_EQ(record(), "39631\n");

  answering_ = 39631;
  auto second = claimFolder(seams());
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_FALSE(*second);
  EXPECT_EQ(handedTo_, std::vector<std::string>{"http://127.0.0.1:39631/"});
  EXPECT_EQ(asked_, std::vector<std::uint16_t>{39631});
  EXPECT_TRUE(logged_.empty()) << logged_.front();
}

TEST_F(Claim, AHolderThatNeverAnswersFailsTheStartWithItsReason) {
  auto first = claimFolder(seams());
  ASSERT_TRUE(first && *first);
  struct Case {
    std::optional<std::uint16_t> recorded;
    std::string reason;
  };
  const std::vector<Case> cases = {
      // Not yet listening, or killed before it wrote its port.
      {std::nullopt,
       "korvane.lock est tenu par un autre Korvane qui ne répond pas et n’indique "
       "aucun port"},
      // 39631 answers for another folder, or not at all.
      {39631, "korvane.lock est tenu par un autre Korvane qui ne répond pas sur le port 39631"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    logged_.clear();
    asked_.clear();
    if (c.recorded) (*first)->recordPort(*c.recorded, [](const std::string&) {});
    auto given = claimFolder(seams(300ms));
    ASSERT_FALSE(given);
    EXPECT_EQ(given.error().text, c.reason);
    EXPECT_TRUE(handedTo_.empty());
    if (c.recorded) {
      ASSERT_FALSE(asked_.empty());
      for (auto port : asked_) EXPECT_EQ(port, *c.recorded);
    } else {
      EXPECT_TRUE(asked_.empty());
    }
    EXPECT_EQ(logged_,
              std::vector<std::string>{
                  "Un autre Korvane tient ce dossier sans répondre ; ce démarrage s’arrête"});
  }
}

TEST_F(Claim, AHolderEndingMeanwhileLeavesTheFolderToTheStart) {
  auto claimed = claimFolder(seams());
  ASSERT_TRUE(claimed && *claimed);
  std::optional<FolderClaim> first = std::move(*claimed);
  std::thread ending([&] {
    std::this_thread::sleep_for(200ms);
    first.reset();
  });
  auto second = claimFolder(seams());
  ending.join();
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_TRUE(*second);
  EXPECT_TRUE(handedTo_.empty());
  EXPECT_TRUE(logged_.empty());
}

TEST_F(Claim, WithoutALockFileTheUsualPortDecidesAsBefore) {
  // Something that is not a file in the lock's place: no lock can be had.
  fs::create_directory(folder_.path() / "korvane.lock");
  auto served = claimFolder(seams());
  ASSERT_TRUE(served && *served);
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0].rfind("Verrou du dossier impossible, démarrage sans verrou : ", 0), 0u)
      << logged_[0];
  EXPECT_EQ(asked_, std::vector<std::uint16_t>{48722});
  (*served)->recordPort(48722, [this](const std::string& line) { logged_.push_back(line); });
  EXPECT_EQ(logged_.size(), 1u);

  answering_ = 48722;
  auto second = claimFolder(seams());
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_FALSE(*second);
  EXPECT_EQ(handedTo_, std::vector<std::string>{"http://127.0.0.1:48722/"});
}

}  // namespace
}  // namespace korvane::app
