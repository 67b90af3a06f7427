#include "rest/rest_call.h"

#include "common/json_body.h"
#include "http/message.h"

namespace trelvo::rest {

namespace {

// The segments of a path, one at a time, without its leading and one
// trailing "/".
class Segments {
 public:
  explicit Segments(std::string_view path) {
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    rest_ = path;
    more_ = !path.empty();
  }
  bool more() const { return more_; }
  // Only while more().
  std::string_view next() {
    const std::size_t slash = rest_.find('/');
    if (slash == std::string_view::npos) {
      more_ = false;
      return rest_;
    }
    const std::string_view segment = rest_.substr(0, slash);
    rest_.remove_prefix(slash + 1);
    return segment;
  }

 private:
  std::string_view rest_;
  bool more_;
};

// The single-member {"_parameters":[...]} form spreads its array.
const Json* parametersArray(const Json& body) {
  // A second member makes the body an ordinary argument: {"_parameters":[1],"x":2} is bound whole.
  // The returned pointer points into body.
  if (!body.is_object() || body.size() != 1) return nullptr;
  auto it = body.find("_parameters");
  if (it == body.end() || !it->is_array()) return nullptr;
  return &*it;
}

}  // namespace

std::optional<VerbRule> verbRule(std::string_view method) {
  if (method == "GET") return VerbRule{"", 200};
  if (method == "POST") return VerbRule{"update", 200};
  if (method == "PUT") return VerbRule{"accept", 201};
  if (method == "DELETE") return VerbRule{"cancel", 200};
  return std::nullopt;
}

CallPath parseCallPath(std::string_view rawPath) {
  CallPath call;
  Segments parts(rawPath);
  if (!parts.more() || parts.next() != "datasnap" || !parts.more() || parts.next() != "rest")
    return call;
  const std::string_view className = parts.more() ? parts.next() : std::string_view{};
  if (!parts.more()) {
    call.shape = PathShape::TooShort;
    return call;
  }
  // Most paths hold no escape at all: their segments are taken as they are.
  const bool escaped = rawPath.find('%') != std::string_view::npos;
  const auto take = [escaped](std::string_view segment, std::string& out) {
    if (escaped) return http::percentDecode(segment, out);
    out.assign(segment);
    return true;
  };
  bool readable = take(className, call.className) && take(parts.next(), call.methodName);
  while (readable && parts.more()) readable = take(parts.next(), call.args.emplace_back());
  if (readable) {
    call.shape = PathShape::Call;
  } else {
    call.shape = PathShape::Malformed;
    call.className.clear();
    call.methodName.clear();
    call.args.clear();
  }
  return call;
}

std::string methodNotFoundText(const std::string& className, const std::string& methodName) {
  std::string text(kMethodNotFound);
  // The constant must keep its placeholder: if find() failed, replace() would throw
  // std::out_of_range.
  text.replace(text.find("%s"), 2, className + "." + methodName);
  return text;
}

std::string tooManyParametersText(const std::string& methodName, std::size_t consumed,
                                  std::size_t given) {
  std::string text(kTooManyParameters);
  text.replace(text.find("%0:s"), 4, methodName);
  text.replace(text.find("%1:d"), 4, std::to_string(consumed));
  text.replace(text.find("%2:d"), 4, std::to_string(given));
  return text;
}

bool bindArguments(const ServerMethod& method, std::span<const std::string> segments,
                   std::string_view body, std::vector<Json>& args, std::string& error) {
  const std::size_t wanted = method.params.size();
  if (segments.size() > wanted) {
    error = tooManyParametersText(method.name, wanted, segments.size());
    return false;
  }
  args.clear();
  args.reserve(wanted);
  for (const auto& segment : segments) {
    if (segment == "null") {
      args.emplace_back(nullptr);
    } else {
      args.emplace_back(segment);
    }
  }
  // The body is read only when an argument is left for it.
  if (args.size() < wanted && !body.empty()) {
    Json value;
    if (!common::parseJsonKeepingLiterals(body, value)) {
      error = std::string(kInvalidJson);
      return false;
    }
    if (const Json* spread = parametersArray(value)) {
      const std::size_t given = args.size() + spread->size();
      if (given > wanted) {
        error = tooManyParametersText(method.name, wanted, given);
        return false;
      }
      for (const auto& element : *spread) args.push_back(element);
    } else {
      args.push_back(std::move(value));
    }
  }
  args.resize(wanted);  // missing arguments are null
  return true;
}

}  // namespace trelvo::rest
