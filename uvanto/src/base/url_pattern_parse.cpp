// Pattern strings: tokenizer, parser into a part list, and the way back from parts to a
// normalised pattern string (and to a regular expression, for components with custom groups).
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/url_pattern_internal.hpp"
#include "base/utf8.hpp"

namespace uvanto::urlpattern::detail {

// Turns a pattern string into a list of parts and writes such a list back out as a pattern string
// or an ECMAScript expression. Text goes through a tokenizer whose tokens are views into the
// caller's input, so that input must outlive them. The parser consumes the tokens from left to
// right, gathers plain text in one pending buffer, and flushes it through the encoding callback
// before a group is added. The two generators work on the finished parts alone and add braces,
// escapes or parentheses where neighbouring pieces would otherwise be read differently. Syntax
// errors leave as PatternError through fail().
void fail(const std::string& message) { throw PatternError(message); }

// The caller sees U+FFFD for malformed bytes, so scanning goes on. Inside a custom group that
// value fails the ASCII check, and the group is rejected.
char32_t decode(std::string_view text, std::size_t& pos) {
  return utf8::decode_one(text, pos).value_or(0xFFFD);
}

namespace {

// Single use: run() moves the token list out. index_ is where the current token starts, next_ is
// just past the code point last read into cp_, and the two may drift apart while a name or group
// is scanned ahead.
class Tokenizer {
 public:
  Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  std::vector<Token> run() {
    const std::size_t n = input_.size();
    // Each pass must add a token, because add() is what moves index_. A branch that added none
    // would read the same code point forever.
    while (index_ < n) {
      seek_and_next(index_);
      if (cp_ == '*') {
        add_default(TokenType::Asterisk);
        continue;
      }
      if (cp_ == '+' || cp_ == '?') {
        add_default(TokenType::OtherModifier);
        continue;
      }
      if (cp_ == '\\') {
        if (next_ == n) {  // the backslash is the last code point
          error(next_, index_);
          continue;
        }
        // The token's value leaves the backslash out: "\:" yields an EscapedChar whose value is
        // ":". The parser can therefore append it as plain text without unescaping.
        const std::size_t escaped_index = next_;
        next();
        add_with_length(TokenType::EscapedChar, next_, escaped_index);
        continue;
      }
      if (cp_ == '{') {
        add_default(TokenType::Open);
        continue;
      }
      if (cp_ == '}') {
        add_default(TokenType::Close);
        continue;
      }
      if (cp_ == ':') {
        std::size_t name_position = next_;
        const std::size_t name_start = name_position;
        while (name_position < n) {
          seek_and_next(name_position);
          // The code point that ends the name has been read but not consumed: name_position still
          // points at it. For ":id/" the name starts at 1, the loop stops with name_position at 3,
          // the value is "id", and the "/" becomes its own token.
          if (!is_valid_name_code_point(cp_, name_position == name_start)) break;
          name_position = next_;
        }
        // No name followed the colon. In lenient mode the colon becomes an InvalidChar token and
        // scanning resumes right after it.
        if (name_position <= name_start) {
          error(name_start, index_);
          continue;
        }
        add_with_length(TokenType::Name, name_position, name_start);
        continue;
      }
      if (cp_ == '(') {
        // Either result continues, since scan_regexp() has already added a token and moved index_.
        if (scan_regexp()) continue;
        continue;
      }
      add_default(TokenType::Char);
    }
    // The empty End token is what lets the parser look at tokens_[index_] without a bounds check:
    // it stops at End before running off the list.
    add_with_length(TokenType::End, index_, index_);
    return std::move(tokens_);
  }

 private:
  // Returns after adding either the regexp token or an invalid-char token.
  bool scan_regexp() {
    const std::size_t n = input_.size();
    // Counts open parentheses, the one already read included. Brackets are not tracked, so an
    // unescaped parenthesis in a character class counts too.
    int depth = 1;
    std::size_t regexp_position = next_;
    const std::size_t regexp_start = regexp_position;
    while (regexp_position < n) {
      seek_and_next(regexp_position);
      if (cp_ >= 0x80) {
        error(regexp_start, index_);
        return false;
      }
      // A leading "?" would turn the custom group into something like "(?:...)", which would not
      // capture, while the matcher expects a capture for the part.
      if (regexp_position == regexp_start && cp_ == '?') {
        error(regexp_start, index_);
        return false;
      }
      if (cp_ == '\\') {
        if (next_ == n) {
          error(regexp_start, index_);
          return false;
        }
        // The escaped code point is skipped along with its backslash, so "\)" does not close the
        // group and "\(" does not open one. It must still be ASCII.
        next();
        if (cp_ >= 0x80) {
          error(regexp_start, index_);
          return false;
        }
        regexp_position = next_;
        continue;
      }
      if (cp_ == ')') {
        --depth;
        if (depth == 0) {
          regexp_position = next_;
          break;
        }
      } else if (cp_ == '(') {
        ++depth;
        if (next_ == n) {
          error(regexp_start, index_);
          return false;
        }
        const std::size_t temporary_position = next_;
        next();
        // A nested group has to start with "(?", which keeps plain capturing groups out; they
        // would shift the positions by which group values are assigned to parts.
        if (cp_ != '?') {
          error(regexp_start, index_);
          return false;
        }
        // Steps back so that the "?" is read again by the main loop as ordinary group content.
        next_ = temporary_position;
      }
      regexp_position = next_;
    }
    if (depth != 0) {
      error(regexp_start, index_);
      return false;
    }
    // Leaves out the closing parenthesis. For "(a)" the start is 1 and the position after the
    // group is 3, so the length is 1; for "()" it is 0, which is an error.
    const std::size_t regexp_length = regexp_position - regexp_start - 1;
    if (regexp_length == 0) {
      error(regexp_start, index_);
      return false;
    }
    add(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
    return true;
  }

  void next() { cp_ = decode(input_, next_); }
  void seek_and_next(std::size_t index) {
    next_ = index;
    next();
  }
  // Records the token at the old index_ and then advances it, so the push has to come first.
  void add(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
    tokens_.push_back(Token{type, index_, input_.substr(value_position, value_length)});
    index_ = next_position;
  }
  void add_with_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add_default(TokenType type) { add_with_length(type, next_, index_); }
  // Does not return under the strict policy. The code after a call therefore runs in lenient mode
  // alone, where the bad piece is kept as an InvalidChar token.
  void error(std::size_t next_position, std::size_t value_position) {
    if (policy_ == TokenizePolicy::Strict) {
      fail("invalid pattern syntax at offset " + std::to_string(index_));
    }
    add_with_length(TokenType::InvalidChar, next_position, value_position);
  }

  std::string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_ = 0;
  char32_t cp_ = 0;
};

std::string escape_regexp_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (const char c : input) {
    switch (c) {
      case '.': case '+': case '*': case '?': case '^': case '$': case '{': case '}':
      case '(': case ')': case '[': case ']': case '|': case '/': case '\\':
        result += '\\';
        break;
      default:
        break;
    }
    result += c;
  }
  return result;
}

std::string segment_wildcard_regexp(const ParseOptions& options) {
  // "[^]" (any code point) is not accepted by every ECMAScript engine; "[\s\S]" means the same.
  if (options.delimiter == '\0') return "[\\s\\S]+?";
  return "[^" + escape_regexp_string(std::string_view(&options.delimiter, 1)) + "]+?";
}

const char* modifier_string(Modifier modifier) {
  switch (modifier) {
    case Modifier::ZeroOrMore: return "*";
    case Modifier::Optional: return "?";
    case Modifier::OneOrMore: return "+";
    case Modifier::None: break;
  }
  return "";
}

// Single use, like the tokenizer: run() moves the parts out. Token pointers handed between the
// methods stay valid because tokens_ is not changed after construction.
class PatternParser {
 public:
  PatternParser(std::string_view input, const ParseOptions& options, EncodingCallback encode)
      : options_(options), encode_(encode), tokens_(tokenize(input, TokenizePolicy::Strict)) {}

  std::vector<Part> run() {
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token != nullptr || regexp_or_wildcard != nullptr) {
        std::string prefix;
        if (char_token != nullptr) prefix = std::string(char_token->value);
        // A character before a group is its prefix only when it is the component's prefix
        // character. In a pathname "/:id" gives the part the prefix "/", while in "a:id" the "a"
        // joins the pending text.
        if (!prefix.empty() && !(prefix.size() == 1 && prefix[0] == options_.prefix)) {
          pending_ += prefix;
          prefix.clear();
        }
        maybe_add_pending();
        const Token* modifier_token = try_consume_modifier();
        add_part(prefix, name_token, regexp_or_wildcard, "", modifier_token);
        continue;
      }
      const Token* fixed_token = char_token;
      // An escaped character is never tried as a prefix, so in a pathname "\/:id" gives the fixed
      // text "/" followed by a group with no prefix.
      if (fixed_token == nullptr) fixed_token = try_consume(TokenType::EscapedChar);
      if (fixed_token != nullptr) {
        pending_ += fixed_token->value;
        continue;
      }
      const Token* open_token = try_consume(TokenType::Open);
      if (open_token != nullptr) {
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::Name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        // Braces do not nest: another "{" in here is not text, so it fails this check.
        consume_required(TokenType::Close);
        const Token* modifier_token = try_consume_modifier();
        add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier_token);
        continue;
      }
      maybe_add_pending();
      // Whatever reaches this point has to be the end. A stray "}" or a modifier after plain text,
      // as in "a+", is refused here.
      consume_required(TokenType::End);
    }
    return std::move(parts_);
  }

 private:
  const Token* try_consume(TokenType type) {
    const Token& next_token = tokens_[index_];
    if (next_token.type != type) return nullptr;
    ++index_;
    return &next_token;
  }
  const Token* try_consume_modifier() {
    const Token* token = try_consume(TokenType::OtherModifier);
    if (token != nullptr) return token;
    return try_consume(TokenType::Asterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::Regexp);
    // After a name, an asterisk is left for the modifier: ":id*" is a repeated group, while a lone
    // "*" is a wildcard.
    if (name_token == nullptr && token == nullptr) token = try_consume(TokenType::Asterisk);
    return token;
  }
  void consume_required(TokenType type) {
    if (try_consume(type) == nullptr) {
      fail("unexpected pattern syntax at offset " + std::to_string(tokens_[index_].index));
    }
  }
  std::string consume_text() {
    std::string result;
    while (true) {
      const Token* token = try_consume(TokenType::Char);
      if (token == nullptr) token = try_consume(TokenType::EscapedChar);
      if (token == nullptr) break;
      result += token->value;
    }
    return result;
  }
  // Text is encoded as one whole run, so the callback sees "abc" for "a{b}c" instead of three
  // pieces.
  void maybe_add_pending() {
    if (pending_.empty()) return;
    std::string encoded = encode_(pending_);
    pending_.clear();
    Part part;
    part.type = PartType::FixedText;
    part.value = std::move(encoded);
    parts_.push_back(std::move(part));
  }
  // Names of the parts so far; a set keeps a pattern with thousands of groups linear.
  bool is_duplicate_name(const std::string& name) const { return names_.count(name) != 0; }

  void add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                const std::string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token != nullptr) {
      if (modifier_token->value == "?") modifier = Modifier::Optional;
      else if (modifier_token->value == "*") modifier = Modifier::ZeroOrMore;
      else if (modifier_token->value == "+") modifier = Modifier::OneOrMore;
    }
    // Braces without a group or modifier change nothing, so their text joins the pending run.
    if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == Modifier::None) {
      pending_ += prefix;
      return;
    }
    maybe_add_pending();
    if (name_token == nullptr && regexp_or_wildcard == nullptr) {
      // Empty braces with a modifier, as in "{}?", add no part.
      if (prefix.empty()) return;
      Part part;
      part.type = PartType::FixedText;
      part.value = encode_(prefix);
      part.modifier = modifier;
      parts_.push_back(std::move(part));
      return;
    }
    std::string regexp_value;
    if (regexp_or_wildcard == nullptr) {
      regexp_value = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
      regexp_value = ".*";
    } else {
      regexp_value = std::string(regexp_or_wildcard->value);
    }
    PartType type = PartType::Regexp;
    // Classification goes by the expression's text, so a hand-written "(.*)" becomes a full
    // wildcard. The value is cleared because the generators rebuild it from the type.
    if (regexp_value == segment_wildcard_) {
      type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == ".*") {
      type = PartType::FullWildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token != nullptr) {
      name = std::string(name_token->value);
    } else if (regexp_or_wildcard != nullptr) {
      // Unnamed groups are numbered on their own counter: ":a(x)(y)" names its parts "a", "0" and
      // "1" only if "(x)" stood apart; here "(x)" belongs to "a" and "(y)" is "0".
      name = std::to_string(next_numeric_name_);
      ++next_numeric_name_;
    }
    if (is_duplicate_name(name)) fail("duplicate group name \"" + name + "\"");
    names_.insert(name);
    Part part;
    part.type = type;
    part.value = std::move(regexp_value);
    part.modifier = modifier;
    part.name = std::move(name);
    part.prefix = encode_(prefix);
    part.suffix = encode_(suffix);
    parts_.push_back(std::move(part));
  }

  // The segment wildcard as the standard writes it, so that an equal custom group folds into it.
  std::string standard_segment_wildcard() const {
    std::string result = "[^";
    if (options_.delimiter != '\0') result += escape_regexp_string(std::string_view(&options_.delimiter, 1));
    result += "]+?";
    return result;
  }

  ParseOptions options_;
  EncodingCallback encode_;
  std::vector<Token> tokens_;
  std::vector<Part> parts_;
  std::unordered_set<std::string> names_;
  std::string pending_;
  std::size_t index_ = 0;
  unsigned next_numeric_name_ = 0;
  // Its initializer reads options_, which must stay declared above it.
  std::string segment_wildcard_ = standard_segment_wildcard();
};

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool first_is_name_code_point(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  // Passes false for `first` because the question is whether this text would extend a name already
  // begun.
  return is_valid_name_code_point(decode(text, pos), false);
}

}  // namespace

std::vector<Token> tokenize(std::string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

std::vector<Part> parse_pattern_string(std::string_view input, const ParseOptions& options,
                                       EncodingCallback encode) {
  return PatternParser(input, options, encode).run();
}

std::string escape_pattern_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (const char c : input) {
    switch (c) {
      case '+': case '*': case '?': case ':': case '{': case '}': case '(': case ')': case '\\':
        result += '\\';
        break;
      default:
        break;
    }
    result += c;
  }
  return result;
}

// Writes each part so that parsing the result would split it the same way. Names that start with a
// digit are the automatic ones and are left out.
std::string generate_pattern_string(const std::vector<Part>& parts, const ParseOptions& options) {
  std::string result;
  const auto is_prefix_char = [&](std::string_view text) {
    return options.prefix != '\0' && text.size() == 1 && text[0] == options.prefix;
  };
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += '{';
      result += escape_pattern_string(part.value);
      result += '}';
      result += modifier_string(part.modifier);
      continue;
    }
    const bool custom_name = !part.name.empty() && !ascii_digit(part.name[0]);
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && !is_prefix_char(part.prefix));
    // A bare name would swallow what follows. ":id" before the text "x" is written "{:id}x", and
    // before an unnamed group "{:id}(...)", as otherwise the group would become the expression of
    // "id".
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == Modifier::None && next != nullptr && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        needs_grouping = first_is_name_code_point(next->value);
      } else {
        needs_grouping = !next->name.empty() && ascii_digit(next->name[0]);
      }
    }
    // Without braces the preceding text's last character would be taken as this group's prefix:
    // "/" followed by an unprefixed "id" is written "/{:id}".
    if (!needs_grouping && part.prefix.empty() && previous != nullptr && previous->type == PartType::FixedText &&
        !previous->value.empty() && options.prefix != '\0' && previous->value.back() == options.prefix) {
      needs_grouping = true;
    }
    if (needs_grouping) result += '{';
    result += escape_pattern_string(part.prefix);
    if (custom_name) {
      result += ':';
      result += part.name;
    }
    if (part.type == PartType::Regexp) {
      result += '(';
      result += part.value;
      result += ')';
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += '(';
      std::string segment = "[^";
      if (options.delimiter != '\0') segment += escape_regexp_string(std::string_view(&options.delimiter, 1));
      segment += "]+?";
      result += segment;
      result += ')';
    } else if (part.type == PartType::FullWildcard) {
      // A "*" right after a group without a modifier would be read as that group's modifier, so
      // "(.*)" is written there instead.
      if (!custom_name && (previous == nullptr || previous->type == PartType::FixedText ||
                           previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
        result += '*';
      } else {
        result += "(.*)";
      }
    }
    // The backslash ends the name: with the suffix "x" this gives "{:id\x}", since "{:idx}" would
    // name the group "idx". The other types close with ")" after the name and need no such break.
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        first_is_name_code_point(part.suffix)) {
      result += '\\';
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += '}';
    result += modifier_string(part.modifier);
  }
  return result;
}

// Each part that is not fixed text opens one capturing group of its own, in part order, which is
// how captures are matched to parts. Case folding is not in the string; it is given to the
// compiler separately.
std::string generate_regexp(const std::vector<Part>& parts, const ParseOptions& options) {
  std::string result = "^";
  for (const Part& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        result += "(?:";
        result += escape_regexp_string(part.value);
        result += ')';
        result += modifier_string(part.modifier);
      }
      continue;
    }
    std::string regexp_value = part.value;
    if (part.type == PartType::SegmentWildcard) regexp_value = segment_wildcard_regexp(options);
    else if (part.type == PartType::FullWildcard) regexp_value = ".*";
    const bool repeating = part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeating) {
        result += '(' + regexp_value + ')' + modifier_string(part.modifier);
      } else {
        // The capture wraps the whole repetition; with the modifier outside it, just the last
        // round would be recorded.
        result += "((?:" + regexp_value + ')' + modifier_string(part.modifier) + ')';
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (!repeating) {
      result += "(?:" + prefix + '(' + regexp_value + ')' + suffix + ')' + modifier_string(part.modifier);
      continue;
    }
    // Repeated rounds are joined by suffix then prefix, and the outer prefix and suffix stay out
    // of the capture. With the prefix "/" and "+", the input "/a/b" captures "a/b".
    result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix + "(?:" + regexp_value + "))*)" +
              suffix + ')';
    if (part.modifier == Modifier::ZeroOrMore) result += '?';
  }
  result += '$';
  return result;
}

}  // namespace uvanto::urlpattern::detail
