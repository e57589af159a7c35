// Label globs: the grant's two window patterns, the glob syntax, the refused forms, and labels that
// could make a naive matcher slow or crash.
#include <gtest/gtest.h>

#include <string>

#include "base/glob.hpp"

namespace {

using uvanto::glob::Pattern;

Pattern compiled(const std::string& text) {
  auto p = Pattern::compile(text);
  EXPECT_TRUE(p.ok()) << text << ": " << (p.ok() ? "" : p.error().message);
  return std::move(p).value();
}

struct Row {
  const char* pattern;
  const char* label;
  bool matches;
};

TEST(Glob, GrantWindowPatterns) {
  const Row table[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "MAIN", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", " main", false},
      {"main", "", false},
      {"window-*", "window-1", true},
      {"window-*", "window-42", true},
      {"window-*", "window-", true},  // the shell never makes it, but the pattern covers it
      {"window-*", "window-a/b\\c", true},
      {"window-*", "window1", false},
      {"window-*", "Window-1", false},
      {"window-*", "WINDOW-1", false},
      {"window-*", "window", false},
      {"window-*", "xwindow-1", false},
      {"window-*", "main", false},
  };
  for (const auto& row : table) {
    EXPECT_EQ(compiled(row.pattern).matches(row.label), row.matches) << row.pattern << " ~ " << row.label;
  }
  EXPECT_EQ(compiled("window-*").text(), "window-*");
}

TEST(Glob, Syntax) {
  const Row table[] = {
      {"*", "", true},
      {"*", "anything/at\\all", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"?", "\xC3\xA9", true},  // one character, two bytes
      {"??", "\xC3\xA9", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", true},  // "?" takes a separator too
      {"*.x", ".x", true},   // a leading dot is an ordinary character
      {".*", ".hidden", true},
      {"a*b*c", "abbbc", true},
      {"a*b*c", "acb", false},
      {"*a", "bba", true},
      {"*a", "bab", false},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[!abc]", "b", false},
      {"[!abc]", "d", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[abc-]", "-", true},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "a", true},
      {"[?]", "?", true},
      {"[?]", "a", false},
      {"[*]", "a", false},
      {"a]", "a]", true},
      {"**", "a/b/c", true},
      {"**/x", "x", true},
      {"**/x", "a/b/x", true},
      {"**/x", "a/bx", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"a/**", "a/", true},
      {"a/**", "a/x/y", true},
  };
  for (const auto& row : table) {
    EXPECT_EQ(compiled(row.pattern).matches(row.label), row.matches) << row.pattern << " ~ " << row.label;
  }
}

TEST(Glob, RefusedPatterns) {
  const char* table[] = {"***", "a***", "a**", "**a", "a/**b", "[", "[]", "[!]", "[abc", "x[!a"};
  for (const char* text : table) {
    const auto p = Pattern::compile(text);
    ASSERT_FALSE(p.ok()) << text;
    EXPECT_NE(p.error().message.find(text), std::string::npos) << p.error().message;
  }
}

TEST(Glob, HostileLabels) {
  // Many stars against a long label that almost matches: answered without exponential work.
  const Pattern p = compiled("*a*a*a*a*a*a*a*a*b");
  EXPECT_FALSE(p.matches(std::string(20'000, 'a')));
  EXPECT_TRUE(p.matches(std::string(20'000, 'a') + "b"));
  // Bytes that are not UTF-8 are characters of their own, never a crash.
  EXPECT_TRUE(compiled("window-*").matches("window-\xff\xfe"));
  EXPECT_TRUE(compiled("?").matches("\xff"));
  EXPECT_FALSE(compiled("?").matches("\xC3"  "x"));
  EXPECT_TRUE(compiled("\xff").matches("\xff"));
  EXPECT_FALSE(compiled("main").matches(std::string("ma\0in", 5)));
}

}  // namespace
