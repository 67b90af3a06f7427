#include "common/json_body.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

namespace trelvo::common {

namespace {

// Builds the document like nlohmann's own DOM parser, but keeps the literal
// of non-integer numbers and stops at the depth limit. Members of a large
// object are found through an index while it is read: the ordered object
// searches its members one by one, which made a large body cost quadratic
// time.
class LiteralKeepingSax {
 public:
  LiteralKeepingSax(Json& root, std::size_t maxDepth) : root_(root), maxDepth_(maxDepth) {}

  bool null() { return add(Json(nullptr)) != nullptr; }
  bool boolean(bool v) { return add(Json(v)) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return add(Json(v)) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v)) != nullptr; }
  bool number_float(Json::number_float_t /*value*/, const Json::string_t& literal) {
    return add(Json(literal)) != nullptr;
  }
  bool string(Json::string_t& v) { return add(Json(std::move(v))) != nullptr; }
  bool binary(Json::binary_t& /*v*/) { return false; }  // never produced by JSON text

  bool start_object(std::size_t /*elements*/) { return open(Json::object()); }
  bool key(Json::string_t& k) {
    Frame& frame = stack_.back();
    auto& members = frame.value->get_ref<Json::object_t&>();
    // A repeated name keeps its first place and takes the last value.
    std::size_t at = find(frame, members, k);
    if (at == members.size()) {
      if (members.size() >= kLinearMembers) {
        if (frame.index.empty()) {
          std::size_t i = 0;
          for (const auto& member : members) frame.index.emplace(member.first, i++);
        }
        frame.index.emplace(k, at);
      }
      members.emplace_back(std::move(k), nullptr);
    }
    member_ = &std::next(members.begin(), static_cast<std::ptrdiff_t>(at))->second;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*elements*/) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*ex*/) {
    return false;
  }

 private:
  Json* add(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *member_ = std::move(v);
    return member_;
  }

  bool open(Json&& container) {
    if (stack_.size() >= maxDepth_) return false;
    Json* v = add(std::move(container));
    stack_.push_back(Frame{v, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  struct Frame {
    Json* value;
    // Objects of more than kLinearMembers members: place of each name.
    std::unordered_map<std::string, std::size_t> index;
  };

  // Small objects (an order's items) are searched member by member: an
  // index would cost a node per name.
  static constexpr std::size_t kLinearMembers = 16;

  // The place of `name` in `members`, or members.size() when absent.
  static std::size_t find(const Frame& frame, const Json::object_t& members,
                          const std::string& name) {
    if (!frame.index.empty()) {
      const auto it = frame.index.find(name);
      return it == frame.index.end() ? members.size() : it->second;
    }
    const auto it = std::find_if(members.begin(), members.end(),
                                 [&](const auto& member) { return member.first == name; });
    return static_cast<std::size_t>(it - members.begin());
  }

  Json& root_;
  std::size_t maxDepth_;
  std::vector<Frame> stack_;
  Json* member_ = nullptr;
};

}  // namespace

bool parseJsonKeepingLiterals(std::string_view text, Json& out, std::size_t maxDepth) {
  LiteralKeepingSax sax(out, maxDepth);
  try {
    return Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                           true);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

std::string jsonText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return dumpJson(value);
}

namespace {

// nlohmann's serializer, the reference for every text written below; it
// allocates its output adapter and decodes every byte, so it is kept for
// what is rare in answers: fractional numbers and invalid UTF-8.
void appendBySerializer(std::string& out, const Json& value) {
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

// Length of the well-formed UTF-8 sequence at text[at] (lead byte 0x80 or
// above), or 0 when it is not one: overlong forms, surrogates and code
// points beyond U+10FFFF are not.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const auto tail = [&](std::size_t i) { return (byte(i) & 0xC0u) == 0x80u; };
  const unsigned lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned second = byte(1);
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return second >= low && second <= high && tail(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned second = byte(1);
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return second >= low && second <= high && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

// Appends the escaped content of a string; false (with `out` unspecified
// past its former size) on invalid UTF-8, which the caller leaves to the
// serializer's replacement rules.
bool appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the bytes not yet appended
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, i);
      if (length == 0) return false;
      i += length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.substr(run, i - run));
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
    run = ++i;
  }
  out.append(text.substr(run));
  return true;
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.push_back('"');
  if (appendEscaped(out, text)) {
    out.push_back('"');
    return;
  }
  out.resize(start);
  appendBySerializer(out, Json(std::string(text)));
}

void appendJson(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out.append("null");
      return;
    case Json::value_t::boolean:
      out.append(value.get_ref<const Json::boolean_t&>() ? "true" : "false");
      return;
    case Json::value_t::number_integer:
      appendInteger(out, value.get_ref<const Json::number_integer_t&>());
      return;
    case Json::value_t::number_unsigned:
      appendInteger(out, value.get_ref<const Json::number_unsigned_t&>());
      return;
    case Json::value_t::string:
      appendJsonString(out, value.get_ref<const Json::string_t&>());
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        appendJson(out, element);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        appendJsonString(out, name);
        out.push_back(':');
        appendJson(out, member);
      }
      out.push_back('}');
      return;
    }
    default:  // fractional numbers, binary, discarded
      appendBySerializer(out, value);
      return;
  }
}

std::string dumpJson(const Json& value) {
  std::string text;
  appendJson(text, value);
  return text;
}

}  // namespace trelvo::common
