#pragma once
// The token endpoint's checks: client credentials by basic authentication,
// the grant in a JSON or form body, and the bearer token of later calls.

#include <optional>
#include <string>
#include <string_view>

namespace trelvo::sandbox::gateway::detail {

// "Basic base64(id:secret)" with exactly these credentials.
bool basicCredentialsMatch(std::string_view authorization, std::string_view clientId,
                           std::string_view clientSecret);

// An empty body, a JSON object, or a form body; a grant_type other than
// client_credentials is refused.
bool grantAccepted(std::string_view body);

// The token of "Bearer <token>", if the header has that form.
std::optional<std::string> bearerToken(std::string_view authorization);

std::optional<std::string> base64Decode(std::string_view text);

}  // namespace trelvo::sandbox::gateway::detail
