#include "http/message.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <tuple>

namespace trelvo::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool needsDecoding(std::string_view text, bool plusAsSpace) {
  if (text.empty()) return false;
  if (std::memchr(text.data(), '%', text.size()) != nullptr) return true;
  return plusAsSpace && std::memchr(text.data(), '+', text.size()) != nullptr;
}

}  // namespace

std::string Headers::get(std::string_view name) const {
  const std::string* value = find(name);
  return value ? *value : std::string();
}

const std::string* Headers::find(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (iequals(key, name)) return &value;
  }
  return nullptr;
}

bool Headers::has(std::string_view name) const {
  return find(name) != nullptr;
}

void Headers::set(std::string_view name, std::string value) {
  const auto named = [&](const Field& f) { return iequals(f.first, name); };
  const auto it = std::find_if(fields_.begin(), fields_.end(), named);
  if (it == fields_.end()) {
    fields_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                         std::forward_as_tuple(std::move(value)));
    return;
  }
  it->second = std::move(value);
  // Later duplicates go, so the field appears once, where it first was.
  fields_.erase(std::remove_if(std::next(it), fields_.end(), named), fields_.end());
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::addCopy(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                       std::forward_as_tuple(value));
}

void Headers::remove(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return iequals(f.first, name); }),
                fields_.end());
}

bool parseForm(std::string_view body, std::map<std::string, std::string>& out) {
  bool readable = true;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string name;
    std::string value;
    if (!percentDecode(pair.substr(0, eq), name, true) ||
        (eq != std::string_view::npos && !percentDecode(pair.substr(eq + 1), value, true))) {
      readable = false;
      continue;
    }
    out.emplace(std::move(name), std::move(value));
  }
  return readable;
}

bool percentDecode(std::string_view in, std::string& out, bool plusAsSpace) {
  // Most components hold nothing to decode.
  if (!needsDecoding(in, plusAsSpace)) {
    out.assign(in);
    return true;
  }
  std::string result;
  result.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return false;
      const int hi = hexValue(in[i + 1]);
      const int lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      result.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      result.push_back(' ');
    } else {
      result.push_back(c);
    }
  }
  out = std::move(result);
  return true;
}

bool Request::queryParam(std::string_view name, std::string& value) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::string_view rawKey = pair.substr(0, eq);
    // A key that is sent as written needs no decoding to be compared.
    if (!needsDecoding(rawKey, true)) {
      if (rawKey != name) continue;
    } else {
      std::string key;
      if (!percentDecode(rawKey, key, true) || key != name) continue;
    }
    const std::string_view raw =
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    // A malformed value leaves `value` as it was.
    if (!percentDecode(raw, value, true)) continue;
    return true;
  }
  return false;
}

void Response::reset() {
  status = 200;
  reason.clear();
  headers.clear();
  body.clear();
  dropConnection = false;
}

void Response::redirect(std::string location) {
  status = 302;
  reason.clear();
  headers.set("Location", std::move(location));
}

}  // namespace trelvo::http
