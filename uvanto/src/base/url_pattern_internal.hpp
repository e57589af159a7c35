// Pieces of the URL pattern module shared by its source files: tokens, parts, the component
// matcher and the error type used while a pattern is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace uvanto::urlpattern::detail {

// Thrown while a pattern is built; the public constructors turn it into an Error.
struct PatternError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const std::string& message);

// Reads one code point at `pos` and moves `pos` past it; a byte that does not start a well-formed
// sequence reads as U+FFFD and advances by one.
char32_t decode(std::string_view text, std::size_t& pos);
bool is_valid_name_code_point(char32_t cp, bool first);

enum class TokenType : std::uint8_t {
  Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar,
};

struct Token {
  TokenType type = TokenType::InvalidChar;
  std::size_t index = 0;  // byte offset of the token's first code point in the input
  std::string_view value;
};

enum class TokenizePolicy : std::uint8_t { Strict, Lenient };

// Strict tokenizing throws PatternError on a malformed group, name or escape.
std::vector<Token> tokenize(std::string_view input, TokenizePolicy policy);

enum class PartType : std::uint8_t { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier : std::uint8_t { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type = PartType::FixedText;
  std::string value;
  Modifier modifier = Modifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct ParseOptions {
  char delimiter = '\0';  // '\0': none
  char prefix = '\0';     // '\0': none
  bool ignore_case = false;
};

inline constexpr ParseOptions kDefaultOptions{};
inline constexpr ParseOptions kHostnameOptions{'.', '\0', false};
inline constexpr ParseOptions kPathnameOptions{'/', '/', false};

// Validates and encodes one piece of fixed text; throws PatternError when it refuses it.
using EncodingCallback = std::string (*)(std::string_view);

std::vector<Part> parse_pattern_string(std::string_view input, const ParseOptions& options,
                                       EncodingCallback encode);
std::string generate_pattern_string(const std::vector<Part>& parts, const ParseOptions& options);
std::string escape_pattern_string(std::string_view input);
// The regular expression that the parts stand for, in ECMAScript syntax (used for custom groups).
std::string generate_regexp(const std::vector<Part>& parts, const ParseOptions& options);

// What a match that runs on a step budget ends in. Out of budget counts as no match wherever a
// decision is made: for the permission system, the call is refused.
enum class MatchOutcome : std::uint8_t { Match, NoMatch, Exhausted };

// The work one component match may do (and each test of a protocol pattern against a special
// scheme while a pattern is built). Every step of a matcher counts, every code point a run scans
// and every backtrack, so the bound holds for any pattern and any input length.
inline constexpr std::size_t kMatchSteps = 1'000'000;

// Byte offsets of a captured group in the input; npos when the group did not participate.
struct Span {
  std::size_t begin = std::string_view::npos;
  std::size_t end = std::string_view::npos;
};

// A regular expression with the syntax and matching semantics of ECMAScript under the "v" flag,
// and "i" when `ignore_case`. It is tried at the start of the input only (component expressions
// begin with "^").
class Regexp {
 public:
  Regexp();
  ~Regexp();
  Regexp(Regexp&&) noexcept;
  Regexp& operator=(Regexp&&) noexcept;

  // Throws PatternError on anything ECMAScript refuses.
  static Regexp compile(std::string_view source, bool ignore_case);

  std::size_t group_count() const;
  // On a match, fills `captures` (when given) with one span per group, group 1 first.
  MatchOutcome match(std::string_view input, std::vector<Span>* captures, std::size_t budget) const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

// Matches one component's input against its compiled part list. Components without custom
// groups run on our own matcher for part lists; a component with custom groups runs on Regexp.
class Matcher {
 public:
  Matcher();
  ~Matcher();
  Matcher(Matcher&&) noexcept;
  Matcher& operator=(Matcher&&) noexcept;
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // Throws PatternError when a custom group is not a valid regular expression.
  static Matcher compile(const std::vector<Part>& parts, const ParseOptions& options);

  // Fills `groups` (when given; one entry per named part, in order) on a match.
  MatchOutcome run(std::string_view input, std::vector<std::optional<std::string>>* groups,
                   std::size_t budget = kMatchSteps) const;
  bool matches(std::string_view input) const { return run(input, nullptr) == MatchOutcome::Match; }
  bool exec(std::string_view input, std::vector<std::optional<std::string>>& groups) const {
    return run(input, &groups) == MatchOutcome::Match;
  }
  // True when every input without a line terminator matches (the lone "*" pattern).
  bool matches_everything() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

bool has_line_terminator(std::string_view text);

}  // namespace uvanto::urlpattern::detail
