#include "settings/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quillmar::settings {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

std::string quoted(std::string_view text) {
  std::string out(1, '"');
  out.append(text).push_back('"');
  return out;
}

bool is_special(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Splits "scheme:" off `text`; nullopt when there is no valid scheme.
std::optional<std::string> split_scheme(std::string_view& text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto end_of_first_segment = text.find_first_of("/?#");
  if (end_of_first_segment != std::string_view::npos && end_of_first_segment < colon) return std::nullopt;
  auto scheme = text.substr(0, colon);
  if (!is_scheme(scheme)) return std::nullopt;
  text.remove_prefix(colon + 1);
  return lower(scheme);
}

struct Tail {
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

Tail split_tail(std::string_view text) {
  Tail tail;
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    tail.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (auto question = text.find('?'); question != std::string_view::npos) {
    tail.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  tail.path = std::string(text);
  return tail;
}

Result<void> parse_authority(std::string_view authority, Url& url) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return make_error("invalid IPv6 host in address");
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return make_error("invalid characters after the host");
      port = rest.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
      return make_error("invalid port number");
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  url.host = lower(host);
  if (is_special(url.scheme) && url.host->empty()) return make_error("empty host");
  return ok();
}

// Removes "." and ".." segments by the standard algorithm.
std::string remove_dot_segments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      auto last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      auto next = input.find('/', input.front() == '/' ? 1 : 0);
      auto segment = input.substr(0, next);
      output.append(segment);
      input.remove_prefix(segment.size());
    }
  }
  return output;
}

std::string merge_paths(const Url& base, std::string_view reference_path) {
  std::string merged;
  if (base.host && base.path.empty()) {
    merged = "/";
  } else if (auto last = base.path.rfind('/'); last != std::string::npos) {
    merged = base.path.substr(0, last + 1);
  }
  merged.append(reference_path);
  return merged;
}

}  // namespace

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port) return port;
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

std::string Url::to_string() const {
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!userinfo.empty()) out.append(userinfo).push_back('@');
    out += *host;
    if (port) out.append(1, ':').append(std::to_string(*port));
  }
  out += path;
  if (query) out.append(1, '?').append(*query);
  if (fragment) out.append(1, '#').append(*fragment);
  return out;
}

Result<Url> parse_absolute_url(std::string_view text) {
  std::string_view rest = text;
  auto scheme = split_scheme(rest);
  if (!scheme) return make_error("relative URL without a base: " + quoted(text));
  Url url;
  url.scheme = *scheme;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    if (auto parsed = parse_authority(authority, url); !parsed) {
      return make_error(parsed.error().message + ": " + quoted(text));
    }
    rest.remove_prefix(authority.size());
  } else if (is_special(url.scheme)) {
    return make_error("empty host: " + quoted(text));
  }
  Tail tail = split_tail(rest);
  url.path = tail.path;
  if (url.host) url.path = remove_dot_segments(url.path);
  if (is_special(url.scheme) && url.path.empty()) url.path.push_back('/');
  url.query = tail.query;
  url.fragment = tail.fragment;
  return url;
}

Result<Url> resolve_reference(const Url& base, std::string_view reference) {
  std::string_view probe = reference;
  if (split_scheme(probe)) return parse_absolute_url(reference);

  Url target;
  target.scheme = base.scheme;
  if (reference.starts_with("//")) {
    std::string absolute = base.scheme;
    absolute.append(1, ':').append(reference);
    return parse_absolute_url(absolute);
  }
  Tail tail = split_tail(reference);
  target.host = base.host;
  target.port = base.port;
  target.userinfo = base.userinfo;
  if (tail.path.empty()) {
    target.path = base.path;
    target.query = tail.query ? tail.query : base.query;
  } else {
    target.path = remove_dot_segments(tail.path.front() == '/' ? tail.path : merge_paths(base, tail.path));
    target.query = tail.query;
  }
  target.fragment = tail.fragment;
  return target;
}

}  // namespace quillmar::settings
