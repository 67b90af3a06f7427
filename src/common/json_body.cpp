#include "common/json_body.h"

#include <algorithm>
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

std::string dumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace trelvo::common
