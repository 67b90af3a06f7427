#pragma once
// Validation of a payment link's creation or update body.

#include <array>
#include <optional>
#include <string>

#include "gateway/store.h"

namespace trelvo::sandbox::gateway::detail {

// Applies the members of `body` to `link` (every required member when
// creating); on refusal returns the 400 answer and leaves `link` unchanged.
std::optional<Answer> applyLinkBody(const std::string& body, bool creating, Link& link);

// Link and shipping types; notifications send a type as its place here, from 1.
inline constexpr std::array kLinkTypes{"Asset", "Digital", "Service", "Payment", "Recurrent"};
inline constexpr std::array kShippingTypes{"Correios", "FixedAmount", "Free",
                                           "WithoutShippingPickUp", "WithoutShipping"};

// The link object's members in the order the service writes them.
inline constexpr const char* kLinkMembers[] = {
    "type",     "name",           "description",    "showDescription",         "price",    "weight",
    "shipping", "softDescriptor", "expirationDate", "maxNumberOfInstallments", "quantity", "sku"};

}  // namespace trelvo::sandbox::gateway::detail
