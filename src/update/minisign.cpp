/*
 * Turns a Base64-wrapped minisign key and signature into a check that either fails with a text or
 * hands back the signed comment. Both entry points read the key through raw_public_key, so a key
 * that passes check_minisign_key beforehand is read the same way by verify_minisign. Base64 is
 * undone twice, once for the whole text file and again for the line inside it. Two Ed25519 checks
 * follow, the first over the data and the second over the comment. Nothing is kept between calls.
 */
#include "update/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <optional>

#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace dalvo::update {

namespace {

// The lines of a minisign text file, without line ends.
std::vector<std::string> lines_of(std::string_view text) {
    // Callers pick lines by index, so an empty line in the middle keeps its place and only those
    // at the end are dropped: "a\r\n\r\n" gives the single line "a".
    std::vector<std::string> out;
    for (auto& l : split(text, '\n')) {
        std::string line = l;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

std::string decode(std::string_view b64, const char* what) {
    std::string t = trim(b64);
    auto d = base64_decode(t);
    if (!d) fail(std::string("Invalid encoding in ") + what);
    return *d;
}

// A key OpenSSL rejects, a failed allocation and a wrong signature all come back as false, so the
// caller has one outcome to handle.
bool ed25519_ok(const std::string& public_key, const std::string& message, const std::string& sig) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
                                    public_key.size()),
        EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL then accepts
    // only the one-shot EVP_DigestVerify, not piecewise updates.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Compared with 1 because errors may be negative, which would count as true in a plain test.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Returns the 64 raw digest bytes, not hex, since these bytes are themselves the signed message.
std::string blake2b512(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out, &n, EVP_blake2b512(), nullptr) != 1) fail("BLAKE2b is not available");
    return std::string(reinterpret_cast<char*>(out), n);
}

// The raw key of a public-key file: "Ed" + key id (8) + key (32).
std::string raw_public_key(std::string_view public_key_b64) {
    if (trim(public_key_b64).empty()) fail("No public key is configured for updates");
    // Public key file: a comment line, then Base64 of the raw key.
    auto key_lines = lines_of(decode(public_key_b64, "the public key"));
    if (key_lines.size() < 2) fail("Invalid public key");
    auto key = base64_decode(trim(key_lines[1]));
    // 2 + 8 + 32 = 42 bytes; the fixed offsets used by verify_minisign rely on this length.
    if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0) fail("Invalid public key");
    return *key;
}

}  // namespace

void check_minisign_key(std::string_view public_key_b64) { raw_public_key(public_key_b64); }

std::string verify_minisign(std::string_view data, std::string_view signature_b64, std::string_view public_key_b64) {
    std::string key = raw_public_key(public_key_b64);
    std::string key_id = key.substr(2, 8);
    std::string public_key = key.substr(10, 32);

    // Signature file: untrusted comment, Base64 of algorithm + key id + signature, trusted comment, global signature.
    auto sig_lines = lines_of(decode(signature_b64, "the signature"));
    if (sig_lines.size() < 4) fail("Invalid signature");
    auto sig = base64_decode(trim(sig_lines[1]));
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
    if (!sig || sig->size() != 74) fail("Invalid signature");
    std::string algorithm = sig->substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed") fail("Unsupported signature algorithm");
    // Comparing ids first gives a clearer message for a mismatched key; the proof itself is the
    // signature check below.
    if (sig->substr(2, 8) != key_id) fail("The signature was made with another key");
    std::string signature = sig->substr(10, 64);
    const std::string prefix = "trusted comment: ";
    if (!starts_with(sig_lines[2], prefix)) fail("Invalid signature: no trusted comment");
    std::string trusted = sig_lines[2].substr(prefix.size());
    auto global = base64_decode(trim(sig_lines[3]));
    if (!global || global->size() != 64) fail("Invalid signature");

    std::string message = algorithm == "ED" ? blake2b512(data) : std::string(data);
    if (!ed25519_ok(public_key, message, signature)) fail("Signature verification failed");
    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix, which ties the comment to this one signature. A comment moved over from another file
    // fails here.
    if (!ed25519_ok(public_key, signature + trusted, *global)) fail("The trusted comment's signature does not match");
    return trusted;
}

}  // namespace dalvo::update
