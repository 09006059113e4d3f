/*
 * Checks the update verifier against keys and signatures built in memory and, where the tool is
 * installed, against those of the minisign command itself. Most tests generate a pair, sign the
 * same artifact bytes, damage one part of the key, signature or data, and expect verify_minisign
 * to fail with a text that names the damaged part. Matching on the error text matters, because a
 * refusal for some other reason would otherwise pass unnoticed.
 */
#include "plugins/updater/minisign.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "plugins/minisign_keys.hpp"
#include "plugins/temp_dir.hpp"

namespace vyk::plugins::updater {
namespace {

using ::testing::HasSubstr;
using vyk::test::base64;
using vyk::test::MinisignKeyPair;

// The explicit length carries the string past its embedded NUL, where construction from a plain C
// string would stop. The literal is split after \x7f because E and F are hex digits and would be
// read as part of the escape.
const std::string kArtifact = std::string(
    "\x7f"
    "ELF an update build\0with a NUL",
    30);

std::string tamper_line(const std::string& file, std::size_t line_index, std::string line) {
    std::istringstream in(file);
    std::string out;
    std::string current;
    for (std::size_t i = 0; std::getline(in, current); ++i) {
        out += (i == line_index ? line : current) + "\n";
    }
    return out;
}

// Puts a carriage return before each newline, giving the line ends of a text saved on Windows.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

TEST(Minisign, AcceptsGoodSignaturesInEveryForm) {
    const auto keys = MinisignKeyPair::generate();
    for (const bool legacy : {false, true}) {
        const auto signature = keys.signature_file(kArtifact, legacy);
        // The accepted spellings are the whole file, a bare key line without its comment, the
        // whole file wrapped once more in base64, and a file with CRLF line ends.
        const std::pair<std::string, std::string> forms[] = {
            {keys.public_key_file(), signature},
            {keys.key_line(), signature},
            {base64(keys.public_key_file()), base64(signature)},
            {crlf(keys.public_key_file()), crlf(signature)},
        };
        for (const auto& [key, sig] : forms) {
            const auto verified = verify_minisign(key, sig, kArtifact);
            EXPECT_TRUE(verified.ok())
                << (legacy ? "legacy: " : "prehashed: ") << (verified.ok() ? "" : verified.error());
        }
    }
}

TEST(Minisign, TellsTheAlgorithmApart) {
    const auto keys = MinisignKeyPair::generate();
    // The parser is given no artifact, so it can tell the two forms apart only by the tag in the
    // signature text: "ED" is prehashed, "Ed" is legacy.
    EXPECT_TRUE(parse_minisign_signature(keys.signature_file(kArtifact, false))->prehashed);
    EXPECT_FALSE(parse_minisign_signature(keys.signature_file(kArtifact, true))->prehashed);
}

TEST(Minisign, RefusesTamperedData) {
    const auto keys = MinisignKeyPair::generate();
    for (const bool legacy : {false, true}) {
        const auto signature = keys.signature_file(kArtifact, legacy);
        // The damaged versions have one byte too many, the first byte missing, no bytes at all,
        // and the right length with the first byte changed from 0x7f to 0x7e.
        for (const std::string& data : {kArtifact + "x", kArtifact.substr(1), std::string(),
                                        std::string("\x7e") + kArtifact.substr(1)}) {
            const auto verified = verify_minisign(keys.public_key_file(), signature, data);
            ASSERT_FALSE(verified.ok());
            EXPECT_THAT(verified.error(), HasSubstr("does not match the downloaded file"));
        }
    }
}

TEST(Minisign, RefusesAnotherKey) {
    const auto signer = MinisignKeyPair::generate();
    const auto other = MinisignKeyPair::generate();
    const auto signature = signer.signature_file(kArtifact);

    const auto verified = verify_minisign(other.public_key_file(), signature, kArtifact);
    ASSERT_FALSE(verified.ok());
    // The key ids of the two pairs are random and differ, so the refusal can name the wrong key
    // and not merely a failed signature.
    EXPECT_THAT(verified.error(), HasSubstr("different key"));

    // Another key that claims the signer's key id still fails on the signature itself.
    auto impostor = other;
    // With the ids made equal the id comparison passes, and the refusal has to come from the
    // public key itself.
    impostor.key_id = signer.key_id;
    const auto forged = verify_minisign(impostor.public_key_file(), signature, kArtifact);
    ASSERT_FALSE(forged.ok());
    EXPECT_THAT(forged.error(), HasSubstr("does not match"));
}

TEST(Minisign, RefusesAChangedTrustedComment) {
    const auto keys = MinisignKeyPair::generate();
    const auto signature = keys.signature_file(kArtifact, false, "timestamp:1700000000\tfile:vyk");
    // Only the timestamp differs. The signature over the artifact still holds, so the global
    // signature alone can expose the change.
    const auto changed =
        tamper_line(signature, 2, "trusted comment: timestamp:1800000000\tfile:vyk");
    const auto verified = verify_minisign(keys.public_key_file(), changed, kArtifact);
    ASSERT_FALSE(verified.ok());
    EXPECT_THAT(verified.error(), HasSubstr("trusted comment"));

    // A global signature made by another key fails the same way.
    const auto other = MinisignKeyPair::generate().signature_file(kArtifact, false,
                                                                  "timestamp:1700000000\tfile:vyk");
    std::istringstream lines(other);
    std::string line;
    for (int i = 0; i < 4; ++i) {
        std::getline(lines, line);
    }
    const auto swapped = tamper_line(signature, 3, line);
    EXPECT_FALSE(verify_minisign(keys.public_key_file(), swapped, kArtifact).ok());
}

TEST(Minisign, RefusesMalformedTexts) {
    const auto keys = MinisignKeyPair::generate();
    const auto signature = keys.signature_file(kArtifact);
    // These fail at different depths. "Ed short" decodes but gives 8 bytes where 42 are needed,
    // while "Xy" with 40 more bytes has the right length and fails on its tag alone.
    const std::string bad_keys[] = {
        "",
        "not base64 !",
        base64("Ed short"),
        "untrusted comment: only a comment\n",
        // A key of another algorithm.
        base64("Xy" + std::string(40, 'k')),
    };
    for (const auto& key : bad_keys) {
        const auto verified = verify_minisign(key, signature, kArtifact);
        ASSERT_FALSE(verified.ok()) << key;
        EXPECT_THAT(verified.error(), HasSubstr("Invalid update public key")) << key;
    }
    // "EX" and 72 bytes make 74, the size of a real signature blob (2 + 8 + 64), so only the tag
    // is wrong there. The other line changes keep the rest of a good signature, so each refusal
    // comes from the changed line.
    const std::string bad_signatures[] = {
        "",
        "placeholder",
        tamper_line(signature, 1, base64("EX" + std::string(72, 's'))),
        tamper_line(signature, 1, "@@@"),
        tamper_line(signature, 2, "no trusted comment here"),
        tamper_line(signature, 3, base64("short")),
        signature.substr(0, signature.find("trusted comment:")),
    };
    for (const auto& sig : bad_signatures) {
        const auto verified = verify_minisign(keys.public_key_file(), sig, kArtifact);
        ASSERT_FALSE(verified.ok()) << sig;
        EXPECT_THAT(verified.error(), HasSubstr("Invalid update signature")) << sig;
    }
}

// Keys and signatures of the minisign tool itself, both of its algorithms.
TEST(Minisign, VerifiesWhatTheMinisignToolSigns) {
    // The shell lookup returns non-zero when the command is not on the path, and the test is then
    // skipped, not failed.
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "minisign is not installed";
    }
    const test::TempDir temp;
    const auto& dir = temp.path();
    auto read = [](const std::filesystem::path& path) { return test::read_file(path); };
    test::write_file(dir / "artifact", kArtifact);
    const std::string d = dir.string();
    // -W creates the secret key without a password, so neither this command nor the signing ones
    // below stop to prompt for one.
    ASSERT_EQ(
        std::system(("minisign -G -W -f -p " + d + "/key.pub -s " + d + "/key.sec >/dev/null 2>&1")
                        .c_str()),
        0);
    ASSERT_EQ(std::system(("minisign -S -s " + d + "/key.sec -m " + d + "/artifact -x " + d +
                           "/prehashed.sig -t 'file:artifact' >/dev/null 2>&1")
                              .c_str()),
              0);
    // -l asks for the legacy form. The command above leaves it out and gets the prehashed one,
    // which the last two checks rely on.
    ASSERT_EQ(std::system(("minisign -S -l -s " + d + "/key.sec -m " + d + "/artifact -x " + d +
                           "/legacy.sig >/dev/null 2>&1")
                              .c_str()),
              0);
    const auto key = read(dir / "key.pub");
    for (const char* name : {"prehashed.sig", "legacy.sig"}) {
        const auto sig = read(dir / name);
        const auto verified = verify_minisign(key, sig, kArtifact);
        EXPECT_TRUE(verified.ok()) << name << ": " << (verified.ok() ? "" : verified.error());
        // One extra byte must break the tool's signatures too, which shows that the success above
        // depends on the data.
        EXPECT_FALSE(verify_minisign(key, sig, kArtifact + "!").ok()) << name;
    }
    EXPECT_TRUE(parse_minisign_signature(read(dir / "prehashed.sig"))->prehashed);
    EXPECT_FALSE(parse_minisign_signature(read(dir / "legacy.sig"))->prehashed);
}

}  // namespace
}  // namespace vyk::plugins::updater
