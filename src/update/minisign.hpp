#pragma once
// Checks minisign signatures: the public key is the Base64 text of a minisign public-key file, the
// signature the Base64 text of a ".minisig" file. Both the hashed ("ED") and the legacy ("Ed") form are
// accepted; the trusted comment is covered by the global signature.
#include <string>
#include <string_view>

namespace dalvo::update {

// Fails with a text saying what does not match; an empty key fails every check.
void verify_minisign(std::string_view data, std::string_view signature_b64, std::string_view public_key_b64);

}  // namespace dalvo::update
