// Errors as values: every operation that can fail returns one beside its result.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace korvane {

namespace core {
class Message;
}

// Korvane's own words for a failure found in platform/, which has no message
// table: which text of core's table it is, so that a reply can say it in the
// user's language. The error's `text` holds the same words in French.
enum class PlatformWords : std::uint8_t { None, WorkingFolderTooLong, NameInvalid };

struct Error {
  // The full text shown to the user or written to the log.
  std::string text;
  // The system cause, when the error keeps it attached (for example "file not
  // found" behind a wrapping message), so callers can still test for it.
  std::error_code cause;
  // The same text by its key in Korvane's message table, so that a reply can say
  // it in the user's language; none for the system's own words.
  std::shared_ptr<const core::Message> wording;
  // Set by platform/ instead of `wording`, with the texts that fill the words.
  PlatformWords platformWords = PlatformWords::None;
  std::vector<std::string> platformArgs;

  Error() = default;
  explicit Error(std::string t, std::error_code c = {}) : text(std::move(t)), cause(c) {}

  bool isNotFound() const { return cause == std::errc::no_such_file_or_directory; }
  bool isAlreadyExists() const { return cause == std::errc::file_exists; }
};

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text, std::error_code cause = {}) {
  return std::unexpected<Error>(Error(std::move(text), cause));
}

// A failure in Korvane's own words from platform/: `french` is how they read in
// French with `args` filled in.
inline std::unexpected<Error> failInOwnWords(PlatformWords words, std::vector<std::string> args,
                                             std::string french) {
  Error error(std::move(french));
  error.platformWords = words;
  error.platformArgs = std::move(args);
  return std::unexpected<Error>(std::move(error));
}

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace korvane
