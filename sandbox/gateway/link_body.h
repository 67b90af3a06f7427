#pragma once
// Validation of a payment link's creation or update body.

#include <optional>
#include <string>

#include "gateway/store.h"

namespace trelvo::sandbox::gateway::detail {

// Applies the members of `body` to `link` (every required member when
// creating); on refusal returns the 400 answer and leaves `link` unchanged.
std::optional<Answer> applyLinkBody(const std::string& body, bool creating, Link& link);

// The link object's members in the order the service writes them.
inline constexpr const char* kLinkMembers[] = {
    "type",     "name",           "description",    "showDescription",         "price",    "weight",
    "shipping", "softDescriptor", "expirationDate", "maxNumberOfInstallments", "quantity", "sku"};

}  // namespace trelvo::sandbox::gateway::detail
