/*
 * Checks the conversion of upstream runner copies into branded ones, first on bytes in memory and
 * then through whole requests on a games folder on disk. The byte tests fix the two ends with
 * known digests and show that the rows of the brand table depend on their order. The request tests
 * put files in a fresh `DummyFolder`, call `rebrandDummyGames`, then compare both the reply and
 * what is on disk, because a correct message alone would not show a damaged dummy or a forgotten
 * temporary file. No state passes from one test to the next, so they can run in any order.
 */
#include "dummies/rebrand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include "dummies/cleanup.h"
#include "dummies/dummy_folder.h"
#include "dummies/runner_digests.h"
#include "dummies/runner_template.h"
#include "platform/sha256.h"
#include "support/files.h"

namespace korvane::dummies {
namespace {

namespace fs = std::filesystem;

using test::upstreamRunner;

// Counts matches that do not overlap: after a match the search goes on behind it, so "aa" is found
// once in "aaa". `text` must not be empty, since its length is the step forward.
std::size_t count(const Bytes& bytes, std::string_view text) {
  std::size_t n = 0;
  for (auto it = bytes.begin();; it += static_cast<std::ptrdiff_t>(text.size()), ++n) {
    it = std::search(it, bytes.end(), text.begin(), text.end());
    if (it == bytes.end()) return n;
  }
}

// Three links are checked: the test's input has the known upstream digest, branding it gives the
// embedded template byte for byte, and that template has the known branded digest. A change to the
// brand table, the template or either constant alone breaks one of them.
TEST(Branding, UpstreamRunnerBrandsIntoTheEmbeddedTemplateExactly) {
  const Bytes upstream = upstreamRunner();
  ASSERT_GE(upstream.size(), kMinRunnerTemplateSize);
  EXPECT_EQ(platform::toHex(platform::sha256(upstream)), kUpstreamRunnerDigest);

  auto branded = brandRunnerBytes(upstream);
  ASSERT_TRUE(branded) << branded.error().text;
  const auto embedded = builtInRunnerTemplate();
  ASSERT_EQ(branded->size(), upstream.size());
  EXPECT_TRUE(std::equal(branded->begin(), branded->end(), embedded.begin(), embedded.end()));
  EXPECT_EQ(platform::toHex(platform::sha256(embedded)), kBrandedRunnerDigest);
}

// Branding keeps the file's length, so a shorter text must be filled up with zero bytes, or the
// tail of the old text would still be there.
TEST(Branding, ShorterTextsLeaveZeroBytesUpToTheOldLength) {
  auto branded = brandRunnerBytes(upstreamRunner());
  ASSERT_TRUE(branded);
  const std::string_view label = "Original source";
  auto at = std::search(branded->begin(), branded->end(), label.begin(), label.end());
  ASSERT_NE(at, branded->end());
  EXPECT_EQ(*(at + 15), 0);  // "Source on Github" was one byte longer
  const std::string_view attribution = "KORVANE by Tessaly";
  at = std::search(branded->begin(), branded->end(), attribution.begin(), attribution.end());
  ASSERT_NE(at, branded->end());
  // The new attribution is 18 bytes long, so offsets 18 to 34 are the 17 bytes behind it that must
  // be zero.
  EXPECT_TRUE(std::all_of(at + 18, at + 35, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(count(*branded, "Pellumo"), 0u);
}

// Branding is not repeatable: its own output is refused like any unknown file. The second part
// flips a single bit in the middle, which keeps the size, so a check of size alone would not catch
// it.
TEST(Branding, RefusesEverythingButTheUpstreamRunner) {
  auto branded = brandRunnerBytes(upstreamRunner());
  ASSERT_TRUE(branded);
  auto again = brandRunnerBytes(*branded);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "ce fichier n’est pas le modèle d’origine reconnu");

  Bytes altered = upstreamRunner();
  altered[altered.size() / 2] ^= 1;
  EXPECT_EQ(brandRunnerBytes(altered).error().text,
            "ce fichier n’est pas le modèle d’origine reconnu");
}

// The upstream file holds "Pellumo" twice and row 0 takes one of them away, as the count after
// applying that row alone shows. Starting with row 1 must give an error and no half-branded bytes.
TEST(Branding, RowsOnlyWorkInTableOrder) {
  const Bytes upstream = upstreamRunner();
  EXPECT_EQ(count(upstream, "Pellumo"), 2u);
  const BrandRow reversed[] = {kBrandTable[1], kBrandTable[0], kBrandTable[2]};
  auto wrong = applyBrandTable(upstream, reversed);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text, "modèle de fenêtre inattendu");

  auto first = applyBrandTable(upstream, std::span(kBrandTable, 1));
  ASSERT_TRUE(first);
  EXPECT_EQ(count(*first, "Pellumo"), 1u);

  // The new text has 17 bytes where the old one has 16; it cannot fit in the same place, so the
  // row is refused.
  const BrandRow tooLong[] = {{"Source on Github", "Source on Github!"}};
  EXPECT_EQ(applyBrandTable(upstream, tooLong).error().text, "modèle de fenêtre inattendu");
}

TEST(RunnerDigests, TemplateFileCopiesAndUpstreamRunnersAreTrusted) {
  const auto templ = platform::sha256(builtInRunnerTemplate());
  const auto upstream = platform::sha256(upstreamRunner());
  // The digest of no bytes at all serves as a hash that belongs to neither runner.
  const auto other = platform::sha256(std::span<const std::uint8_t>());
  EXPECT_TRUE(trustedRunnerHash(templ, templ));
  EXPECT_TRUE(trustedRunnerHash(upstream, templ));
  EXPECT_TRUE(trustedRunnerHash(other, other));  // whatever the template file holds
  EXPECT_FALSE(trustedRunnerHash(other, templ));
}

// A missing file must be told apart from other read errors, hence the check of `isNotFound` and
// not just of failure.
TEST(RunnerDigests, HashFileStreamsTheWholeFile) {
  auto digest = hashFile(KORVANE_UPSTREAM_RUNNER);
  ASSERT_TRUE(digest);
  EXPECT_EQ(platform::toHex(*digest), kUpstreamRunnerDigest);
  auto missing = hashFile("/nonexistent/korvane/file.exe");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
}

using test::DummyFolder;

// The names in a dummy's folder that a conversion may leave behind.
std::vector<std::string> temporaryFilesIn(const fs::path& folder) {
  std::vector<std::string> left;
  for (const auto& name : DummyFolder::namesIn(folder)) {
    // `rfind` with position 0 can match only at the start, so this is a prefix test.
    if (name.rfind(".korvane-rebrand-", 0) == 0) left.push_back(name);
  }
  return left;
}

// A batch takes 1 to 100 entries, and both sides of the range are tried with 0 and 101. The 101
// entries name one file, so entries are counted, not distinct files. A refused batch carries no
// `state`, and the valid dummy it names stays upstream.
TEST(RebrandDummyGames, RefusesTheBatchAsAWhole) {
  DummyFolder folder;
  const std::string path = folder.upstream("1234567890/a.exe");
  const std::string sizeRule = "Sélectionne de 1 à 100 jeux par lot.";
  EXPECT_EQ(rebrandDummyGames(folder.ctx, {}).message, sizeRule);
  const std::vector<std::string> tooMany(101, path);
  auto refused = rebrandDummyGames(folder.ctx, tooMany);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, sizeRule);
  EXPECT_FALSE(refused.state);
  EXPECT_EQ(folder.digestOf(path), kUpstreamRunnerDigest);

  // Nothing was put in this folder, so the request as a whole fails with the system's reason after
  // the colon, and the path is not counted as skipped.
  DummyFolder empty;
  const std::vector<std::string> one{path};
  refused = rebrandDummyGames(empty.ctx, one);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message.rfind("Dossier games inaccessible : ", 0), 0u) << refused.message;
  EXPECT_FALSE(refused.state);
}

// The new content must take the old file's place under the same name, with the same permissions
// and nothing else left in the folder. Mode 0750 is chosen to differ from what a new file usually
// gets, so a conversion that forgot to carry it over would show.
TEST(RebrandDummyGames, TurnsAnUpstreamCopyIntoTheBrandedRunnerInPlace) {
  DummyFolder folder;
  const std::string path = folder.upstream("1234567890/bin/Game.exe");
  fs::permissions(folder.file(path), static_cast<fs::perms>(0750));
  // Named twice: the second time it is branded already, so skipped without a word.
  const std::vector<std::string> paths{path, path};
  auto result = rebrandDummyGames(folder.ctx, paths);
  // Comparing the whole text also fixes that a reply without messages has no details entry.
  EXPECT_EQ(core::toJson(result).dump(),
            R"({"ok":true,"message":"1 fichier(s) rebrandé(s), 1 ignoré(s).",)"
            R"("state":{"rebranded":1,"skipped":1}})");
  EXPECT_EQ(folder.digestOf(path), kBrandedRunnerDigest);
  EXPECT_EQ(korvane::test::slurp(folder.file(path)), test::asText(builtInRunnerTemplate()));
  EXPECT_EQ(DummyFolder::namesIn(folder.file(path).parent_path()),
            std::vector<std::string>{"Game.exe"});
#ifndef _WIN32
  EXPECT_EQ(fs::status(folder.file(path)).permissions() & fs::perms::mask,
            static_cast<fs::perms>(0750));
#endif
}

TEST(RebrandDummyGames, AReadOnlyDummyStaysReadOnlyAndLeavesNoTemporaryFile) {
  DummyFolder folder;
  const std::string path = folder.upstream("1234567890/a.exe");
  ASSERT_TRUE(platform::setPermissions(folder.file(path), 0444));
  const std::vector<std::string> paths{path};
  auto result = rebrandDummyGames(folder.ctx, paths);
  // Both outcomes are accepted, as systems differ: on POSIX replacing a file takes write
  // permission on its folder, not on the file. Either way the dummy must be wholly branded or
  // wholly upstream, alone in its folder and still 0444.
  if (result.details.empty()) {
    EXPECT_EQ(result.message, "1 fichier(s) rebrandé(s), 0 ignoré(s).");
    EXPECT_EQ(folder.digestOf(path), kBrandedRunnerDigest);
  } else {
    // Windows refuses to replace a read-only file; the read-only temporary file
    // must go all the same.
    EXPECT_EQ(result.details[0].rfind(path + " : ", 0), 0u) << result.details[0];
    EXPECT_EQ(folder.digestOf(path), kUpstreamRunnerDigest);
  }
  EXPECT_EQ(DummyFolder::namesIn(folder.file(path).parent_path()),
            std::vector<std::string>{"a.exe"});
  auto info = platform::entryInfo(folder.file(path), platform::Links::DoNotFollow);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->permissions, 0444u);
  ASSERT_TRUE(platform::setPermissions(folder.file(path), 0644));  // so the folder can go
}

TEST(RebrandDummyGames, ReachesLongPaths) {
  korvane::test::TempFolder base;
  DummyFolder folder(korvane::test::longPathBelow(base.path()) / "Korvane");
  // This relative path alone is 161 characters long, and it comes on top of an already long base.
  // The temporary file lies in the same folder, so it has to be reachable too.
  const std::string path = folder.upstream("5555555555/" + std::string(70, 'd') + "/" +
                                           std::string(70, 'e') + "/game.exe");
  const std::vector<std::string> paths{path};
  auto result = rebrandDummyGames(folder.ctx, paths);
  EXPECT_EQ(result.message, "1 fichier(s) rebrandé(s), 0 ignoré(s).")
      << testing::PrintToString(result.details);
  EXPECT_EQ(folder.digestOf(path), kBrandedRunnerDigest);
  EXPECT_EQ(DummyFolder::namesIn(folder.file(path).parent_path()),
            std::vector<std::string>{"game.exe"});
}

TEST(RebrandDummyGames, LeavesEverythingButUpstreamCopiesAlone) {
  struct Case {
    const char* what;
    std::function<std::string(DummyFolder&)> prepare;  // gives the requested path
    std::string detail;                                // "" : skipped without a word
  };
  // Every case puts a file here, even when it asks for another path, so the digest of this file
  // can be compared before and after.
  const std::string a = "1234567890/a.exe";
  const Case cases[] = {
      {"branded already", [&](DummyFolder& f) { return f.branded(a); }, ""},
      {"an upstream copy that runs",
       [&](DummyFolder& f) {
         // The bytes are the upstream ones and would be converted, so only the running mark can
         // cause this skip.
         f.markRunning(f.upstream(a));
         return a;
       },
       ""},
      {"a different program", [&](DummyFolder& f) { return f.other(a); },
       "Fichier différent, conservé : " + a},
      {"not in the library",
       [&](DummyFolder& f) {
         f.upstream(a);
         return std::string("1234567890/b.exe");
       },
       ""},
      {"backslashes make no library key",
       [&](DummyFolder& f) {
         f.upstream(a);
         // Keys are written with "/", so this request finds no entry although the file it seems to
         // mean exists.
         return std::string("1234567890\\a.exe");
       },
       ""},
  };
  for (const auto& c : cases) {
    DummyFolder folder;
    const std::string path = c.prepare(folder);
    const std::string before = folder.digestOf(a);
    const std::vector<std::string> paths{path};
    auto result = rebrandDummyGames(folder.ctx, paths);
    EXPECT_TRUE(result.ok) << c.what;
    EXPECT_EQ(result.message, "0 fichier(s) rebrandé(s), 1 ignoré(s).") << c.what;
    EXPECT_EQ(result.details,
              c.detail.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.detail})
        << c.what;
    EXPECT_EQ(result.state->dump(), R"({"rebranded":0,"skipped":1})") << c.what;
    EXPECT_EQ(folder.digestOf(a), before) << c.what;
    EXPECT_TRUE(temporaryFilesIn(folder.file(a).parent_path()).empty()) << c.what;
  }
}

// Of 11 paths, the first and last are skipped silently and the nine between them, `paths[1]` to
// `paths[9]`, each have a message. Only eight are kept, so the list ends with `paths[8]`, while
// the count of skips still says 11.
TEST(RebrandDummyGames, TellsTheFirstEightMessagesAndCountsEverySkip) {
  DummyFolder folder;
  std::vector<std::string> paths{"1234567890/none.exe"};  // silent
  for (int i = 10; i < 19; ++i)
    paths.push_back(folder.other("12345678" + std::to_string(i) + "/a.exe"));
  paths.push_back(folder.branded("2234567890/a.exe"));  // silent
  auto result = rebrandDummyGames(folder.ctx, paths);
  ASSERT_EQ(result.details.size(), 8u);
  EXPECT_EQ(result.details.front(), "Fichier différent, conservé : " + paths[1]);
  EXPECT_EQ(result.details.back(), "Fichier différent, conservé : " + paths[8]);
  EXPECT_EQ(result.message, "0 fichier(s) rebrandé(s), 11 ignoré(s).");
  EXPECT_EQ(result.state->at("skipped"), 11);
}

#ifndef _WIN32
// Lowers the largest file this process may write, so that a write past it fails
// (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Ignored before the limit is lowered, because the default action of this signal ends the
    // process.
    signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit goes down. The hard one stays, so the destructor may raise the soft
    // limit again without special rights.
    lowered.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  // Undoes both steps in reverse, the limit first, so that no write can meet the low limit with
  // the old signal handling back in place. Both settings hold for the whole process, so an
  // instance should live no longer than the call under test.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, signal_);
  }

 private:
  rlimit saved_{};
  void (*signal_)(int) = nullptr;
};
#endif

TEST(RebrandDummyGames, AFailedConversionLeavesTheDummyAndNoTemporaryFile) {
  DummyFolder folder;
  const std::string path = folder.upstream("1234567890/bin/a.exe");
  const std::vector<std::string> paths{path};
  // Declared outside the block so that the file limit, or the open file on Windows, is gone before
  // the checks below read the dummy and print.
  core::ApiResult result;
  {
#ifdef _WIN32
    // A file open without delete sharing cannot be replaced, as a running one.
    std::ifstream holder(folder.file(path), std::ios::binary);
    ASSERT_TRUE(holder.is_open());
#else
    // The disk fills up after the first 64 kB.
    FileSizeLimit limit(64 * 1024);
#endif
    result = rebrandDummyGames(folder.ctx, paths);
  }
  ASSERT_EQ(result.details.size(), 1u) << result.message;
  EXPECT_EQ(result.details[0].rfind(path + " : ", 0), 0u) << result.details[0];
  // The path and " : " take `path.size() + 3` bytes, so anything longer means that a reason
  // follows.
  EXPECT_GT(result.details[0].size(), path.size() + 3);
  EXPECT_EQ(result.message, "0 fichier(s) rebrandé(s), 1 ignoré(s).");
  EXPECT_EQ(folder.digestOf(path), kUpstreamRunnerDigest);
  EXPECT_EQ(DummyFolder::namesIn(folder.file(path).parent_path()),
            std::vector<std::string>{"a.exe"});
}

#ifndef _WIN32
// The scan leaves links out, so a link is never a library key under its own
// name. On POSIX a name holding a backslash gives the key of the path beside it,
// which lets a link, a pipe, or a level that leads out of "games" meet the later
// checks. Each is skipped without a word, and nothing inside or outside "games"
// changes.
TEST(RebrandDummyGames, NeverFollowsALinkOrLeavesTheGamesFolder) {
  struct Case {
    const char* what;
    std::function<void(DummyFolder&, const fs::path& outside)> prepare;
  };
  // Every case asks for this path. `prepare` decides what lies there on disk.
  const std::string keyed = "1234567890/a/b.exe";
  // The key file itself, an upstream copy, and the folder its key names.
  const auto keyFile = [](DummyFolder& f) {
    // On POSIX this is one file named `a\b.exe` inside 1234567890. Its key is 1234567890/a/b.exe,
    // the same as `keyed`, so the request passes the library lookup while the path on disk leads
    // to whatever a case plants there.
    f.upstream("1234567890/a\\b.exe");
    fs::create_directories(f.file("1234567890/a"));
  };
  const Case cases[] = {
      {"a level that leads out of games to an upstream copy",
       [](DummyFolder& f, const fs::path& outside) {
         // `keyFile` is not used here: it would make "a" a real folder, and that name is needed
         // for the link.
         f.upstream("1234567890/a\\b.exe");
         korvane::test::spit(outside / "b.exe", test::asText(upstreamRunner()));
         fs::create_directory_symlink(outside, f.file("1234567890/a"));
       }},
      {"the dummy a link to an upstream copy in games",
       [&](DummyFolder& f, const fs::path&) {
         keyFile(f);
         // The target has the upstream digest and lies inside games, so neither a content check
         // nor a check of the place would refuse it; the link itself must be noticed.
         fs::create_symlink(f.file("1234567890/a\\b.exe"), f.file(keyed));
       }},
      {"the dummy a link to an upstream copy outside",
       [&](DummyFolder& f, const fs::path& outside) {
         keyFile(f);
         korvane::test::spit(outside / "b.exe", test::asText(upstreamRunner()));
         fs::create_symlink(outside / "b.exe", f.file(keyed));
       }},
      {"a named pipe under a key",
       [&](DummyFolder& f, const fs::path&) {
         keyFile(f);
         // Opening a pipe for reading normally waits for a writer, so the kind of entry must be
         // checked before it is opened, or this case would hang. A failed ASSERT leaves only this
         // lambda, not the test.
         ASSERT_EQ(::mkfifo(f.file(keyed).c_str(), 0644), 0);
       }},
  };
  for (const auto& c : cases) {
    DummyFolder folder;
    korvane::test::TempFolder outside;
    c.prepare(folder, outside.path());
    // Taken after `prepare`, so the planted links and files belong to the expected state and only
    // the request can cause a difference.
    const auto gamesBefore = DummyFolder::contentBelow(folder.games());
    const auto outsideBefore = DummyFolder::contentBelow(outside.path());
    const std::vector<std::string> paths{keyed};
    auto result = rebrandDummyGames(folder.ctx, paths);
    EXPECT_EQ(result.message, "0 fichier(s) rebrandé(s), 1 ignoré(s).") << c.what;
    EXPECT_TRUE(result.details.empty()) << c.what << ": " << testing::PrintToString(result.details);
    EXPECT_EQ(DummyFolder::contentBelow(folder.games()), gamesBefore) << c.what;
    EXPECT_EQ(DummyFolder::contentBelow(outside.path()), outsideBefore) << c.what;
  }
}
#endif

}  // namespace
}  // namespace korvane::dummies
