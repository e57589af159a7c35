// Regular expressions of components with custom groups, in the syntax and semantics ECMAScript
// gives them under the "v" flag (and "i" when the pattern ignores case). We run them on a
// backtracking machine of our own instead of std::regex: its syntax is ECMAScript's to the letter,
// its repetition follows ECMAScript (an optional iteration that matches nothing is rejected, and
// captures inside a repeated atom are reset per iteration), it keeps its backtracking state on
// the heap, and every step it takes counts against a budget, so that an expression that would
// backtrack exponentially ends in a defined "out of budget" instead of hanging the caller.
#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url_pattern_internal.hpp"
#include "base/utf8.hpp"

namespace uvanto::urlpattern::detail {

namespace {

// Turns a regular expression into a small program and runs it against a UTF-8 input.
// Regexp::compile has the Parser build an index-linked tree with code point sets and backreference
// lists beside it, and the Compiler flattens the tree into instructions. Regexp::match gives that
// read-only program to a fresh Machine, which starts at position 0 and records choices and
// overwritten registers on one frame stack, so popping frames restores an earlier state. Case is
// ignored by folding both sides: the parser stores folded characters and sets, the machine folds
// what it reads.
constexpr std::uint32_t kInfinity = std::numeric_limits<std::uint32_t>::max();
constexpr char32_t kMaxCodePoint = 0x10FFFF;
// The parser and the compiler recurse once per nesting level of groups and classes.
constexpr int kMaxNesting = 64;
// Backtracking frames are bounded apart from the steps: one frame is 24 bytes.
constexpr std::size_t kMaxFrames = std::size_t{1} << 18;

// ---- Code point sets -------------------------------------------------------------------------

struct Range {
  char32_t lo;
  char32_t hi;
};
using Ranges = std::vector<Range>;  // sorted, disjoint and not adjacent

// Establishes the form the other set functions rely on. Once sorted by lower bound, a range that
// overlaps or touches the last output range extends it, so {1,3} and {4,6} become {1,6}. The max
// matters when a range lies inside its predecessor: {1,9} followed by {2,3} must stay {1,9}.
Ranges normalize(Ranges r) {
  std::sort(r.begin(), r.end(), [](const Range& a, const Range& b) { return a.lo < b.lo; });
  Ranges out;
  for (const Range& x : r) {
    if (!out.empty() && x.lo <= out.back().hi + 1) {
      out.back().hi = std::max(out.back().hi, x.hi);
    } else {
      out.push_back(x);
    }
  }
  return out;
}

Ranges unite(const Ranges& a, const Ranges& b) {
  Ranges all = a;
  all.insert(all.end(), b.begin(), b.end());
  return normalize(std::move(all));
}

// Walks the gaps between the ranges, so the input must be normalized. `next` is the first code
// point not yet covered: for {5,9} the result is {0,4} and {10,10FFFF}. A range that ends at
// kMaxCodePoint leaves `next` above the limit, and no tail is added. An empty input gives the
// whole code space.
Ranges complement(const Ranges& a) {
  Ranges out;
  char32_t next = 0;
  for (const Range& x : a) {
    if (x.lo > next) out.push_back({next, x.lo - 1});
    next = x.hi + 1;
  }
  if (next <= kMaxCodePoint) out.push_back({next, kMaxCodePoint});
  return out;
}

// Merges two normalized lists in linear time. The result is normalized as well: two neighbouring
// code points in both inputs share one range in each, so they cannot end up in separate pieces.
Ranges intersect(const Ranges& a, const Ranges& b) {
  Ranges out;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t lo = std::max(a[i].lo, b[j].lo);
    const char32_t hi = std::min(a[i].hi, b[j].hi);
    if (lo <= hi) out.push_back({lo, hi});
    // The range that ends first cannot meet anything further on the other side, so it is the one
    // to leave behind.
    if (a[i].hi < b[j].hi) ++i;
    else ++j;
  }
  return out;
}

Ranges subtract(const Ranges& a, const Ranges& b) { return intersect(a, complement(b)); }

bool in_ranges(const Ranges& r, char32_t c) {
  // Finds the first range that starts after `c`; the one before it is the only range that can hold
  // `c`, and its upper bound decides. With {1,3} and {7,9}, looking up 5 stops at {7,9} and then
  // rejects 5 because it is above 3.
  const auto it = std::upper_bound(r.begin(), r.end(), c, [](char32_t v, const Range& x) { return v < x.lo; });
  return it != r.begin() && c <= (it - 1)->hi;
}

// Simple case folding (CaseFolding.txt, statuses C and S): Canonicalize of the "u" and "v" flags.
char32_t fold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// Every code point that simple case folding changes, with its folding. Case pairs all lie below
// U+20000.
struct FoldingTable {
  std::vector<std::pair<char32_t, char32_t>> pairs;
  Ranges changing;
};

const FoldingTable& folding_table() {
  // Built on the first call and kept for the life of the process, since the scan folds 0x20000
  // code points. Initialization of a function-local static runs once even when several threads
  // arrive together.
  static const FoldingTable table = [] {
    FoldingTable t;
    Ranges changing;
    for (char32_t c = 0; c < 0x20000; ++c) {
      const char32_t f = fold(c);
      if (f != c) {
        t.pairs.emplace_back(c, f);
        changing.push_back({c, c});
      }
    }
    t.changing = normalize(std::move(changing));
    return t;
  }();
  return table;
}

// The set of the foldings of the members of `s`: what the "i" flag compares against.
Ranges fold_ranges(const Ranges& s) {
  const FoldingTable& t = folding_table();
  Ranges added;
  for (const auto& [c, f] : t.pairs) {
    if (in_ranges(s, c)) added.push_back({f, f});
  }
  // Members that folding changes leave the set and their foldings come in. For {'A','C'} all three
  // letters are removed and 'a' to 'c' added, while '0' would simply stay. The result holds no
  // code point that folding would still change.
  return unite(subtract(s, t.changing), normalize(std::move(added)));
}

// Membership test used by the machine for each code point it reads. The bitmap answers ASCII
// without a search and the normalized ranges answer the rest. Both are filled in the constructor,
// so changing `ranges` afterwards would leave the bitmap out of step.
struct CharSet {
  Ranges ranges;
  std::uint64_t ascii[2] = {0, 0};

  explicit CharSet(Ranges r) : ranges(std::move(r)) {
    for (const Range& x : ranges) {
      // One bit per ASCII code point over two words: 'A' is 65, so it sets bit 1 of ascii[1]. The
      // bound on 0x80 keeps the shift index below 2 when a range runs on past ASCII.
      for (char32_t c = x.lo; c <= x.hi && c < 0x80; ++c) ascii[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
  }
  bool contains(char32_t c) const {
    if (c < 0x80) return (ascii[c >> 6] >> (c & 63)) & 1;
    return in_ranges(ranges, c);
  }
};

// ---- Input -------------------------------------------------------------------------------------

bool is_line_terminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

bool is_basic_word(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The code point at `pos`; `len` is its length. A byte that starts no well-formed sequence reads as
// U+FFFD of length one, as everywhere in this module.
char32_t read_after(std::string_view s, std::size_t pos, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  std::size_t p = pos;
  const char32_t c = decode(s, p);
  len = p - pos;
  return c;
}

// The code point that ends at `pos`, read so that it lands on the boundaries read_after gives.
char32_t read_before(std::string_view s, std::size_t pos, std::size_t& len) {
  const auto last = static_cast<unsigned char>(s[pos - 1]);
  len = 1;
  if (last < 0x80) return last;
  // A byte of 0x80 or above that is not a continuation byte cannot end a well-formed sequence, so
  // it stands alone as U+FFFD with length 1.
  if ((last & 0xC0) != 0x80) return 0xFFFD;
  for (std::size_t back = 2; back <= 4 && back <= pos; ++back) {
    const auto b = static_cast<unsigned char>(s[pos - back]);
    if ((b & 0xC0) == 0x80) continue;
    std::size_t p = pos - back;
    const auto c = utf8::decode_one(s, p);
    // The sequence counts only when it ends exactly at `pos`. For C3 A9 with pos 2, the lead byte
    // is found two back and decoding lands on 2, so the length is 2. If decoding fails or stops
    // earlier, the last byte is read alone as U+FFFD.
    if (c && p == pos) {
      len = back;
      return *c;
    }
    break;
  }
  return 0xFFFD;
}

// ---- Syntax tree -------------------------------------------------------------------------------

struct Flags {
  bool icase = false;
  bool multiline = false;
  bool dotall = false;
};

// One tree node for all kinds; the field comments say which kinds use what. Nodes refer to each
// other by index into Parser::nodes, because that vector reallocates while the tree grows and
// pointers would not survive.
struct Node {
  enum class Kind : std::uint8_t {
    Empty, Char, Set, Any, Seq, Alt, Capture, Repeat, Backref, Bol, Eol, WordBoundary, NotWordBoundary, Look,
  };
  Kind kind = Kind::Empty;
  Flags flags;
  char32_t cp = 0;              // Char: folded when the flags ignore case
  std::uint32_t index = 0;      // Set: set; Capture: group number; Backref: backreference list
  std::uint32_t min = 1;        // Repeat
  std::uint32_t max = 1;        // Repeat
  bool greedy = true;           // Repeat
  bool behind = false;          // Look
  bool negate = false;          // Look
  // Both values are group counts, taken before and after the atom. With first 0 and end 2, the
  // groups inside are numbers 1 and 2, because numbering starts at 1.
  std::uint32_t first_group = 0;  // Repeat: the groups inside the repeated atom, [first, end)
  std::uint32_t end_group = 0;
  std::vector<std::uint32_t> kids;
};

// A class value: single code points, and the strings ("v" flag) that are not one code point long.
struct ClassValue {
  Ranges chars;
  std::set<std::u32string> strings;
  // Follows from how the class is written, not from what `strings` holds at the end. A subtraction
  // can empty `strings` and leave this true, and negating such a class is still an error.
  bool may_contain_strings = false;
};

// ---- Unicode properties ----------------------------------------------------------------------

struct BinaryProperty {
  const char* name;
  const char* alias;  // "" when there is none
};

// The binary properties ECMAScript admits, with their aliases.
constexpr BinaryProperty kBinaryProperties[] = {
    {"ASCII", ""}, {"ASCII_Hex_Digit", "AHex"}, {"Alphabetic", "Alpha"}, {"Any", ""}, {"Assigned", ""},
    {"Bidi_Control", "Bidi_C"}, {"Bidi_Mirrored", "Bidi_M"}, {"Case_Ignorable", "CI"}, {"Cased", ""},
    {"Changes_When_Casefolded", "CWCF"}, {"Changes_When_Casemapped", "CWCM"},
    {"Changes_When_Lowercased", "CWL"}, {"Changes_When_NFKC_Casefolded", "CWKCF"},
    {"Changes_When_Titlecased", "CWT"}, {"Changes_When_Uppercased", "CWU"}, {"Dash", ""},
    {"Default_Ignorable_Code_Point", "DI"}, {"Deprecated", "Dep"}, {"Diacritic", "Dia"}, {"Emoji", ""},
    {"Emoji_Component", "EComp"}, {"Emoji_Modifier", "EMod"}, {"Emoji_Modifier_Base", "EBase"},
    {"Emoji_Presentation", "EPres"}, {"Extended_Pictographic", "ExtPict"}, {"Extender", "Ext"},
    {"Grapheme_Base", "Gr_Base"}, {"Grapheme_Extend", "Gr_Ext"}, {"Hex_Digit", "Hex"},
    {"IDS_Binary_Operator", "IDSB"}, {"IDS_Trinary_Operator", "IDST"}, {"ID_Continue", "IDC"},
    {"ID_Start", "IDS"}, {"Ideographic", "Ideo"}, {"Join_Control", "Join_C"},
    {"Logical_Order_Exception", "LOE"}, {"Lowercase", "Lower"}, {"Math", ""},
    {"Noncharacter_Code_Point", "NChar"}, {"Pattern_Syntax", "Pat_Syn"}, {"Pattern_White_Space", "Pat_WS"},
    {"Quotation_Mark", "QMark"}, {"Radical", ""}, {"Regional_Indicator", "RI"},
    {"Sentence_Terminal", "STerm"}, {"Soft_Dotted", "SD"}, {"Terminal_Punctuation", "Term"},
    {"Unified_Ideograph", "UIdeo"}, {"Uppercase", "Upper"}, {"Variation_Selector", "VS"},
    {"White_Space", "space"}, {"XID_Continue", "XIDC"}, {"XID_Start", "XIDS"},
};

// Properties of strings, which only the "v" flag knows.
constexpr const char* kStringProperties[] = {
    "Basic_Emoji", "Emoji_Keycap_Sequence", "RGI_Emoji_Modifier_Sequence", "RGI_Emoji_Flag_Sequence",
    "RGI_Emoji_Tag_Sequence", "RGI_Emoji_ZWJ_Sequence", "RGI_Emoji",
};

struct USetCloser {
  void operator()(USet* s) const { uset_close(s); }
};
using USetPtr = std::unique_ptr<USet, USetCloser>;

// Copies an ICU set into a class value. An item length of 0 marks a code point range; otherwise
// the item is a string in UTF-16, which is converted to code points here.
ClassValue from_uset(const USet* set) {
  ClassValue v;
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t items = uset_getItemCount(set);
  std::vector<UChar> buffer(64);
  for (std::int32_t i = 0; i < items; ++i) {
    UChar32 start = 0;
    UChar32 end = 0;
    status = U_ZERO_ERROR;
    std::int32_t length =
        uset_getItem(set, i, &start, &end, buffer.data(), static_cast<std::int32_t>(buffer.size()), &status);
    // ICU reports the needed length on overflow, so the item is read a second time into a larger
    // buffer. The status has to be cleared first, because ICU functions return at once when handed
    // a failure code.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      buffer.resize(static_cast<std::size_t>(length) + 1);
      status = U_ZERO_ERROR;
      length = uset_getItem(set, i, &start, &end, buffer.data(), static_cast<std::int32_t>(buffer.size()), &status);
    }
    if (U_FAILURE(status)) fail("Unicode property data could not be read");
    if (length == 0) {
      v.chars.push_back({static_cast<char32_t>(start), static_cast<char32_t>(end)});
      continue;
    }
    std::u32string text;
    for (std::int32_t k = 0; k < length;) {
      UChar32 c = 0;
      U16_NEXT(buffer.data(), k, length, c);
      text += static_cast<char32_t>(c);
    }
    // The count is in code points, not UTF-16 units: a surrogate pair has length 2 in the buffer
    // but is one code point, and belongs with the single characters.
    if (text.size() == 1) v.chars.push_back({text[0], text[0]});
    else v.strings.insert(std::move(text));
  }
  v.chars = normalize(std::move(v.chars));
  return v;
}

// `value` depends on the property: a bit mask for the general category, a script code for the
// script properties, and 1 for a binary property that must hold.
USetPtr property_set(UProperty property, std::int32_t value) {
  USetPtr set(uset_openEmpty());
  UErrorCode status = U_ZERO_ERROR;
  uset_applyIntPropertyValue(set.get(), property, value, &status);
  if (U_FAILURE(status)) fail("Unicode property data could not be read");
  return set;
}

// The value of an enumerated property when `text` is exactly one of its names.
std::int32_t property_value(UProperty property, const std::string& text) {
  // ICU matches names loosely, ignoring case, spaces, hyphens and underscores, whereas ECMAScript
  // wants the exact spelling. The value found is therefore turned back into its names, and `text`
  // must equal one of them. "lu" is found by the lookup but rejected by the comparison, while "Lu"
  // passes.
  const std::int32_t value = u_getPropertyValueEnum(property, text.c_str());
  if (value == UCHAR_INVALID_CODE) return UCHAR_INVALID_CODE;
  for (int choice = 0; choice < 8; ++choice) {
    const char* name = u_getPropertyValueName(property, value, static_cast<UPropertyNameChoice>(choice));
    // A missing name does not end the search: a value may lack a short name and still have a long
    // one.
    if (name != nullptr && text == name) return value;
  }
  return UCHAR_INVALID_CODE;
}

ClassValue general_category(const std::string& text) {
  const std::int32_t mask = property_value(UCHAR_GENERAL_CATEGORY_MASK, text);
  if (mask == UCHAR_INVALID_CODE) fail("unknown general category \"" + text + "\" in a regular expression");
  return from_uset(property_set(UCHAR_GENERAL_CATEGORY_MASK, mask).get());
}

ClassValue script(const std::string& text, bool extensions) {
  const std::int32_t code = property_value(UCHAR_SCRIPT, text);
  // Script codes without characters are ISO 15924 codes that Unicode does not list, except
  // Katakana_Or_Hiragana, which Unicode lists though no character has it.
  const bool listed = code != UCHAR_INVALID_CODE &&
                      (text == "Hrkt" || text == "Katakana_Or_Hiragana" ||
                       uset_size(property_set(UCHAR_SCRIPT, code).get()) > 0);
  if (!listed) fail("unknown script \"" + text + "\" in a regular expression");
  // Script_Extensions also takes in characters that are shared between scripts and list this one,
  // so the set can be larger than the one for Script.
  return from_uset(property_set(extensions ? UCHAR_SCRIPT_EXTENSIONS : UCHAR_SCRIPT, code).get());
}

// `\p{text}`: a binary property, a property of strings, a general category value, or name=value
// for General_Category, Script and Script_Extensions.
ClassValue unicode_property(const std::string& text) {
  const std::size_t eq = text.find('=');
  if (eq != std::string::npos) {
    const std::string name = text.substr(0, eq);
    const std::string value = text.substr(eq + 1);
    if (name == "General_Category" || name == "gc") return general_category(value);
    if (name == "Script" || name == "sc") return script(value, false);
    if (name == "Script_Extensions" || name == "scx") return script(value, true);
    fail("unknown Unicode property \"" + name + "\" in a regular expression");
  }
  // Tried in this order: binary properties, properties of strings, then general category values. A
  // script name on its own matches none of them, so `\p{Latin}` is an error while
  // `\p{Script=Latin}` works.
  for (const BinaryProperty& p : kBinaryProperties) {
    if (text != p.name && text != p.alias) continue;
    const std::string name = p.name;
    ClassValue v;
    if (name == "Any") {
      v.chars = {{0, kMaxCodePoint}};
    } else if (name == "ASCII") {
      v.chars = {{0, 0x7F}};
    } else if (name == "Assigned") {
      // "Assigned" is everything outside category Cn, the unassigned code points, and is computed
      // as that complement instead of being asked of ICU by name.
      v.chars = complement(from_uset(property_set(UCHAR_GENERAL_CATEGORY_MASK, U_GC_CN_MASK).get()).chars);
    } else {
      const UProperty property = u_getPropertyEnum(p.name);
      if (property == UCHAR_INVALID_CODE) fail("Unicode property data could not be read");
      v = from_uset(property_set(property, 1).get());
    }
    return v;
  }
  for (const char* name : kStringProperties) {
    if (text != name) continue;
    const UProperty property = u_getPropertyEnum(name);
    if (property == UCHAR_INVALID_CODE) fail("Unicode property data could not be read");
    ClassValue v = from_uset(property_set(property, 1).get());
    // Set by the kind of property, so that `\P{…}` and negated classes can refuse it without
    // looking at the strings.
    v.may_contain_strings = true;
    return v;
  }
  return general_category(text);
}

// ---- Parser ------------------------------------------------------------------------------------

bool is_syntax_character(char32_t c) {
  switch (c) {
    case '^': case '$': case '\\': case '.': case '*': case '+': case '?': case '(': case ')': case '[':
    case ']': case '{': case '}': case '|':
      return true;
    default:
      return false;
  }
}

bool is_class_set_syntax_character(char32_t c) {
  switch (c) {
    case '(': case ')': case '[': case ']': case '{': case '}': case '/': case '-': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

bool is_class_set_reserved_punctuator(char32_t c) {
  switch (c) {
    case '&': case '-': case '!': case '#': case '%': case ',': case ':': case ';': case '<': case '=':
    case '>': case '@': case '`': case '~':
      return true;
    default:
      return false;
  }
}

bool is_double_punctuator_char(char32_t c) {
  switch (c) {
    case '&': case '!': case '#': case '$': case '%': case '*': case '+': case ',': case '.': case ':':
    case ';': case '<': case '=': case '>': case '?': case '@': case '^': case '`': case '~':
      return true;
    default:
      return false;
  }
}

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Compares two decimal numbers written as digit strings.
int compare_decimal(std::u32string_view a, std::u32string_view b) {
  const auto strip = [](std::u32string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  a = strip(a);
  b = strip(b);
  // With leading zeros gone, the longer number is the larger one and equal lengths compare digit
  // by digit. This works for numbers of any length: "007" equals "7", and "10" is above "9".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// A decimal number, saturated at kInfinity - 1 (a count no input can reach).
std::uint32_t decimal_value(std::u32string_view digits) {
  std::uint64_t v = 0;
  for (const char32_t d : digits) {
    v = v * 10 + (d - '0');
    // Checked after each digit, so `v` is below 2^32 before it is multiplied and cannot overflow
    // 64 bits. Stopping one below kInfinity keeps a written bound distinct from "unbounded".
    if (v >= kInfinity - 1) return kInfinity - 1;
  }
  return static_cast<std::uint32_t>(v);
}

// A reference waits here until the whole pattern is read, since it may point to a group that opens
// later. `node` is the tree node whose index resolve_backrefs fills in.
struct PendingBackref {
  std::uint32_t node;
  bool named;
  std::u32string name;
  std::u32string digits;
};

struct NamedGroup {
  std::u32string name;
  std::uint32_t group;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> path;  // (disjunction, alternative) from the root
};

// Recursive descent over the pattern, one method per grammar level: disjunction, alternative,
// term, atom. Each returns the index of the node it built and leaves `pos_` just after what it
// consumed. The public members are the result and are complete only once run() has returned.
class Parser {
 public:
  Parser(std::string_view source, bool ignore_case) {
    // Decoding everything first lets `pos_` and the lookahead count in code points, so a character
    // outside ASCII is a single step.
    for (std::size_t i = 0; i < source.size();) s_.push_back(decode(source, i));
    top_flags_.icase = ignore_case;
  }

  std::uint32_t run() {
    const std::uint32_t root = parse_disjunction(top_flags_, 0);
    if (!at_end()) fail(peek() == ')' ? "unmatched \")\"" : "unexpected character");
    // Has to come last: only now are the total number of groups and all group names known, so
    // `\1(a)` and `\k<n>(?<n>a)` can be resolved.
    resolve_backrefs();
    return root;
  }

  std::vector<Node> nodes;
  std::vector<CharSet> sets;
  std::vector<std::vector<std::uint32_t>> backref_groups;
  std::uint32_t group_count = 0;

 private:
  [[noreturn]] void fail(const std::string& what) const { detail::fail(what + " in a regular expression"); }

  bool at_end() const { return pos_ >= s_.size(); }
  // Returns 0 past the end, which looks the same as a U+0000 in the pattern. Where that difference
  // matters, callers ask at_end() or has() as well.
  char32_t peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : 0; }
  bool has(std::size_t ahead) const { return pos_ + ahead < s_.size(); }
  bool looking_at(std::u32string_view text) const {
    if (pos_ + text.size() > s_.size()) return false;
    return std::u32string_view(s_.data() + pos_, text.size()) == text;
  }
  char32_t next() {
    if (at_end()) fail("unexpected end");
    return s_[pos_++];
  }
  void expect(char32_t c, const char* what) {
    if (at_end() || s_[pos_] != c) fail(what);
    ++pos_;
  }

  std::uint32_t add(Node n) {
    nodes.push_back(std::move(n));
    return static_cast<std::uint32_t>(nodes.size() - 1);
  }
  std::uint32_t add_kind(Node::Kind kind, const Flags& flags) {
    Node n;
    n.kind = kind;
    n.flags = flags;
    return add(std::move(n));
  }
  std::uint32_t add_char(char32_t c, const Flags& flags) {
    Node n;
    n.kind = Node::Kind::Char;
    n.flags = flags;
    // Folding happens once here. The machine then folds only the input code point and compares it
    // with this value.
    n.cp = flags.icase ? fold(c) : c;
    return add(std::move(n));
  }

  // A class value as a node: its strings longest first, then its single code points.
  std::uint32_t add_class(ClassValue value, const Flags& flags) {
    Node set;
    set.kind = Node::Kind::Set;
    set.flags = flags;
    set.index = static_cast<std::uint32_t>(sets.size());
    sets.emplace_back(std::move(value.chars));
    if (value.strings.empty()) return add(std::move(set));
    std::vector<std::u32string> strings(value.strings.begin(), value.strings.end());
    // Longest first, because alternatives are tried in order and a class must prefer its longest
    // string: `[\q{ab|abc}]` on "abc" takes "abc". Strings of equal length cannot be prefixes of
    // each other, so their order does not change the match.
    std::stable_sort(strings.begin(), strings.end(),
                     [](const std::u32string& a, const std::u32string& b) { return a.size() > b.size(); });
    Node alt;
    alt.kind = Node::Kind::Alt;
    alt.flags = flags;
    bool has_empty = false;
    for (const std::u32string& text : strings) {
      if (text.empty()) {
        has_empty = true;
        continue;
      }
      Node seq;
      seq.kind = Node::Kind::Seq;
      seq.flags = flags;
      for (const char32_t c : text) {
        Node ch;
        ch.kind = Node::Kind::Char;
        ch.flags = flags;
        ch.cp = c;  // already folded with the class
        seq.kids.push_back(add(std::move(ch)));
      }
      alt.kids.push_back(add(std::move(seq)));
    }
    // Single code points come after the strings, all of which are at least two long here, and the
    // empty string comes last as the shortest choice.
    alt.kids.push_back(add(std::move(set)));
    if (has_empty) alt.kids.push_back(add_kind(Node::Kind::Empty, flags));
    return add(std::move(alt));
  }

  std::uint32_t parse_disjunction(const Flags& flags, int depth) {
    if (depth > kMaxNesting) fail("groups nested too deeply");
    // Each disjunction gets its own number, and `path_` records which alternative of which
    // disjunction is being parsed. Named groups copy that path so that check_duplicate_name can
    // tell whether two of them can take part in one match.
    const std::uint32_t id = next_disjunction_++;
    std::vector<std::uint32_t> alternatives;
    std::uint32_t index = 0;
    while (true) {
      path_.emplace_back(id, index);
      alternatives.push_back(parse_alternative(flags, depth));
      path_.pop_back();
      if (at_end() || peek() != '|') break;
      ++pos_;
      ++index;
    }
    // A lone alternative is handed up without an Alt node. Together with the same shortcut for
    // sequences of one, `(?:a)*` gives the repeat a plain Char as its body, which the compiler
    // turns into the compact Run instruction.
    if (alternatives.size() == 1) return alternatives[0];
    Node n;
    n.kind = Node::Kind::Alt;
    n.flags = flags;
    n.kids = std::move(alternatives);
    return add(std::move(n));
  }

  std::uint32_t parse_alternative(const Flags& flags, int depth) {
    Node seq;
    seq.kind = Node::Kind::Seq;
    seq.flags = flags;
    while (!at_end() && peek() != '|' && peek() != ')') seq.kids.push_back(parse_term(flags, depth));
    if (seq.kids.size() == 1) return seq.kids[0];
    return add(std::move(seq));
  }

  std::uint32_t parse_term(const Flags& flags, int depth) {
    const char32_t c = peek();
    // Assertions take no quantifier: one after them reads as an atom with nothing to repeat.
    if (c == '^') {
      ++pos_;
      return add_kind(Node::Kind::Bol, flags);
    }
    if (c == '$') {
      ++pos_;
      return add_kind(Node::Kind::Eol, flags);
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      pos_ += 2;
      return add_kind(s_[pos_ - 1] == 'b' ? Node::Kind::WordBoundary : Node::Kind::NotWordBoundary, flags);
    }
    if (looking_at(U"(?=") || looking_at(U"(?!") || looking_at(U"(?<=") || looking_at(U"(?<!")) {
      Node look;
      look.kind = Node::Kind::Look;
      look.flags = flags;
      look.behind = peek(2) == '<';
      // Skips to the "=" or "!", which next() then reads: two characters for `(?=`, three for
      // `(?<=`.
      pos_ += look.behind ? 3 : 2;
      look.negate = next() == '!';
      look.kids.push_back(parse_disjunction(flags, depth + 1));
      expect(')', "unclosed group");
      return add(std::move(look));
    }
    // Taken before the atom is parsed, so that this count and the one after it enclose exactly the
    // groups opened inside the atom.
    const std::uint32_t first_group = group_count;
    const std::uint32_t atom = parse_atom(flags, depth);
    if (at_end()) return atom;
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    switch (peek()) {
      case '*':
        ++pos_;
        min = 0;
        max = kInfinity;
        break;
      case '+':
        ++pos_;
        min = 1;
        max = kInfinity;
        break;
      case '?':
        ++pos_;
        min = 0;
        max = 1;
        break;
      case '{':
        parse_braces(min, max);
        break;
      default:
        return atom;
    }
    Node repeat;
    repeat.kind = Node::Kind::Repeat;
    repeat.flags = flags;
    repeat.min = min;
    repeat.max = max;
    if (!at_end() && peek() == '?') {
      ++pos_;
      repeat.greedy = false;
    }
    repeat.first_group = first_group;
    repeat.end_group = group_count;
    repeat.kids.push_back(atom);
    return add(std::move(repeat));
  }

  // "{n}", "{n,}" or "{n,m}"; under the "v" flag a brace that starts none of them is an error.
  void parse_braces(std::uint32_t& min, std::uint32_t& max) {
    ++pos_;
    const std::u32string low = digits();
    if (low.empty()) fail("lone \"{\"");
    min = max = decimal_value(low);
    if (!at_end() && peek() == ',') {
      ++pos_;
      const std::u32string high = digits();
      if (high.empty()) {
        max = kInfinity;
      } else {
        // Compared as digit strings, since decimal_value saturates: in {5000000000,4999999999}
        // both bounds would become the same number and the wrong order would go unnoticed.
        if (compare_decimal(low, high) > 0) fail("numbers out of order in a {} quantifier");
        max = decimal_value(high);
        // Both saturated: the bounds stay in order.
        if (max < min) max = min;
      }
    }
    expect('}', "lone \"{\"");
  }

  std::u32string digits() {
    std::u32string out;
    while (!at_end() && is_digit(peek())) out += s_[pos_++];
    return out;
  }

  std::uint32_t parse_atom(const Flags& flags, int depth) {
    const char32_t c = next();
    switch (c) {
      case '.':
        return add_kind(Node::Kind::Any, flags);
      case '(':
        return parse_group(flags, depth);
      case '[':
        return add_class(parse_class(flags, depth + 1), flags);
      case '\\':
        return parse_atom_escape(flags);
      case '*': case '+': case '?':
        fail("nothing to repeat");
      case '{': case '}': case ']':
        fail(std::string("lone \"") + static_cast<char>(c) + "\"");
      case ')': case '|':
        fail("unexpected character");
      default:
        return add_char(c, flags);
    }
  }

  std::uint32_t parse_group(const Flags& flags, int depth) {
    Flags inner = flags;
    if (!at_end() && peek() == '?') {
      ++pos_;
      if (!at_end() && peek() == ':') {
        ++pos_;
      } else if (!at_end() && peek() == '<') {
        ++pos_;
        std::u32string name = group_name();
        // The number is given out at the opening parenthesis, before the body is parsed, so groups
        // count from left to right and an outer group comes before those inside it. The name is
        // recorded before the body too, so a nested group with the same name is found as a
        // duplicate.
        const std::uint32_t group = ++group_count;
        check_duplicate_name(name);
        names_.push_back(NamedGroup{std::move(name), group, path_});
        return finish_capture(group, flags, depth);
      } else {
        inner = parse_modifiers(flags);
      }
      const std::uint32_t body = parse_disjunction(inner, depth + 1);
      expect(')', "unclosed group");
      return body;
    }
    return finish_capture(++group_count, flags, depth);
  }

  std::uint32_t finish_capture(std::uint32_t group, const Flags& flags, int depth) {
    Node capture;
    capture.kind = Node::Kind::Capture;
    capture.flags = flags;
    capture.index = group;
    // Modifier flags reach a group's body through the `flags` argument, so they end with the
    // group: in `(?i:(a))b` the "a" ignores case and the "b" does not.
    capture.kids.push_back(parse_disjunction(flags, depth + 1));
    expect(')', "unclosed group");
    return add(std::move(capture));
  }

  // "(?ims-ims:": flags switched on and off for the group.
  Flags parse_modifiers(const Flags& flags) {
    Flags result = flags;
    std::u32string on;
    std::u32string off;
    bool removing = false;
    while (!at_end() && peek() != ':') {
      const char32_t c = next();
      if (c == '-' && !removing) {
        removing = true;
        continue;
      }
      if (c != 'i' && c != 'm' && c != 's') fail("invalid group");
      if (on.find(c) != std::u32string::npos || off.find(c) != std::u32string::npos) {
        fail("a flag named twice in a group modifier");
      }
      (removing ? off : on) += c;
      bool& flag = c == 'i' ? result.icase : (c == 'm' ? result.multiline : result.dotall);
      flag = !removing;
    }
    // `(?-:` is refused, while `(?i-:` passes, because one side names a flag.
    if (removing && on.empty() && off.empty()) fail("a group modifier without flags");
    expect(':', "invalid group");
    return result;
  }

  std::u32string group_name() {
    std::u32string name;
    while (true) {
      if (at_end()) fail("invalid group name");
      char32_t c = next();
      if (c == '>') break;
      if (c == '\\') {
        if (next() != 'u') fail("invalid group name");
        c = unicode_escape();
      }
      if (!is_valid_name_code_point(c, name.empty())) fail("invalid group name");
      name += c;
    }
    if (name.empty()) fail("invalid group name");
    return name;
  }

  // Two groups may share a name only when they sit in different alternatives of one disjunction.
  void check_duplicate_name(const std::u32string& name) const {
    for (const NamedGroup& other : names_) {
      if (other.name != name) continue;
      bool exclusive = false;
      // Follows both paths from the root while they name the same disjunction. In
      // `(?<n>a)|(?<n>b)` the paths are (0,0) and (0,1): same disjunction, different alternatives,
      // so the name may be shared. In `(?<n>a)(?<n>b)` both are (0,0), and the second group is a
      // duplicate.
      for (std::size_t i = 0; i < other.path.size() && i < path_.size(); ++i) {
        if (other.path[i].first != path_[i].first) break;
        if (other.path[i].second != path_[i].second) {
          exclusive = true;
          break;
        }
      }
      if (!exclusive) fail("duplicate group name");
    }
  }

  std::uint32_t parse_atom_escape(const Flags& flags) {
    if (at_end()) fail("\"\\\" at the end");
    const char32_t c = peek();
    if (c >= '1' && c <= '9') {
      // Takes all the digits that follow, so `\12` refers to group 12 and is not read as `\1`
      // followed by "2".
      PendingBackref ref{0, false, {}, digits()};
      ref.node = add_kind(Node::Kind::Backref, flags);
      backrefs_.push_back(std::move(ref));
      return backrefs_.back().node;
    }
    if (c == 'k') {
      ++pos_;
      expect('<', "invalid named reference");
      PendingBackref ref{0, true, group_name(), {}};
      ref.node = add_kind(Node::Kind::Backref, flags);
      backrefs_.push_back(std::move(ref));
      return backrefs_.back().node;
    }
    // class_escape consumes nothing when it returns no value, so character_escape below still
    // finds the letter after the backslash.
    if (std::optional<ClassValue> value = class_escape(flags)) {
      return add_class(std::move(*value), flags);
    }
    return add_char(character_escape(false), flags);
  }

  // "\d", "\s", "\w", "\p{…}" and their complements, folded for the flags; nothing at another escape.
  std::optional<ClassValue> class_escape(const Flags& flags) {
    const char32_t c = peek();
    ClassValue v;
    switch (c) {
      case 'd': case 'D':
        v.chars = {{'0', '9'}};
        break;
      case 's': case 'S':
        v.chars = normalize({{0x09, 0x0D}, {0x20, 0x20}, {0xA0, 0xA0}, {0x1680, 0x1680}, {0x2000, 0x200A},
                             {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
                             {0xFEFF, 0xFEFF}});
        break;
      case 'w': case 'W':
        v.chars = normalize({{'a', 'z'}, {'A', 'Z'}, {'0', '9'}, {'_', '_'}});
        if (flags.icase) v.chars = unite(v.chars, {{0x017F, 0x017F}, {0x212A, 0x212A}});
        break;
      case 'p': case 'P':
        break;
      default:
        return std::nullopt;
    }
    ++pos_;
    if (c == 'p' || c == 'P') {
      expect('{', "invalid property escape");
      std::string text;
      while (!at_end() && peek() != '}') {
        const char32_t ch = next();
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || is_digit(ch) || ch == '_' ||
                        (ch == '=' && text.find('=') == std::string::npos);
        if (!ok) fail("invalid property escape");
        text += static_cast<char>(ch);
      }
      expect('}', "invalid property escape");
      if (text.empty() || text.front() == '=' || text.back() == '=') fail("invalid property escape");
      v = unicode_property(text);
      // Tested on the property's kind, because a complement is defined over single code points and
      // has no answer for longer strings.
      if (c == 'P' && v.may_contain_strings) fail("a property of strings cannot be negated");
    }
    if (flags.icase) {
      // Folding must come before the complement. Under "i", `\P{Lu}` first folds the capitals to
      // small letters and then excludes those, so it matches neither "A" nor "a". The other way
      // round, "a" would still be in the set.
      v.chars = fold_ranges(v.chars);
      v.strings = fold_strings(v.strings);
    }
    if (c == 'D' || c == 'S' || c == 'W' || c == 'P') v.chars = complement_for(v.chars, flags);
    return v;
  }

  // Every code point outside `chars`; ignoring case, the complement lies among the foldings.
  static Ranges complement_for(const Ranges& chars, const Flags& flags) {
    Ranges all = complement({});
    // The machine looks up folded code points, so a code point that folding changes, such as "A",
    // has no place in a set that ignores case. Dropping those keeps complements comparable with
    // folded sets.
    if (flags.icase) all = subtract(all, folding_table().changing);
    return subtract(all, chars);
  }

  static std::set<std::u32string> fold_strings(const std::set<std::u32string>& strings) {
    std::set<std::u32string> out;
    for (std::u32string s : strings) {
      for (char32_t& c : s) c = fold(c);
      out.insert(std::move(s));
    }
    return out;
  }

  // A character escape after "\"; `in_class` admits "\b" (backspace) and the class punctuators.
  char32_t character_escape(bool in_class) {
    const char32_t c = next();
    switch (c) {
      case 'f': return 0x0C;
      case 'n': return 0x0A;
      case 'r': return 0x0D;
      case 't': return 0x09;
      case 'v': return 0x0B;
      case 'c': {
        const char32_t letter = peek();
        if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) fail("invalid \"\\c\" escape");
        ++pos_;
        // Maps a letter to its control code whatever its case: "J" is 74 and "j" is 106, and both
        // give 10, a line feed.
        return letter % 32;
      }
      case '0':
        if (!at_end() && is_digit(peek())) fail("invalid decimal escape");
        return 0;
      case 'x': {
        const int hi = hex_value(peek());
        const int lo = hex_value(peek(1));
        if (hi < 0 || lo < 0 || !has(1)) fail("invalid \"\\x\" escape");
        pos_ += 2;
        return static_cast<char32_t>(hi * 16 + lo);
      }
      case 'u':
        return unicode_escape();
      default:
        break;
    }
    if (is_syntax_character(c) || c == '/') return c;
    if (in_class && c == 'b') return 0x08;
    if (in_class && is_class_set_reserved_punctuator(c)) return c;
    std::string shown;
    if (c < 0x80) shown = std::string(1, static_cast<char>(c));
    fail("invalid escape \"\\" + shown + "\"");
  }

  // After "\u": four hex digits (a surrogate pair written as two escapes is one code point) or
  // "{…}" up to U+10FFFF.
  char32_t unicode_escape() {
    if (!at_end() && peek() == '{') {
      ++pos_;
      std::uint32_t value = 0;
      std::size_t count = 0;
      while (!at_end() && hex_value(peek()) >= 0) {
        value = value * 16 + static_cast<std::uint32_t>(hex_value(next()));
        // Checked after each digit, so `value` stays below 2^32 however many digits follow, and
        // leading zeros do no harm.
        if (value > kMaxCodePoint) fail("code point out of range in a \"\\u{}\" escape");
        ++count;
      }
      if (count == 0) fail("invalid \"\\u\" escape");
      expect('}', "invalid \"\\u\" escape");
      return value;
    }
    const auto four = [&](std::size_t at, char32_t& out) {
      out = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        if (!has(at + i)) return false;
        const int h = hex_value(peek(at + i));
        if (h < 0) return false;
        out = out * 16 + static_cast<char32_t>(h);
      }
      return true;
    };
    char32_t lead = 0;
    if (!four(0, lead)) fail("invalid \"\\u\" escape");
    pos_ += 4;
    // A lead surrogate is joined only with a trail surrogate written as the next escape. If the
    // second escape is something else, `pos_` stays before it and the lead is returned alone.
    if (lead >= 0xD800 && lead <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      char32_t trail = 0;
      if (four(2, trail) && trail >= 0xDC00 && trail <= 0xDFFF) {
        pos_ += 6;
        return 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00);
      }
    }
    return lead;
  }

  // ---- Classes ("v" flag) ----

  ClassValue parse_class(const Flags& flags, int depth) {
    if (depth > kMaxNesting) fail("classes nested too deeply");
    bool negate = false;
    if (!at_end() && peek() == '^') {
      ++pos_;
      negate = true;
    }
    ClassValue v = parse_class_contents(flags, depth);
    expect(']', "unclosed \"[\"");
    if (negate) {
      // Decided before complementing, on the syntactic flag. The code point set is then
      // complemented within the folded alphabet when case is ignored.
      if (v.may_contain_strings) fail("a negated class may not contain strings");
      v.chars = complement_for(v.chars, flags);
      v.strings.clear();
    }
    return v;
  }

  struct Operand {
    ClassValue value;
    bool single = false;  // one ClassSetCharacter, which may start a range
    char32_t cp = 0;      // that character, unfolded
  };

  ClassValue parse_class_contents(const Flags& flags, int depth) {
    ClassValue result;
    // `[]` yields an empty set, which matches no character; `[^]` is its complement and matches
    // any.
    if (!at_end() && peek() == ']') return result;
    Operand first = parse_class_operand(flags, depth);
    // The operator after the first operand fixes the kind of class: difference, intersection or
    // union. They cannot be mixed at one level, and each kind reports the other operators as
    // errors. A range is not an operand here, so `[a-z--b]` fails while `[[a-z]--b]` works.
    if (looking_at(U"--")) {
      result = std::move(first.value);
      while (looking_at(U"--")) {
        pos_ += 2;
        const Operand rhs = parse_class_operand(flags, depth);
        result.chars = subtract(result.chars, rhs.value.chars);
        // Strings and code points are subtracted separately. `may_contain_strings` keeps the value
        // of the first operand, since removing members cannot add strings.
        for (const std::u32string& s : rhs.value.strings) result.strings.erase(s);
      }
      if (at_end() || peek() != ']') fail("invalid set operation in a class");
      return result;
    }
    if (looking_at(U"&&")) {
      result = std::move(first.value);
      while (looking_at(U"&&")) {
        pos_ += 2;
        if (!at_end() && peek() == '&') fail("invalid set operation in a class");
        const Operand rhs = parse_class_operand(flags, depth);
        result.chars = intersect(result.chars, rhs.value.chars);
        std::set<std::u32string> both;
        for (const std::u32string& s : result.strings) {
          if (rhs.value.strings.count(s) != 0) both.insert(s);
        }
        result.strings = std::move(both);
        // A string survives an intersection only if both sides have it, so both sides must be able
        // to contain strings.
        result.may_contain_strings = result.may_contain_strings && rhs.value.may_contain_strings;
      }
      if (at_end() || peek() != ']') fail("invalid set operation in a class");
      return result;
    }
    // A union of operands and ranges.
    Operand item = std::move(first);
    while (true) {
      // A single "-" after a single character makes a range. The test for "--" is there so that
      // the difference operator is not taken for a range and falls through to the error below.
      if (item.single && !at_end() && peek() == '-' && !looking_at(U"--")) {
        ++pos_;
        const Operand high = parse_class_operand(flags, depth);
        if (!high.single) fail("invalid class range");
        // Compares the characters as written. `[Z-a]` runs from 0x5A to 0x61 and is valid, though
        // the folded ends "z" and "a" would be in the wrong order.
        if (item.cp > high.cp) fail("range out of order in a class");
        Ranges r = {{item.cp, high.cp}};
        // Folds the range as a whole, not its two ends, so `[Z-a]` ignoring case holds "z", "a"
        // and the punctuation between them.
        item.value.chars = flags.icase ? fold_ranges(r) : r;
      }
      result.chars = unite(result.chars, item.value.chars);
      result.strings.insert(item.value.strings.begin(), item.value.strings.end());
      result.may_contain_strings = result.may_contain_strings || item.value.may_contain_strings;
      if (at_end()) fail("unclosed \"[\"");
      if (peek() == ']') return result;
      if (looking_at(U"--") || looking_at(U"&&")) fail("invalid set operation in a class");
      item = parse_class_operand(flags, depth);
    }
  }

  Operand parse_class_operand(const Flags& flags, int depth) {
    if (at_end()) fail("unclosed \"[\"");
    Operand op;
    const char32_t c = peek();
    if (c == '[') {
      ++pos_;
      op.value = parse_class(flags, depth + 1);
      return op;
    }
    if (c == '\\') {
      ++pos_;
      if (at_end()) fail("\"\\\" at the end");
      if (std::optional<ClassValue> value = class_escape(flags)) {
        op.value = std::move(*value);
        return op;
      }
      if (peek() == 'q') {
        ++pos_;
        op.value = parse_string_disjunction(flags);
        return op;
      }
      op.single = true;
      op.cp = character_escape(true);
    } else {
      if (is_class_set_syntax_character(c)) fail("unescaped syntax character in a class");
      // Catches pairs such as "!!" and "~~", and also "&&" where an operand is expected. A single
      // one of these characters is an ordinary member.
      if (is_double_punctuator_char(c) && peek(1) == c && has(1)) fail("reserved double punctuator in a class");
      ++pos_;
      op.single = true;
      op.cp = c;
    }
    // The set gets the folded character, while `cp` stays as written for the order check of a
    // range that may start here.
    const char32_t cp = flags.icase ? fold(op.cp) : op.cp;
    op.value.chars = {{cp, cp}};
    return op;
  }

  // After "\q": "{a|bc|…}".
  ClassValue parse_string_disjunction(const Flags& flags) {
    expect('{', "invalid \"\\q\" escape");
    ClassValue v;
    std::u32string current;
    const auto finish = [&] {
      // A piece of one code point belongs to the character set, and all others, including the
      // empty one, are strings. `\q{a|bc|}` gives the character "a" and the strings "bc" and "".
      if (current.size() == 1) {
        v.chars = unite(v.chars, {{current[0], current[0]}});
      } else {
        v.strings.insert(current);
        v.may_contain_strings = true;
      }
      current.clear();
    };
    while (true) {
      if (at_end()) fail("unclosed \"\\q{\"");
      const char32_t c = peek();
      if (c == '}') {
        ++pos_;
        finish();
        return v;
      }
      if (c == '|') {
        ++pos_;
        finish();
        continue;
      }
      char32_t ch = 0;
      if (c == '\\') {
        ++pos_;
        ch = character_escape(true);
      } else {
        if (is_class_set_syntax_character(c)) fail("unescaped syntax character in a class");
        if (is_double_punctuator_char(c) && peek(1) == c && has(1)) fail("reserved double punctuator in a class");
        ++pos_;
        ch = c;
      }
      current += flags.icase ? fold(ch) : ch;
    }
  }

  // ---- Backreferences ----

  void resolve_backrefs() {
    for (const PendingBackref& ref : backrefs_) {
      std::vector<std::uint32_t> groups;
      if (ref.named) {
        // More than one group can carry the name when they sit in exclusive alternatives, so the
        // reference keeps the whole list and the machine picks the one that took part.
        for (const NamedGroup& g : names_) {
          if (g.name == ref.name) groups.push_back(g.group);
        }
        if (groups.empty()) fail("reference to a group name that does not exist");
      } else {
        // `group_count` is now final. The first digit is 1 to 9, so more than ten digits already
        // mean a number above any 32-bit count.
        if (ref.digits.size() > 10 || decimal_value(ref.digits) > group_count) {
          fail("reference to a group that does not exist");
        }
        groups.push_back(decimal_value(ref.digits));
      }
      // Replaces the placeholder index with the position of this reference's group list, which the
      // compiler copies into the instruction.
      nodes[ref.node].index = static_cast<std::uint32_t>(backref_groups.size());
      backref_groups.push_back(std::move(groups));
    }
  }

  std::vector<char32_t> s_;
  std::size_t pos_ = 0;
  Flags top_flags_;
  std::uint32_t next_disjunction_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> path_;
  std::vector<NamedGroup> names_;
  std::vector<PendingBackref> backrefs_;
};

// ---- Program -----------------------------------------------------------------------------------

enum class Op : std::uint8_t {
  Char, Any, Set,          // one code point
  Run,                     // a repeated single code point matcher: `unit` with min/max
  Split,                   // go to a, on failure to b
  Jmp,                     // go to a
  Save,                    // capture slot a := position
  LoopEnter,               // loop a: count := 0
  LoopTest,                // loop a: min/max/greedy decide between body (pc + 1) and exit b
  LoopStart,               // loop a: start := position, reset the groups [min, max)
  LoopEnd,                 // loop a: reject an empty optional iteration, count += 1, go to b
  Backref,                 // backreference list a
  Bol, Eol, WordBoundary, NotWordBoundary,
  LookStart,               // lookaround ending at LookEnd; a: the instruction after it
  LookEnd,
  Match,
};

constexpr std::uint8_t kBackward = 1;
constexpr std::uint8_t kIcase = 2;
constexpr std::uint8_t kMultiline = 4;
constexpr std::uint8_t kDotAll = 8;
constexpr std::uint8_t kGreedy = 16;
constexpr std::uint8_t kNegate = 32;

// Field meaning depends on `op`. `min` and `max` are repetition bounds in Run and LoopTest, but in
// LoopStart they hold the group range to reset, and LoopEnd uses `min` alone.
struct Inst {
  Op op = Op::Match;
  std::uint8_t flags = 0;
  Op unit = Op::Char;  // Run
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

std::uint8_t flag_bits(const Flags& f) {
  return static_cast<std::uint8_t>((f.icase ? kIcase : 0) | (f.multiline ? kMultiline : 0) |
                                   (f.dotall ? kDotAll : 0));
}

// Emits code for one node after another by recursion. Jump targets not yet known are patched
// through instruction indices, because `code_` reallocates as it grows. Direction is passed down,
// so one tree serves both lookahead and lookbehind.
class Compiler {
 public:
  Compiler(const std::vector<Node>& nodes, std::vector<Inst>& code) : nodes_(nodes), code_(code) {}

  void emit(std::uint32_t index, bool backward) {
    const Node& n = nodes_[index];
    const std::uint8_t dir = backward ? kBackward : 0;
    switch (n.kind) {
      case Node::Kind::Empty:
        return;
      case Node::Kind::Char:
        push({Op::Char, static_cast<std::uint8_t>(flag_bits(n.flags) | dir), Op::Char, n.cp});
        return;
      case Node::Kind::Any:
        push({Op::Any, static_cast<std::uint8_t>(flag_bits(n.flags) | dir)});
        return;
      case Node::Kind::Set:
        push({Op::Set, static_cast<std::uint8_t>(flag_bits(n.flags) | dir), Op::Char, n.index});
        return;
      case Node::Kind::Seq:
        // Reading backwards meets the last element first, so the elements are emitted in reverse;
        // the single matchers carry kBackward to step to the left.
        if (backward) {
          for (auto it = n.kids.rbegin(); it != n.kids.rend(); ++it) emit(*it, true);
        } else {
          for (const std::uint32_t kid : n.kids) emit(kid, false);
        }
        return;
      case Node::Kind::Alt: {
        std::vector<std::size_t> jumps;
        for (std::size_t i = 0; i < n.kids.size(); ++i) {
          std::size_t split = 0;
          // Each alternative but the last starts with a Split. `x|y` becomes 0 Split(1,3), 1 Char
          // x, 2 Jmp 4, 3 Char y, and execution goes on at 4. The first alternative runs at once
          // and the second is kept for backtracking, which gives the left one priority.
          if (i + 1 < n.kids.size()) {
            split = push({Op::Split});
            code_[split].a = here();
          }
          emit(n.kids[i], backward);
          if (i + 1 < n.kids.size()) {
            jumps.push_back(push({Op::Jmp}));
            code_[split].b = here();
          }
        }
        for (const std::size_t j : jumps) code_[j].a = here();
        return;
      }
      case Node::Kind::Capture: {
        const std::uint32_t start = 2 * n.index;
        // Slot 2n holds the lower position and 2n+1 the upper one. Read backwards, a group is
        // entered at its right edge, so the upper slot is saved first.
        push({Op::Save, 0, Op::Char, backward ? start + 1 : start});
        emit(n.kids[0], backward);
        push({Op::Save, 0, Op::Char, backward ? start : start + 1});
        return;
      }
      case Node::Kind::Repeat:
        emit_repeat(n, backward);
        return;
      case Node::Kind::Backref:
        push({Op::Backref, static_cast<std::uint8_t>(flag_bits(n.flags) | dir), Op::Char, n.index});
        return;
      case Node::Kind::Bol:
        push({Op::Bol, flag_bits(n.flags)});
        return;
      case Node::Kind::Eol:
        push({Op::Eol, flag_bits(n.flags)});
        return;
      case Node::Kind::WordBoundary:
        push({Op::WordBoundary, flag_bits(n.flags)});
        return;
      case Node::Kind::NotWordBoundary:
        push({Op::NotWordBoundary, flag_bits(n.flags)});
        return;
      case Node::Kind::Look: {
        const std::size_t start = push({Op::LookStart, n.negate ? kNegate : std::uint8_t{0}});
        // A lookahead reads forwards and a lookbehind backwards, wherever they stand.
        emit(n.kids[0], n.behind);
        push({Op::LookEnd});
        // Lets the machine go on behind LookEnd, both after a successful body and when the body of
        // a negative lookaround finds no match.
        code_[start].a = here();
        return;
      }
    }
  }

  std::uint32_t loops = 0;

 private:
  std::size_t push(Inst inst) {
    code_.push_back(inst);
    return code_.size() - 1;
  }
  std::uint32_t here() const { return static_cast<std::uint32_t>(code_.size()); }

  void emit_repeat(const Node& n, bool backward) {
    // A repeat of at most zero emits nothing and so matches the empty string. Groups inside it
    // keep their numbers and stay unset.
    if (n.max == 0) return;
    const Node& body = nodes_[n.kids[0]];
    const std::uint8_t dir = backward ? kBackward : 0;
    const std::uint8_t greedy = n.greedy ? kGreedy : 0;
    // A repeated single code point needs no captures and no check for empty iterations, so it
    // becomes one Run, and its backtracking state is one frame however long the run is. `(a)*`
    // does not qualify, because its body is a Capture.
    if (body.kind == Node::Kind::Char || body.kind == Node::Kind::Any || body.kind == Node::Kind::Set) {
      Inst run{Op::Run, static_cast<std::uint8_t>(flag_bits(body.flags) | dir | greedy)};
      run.unit = body.kind == Node::Kind::Char ? Op::Char : (body.kind == Node::Kind::Any ? Op::Any : Op::Set);
      run.a = body.kind == Node::Kind::Char ? body.cp : body.index;
      run.min = n.min;
      run.max = n.max;
      push(run);
      return;
    }
    // Layout: LoopEnter, LoopTest, LoopStart, body, LoopEnd. For `(?:ab)*` starting at 0, the test
    // is at 1, the body at 3 and 4, LoopEnd at 5 jumps back to 1, and the exit is 6. Each loop
    // owns two registers, the iteration count and the position where the current iteration began.
    const std::uint32_t loop = loops++;
    push({Op::LoopEnter, 0, Op::Char, loop});
    const std::size_t test = push({Op::LoopTest, greedy, Op::Char, loop, 0, n.min, n.max});
    push({Op::LoopStart, 0, Op::Char, loop, 0, n.first_group, n.end_group});
    emit(n.kids[0], backward);
    push({Op::LoopEnd, 0, Op::Char, loop, static_cast<std::uint32_t>(test), n.min});
    code_[test].b = here();
  }

  const std::vector<Node>& nodes_;
  std::vector<Inst>& code_;
};

// ---- Machine -----------------------------------------------------------------------------------

struct Frame {
  enum class Kind : std::uint8_t { Choice, UndoSlot, UndoReg, RunGreedy, RunLazy, LookMark };
  Kind kind;
  std::uint32_t a;  // Choice, Run*, LookMark: instruction; Undo*: slot or register
  std::size_t b;    // position, or the old value
  std::size_t c;    // Run*: count
};

// Marks a capture slot that has not been written. It is the largest size_t, which no position in
// the input reaches.
constexpr std::size_t kUnset = std::string_view::npos;

}  // namespace

// The finished program. Matching reads it through a const reference, and the state of a run lives
// in the Machine.
struct Regexp::Impl {
  std::vector<Inst> code;
  std::vector<CharSet> sets;
  std::vector<std::vector<std::uint32_t>> backref_groups;
  std::uint32_t groups = 0;
  std::uint32_t loops = 0;
};

Regexp::Regexp() = default;
Regexp::~Regexp() = default;
Regexp::Regexp(Regexp&&) noexcept = default;
Regexp& Regexp::operator=(Regexp&&) noexcept = default;

Regexp Regexp::compile(std::string_view source, bool ignore_case) {
  // The parser must outlive the emit below, since the compiler refers to its nodes; the sets and
  // group lists are moved out only afterwards.
  Parser parser(source, ignore_case);
  const std::uint32_t root = parser.run();
  auto impl = std::make_shared<Impl>();
  Compiler compiler(parser.nodes, impl->code);
  compiler.emit(root, false);
  // Ends the program. It also guarantees that each Run has a following instruction, which
  // Machine::worth reads without a bounds check.
  impl->code.push_back({Op::Match});
  impl->sets = std::move(parser.sets);
  impl->backref_groups = std::move(parser.backref_groups);
  impl->groups = parser.group_count;
  impl->loops = compiler.loops;
  Regexp r;
  r.impl_ = std::move(impl);
  return r;
}

std::size_t Regexp::group_count() const { return impl_ ? impl_->groups : 0; }

namespace {

// State is the pair (pc, pos), the capture slots, the loop registers and the frame stack. step()
// moves forward and backtrack() returns to the latest open choice. One object serves one run,
// because nothing here is reset at the start of run().
class Machine {
 public:
  Machine(const Regexp::Impl& re, std::string_view input, std::size_t budget)
      : re_(re), in_(input), budget_(budget), slots_(2 * (re.groups + 1), kUnset), regs_(2 * re.loops, 0) {}

  // Starts at position 0 alone and accepts wherever Match is reached, so an expression that has to
  // cover the whole input must say so itself, for example with `$`. `captures` is written only on
  // a match.
  MatchOutcome run(std::vector<Span>* captures) {
    std::size_t pc = 0;
    std::size_t pos = 0;
    while (true) {
      bool ok = step(pc, pos);
      // Tested before `ok`, because a step can return true after push() ran into the frame limit,
      // and the dropped frame makes the state unusable from then on.
      if (exhausted_) return MatchOutcome::Exhausted;
      if (ok && re_.code[pc].op == Op::Match) break;
      if (!ok && !backtrack(pc, pos)) return exhausted_ ? MatchOutcome::Exhausted : MatchOutcome::NoMatch;
    }
    if (captures != nullptr) {
      // Entry g-1 belongs to group g. Slots 0 and 1, which would be the whole match, are not
      // written by any instruction, and a group that took no part keeps a default Span.
      captures->assign(re_.groups, Span{});
      for (std::uint32_t g = 1; g <= re_.groups; ++g) {
        const std::size_t begin = slots_[2 * g];
        const std::size_t end = slots_[2 * g + 1];
        if (begin != kUnset && end != kUnset) (*captures)[g - 1] = Span{begin, end};
      }
    }
    return MatchOutcome::Match;
  }

 private:
  // Costs are added before the comparison, so exactly `budget_` units may be spent. Exhaustion is
  // sticky: callers only return false, and run() tells it apart from an ordinary failure by the
  // flag.
  bool charge(std::size_t n = 1) {
    steps_ += n;
    if (steps_ > budget_) exhausted_ = true;
    return !exhausted_;
  }

  void push(Frame f) {
    if (frames_.size() >= kMaxFrames) {
      exhausted_ = true;
      return;
    }
    frames_.push_back(f);
  }

  void set_slot(std::size_t slot, std::size_t value) {
    // The old value goes on the stack before the slot changes. When backtracking pops that frame
    // the slot is as it was, so writes must go through here or through set_reg.
    push({Frame::Kind::UndoSlot, static_cast<std::uint32_t>(slot), slots_[slot], 0});
    slots_[slot] = value;
  }
  void set_reg(std::size_t reg, std::size_t value) {
    push({Frame::Kind::UndoReg, static_cast<std::uint32_t>(reg), regs_[reg], 0});
    regs_[reg] = value;
  }

  // Length of the code point the matcher takes next to `pos` in its direction, or 0.
  std::size_t unit(Op op, std::uint8_t flags, std::uint32_t a, std::size_t pos) const {
    // A matched code point is at least one byte long, so 0 is free to mean "no match", whether at
    // the end of the input or on a different character.
    std::size_t len = 0;
    char32_t c = 0;
    if (flags & kBackward) {
      if (pos == 0) return 0;
      c = read_before(in_, pos, len);
    } else {
      if (pos >= in_.size()) return 0;
      c = read_after(in_, pos, len);
    }
    switch (op) {
      case Op::Char:
        return ((flags & kIcase) ? fold(c) : c) == a ? len : 0;
      case Op::Any:
        return ((flags & kDotAll) || !is_line_terminator(c)) ? len : 0;
      case Op::Set:
        return re_.sets[a].contains((flags & kIcase) ? fold(c) : c) ? len : 0;
      default:
        return 0;
    }
  }

  static std::size_t advance(std::uint8_t flags, std::size_t pos, std::size_t len) {
    return (flags & kBackward) ? pos - len : pos + len;
  }

  // Moves back over one code point the run took: towards the run's start.
  std::size_t retreat(std::uint8_t flags, std::size_t pos) const {
    std::size_t len = 0;
    // A backward run moved left, so going back means reading to the right, and the reverse for a
    // forward run. Both readers agree on the boundaries, so this lands where the run had been.
    if (flags & kBackward) {
      read_after(in_, pos, len);
      return pos + len;
    }
    read_before(in_, pos, len);
    return pos - len;
  }

  bool is_word_at(std::size_t pos, bool before, bool icase) const {
    // Outside the input there is no word character, so a word that touches either end of the input
    // has a boundary there.
    if (before ? pos == 0 : pos >= in_.size()) return false;
    std::size_t len = 0;
    const char32_t c = before ? read_before(in_, pos, len) : read_after(in_, pos, len);
    return is_basic_word(c) || (icase && is_basic_word(fold(c)));
  }

  // Compares the input with the text a group captured and moves `pos` on success only. A group
  // counts when both of its slots are set; with several groups of one name, the first such group
  // is used.
  bool backref(const Inst& inst, std::size_t& pos) {
    std::size_t begin = kUnset;
    std::size_t end = kUnset;
    for (const std::uint32_t g : re_.backref_groups[inst.a]) {
      if (slots_[2 * g] != kUnset && slots_[2 * g + 1] != kUnset) {
        begin = slots_[2 * g];
        end = slots_[2 * g + 1];
        break;
      }
    }
    // A group that has not taken part, or is still open, matches the empty string, as ECMAScript
    // has it.
    if (begin == kUnset) return true;
    const std::string_view ref = in_.substr(begin, end - begin);
    if (!charge(ref.size())) return false;
    const bool backward = (inst.flags & kBackward) != 0;
    if (!(inst.flags & kIcase)) {
      if (backward) {
        if (ref.size() > pos || in_.substr(pos - ref.size(), ref.size()) != ref) return false;
        pos -= ref.size();
      } else {
        // Subtracting on the right avoids the overflow that adding the length to `pos` could
        // cause; `pos` does not exceed the input size.
        if (ref.size() > in_.size() - pos || in_.substr(pos, ref.size()) != ref) return false;
        pos += ref.size();
      }
      return true;
    }
    // Ignoring case, the two sides may differ in length: compare code point by code point.
    std::size_t r = backward ? ref.size() : 0;
    std::size_t p = pos;
    // `r` walks the captured text and `p` the input, each by its own length: the Kelvin sign takes
    // three bytes and "k" takes one, yet both fold to "k".
    while (backward ? r > 0 : r < ref.size()) {
      std::size_t rlen = 0;
      std::size_t plen = 0;
      char32_t a = 0;
      char32_t b = 0;
      if (backward) {
        if (p == 0) return false;
        a = read_before(ref, r, rlen);
        b = read_before(in_, p, plen);
        r -= rlen;
        p -= plen;
      } else {
        if (p >= in_.size()) return false;
        a = read_after(ref, r, rlen);
        b = read_after(in_, p, plen);
        r += rlen;
        p += plen;
      }
      if (fold(a) != fold(b)) return false;
    }
    pos = p;
    return true;
  }

  // Runs the instruction at `pc`; on success moves `pc` and `pos` on (a Match stays put).
  bool step(std::size_t& pc, std::size_t& pos) {
    if (!charge()) return false;
    const Inst& inst = re_.code[pc];
    switch (inst.op) {
      case Op::Char:
      case Op::Any:
      case Op::Set: {
        const std::size_t len = unit(inst.op, inst.flags, inst.a, pos);
        if (len == 0) return false;
        pos = advance(inst.flags, pos, len);
        ++pc;
        return true;
      }
      case Op::Run:
        return run_start(pc, pos);
      case Op::Split:
        // Saves the second branch with the current position and takes the first. Later writes to
        // slots and registers lie above this frame, so they are undone before the branch is taken.
        push({Frame::Kind::Choice, inst.b, pos, 0});
        pc = inst.a;
        return true;
      case Op::Jmp:
        pc = inst.a;
        return true;
      case Op::Save:
        set_slot(inst.a, pos);
        ++pc;
        return true;
      case Op::LoopEnter:
        set_reg(2 * inst.a, 0);
        ++pc;
        return true;
      case Op::LoopTest: {
        const std::size_t count = regs_[2 * inst.a];
        // Below the minimum the body is compulsory and no choice is recorded. After that the
        // greedy form tries the body and saves the exit, and the lazy form tries the exit and
        // saves the body.
        if (count < inst.min) {
          ++pc;
        } else if (inst.max != kInfinity && count >= inst.max) {
          pc = inst.b;
        } else if (inst.flags & kGreedy) {
          push({Frame::Kind::Choice, inst.b, pos, 0});
          ++pc;
        } else {
          push({Frame::Kind::Choice, static_cast<std::uint32_t>(pc + 1), pos, 0});
          pc = inst.b;
        }
        return true;
      }
      case Op::LoopStart:
        set_reg(2 * inst.a + 1, pos);
        // Clears the groups inside the atom for each iteration: `(?:(a)|b)*` on "ab" captures "a"
        // first, and the second iteration drops it, so group 1 ends unset. With group counts 0 and
        // 2 the slots are 2 to 5. Slots already unset are skipped to save frames.
        for (std::size_t slot = 2 * std::size_t{inst.min + 1}; slot < 2 * std::size_t{inst.max + 1}; ++slot) {
          if (slots_[slot] != kUnset) set_slot(slot, kUnset);
        }
        if (!charge(2 * std::size_t{inst.max - inst.min})) return false;
        ++pc;
        return true;
      case Op::LoopEnd: {
        const std::size_t count = regs_[2 * inst.a];
        // An iteration beyond the required ones that consumed nothing ends the loop unsuccessfully.
        if (count >= inst.min && pos == regs_[2 * inst.a + 1]) return false;
        // The count goes up only for an accepted iteration. In `(?:a?)*` on "b" the first
        // iteration consumes nothing and is rejected above, and backtracking takes the exit that
        // LoopTest saved.
        set_reg(2 * inst.a, count + 1);
        pc = inst.b;
        return true;
      }
      case Op::Backref:
        if (!backref(inst, pos)) return false;
        ++pc;
        return true;
      case Op::Bol: {
        std::size_t len = 0;
        if (pos != 0 && !((inst.flags & kMultiline) && is_line_terminator(read_before(in_, pos, len)))) return false;
        ++pc;
        return true;
      }
      case Op::Eol: {
        std::size_t len = 0;
        // Without the multiline flag `$` holds at the very end alone, not before a final line
        // feed.
        if (pos != in_.size() && !((inst.flags & kMultiline) && is_line_terminator(read_after(in_, pos, len)))) {
          return false;
        }
        ++pc;
        return true;
      }
      case Op::WordBoundary:
      case Op::NotWordBoundary: {
        const bool icase = (inst.flags & kIcase) != 0;
        // A boundary lies where exactly one side is a word character. Ignoring case, a character
        // that folds to a word character counts too, such as U+017F, which folds to "s".
        const bool boundary = is_word_at(pos, true, icase) != is_word_at(pos, false, icase);
        if (boundary != (inst.op == Op::WordBoundary)) return false;
        ++pc;
        return true;
      }
      case Op::LookStart:
        push({Frame::Kind::LookMark, static_cast<std::uint32_t>(pc), pos, 0});
        // Remembers where this lookaround's frames begin. Lookarounds nest, so the marks form a
        // stack of their own, popped either at LookEnd or when backtracking meets the mark.
        looks_.push_back(frames_.size() - 1);
        ++pc;
        return true;
      case Op::LookEnd: {
        const std::size_t mark_index = looks_.back();
        looks_.pop_back();
        // A copy, because the compaction below overwrites the mark's place in `frames_`.
        const Frame mark = frames_[mark_index];
        const Inst& start = re_.code[mark.a];
        if (start.flags & kNegate) {
          // The body matched, so the negative lookaround fails: undo what the body did.
          while (frames_.size() > mark_index + 1) {
            if (!charge()) return false;
            undo(frames_.back());
            frames_.pop_back();
          }
          frames_.pop_back();
          return false;
        }
        // A lookaround is atomic: drop the body's choice points, keep its undo records.
        std::size_t keep = mark_index;
        // Compacts the frames in place, starting over the mark itself. The undo records must stay:
        // if something after the lookaround fails, captures set inside it have to be taken back as
        // well.
        for (std::size_t i = mark_index + 1; i < frames_.size(); ++i) {
          const Frame& f = frames_[i];
          if (f.kind == Frame::Kind::UndoSlot || f.kind == Frame::Kind::UndoReg) frames_[keep++] = f;
        }
        if (!charge(frames_.size() - mark_index)) return false;
        frames_.resize(keep);
        // The lookaround consumes nothing: matching goes on from the position where it began,
        // whatever the body read.
        pos = mark.b;
        pc = start.a;
        return true;
      }
      case Op::Match:
        return true;
    }
    return false;
  }

  void undo(const Frame& f) {
    if (f.kind == Frame::Kind::UndoSlot) slots_[f.a] = f.b;
    else if (f.kind == Frame::Kind::UndoReg) regs_[f.a] = f.b;
  }

  // A literal that must follow a forward run, when the next instruction is one: the run's ends
  // where it cannot start are not worth a try.
  bool worth(std::size_t pc, std::size_t pos) const {
    const Inst& next = re_.code[pc + 1];
    // Applies to a forward ASCII literal compared exactly, where one byte decides. For any other
    // next instruction the answer is true, meaning "cannot rule it out".
    if (next.op != Op::Char || (next.flags & (kBackward | kIcase)) || next.a >= 0x80) return true;
    return pos < in_.size() && static_cast<unsigned char>(in_[pos]) == next.a;
  }

  // Takes as much of a run as its mode wants and leaves one frame for the rest. The frame keeps
  // the position and the count, from which backtrack() shortens a greedy run or lengthens a lazy
  // one, a code point at a time.
  bool run_start(std::size_t& pc, std::size_t& pos) {
    const Inst& inst = re_.code[pc];
    std::size_t p = pos;
    std::size_t count = 0;
    const bool forward = !(inst.flags & kBackward);
    if (inst.flags & kGreedy) {
      while (count < inst.max) {
        const std::size_t len = unit(inst.unit, inst.flags, inst.a, p);
        if (len == 0) break;
        if (!charge()) return false;
        p = advance(inst.flags, p, len);
        ++count;
      }
      if (count < inst.min) return false;
      if (forward) {
        // Gives characters back until the literal that follows could start. `[a-z]*c` on "abcd"
        // takes all four, then steps back from 4 over 3 to 2, where the "c" stands. When only the
        // minimum is left and still no literal fits, the run fails.
        while (!worth(pc, p)) {
          if (count == inst.min || !charge()) return false;
          p = retreat(inst.flags, p);
          --count;
        }
      }
      if (count > inst.min) push({Frame::Kind::RunGreedy, static_cast<std::uint32_t>(pc), p, count});
    } else {
      while (count < inst.min) {
        const std::size_t len = unit(inst.unit, inst.flags, inst.a, p);
        if (len == 0 || !charge()) return false;
        p = advance(inst.flags, p, len);
        ++count;
      }
      // A lazy run goes on with just the minimum, and this frame is what lets it take more later.
      if (count < inst.max) push({Frame::Kind::RunLazy, static_cast<std::uint32_t>(pc), p, count});
    }
    pos = p;
    ++pc;
    return true;
  }

  // Pops frames until a choice point gives a new (pc, pos); false when none is left.
  bool backtrack(std::size_t& pc, std::size_t& pos) {
    while (!frames_.empty()) {
      if (!charge()) return false;
      const Frame f = frames_.back();
      frames_.pop_back();
      switch (f.kind) {
        case Frame::Kind::Choice:
          pc = f.a;
          pos = f.b;
          return true;
        case Frame::Kind::UndoSlot:
        case Frame::Kind::UndoReg:
          undo(f);
          continue;
        case Frame::Kind::RunGreedy: {
          const Inst& inst = re_.code[f.a];
          std::size_t p = f.b;
          std::size_t count = f.c;
          const bool forward = !(inst.flags & kBackward);
          bool found = false;
          // Shortens the run, for a forward run past the ends where the following literal cannot
          // start. The run is not matched again, since any shorter prefix of it is known to fit.
          while (count > inst.min) {
            p = retreat(inst.flags, p);
            --count;
            if (!forward || worth(f.a, p)) {
              found = true;
              break;
            }
            if (!charge()) return false;
          }
          if (!found) continue;
          // The popped frame is replaced by one for the shorter run, so the stack does not grow
          // with the number of attempts.
          if (count > inst.min) push({Frame::Kind::RunGreedy, f.a, p, count});
          pc = f.a + 1;
          pos = p;
          return true;
        }
        case Frame::Kind::RunLazy: {
          const Inst& inst = re_.code[f.a];
          const std::size_t len = unit(inst.unit, inst.flags, inst.a, f.b);
          // The next code point does not fit, so the run cannot get longer and the search moves on
          // to the next older frame.
          if (len == 0) continue;
          const std::size_t p = advance(inst.flags, f.b, len);
          if (f.c + 1 < inst.max) push({Frame::Kind::RunLazy, f.a, p, f.c + 1});
          pc = f.a + 1;
          pos = p;
          return true;
        }
        case Frame::Kind::LookMark:
          // Reaching the mark means that all choices inside the body are used up and its writes
          // are undone. A positive lookaround then fails with its body, and the search goes on in
          // older frames.
          looks_.pop_back();
          if (re_.code[f.a].flags & kNegate) {
            // The body found no match, so the negative lookaround holds.
            pc = re_.code[f.a].a;
            pos = f.b;
            return true;
          }
          continue;
      }
    }
    return false;
  }

  const Regexp::Impl& re_;
  std::string_view in_;
  std::size_t budget_;
  std::size_t steps_ = 0;
  bool exhausted_ = false;
  std::vector<std::size_t> slots_;
  std::vector<std::size_t> regs_;
  std::vector<Frame> frames_;
  std::vector<std::size_t> looks_;
};

}  // namespace

MatchOutcome Regexp::match(std::string_view input, std::vector<Span>* captures, std::size_t budget) const {
  // A Regexp that was default-constructed or moved from has no program; it matches nothing, and
  // group_count() gives 0.
  if (!impl_) return MatchOutcome::NoMatch;
  return Machine(*impl_, input, budget).run(captures);
}

}  // namespace uvanto::urlpattern::detail
