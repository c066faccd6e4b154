// Reference resolution for redirect locations, done here rather than by the HTTP library so
// that the target the hook approves is byte for byte the one that is requested next.
#include "http/redirect_location.h"

#include <cctype>
#include <string>

namespace glv::http {
namespace {

// The length of the scheme and its colon at the start of `s`, or 0 when there is none.
size_t SchemeLength(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') return i + 1;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// The dot-segment removal of URI reference resolution: "." elements go, ".." removes the
// element before it, and a final "." or ".." leaves the path ending in a slash.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t end = in.find('/', 1);
      if (end == std::string_view::npos) end = in.size();
      out.append(in.substr(0, end));
      in.remove_prefix(end);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> ResolveLocation(std::string_view current, std::string_view location) {
  if (location.empty()) return std::nullopt;
  if (SchemeLength(location) > 0) return std::string(location);
  const size_t scheme = SchemeLength(current);
  if (scheme == 0) return std::nullopt;
  if (location.starts_with("//")) {
    return std::string(current.substr(0, scheme)) + std::string(location);
  }

  // The current URL without its fragment, cut into scheme and authority, path, and query.
  std::string_view base = current.substr(0, current.find('#'));
  size_t path_start = scheme;
  if (base.substr(scheme).starts_with("//")) {
    path_start = base.find_first_of("/?", scheme + 2);
    if (path_start == std::string_view::npos) path_start = base.size();
  }
  const bool has_authority = path_start > scheme;
  std::string_view prefix = base.substr(0, path_start);
  std::string_view rest = base.substr(path_start);
  size_t query_start = rest.find('?');
  std::string_view base_path = rest.substr(0, query_start);
  std::string_view base_query =
      query_start == std::string_view::npos ? std::string_view() : rest.substr(query_start);

  // The reference, cut the same way.
  size_t hash = location.find('#');
  std::string_view fragment =
      hash == std::string_view::npos ? std::string_view() : location.substr(hash);
  std::string_view ref = location.substr(0, hash);
  size_t ref_query_start = ref.find('?');
  std::string_view ref_path = ref.substr(0, ref_query_start);
  std::string_view ref_query =
      ref_query_start == std::string_view::npos ? std::string_view() : ref.substr(ref_query_start);

  std::string path;
  std::string_view query = ref_query;
  if (ref_path.empty()) {
    path = std::string(base_path);
    if (ref_query_start == std::string_view::npos) query = base_query;
  } else if (ref_path.front() == '/') {
    path = RemoveDotSegments(ref_path);
  } else if (has_authority && base_path.empty()) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about "/" + std::string at -O3.
    std::string rooted(1, '/');
    rooted.append(ref_path);
    path = RemoveDotSegments(rooted);
  } else {
    size_t slash = base_path.rfind('/');
    std::string merged(slash == std::string_view::npos ? std::string_view()
                                                       : base_path.substr(0, slash + 1));
    merged.append(ref_path);
    path = RemoveDotSegments(merged);
  }
  return std::string(prefix) + path + std::string(query) + std::string(fragment);
}

}  // namespace glv::http
