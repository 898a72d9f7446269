#pragma once
// Random PINs, tokens and session ids, and the hashes that are stored instead of them,
// through libsodium. Passwords are hashed with Argon2id; tokens and session ids carry
// 256 random bits, so one fast keyless hash of them is enough to look them up.
#include <string>
#include <string_view>

#include "server/store.hpp"

namespace corvid::server {

// Must succeed before any other call here; safe to call more than once.
Result<void> init_secrets();

// Six decimal digits, uniformly drawn.
std::string random_pin();
// 32 random bytes as URL-safe base64 after a "corvid_" prefix.
std::string random_secret();
// BLAKE2b-256 of the secret, as 64 lower-case hex digits.
std::string secret_hash(std::string_view secret);

Result<std::string> hash_password(std::string_view password);
bool password_matches(const std::string& password_hash, std::string_view password);

}  // namespace corvid::server
