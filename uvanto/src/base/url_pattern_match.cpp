// The component matcher. A part list stands for an anchored regular expression; we build the same
// structure out of a handful of node kinds and run it with a backtracking matcher that tries the
// alternatives in the order an ECMAScript engine would, so the captured groups come out the same.
// Components with custom groups run their whole expression on Regexp.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url_pattern_internal.hpp"

namespace uvanto::urlpattern::detail {

namespace {

constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();

// The matcher recurses per node it enters; past this depth the match runs out of budget too.
constexpr std::size_t kMaxDepth = 2000;
// The expression of a component with custom groups; longer ones are refused.
constexpr std::size_t kMaxRegexSource = 4096;

struct Node {
  enum class Kind : std::uint8_t { Literal, Run, Group, Capture };
  Kind kind = Kind::Literal;
  // Literal
  std::string text;
  // Run: a run of code points. `dot` selects "." (anything but a line terminator); otherwise any
  // code point except `delimiter` ('\0': every code point).
  bool dot = false;
  char delimiter = '\0';
  std::uint32_t min = 0;
  bool greedy = true;
  // Group: children repeated between gmin and gmax times (greedy).
  std::uint32_t gmin = 1;
  std::uint32_t gmax = 1;
  // Capture: children recorded as group `capture`.
  std::size_t capture = 0;
  std::vector<Node> children;
};

Node literal(std::string text) {
  Node n;
  n.kind = Node::Kind::Literal;
  n.text = std::move(text);
  return n;
}

Node run_node(bool dot, char delimiter, std::uint32_t min, bool greedy) {
  Node n;
  n.kind = Node::Kind::Run;
  n.dot = dot;
  n.delimiter = delimiter;
  n.min = min;
  n.greedy = greedy;
  return n;
}

Node group(std::uint32_t gmin, std::uint32_t gmax, std::vector<Node> children) {
  Node n;
  n.kind = Node::Kind::Group;
  n.gmin = gmin;
  n.gmax = gmax;
  n.children = std::move(children);
  return n;
}

Node capture(std::size_t index, std::vector<Node> children) {
  Node n;
  n.kind = Node::Kind::Capture;
  n.capture = index;
  n.children = std::move(children);
  return n;
}

void push_literal(std::vector<Node>& seq, const std::string& text) {
  if (!text.empty()) seq.push_back(literal(text));
}

std::pair<std::uint32_t, std::uint32_t> bounds(Modifier modifier) {
  switch (modifier) {
    case Modifier::Optional: return {0, 1};
    case Modifier::ZeroOrMore: return {0, kUnbounded};
    case Modifier::OneOrMore: return {1, kUnbounded};
    case Modifier::None: break;
  }
  return {1, 1};
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_line_terminator_at(std::string_view s, std::size_t pos, std::size_t& len) {
  const char c = s[pos];
  if (c == '\n' || c == '\r') {
    len = 1;
    return true;
  }
  if (static_cast<unsigned char>(c) == 0xE2 && pos + 2 < s.size() + 0 &&
      static_cast<unsigned char>(s[pos + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[pos + 2]) == 0xA8 || static_cast<unsigned char>(s[pos + 2]) == 0xA9)) {
    len = 3;
    return true;
  }
  return false;
}

struct Cont {
  enum class Kind : std::uint8_t { Seq, Loop, CaptureEnd };
  Kind kind;
  const std::vector<Node>* seq = nullptr;  // Seq
  std::size_t index = 0;                   // Seq: next node
  const Node* node = nullptr;              // Loop: the group; CaptureEnd: the capture
  std::uint32_t count = 0;                 // Loop: iterations done, this one included
  std::size_t start = 0;                   // Loop: where this iteration began; CaptureEnd: group start
  const Cont* next = nullptr;
};

class Engine {
 public:
  Engine(std::string_view input, bool ignore_case, std::vector<Span>* captures, std::size_t budget)
      : in_(input), icase_(ignore_case), caps_(captures), budget_(budget) {}

  MatchOutcome match(const std::vector<Node>& seq) {
    if (run_seq(seq, 0, 0, nullptr)) return MatchOutcome::Match;
    return aborted_ ? MatchOutcome::Exhausted : MatchOutcome::NoMatch;
  }

 private:
  bool run(const Cont* k, std::size_t pos) {
    if (aborted_) return false;
    if (k == nullptr) return pos == in_.size();
    switch (k->kind) {
      case Cont::Kind::Seq:
        return run_seq(*k->seq, k->index, pos, k->next);
      case Cont::Kind::Loop:
        // An iteration beyond the required ones that consumed nothing ends the loop unsuccessfully,
        // as the ECMAScript repeat matcher does.
        if (k->count > k->node->gmin && pos == k->start) return false;
        return loop(*k->node, k->count, pos, k->next);
      case Cont::Kind::CaptureEnd: {
        if (caps_ == nullptr) return run(k->next, pos);
        Span& slot = (*caps_)[k->node->capture];
        const Span old = slot;
        slot = Span{k->start, pos};
        if (run(k->next, pos)) return true;
        slot = old;
        return false;
      }
    }
    return false;
  }

  bool run_seq(const std::vector<Node>& seq, std::size_t index, std::size_t pos, const Cont* k) {
    if (index == seq.size()) return run(k, pos);
    const Cont c{Cont::Kind::Seq, &seq, index + 1, nullptr, 0, 0, k};
    return node(seq[index], pos, &c);
  }

  bool loop(const Node& g, std::uint32_t count, std::size_t pos, const Cont* k) {
    if (count < g.gmax) {
      const Cont c{Cont::Kind::Loop, nullptr, 0, &g, count + 1, pos, k};
      if (run_seq(g.children, 0, pos, &c)) return true;
      if (aborted_) return false;
    }
    if (count >= g.gmin) return run(k, pos);
    return false;
  }

  // Counts `n` steps of work; false once the budget is spent.
  bool charge(std::size_t n = 1) {
    steps_ += n;
    if (steps_ > budget_) aborted_ = true;
    return !aborted_;
  }

  // The literal that must come next whatever path the continuation takes, if one does.
  const Node* next_literal(const Cont* k) {
    while (k != nullptr) {
      if (!charge()) return nullptr;
      switch (k->kind) {
        case Cont::Kind::CaptureEnd:
          k = k->next;
          continue;
        case Cont::Kind::Loop:
          // A finished group that may not repeat goes straight on.
          if (k->count < k->node->gmax) return nullptr;
          k = k->next;
          continue;
        case Cont::Kind::Seq:
          if (k->index >= k->seq->size()) {
            k = k->next;
            continue;
          }
          {
            const Node& n = (*k->seq)[k->index];
            return n.kind == Node::Kind::Literal && !n.text.empty() ? &n : nullptr;
          }
      }
    }
    return nullptr;
  }

  // Length of the code point at `pos` when the run may take it, or 0.
  std::size_t step(const Node& n, std::size_t pos) const {
    if (pos >= in_.size()) return 0;
    std::size_t len = 0;
    if (n.dot) {
      if (is_line_terminator_at(in_, pos, len)) return 0;
    } else if (n.delimiter != '\0' && in_[pos] == n.delimiter) {
      return 0;
    }
    std::size_t p = pos;
    decode(in_, p);
    return p - pos;
  }

  bool node(const Node& n, std::size_t pos, const Cont* k) {
    if (!charge() || depth_ >= kMaxDepth) {
      aborted_ = true;
      return false;
    }
    struct DepthGuard {
      std::size_t& d;
      explicit DepthGuard(std::size_t& depth) : d(depth) { ++d; }
      ~DepthGuard() { --d; }
    } guard(depth_);

    switch (n.kind) {
      case Node::Kind::Literal: {
        if (n.text.size() > in_.size() - pos) return false;
        for (std::size_t i = 0; i < n.text.size(); ++i) {
          const char a = n.text[i];
          const char b = in_[pos + i];
          if (a != b && !(icase_ && ascii_lower(a) == ascii_lower(b))) return false;
        }
        return run(k, pos + n.text.size());
      }
      case Node::Kind::Run: {
        // When a literal follows, only ends where it can start are worth a try.
        const Node* lit = next_literal(k);
        const auto worth = [&](std::size_t end) {
          if (lit == nullptr) return true;
          if (lit->text.size() > in_.size() - end) return false;
          return icase_ ? ascii_lower(in_[end]) == ascii_lower(lit->text[0]) : in_[end] == lit->text[0];
        };
        if (aborted_) return false;
        if (n.greedy) {
          // Collect the code point boundaries the run can reach, then try them longest first.
          // Every code point scanned and every end tried is work the budget counts.
          std::size_t end = pos;
          std::uint32_t count = 0;
          while (std::size_t len = step(n, end)) {
            if (!charge()) return false;
            end += len;
            ++count;
          }
          while (true) {
            if (count >= n.min && worth(end) && run(k, end)) return true;
            if (aborted_ || end == pos || count <= n.min || !charge()) return false;
            do {
              --end;
            } while (end > pos && (static_cast<unsigned char>(in_[end]) & 0xC0) == 0x80);
            --count;
          }
        }
        std::size_t end = pos;
        std::uint32_t count = 0;
        while (count < n.min) {
          const std::size_t len = step(n, end);
          if (len == 0 || !charge()) return false;
          end += len;
          ++count;
        }
        while (true) {
          if (worth(end) && run(k, end)) return true;
          if (aborted_ || !charge()) return false;
          const std::size_t len = step(n, end);
          if (len == 0) return false;
          end += len;
        }
      }
      case Node::Kind::Group:
        return loop(n, 0, pos, k);
      case Node::Kind::Capture: {
        const Cont c{Cont::Kind::CaptureEnd, nullptr, 0, &n, 0, pos, k};
        return run_seq(n.children, 0, pos, &c);
      }
    }
    return false;
  }

  std::string_view in_;
  bool icase_;
  std::vector<Span>* caps_;
  std::size_t budget_;
  std::size_t depth_ = 0;
  std::size_t steps_ = 0;
  bool aborted_ = false;
};

}  // namespace

bool has_line_terminator(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t len = 0;
    if (is_line_terminator_at(text, i, len)) return true;
  }
  return false;
}

struct Matcher::Impl {
  // Everything: "*". Exact: fixed text. Suffix: "*" then fixed text. Prefix: fixed text then "*".
  enum class Kind : std::uint8_t { Everything, Exact, Suffix, Prefix, Nodes, Regex };
  Kind kind = Kind::Exact;
  bool ignore_case = false;
  std::string exact;
  std::vector<Node> nodes;
  std::size_t group_count = 0;
  Regexp regex;
};

Matcher::Matcher() : impl_(std::make_unique<Impl>()) {}
Matcher::~Matcher() = default;
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;

Matcher Matcher::compile(const std::vector<Part>& parts, const ParseOptions& options) {
  Matcher m;
  Impl& impl = *m.impl_;
  impl.ignore_case = options.ignore_case;

  bool has_regexp = false;
  for (const Part& part : parts) {
    if (part.type == PartType::Regexp) has_regexp = true;
    if (part.type != PartType::FixedText) ++impl.group_count;
  }

  if (has_regexp) {
    const std::string source = generate_regexp(parts, options);
    if (source.size() > kMaxRegexSource) fail("component with custom groups is too long");
    impl.regex = Regexp::compile(source, options.ignore_case);
    impl.kind = Impl::Kind::Regex;
    return m;
  }

  if (parts.size() == 1 && parts[0].type == PartType::FullWildcard && parts[0].modifier == Modifier::None &&
      parts[0].prefix.empty() && parts[0].suffix.empty()) {
    impl.kind = Impl::Kind::Everything;
    return m;
  }
  if (parts.empty() || (parts.size() == 1 && parts[0].type == PartType::FixedText &&
                        parts[0].modifier == Modifier::None)) {
    impl.kind = Impl::Kind::Exact;
    if (!parts.empty()) impl.exact = parts[0].value;
    return m;
  }

  const auto plain_star = [](const Part& p) {
    return p.type == PartType::FullWildcard && p.modifier == Modifier::None && p.prefix.empty() &&
           p.suffix.empty();
  };
  const auto plain_text = [](const Part& p) {
    return p.type == PartType::FixedText && p.modifier == Modifier::None;
  };
  if (parts.size() == 2 && plain_star(parts[0]) && plain_text(parts[1])) {
    impl.kind = Impl::Kind::Suffix;
    impl.exact = parts[1].value;
    return m;
  }
  if (parts.size() == 2 && plain_text(parts[0]) && plain_star(parts[1])) {
    impl.kind = Impl::Kind::Prefix;
    impl.exact = parts[0].value;
    return m;
  }

  impl.kind = Impl::Kind::Nodes;
  std::size_t capture_index = 0;
  for (const Part& part : parts) {
    const auto [gmin, gmax] = bounds(part.modifier);
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        impl.nodes.push_back(literal(part.value));
      } else {
        impl.nodes.push_back(group(gmin, gmax, {literal(part.value)}));
      }
      continue;
    }
    const bool full = part.type == PartType::FullWildcard;
    // "[^d]+?" for a segment, ".*" for a full wildcard.
    const Node value = full ? run_node(true, '\0', 0, true) : run_node(false, options.delimiter, 1, false);
    const bool repeating = part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
    const std::size_t index = capture_index++;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeating) {
        Node c = capture(index, {value});
        if (part.modifier == Modifier::None) impl.nodes.push_back(std::move(c));
        else impl.nodes.push_back(group(0, 1, {std::move(c)}));
      } else {
        // "((?:v)*)": the repeated value is one run of the same code points, longest first.
        Node span = full ? run_node(true, '\0', 0, true) : run_node(false, options.delimiter, gmin, true);
        impl.nodes.push_back(capture(index, {std::move(span)}));
      }
      continue;
    }
    if (!repeating) {
      std::vector<Node> inner;
      push_literal(inner, part.prefix);
      inner.push_back(capture(index, {value}));
      push_literal(inner, part.suffix);
      impl.nodes.push_back(group(gmin, gmax, std::move(inner)));
      continue;
    }
    // "(?:p((?:v)(?:sp(?:v))*)s)" with a trailing "?" for zero-or-more.
    std::vector<Node> again;
    push_literal(again, part.suffix);
    push_literal(again, part.prefix);
    again.push_back(value);
    std::vector<Node> captured;
    captured.push_back(value);
    captured.push_back(group(0, kUnbounded, std::move(again)));
    std::vector<Node> outer;
    push_literal(outer, part.prefix);
    outer.push_back(capture(index, std::move(captured)));
    push_literal(outer, part.suffix);
    impl.nodes.push_back(group(part.modifier == Modifier::ZeroOrMore ? 0 : 1, 1, std::move(outer)));
  }
  return m;
}

bool Matcher::matches_everything() const { return impl_->kind == Impl::Kind::Everything; }

namespace {

bool same_text(std::string_view a, std::string_view b, bool ignore_case) {
  if (a.size() != b.size()) return false;
  if (!ignore_case) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

MatchOutcome Matcher::run(std::string_view input, std::vector<std::optional<std::string>>* groups,
                          std::size_t budget) const {
  const Impl& impl = *impl_;
  if (groups != nullptr) groups->assign(impl.group_count, std::nullopt);
  const auto outcome = [](bool matched) { return matched ? MatchOutcome::Match : MatchOutcome::NoMatch; };
  switch (impl.kind) {
    case Impl::Kind::Everything:
      if (has_line_terminator(input)) return MatchOutcome::NoMatch;
      if (groups != nullptr) (*groups)[0] = std::string(input);
      return MatchOutcome::Match;
    case Impl::Kind::Exact:
      return outcome(same_text(input, impl.exact, impl.ignore_case));
    case Impl::Kind::Suffix: {
      // The greedy "*" leaves the text to the last place it fits: the very end.
      if (input.size() < impl.exact.size()) return MatchOutcome::NoMatch;
      const std::size_t cut = input.size() - impl.exact.size();
      if (!same_text(input.substr(cut), impl.exact, impl.ignore_case) || has_line_terminator(input.substr(0, cut))) {
        return MatchOutcome::NoMatch;
      }
      if (groups != nullptr) (*groups)[0] = std::string(input.substr(0, cut));
      return MatchOutcome::Match;
    }
    case Impl::Kind::Prefix: {
      if (input.size() < impl.exact.size()) return MatchOutcome::NoMatch;
      const std::size_t cut = impl.exact.size();
      if (!same_text(input.substr(0, cut), impl.exact, impl.ignore_case) || has_line_terminator(input.substr(cut))) {
        return MatchOutcome::NoMatch;
      }
      if (groups != nullptr) (*groups)[0] = std::string(input.substr(cut));
      return MatchOutcome::Match;
    }
    case Impl::Kind::Nodes:
    case Impl::Kind::Regex: {
      std::vector<Span> spans(groups != nullptr ? impl.group_count : 0);
      const MatchOutcome result =
          impl.kind == Impl::Kind::Nodes
              ? Engine(input, impl.ignore_case, groups != nullptr ? &spans : nullptr, budget).match(impl.nodes)
              : impl.regex.match(input, groups != nullptr ? &spans : nullptr, budget);
      if (result != MatchOutcome::Match || groups == nullptr) return result;
      // Group values go by position: a custom group's own named groups count as groups as well.
      for (std::size_t i = 0; i < impl.group_count && i < spans.size(); ++i) {
        if (spans[i].begin != std::string_view::npos) {
          (*groups)[i] = std::string(input.substr(spans[i].begin, spans[i].end - spans[i].begin));
        }
      }
      return MatchOutcome::Match;
    }
  }
  return MatchOutcome::NoMatch;
}

}  // namespace uvanto::urlpattern::detail
