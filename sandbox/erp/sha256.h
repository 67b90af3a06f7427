#pragma once
// SHA-256 and PBKDF2-HMAC-SHA256, for the salted password hashes the
// embedded ERP stores instead of passwords.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace trelvo::erp {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::string_view data);
Digest hmacSha256(std::string_view key, std::string_view data);
Digest pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations);

std::string toHex(const Digest& d);

}  // namespace trelvo::erp
