// Bytes written as hexadecimal pairs between spaces ("FF 01 A5"): how the
// tests write the buffers they expect, and show the buffers they got.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kvtiff::testing {

// A token that stands for several bytes ("W" for a white pixel, say).
struct HexAlias {
  std::string_view token;
  std::vector<std::uint8_t> bytes;
};

// The bytes of text: tokens between whitespace, each one or two hex digits
// or an alias. Throws std::invalid_argument on any other token.
inline std::vector<std::uint8_t> ParseHex(std::string_view text,
                                          std::initializer_list<HexAlias> aliases = {}) {
  std::vector<std::uint8_t> out;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n') ++end;
    const std::string_view token = text.substr(i, end - i);
    i = end;
    bool aliased = false;
    for (const HexAlias& alias : aliases) {
      if (token == alias.token) {
        out.insert(out.end(), alias.bytes.begin(), alias.bytes.end());
        aliased = true;
        break;
      }
    }
    if (aliased) continue;
    const int high = token.size() == 2 ? digit(token[0]) : 0;
    const int low = token.empty() || token.size() > 2 ? -1 : digit(token.back());
    if (high < 0 || low < 0) {
      throw std::invalid_argument("not a hex byte: " + std::string(token));
    }
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

// Upper-case pairs, separated by separator.
inline std::string ToHex(std::span<const std::uint8_t> bytes, std::string_view separator = " ") {
  std::string out;
  char pair[3];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += separator;
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    out += pair;
  }
  return out;
}

}  // namespace kvtiff::testing
