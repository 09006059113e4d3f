/*
 * Turns a public key text and a signature text into fixed-size structs and checks a minisign
 * signature over the given bytes. Both parsers unwrap the text, split it into lines, decode the
 * Base64 and cut the bytes at fixed offsets once the exact length is known. The text overload of
 * verify_minisign parses both and hands them to the struct overload, which initialises libsodium
 * before it verifies.
 */
#include "plugins/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "runtime/trim.hpp"

namespace vyk::plugins::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init gives 0 on first success, 1 when already initialised and -1 on failure, hence the
// test for >= 0. The static runs it once, even when threads arrive together.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view trim(std::string_view text) {
    return runtime::trim(text, runtime::kBlanksAndLineEnds);
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    text = trim(text);
    // Empty text decodes to no bytes instead of failing; the callers' length and prefix checks
    // turn it away.
    if (text.empty()) {
        return std::vector<std::uint8_t>();
    }
    // Base64 yields at most three bytes per four characters, so the text's length is always room
    // enough; the resize below cuts the rest.
    std::vector<std::uint8_t> out(text.size());
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports success even when it stops early at a foreign
    // character. Comparing that pointer with the end of the text rejects trailing garbage.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The lines of the text without their line ends (LF or CR LF).
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and
    // "b": a final line end adds no empty line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        auto line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (lf == std::string_view::npos) {
            break;
        }
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// The file text itself, or the file text Base64-encoded as a whole.
std::optional<std::string> file_text(std::string_view text) {
    text = trim(text);
    if (text.starts_with(kUntrusted)) {
        return std::string(text);
    }
    // A bare key line also decodes, but to bytes that start with "Ed" and not with the comment. It
    // therefore yields nothing here, and parse_minisign_public_key then decodes the text directly.
    if (const auto decoded = base64_decode(text)) {
        std::string inner(decoded->begin(), decoded->end());
        if (trim(inner).starts_with(kUntrusted)) {
            return inner;
        }
    }
    return std::nullopt;
}

// N comes from the target array; the caller must already have checked that the source holds that
// many bytes.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
    std::memcpy(to.data(), from, N);
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    std::optional<std::vector<std::uint8_t>> blob;
    if (const auto file = file_text(text)) {
        const auto lines = lines_of(*file);
        if (lines.size() < 2) {
            return fail("Invalid update public key: the key line is missing");
        }
        blob = base64_decode(lines[1]);
    } else {
        blob = base64_decode(text);
    }
    // 42 = 2 algorithm bytes + 8 of key id + 32 of key, which gives the offsets 2 and 10 below.
    if (!blob || blob->size() != 42) {
        return fail("Invalid update public key: not a minisign public key");
    }
    if ((*blob)[0] != 'E' || (*blob)[1] != 'd') {
        return fail("Invalid update public key: not an Ed25519 key");
    }
    MinisignPublicKey key;
    copy_into(key.key_id, blob->data() + 2);
    copy_into(key.key, blob->data() + 10);
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    const auto file = file_text(text);
    if (!file) {
        return fail("Invalid update signature: not a minisign signature");
    }
    const auto lines = lines_of(*file);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature.
    if (lines.size() < 4) {
        return fail("Invalid update signature: incomplete signature");
    }
    const auto blob = base64_decode(lines[1]);
    // 74 = 2 algorithm bytes + 8 of key id + 64 of signature.
    if (!blob || blob->size() != 74) {
        return fail("Invalid update signature: malformed signature line");
    }
    MinisignSignature signature;
    if ((*blob)[0] == 'E' && (*blob)[1] == 'D') {
        signature.prehashed = true;
    } else if ((*blob)[0] == 'E' && (*blob)[1] == 'd') {
        signature.prehashed = false;
    } else {
        return fail("Invalid update signature: unknown signature algorithm");
    }
    copy_into(signature.key_id, blob->data() + 2);
    copy_into(signature.signature, blob->data() + 10);
    if (!lines[2].starts_with(kTrusted)) {
        return fail("Invalid update signature: the trusted comment is missing");
    }
    // Kept byte for byte after the prefix, because the global signature covers exactly this text.
    signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    const auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) {
        return fail("Invalid update signature: malformed global signature");
    }
    copy_into(signature.global_signature, global->data());
    return signature;
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view data) {
    if (!sodium_ready()) {
        return fail("Signature verification is unavailable: libsodium failed to initialise");
    }
    // Compared first so that a wrong key gets its own message instead of looking like a damaged
    // download.
    if (key.key_id != signature.key_id) {
        return fail("The update was signed with a different key than the configured public key");
    }
    // BYTES_MAX is 64, the BLAKE2b-512 length that prehashed signatures are made over.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const unsigned char* message = bytes;
    unsigned long long message_length = data.size();
    if (signature.prehashed) {
        crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
        message = digest.data();
        message_length = digest.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message, message_length,
                                    key.key.data()) != 0) {
        return fail("The update signature does not match the downloaded file");
    }
    // The global signature covers the 64 raw signature bytes followed by the comment, so a 20-byte
    // comment makes an 84-byte message. Without this check the comment could be altered unnoticed.
    std::vector<std::uint8_t> global_message(signature.signature.begin(),
                                             signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0) {
        return fail("The trusted comment of the update signature does not verify");
    }
    return {};
}

Result<void> verify_minisign(std::string_view public_key_text, std::string_view signature_text,
                             std::string_view data) {
    auto key = parse_minisign_public_key(public_key_text);
    if (!key) {
        return fail(key.error());
    }
    auto signature = parse_minisign_signature(signature_text);
    if (!signature) {
        return fail(signature.error());
    }
    return verify_minisign(*key, *signature, data);
}

}  // namespace vyk::plugins::updater
