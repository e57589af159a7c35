// Reading UTF-8 one scalar value at a time. Callers choose what an ill-formed byte becomes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace uvanto::utf8 {

// Reads the scalar value that starts at text[pos] (pos < text.size()) and moves pos past it.
// Overlong forms, surrogates, values above U+10FFFF, stray continuation bytes and sequences cut
// short give nullopt and move pos past the first byte only, so the next call starts at the byte
// that follows it.
std::optional<char32_t> decode_one(std::string_view text, std::size_t& pos);

// Length of the longest run at text[pos] (pos < text.size()) that is, or could still begin, a
// well-formed sequence; at least one. Where decode_one fails, this is the part to replace as a
// whole when each ill-formed part should turn into a single replacement character.
std::size_t maximal_subpart_length(std::string_view text, std::size_t pos);

bool is_valid(std::string_view text);

// The text with each maximal ill-formed part replaced by one U+FFFD.
std::string replace_ill_formed(std::string_view text);

}  // namespace uvanto::utf8
