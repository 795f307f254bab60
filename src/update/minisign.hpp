#pragma once
// Checks minisign signatures: the public key is the Base64 text of a minisign public-key file, the
// signature the Base64 text of a ".minisig" file. Both the hashed ("ED") and the legacy ("Ed") form are
// accepted; the trusted comment is covered by the global signature.
#include <string>
#include <string_view>

namespace dalvo::update {

// Returns the trusted comment once the signature and the comment's own signature both hold; fails with
// a text saying what does not match. An empty key fails every check.
std::string verify_minisign(std::string_view data, std::string_view signature_b64, std::string_view public_key_b64);

// Whether a key is usable at all, before anything is fetched: fails as verify_minisign would with this key
// ("No public key is configured for updates", "Invalid public key").
void check_minisign_key(std::string_view public_key_b64);

}  // namespace dalvo::update
