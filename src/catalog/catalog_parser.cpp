#include "catalog/catalog_parser.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json_io.h"
#include "library/game_library.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace korvane::catalog {
namespace {

using Json = nlohmann::json;

// True when `key` needs case folding to be compared: it has an upper-case ASCII
// letter or a non-ASCII byte.
bool needsFolding(std::string_view key) {
  for (char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || (u >= 'A' && u <= 'Z')) return true;
  }
  return false;
}

// Member names match without regard to letter case, as everywhere Korvane reads
// JSON; the exact spelling is the common case and costs one comparison.
bool keyIs(std::string_view key, bool folded, std::string_view name) {
  return folded ? text::equalFold(key, name) : key == name;
}

bool isBlank(std::string_view s) {
  while (!s.empty()) {
    const text::DecodedRune rune = text::decodeRune(s);
    if (!text::isSpace(rune.codePoint)) return false;
    s.remove_prefix(rune.size);
  }
  return true;
}

bool isIconHash(std::string_view s) {
  return s.size() == 32 && std::ranges::all_of(s, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The entries of one array and the ids seen in it. The set holds indices into the
// list, so an id is stored once.
class EntryList {
 public:
  EntryList() : seen_(0, IdHash{&games_}, IdEqual{&games_}) {}
  EntryList(const EntryList&) = delete;
  EntryList& operator=(const EntryList&) = delete;

  // A member named twice: the last one wins.
  void reset() {
    seen_.clear();
    games_.clear();
    elements_ = 0;
  }
  void countElement() { ++elements_; }
  std::size_t elements() const { return elements_; }

  void add(DetectableGame game) {
    games_.push_back(std::move(game));
    // The first entry with an id wins; a later one is dropped whole.
    if (!seen_.insert(games_.size() - 1).second) games_.pop_back();
  }

  std::vector<DetectableGame> take() {
    seen_.clear();
    games_.shrink_to_fit();
    return std::move(games_);
  }

 private:
  struct IdHash {
    const std::vector<DetectableGame>* games;
    std::size_t operator()(std::size_t i) const {
      return std::hash<std::string_view>{}((*games)[i].id);
    }
  };
  struct IdEqual {
    const std::vector<DetectableGame>* games;
    bool operator()(std::size_t a, std::size_t b) const { return (*games)[a].id == (*games)[b].id; }
  };

  std::vector<DetectableGame> games_;
  std::unordered_set<std::size_t, IdHash, IdEqual> seen_;
  std::size_t elements_ = 0;
};

// A SAX walk over the body: no document tree is built, and the literal text of a
// number is at hand for ids too long for 64 bits. Strings are copied, not moved:
// the reader's buffer keeps its capacity for the next one.
class CatalogReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return scalar(Kind::Null, nullptr); }
  bool boolean(bool) { return scalar(Kind::Bool, nullptr); }
  bool number_integer(number_integer_t v) {
    std::string text = std::to_string(v);
    return scalar(Kind::Number, &text);
  }
  bool number_unsigned(number_unsigned_t v) {
    // JSON has no leading zeros, so the decimal form is the literal text.
    std::string text = std::to_string(v);
    return scalar(Kind::Number, &text);
  }
  bool number_float(number_float_t, const string_t& literal) {
    std::string text = literal;
    return scalar(Kind::Number, &text);
  }
  bool string(string_t& value) { return scalar(Kind::String, &value); }
  bool binary(binary_t&) { return scalar(Kind::Bool, nullptr); }  // never in JSON text

  bool key(string_t& key) {
    if (skip_ > 0) return true;
    const bool folded = needsFolding(key);
    auto is = [&](std::string_view name) { return keyIs(key, folded, name); };
    switch (frames_.back()) {
      case Frame::Top:
        pending_ = is("applications") ? Slot::Applications
                   : is("games")      ? Slot::Games
                                      : Slot::Ignore;
        break;
      case Frame::Entry:
        pending_ = is("id")            ? Slot::Id
                   : is("name")        ? Slot::Name
                   : is("executables") ? Slot::Executables
                   : is("icon_hash")   ? Slot::IconHash
                   : is("themes")      ? Slot::Themes
                                       : Slot::Ignore;
        break;
      case Frame::Exe:
        pending_ = is("name") ? Slot::ExeName : is("os") ? Slot::ExeOs : Slot::Ignore;
        break;
      default: break;
    }
    return true;
  }

  bool start_object(std::size_t) {
    if (skip_ > 0) return ++skip_, true;
    switch (next()) {
      case Slot::Root: frames_.push_back(Frame::Top); return true;
      case Slot::Applications:
      case Slot::Games: return typeError("object", pending_);
      case Slot::Element:
        list_->countElement();
        entry_ = EntryState{};
        frames_.push_back(Frame::Entry);
        return true;
      case Slot::ExeElement:
        exe_ = ExeState{};
        frames_.push_back(Frame::Exe);
        return true;
      default: return container(next());
    }
  }

  bool start_array(std::size_t) {
    if (skip_ > 0) return ++skip_, true;
    switch (next()) {
      case Slot::Root:
        topArray_ = true;
        list_ = &applications_;
        break;
      case Slot::Applications: list_ = &applications_; break;
      case Slot::Games: list_ = &games_; break;
      case Slot::Executables:
        entry_.executables.clear();
        frames_.push_back(Frame::Exes);
        return true;
      case Slot::Themes:
        entry_.themes.clear();
        themeKeys_.clear();
        frames_.push_back(Frame::Themes);
        return true;
      case Slot::Element: list_->countElement(); return container(Slot::Ignore);
      default: return container(next());
    }
    list_->reset();
    frames_.push_back(Frame::List);
    return true;
  }

  bool end_object() {
    if (skip_ > 0) return --skip_, true;
    const Frame done = frames_.back();
    frames_.pop_back();
    if (done == Frame::Entry) finishEntry();
    if (done == Frame::Exe && !exe_.broken && !exe_.name.empty()) {
      entry_.executables.push_back({std::move(exe_.name), std::move(exe_.os)});
    }
    return true;
  }

  bool end_array() {
    if (skip_ > 0) return --skip_, true;
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  Result<std::vector<DetectableGame>> result(bool parsed) {
    if (!parsed) return fail(error_.empty() ? "json: invalid catalog" : error_);
    // A top-level null reads as no entries.
    if (topArray_ || applications_.elements() > 0) return applications_.take();
    return games_.take();
  }

 private:
  enum class Kind : std::uint8_t { Null, Bool, Number, String };
  enum class Frame : std::uint8_t { Top, List, Entry, Exes, Exe, Themes };
  // What the value being read stands for.
  enum class Slot : std::uint8_t {
    Ignore,
    Root,
    Applications,
    Games,
    Element,
    Id,
    Name,
    Executables,
    ExeElement,
    ExeName,
    ExeOs,
    IconHash,
    Themes,
    ThemeElement,
  };

  struct EntryState {
    std::string id;
    bool idRead = false;  // the last "id" was a string, a number or null
    std::string name;
    bool broken = false;  // a member of the wrong type makes the entry unreadable
    std::vector<DetectableExe> executables;
    std::string iconHash;
    std::vector<std::string> themes;
  };
  struct ExeState {
    std::string name;
    std::string os;
    bool broken = false;
  };

  Slot next() const {
    if (frames_.empty()) return Slot::Root;
    switch (frames_.back()) {
      case Frame::List: return Slot::Element;
      case Frame::Exes: return Slot::ExeElement;
      case Frame::Themes: return Slot::ThemeElement;
      default: return pending_;
    }
  }

  static const char* kindName(Kind kind) {
    switch (kind) {
      case Kind::Null: return "null";
      case Kind::Bool: return "bool";
      case Kind::Number: return "number";
      default: return "string";
    }
  }

  bool typeError(const char* found, Slot slot) {
    const char* where = slot == Slot::Root           ? "catalog"
                        : slot == Slot::Applications ? "field applications"
                                                     : "field games";
    error_ = std::string("json: cannot unmarshal ") + found + " into " + where +
             (slot == Slot::Root ? " of type array or object" : " of type array");
    return false;
  }

  // An object or array where a scalar belongs (or where nothing is read): it is
  // walked over and what it means for the entry is recorded.
  bool container(Slot slot) {
    switch (slot) {
      case Slot::Id: entry_.idRead = false; break;
      case Slot::Name: entry_.broken = true; break;
      case Slot::Executables: entry_.executables.clear(); break;
      case Slot::IconHash: entry_.iconHash.clear(); break;
      case Slot::Themes: entry_.themes.clear(); break;
      case Slot::ExeName:
      case Slot::ExeOs: exe_.broken = true; break;
      default: break;
    }
    skip_ = 1;
    return true;
  }

  bool scalar(Kind kind, std::string* text) {
    if (skip_ > 0) return true;
    switch (next()) {
      case Slot::Root:
        if (kind == Kind::Null) return true;
        return typeError(kindName(kind), Slot::Root);
      case Slot::Applications:
      case Slot::Games:
        if (kind != Kind::Null) return typeError(kindName(kind), pending_);
        (pending_ == Slot::Applications ? applications_ : games_).reset();
        return true;
      case Slot::Element: list_->countElement(); return true;
      case Slot::Id:
        entry_.idRead = kind != Kind::Bool;
        if (kind == Kind::String || kind == Kind::Number) {
          entry_.id = *text;
        } else {
          entry_.id.clear();
        }
        return true;
      case Slot::Name: return readText(kind, text, entry_.name, entry_.broken);
      case Slot::Executables: entry_.executables.clear(); return true;
      case Slot::ExeElement:
        if (kind == Kind::String && !text->empty()) {
          entry_.executables.push_back({*text, {}});
        }
        return true;
      case Slot::ExeName: return readText(kind, text, exe_.name, exe_.broken);
      case Slot::ExeOs: return readText(kind, text, exe_.os, exe_.broken);
      case Slot::IconHash:
        if (kind == Kind::String && isIconHash(*text)) {
          entry_.iconHash = *text;
        } else {
          entry_.iconHash.clear();
        }
        return true;
      case Slot::Themes: entry_.themes.clear(); return true;
      case Slot::ThemeElement:
        if (kind == Kind::String && !isBlank(*text) &&
            themeKeys_.insert(text::foldCase(*text)).second) {
          entry_.themes.push_back(*text);
        }
        return true;
      default: return true;
    }
  }

  // A string member: null leaves it as it was, another type spoils the record.
  static bool readText(Kind kind, std::string* text, std::string& out, bool& broken) {
    if (kind == Kind::String) {
      out = *text;
    } else if (kind != Kind::Null) {
      broken = true;
    }
    return true;
  }

  void finishEntry() {
    if (entry_.broken || !entry_.idRead || !library::isNumeric(entry_.id) || isBlank(entry_.name)) {
      return;
    }
    list_->add(DetectableGame{std::move(entry_.id), std::move(entry_.name),
                              std::move(entry_.executables), std::move(entry_.iconHash),
                              std::move(entry_.themes)});
  }

  std::vector<Frame> frames_;
  Slot pending_ = Slot::Ignore;
  int skip_ = 0;            // depth inside a value that is walked over
  EntryList applications_;  // also the list of a top-level array
  EntryList games_;
  EntryList* list_ = nullptr;
  bool topArray_ = false;
  EntryState entry_;
  ExeState exe_;
  // The entry's themes as compared, so a long list costs no quadratic scan.
  std::unordered_set<std::string> themeKeys_;
  std::string error_;
};

}  // namespace

Result<std::vector<DetectableGame>> parseCatalog(std::string_view bytes) {
  const auto repaired = core::repairJsonText(bytes);
  if (repaired) bytes = *repaired;
  CatalogReader reader;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &reader,
                             Json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return fail(e.what());  // memory exhaustion while growing the list
  }
  return reader.result(parsed);
}

}  // namespace korvane::catalog
