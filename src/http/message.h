#pragma once
// Transport-neutral HTTP request and response. The listener fills a Request
// and sends back the Response; the web module and the REST transport never
// see Beast types, which keeps them fast to compile and easy to test.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"

namespace trelvo::http {

// Header field list with case-insensitive look-up; order is kept.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // First value of the field, or empty when absent.
  std::string get(std::string_view name) const;
  // First value of the field, or null when absent; valid until the next change.
  const std::string* find(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every field of that name with one field.
  void set(std::string_view name, std::string value);
  void add(std::string name, std::string value);
  // add() with the texts copied straight into the new field.
  void addCopy(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  void clear() { fields_.clear(); }
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// Header, REST and web names compare in ASCII letter case, as
// common::equalsIgnoreCase does. Most names compared differ in length or
// are written alike, so the letter case is looked at only where bytes differ.
inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const char lower = static_cast<char>(a[i] | 0x20);
    if (lower != static_cast<char>(b[i] | 0x20) || lower < 'a' || lower > 'z') return false;
  }
  return true;
}

struct Request {
  std::string method;  // as sent, upper case for the standard verbs ("GET", "POST", ...)
  std::string target;  // raw request target, path and query
  std::string path;    // raw (still percent-encoded) path part of the target
  std::string query;   // raw query part, without '?'
  Headers headers;
  std::string body;
  // Peer address as text: "127.0.0.1", "::1", ... (IPv4-mapped IPv6 is given as IPv4).
  std::string remoteAddress;
  unsigned short localPort = 0;

  // Decoded value of the first query parameter with that name (exact match), if any.
  bool queryParam(std::string_view name, std::string& value) const;
};

struct Response {
  int status = 200;
  std::string reason;  // empty: the standard reason phrase of the status
  Headers headers;
  std::string body;
  // Close the connection without answering (for stand-ins that imitate a
  // peer that went away).
  bool dropConnection = false;

  void redirect(std::string location);
  // Back to a fresh Response, keeping the buffers of its texts and fields
  // for the next answer on the same connection.
  void reset();
};

using Handler = std::function<void(const Request&, Response&)>;

// Percent-decodes a path or query component ('+' is kept as is when plusAsSpace is false).
// Returns false when the text holds a malformed escape.
bool percentDecode(std::string_view in, std::string& out, bool plusAsSpace = false);

// The fields of an application/x-www-form-urlencoded body ('+' is a blank;
// a name without '=' has an empty value; the first of a repeated name
// counts). Returns false when a pair holds a malformed escape: that pair is
// left out, the others are kept.
bool parseForm(std::string_view body, std::map<std::string, std::string>& out);

}  // namespace trelvo::http
