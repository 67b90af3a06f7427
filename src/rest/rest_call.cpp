#include "rest/rest_call.h"

#include "common/json_body.h"
#include "http/message.h"

namespace trelvo::rest {

namespace {

std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  parts.reserve(8);  // context, class, method and a few arguments
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      break;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The single-member {"_parameters":[...]} form spreads its array.
const Json* parametersArray(const Json& body) {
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
  const auto parts = splitPath(rawPath);
  if (parts.size() < 2 || parts[0] != "datasnap" || parts[1] != "rest") {
    return call;
  }
  if (parts.size() < 4) {
    call.shape = PathShape::TooShort;
    return call;
  }
  std::vector<std::string> decoded;
  decoded.reserve(parts.size() - 2);
  for (std::size_t i = 2; i < parts.size(); ++i) {
    std::string text;
    if (!http::percentDecode(parts[i], text)) {
      call.shape = PathShape::Malformed;
      return call;
    }
    decoded.push_back(std::move(text));
  }
  call.shape = PathShape::Call;
  call.className = std::move(decoded[0]);
  call.methodName = std::move(decoded[1]);
  call.args.assign(std::make_move_iterator(decoded.begin() + 2),
                   std::make_move_iterator(decoded.end()));
  return call;
}

std::string methodNotFoundText(const std::string& className, const std::string& methodName) {
  std::string text(kMethodNotFound);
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

bool bindArguments(const ServerMethod& method, const std::vector<std::string>& segments,
                   std::string_view body, std::vector<Json>& args, std::string& error) {
  const std::size_t wanted = method.params.size();
  if (segments.size() > wanted) {
    error = tooManyParametersText(method.name, wanted, segments.size());
    return false;
  }
  args.clear();
  args.reserve(wanted);
  for (const auto& segment : segments) {
    args.push_back(segment == "null" ? Json(nullptr) : Json(segment));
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
