#pragma once
// The rules of one REST call as plain functions: how the path names the
// class, the operation and its argument segments, how the verb prefixes the
// operation, and how the arguments are bound.

#include <boost/container/small_vector.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rest/server_class.h"

namespace trelvo::rest {

inline constexpr std::string_view kInvalidRequestFormat =
    "Invalid request format. /className/methodName and eventual parameters expected.";
inline constexpr std::string_view kInvalidJson = "Message content is not a valid JSON value.";
inline constexpr std::string_view kMethodNotFound = "%s method not found in the server method list";
inline constexpr std::string_view kTooManyParameters =
    "Server method %0:s consumed only %1:d input parameters out of %2:d. Either call with more "
    "parameters or "
    "change method definition.";

// "GET" -> {"", 200}, "POST" -> {"update", 200}, "PUT" -> {"accept", 201},
// "DELETE" -> {"cancel", 200}; any other verb has no rule.
struct VerbRule {
  std::string_view prefix;
  int successStatus;
};
std::optional<VerbRule> verbRule(std::string_view method);

enum class PathShape {
  NotRest,    // not below /datasnap/rest
  TooShort,   // fewer than two segments after the contexts
  Malformed,  // a segment with a broken percent escape
  Call,
};

struct CallPath {
  PathShape shape = PathShape::NotRest;
  std::string className;
  std::string methodName;  // base name, as in the path
  // Percent-decoded argument segments; a call's few stay off the heap.
  boost::container::small_vector<std::string, 4> args;
};

// Splits a raw request path such as "/datasnap/rest/TTIntegracao/Pedido/15".
// The context segments are compared exactly, like every routed path; one
// trailing "/" is ignored.
CallPath parseCallPath(std::string_view rawPath);

// "%s method not found in the server method list" for "Class.method".
std::string methodNotFoundText(const std::string& className, const std::string& methodName);
std::string tooManyParametersText(const std::string& methodName, std::size_t consumed,
                                  std::size_t given);

// Binds the arguments of a call in order: path segments ("null" is null),
// then the body (parsed keeping number literals) for the next argument, or
// the elements of its "_parameters" array for the remaining ones; missing
// arguments are null. An empty body is no body. Returns false with the
// caller's error text when the body is not JSON or more values are given
// than the operation takes.
bool bindArguments(const ServerMethod& method, std::span<const std::string> segments,
                   std::string_view body, std::vector<Json>& args, std::string& error);

}  // namespace trelvo::rest
