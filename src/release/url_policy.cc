// The update URL policy, with a deliberately strict URL reference parser of its own. A text
// that is not a well-formed URL reference is refused outright, so that no other parser (the
// HTTP client's included) can read a different host out of a text this one accepted. Hosts are
// kept exactly as written: no case folding, no numeric shorthand ("127.1" stays "127.1"), no
// trailing-dot removal.
#include "release/url_policy.h"

#include <optional>
#include <string_view>

#include "base/text.h"

namespace glv::release {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool IsSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// True when every character of `s` is unreserved, a sub-delimiter, one of `extra`, or part of
// a well-formed percent-escape.
bool AllAllowed(std::string_view s, std::string_view extra) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      if (!IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!IsUnreserved(c) && !IsSubDelim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

struct ParsedURL {
  std::string_view scheme;  // as written; compared case-insensitively below
  bool has_authority = false;
  bool has_userinfo = false;
  std::string_view host;       // as written, brackets included
  std::string_view host_name;  // without brackets
  std::string_view fragment;
};

// host [ ":" port ], where host is an IP literal in brackets or a registered name (which
// covers dotted IPv4 too). The port is digits only, possibly none.
bool ParseHostPort(std::string_view hostport, ParsedURL& out) {
  std::string_view rest;
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view literal = hostport.substr(1, close - 1);
    // IPv6 address characters only; no zone identifiers and no future formats.
    if (literal.find(':') == std::string_view::npos) return false;
    for (char c : literal) {
      if (!IsHex(c) && c != ':' && c != '.') return false;
    }
    out.host = hostport.substr(0, close + 1);
    out.host_name = literal;
    rest = hostport.substr(close + 1);
  } else {
    size_t colon = hostport.find(':');
    out.host = hostport.substr(0, colon);
    out.host_name = out.host;
    if (!AllAllowed(out.host, "")) return false;
    rest = colon == std::string_view::npos ? std::string_view() : hostport.substr(colon);
  }
  if (rest.empty()) return true;
  return rest.front() == ':' && AllDigits(rest.substr(1));
}

std::optional<ParsedURL> Parse(std::string_view text) {
  ParsedURL out;
  // Control characters, spaces, non-ASCII bytes and the characters that never appear
  // unescaped in a URL all make the text malformed.
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return std::nullopt;
  }

  std::string_view rest = text;
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    out.fragment = rest.substr(hash + 1);
    if (!AllAllowed(out.fragment, ":@/?")) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    if (!AllAllowed(rest.substr(question + 1), ":@/?")) return std::nullopt;
    rest = rest.substr(0, question);
  }

  // A scheme is whatever precedes the first ":" when no "/" comes before it.
  size_t colon = rest.find(':');
  if (colon != std::string_view::npos &&
      rest.substr(0, colon).find('/') == std::string_view::npos) {
    out.scheme = rest.substr(0, colon);
    if (out.scheme.empty() || !IsAlpha(out.scheme.front())) return std::nullopt;
    for (char c : out.scheme) {
      if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    rest = rest.substr(colon + 1);
  }

  std::string_view path = rest;
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    out.has_authority = true;
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      out.has_userinfo = true;
      if (!AllAllowed(authority.substr(0, at), ":")) return std::nullopt;
      authority = authority.substr(at + 1);
    }
    if (!ParseHostPort(authority, out)) return std::nullopt;
  }
  if (!AllAllowed(path, ":@/")) return std::nullopt;
  return out;
}

}  // namespace

bool SafeURL(std::string_view url) {
  std::optional<ParsedURL> parsed = Parse(url);
  if (!parsed) return false;
  if (parsed->has_userinfo) return false;
  if (parsed->host.empty()) return false;
  if (!parsed->fragment.empty()) return false;
  if (EqualsIgnoringAsciiCase(parsed->scheme, "https")) return true;
  if (EqualsIgnoringAsciiCase(parsed->scheme, "http")) {
    std::string_view name = parsed->host_name;
    return name == "localhost" || name == "127.0.0.1" || name == "::1";
  }
  return false;
}

}  // namespace glv::release
