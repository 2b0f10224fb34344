/*
 * Tests Crypt, which turns a password into lowercase hex of its Twofish CBC ciphertext and reads
 * that hex back, against texts worked out independently with nettle. `nettleStoredHex` is the
 * independent reference, and `storedPasswords` pins known outputs under the default key and IV. A
 * key or IV that fails the checks, or hex that is not whole 16-byte blocks, makes a call return
 * 306. On such a failure `encrypt` leaves its output unchanged, while `decrypt` empties its
 * output. The static `hexToBytes` and `bytesToHex` helpers are checked on their own at the end.
 */
#include "service/crypt.h"

#include <gtest/gtest.h>
#include <nettle/cbc.h>
#include <nettle/twofish.h>

#include <random>
#include <string>
#include <vector>

namespace {

const wxString defaultKey = Crypt::defaultKeyText;
const wxString defaultIv = Crypt::defaultIvText;

wxString utf8(const std::string& bytes) { return wxString::FromUTF8(bytes.data(), bytes.size()); }

std::vector<std::uint8_t> bytesOfHex(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    // Reads two digits at a time and drops a trailing odd digit, so "abc" gives one byte; `stoul`
    // throws on pairs that are not hex, so only well-formed hex is passed in.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The stored form computed by the system's cryptographic library: the bytes padded with
// spaces to whole blocks, Twofish CBC, lowercase hex.
std::string nettleStoredHex(const std::string& keyHex, const std::string& ivHex, std::string bytes)
{
    const auto key = bytesOfHex(keyHex);
    auto iv = bytesOfHex(ivHex);
    // Pads with spaces up to the next multiple of 16: 17 bytes get 15 spaces, 16 bytes get none,
    // and 0 bytes stay empty, so an empty password gives empty hex.
    bytes.append((16 - bytes.size() % 16) % 16, ' ');
    std::vector<std::uint8_t> out(bytes.size());
    twofish_ctx ctx;
    // Thirty-two hex digits make a 16-byte key.
    twofish_set_key(&ctx, key.size(), key.data());
    // `cbc_encrypt` writes the chaining value back into `iv`, which is why `iv` is a modifiable
    // copy.
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(twofish_encrypt), TWOFISH_BLOCK_SIZE, iv.data(),
                bytes.size(), out.data(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : out) {
        // High nibble first, in lowercase, the form Crypt is expected to produce.
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

struct StoredPassword
{
    const char* plain;    // UTF-8
    const char* stored;   // under the default key and IV, computed with the system library
    // Differs from `plain` only where trailing spaces are lost with the padding.
    const char* decrypted;
};

// The 17-byte row's first block equals the whole 16-byte row, because both rows share their first
// 16 bytes and the IV under CBC.
const StoredPassword storedPasswords[] = {
    {"", "", ""},
    {"a", "57ca0ea0b7ab615bf14fee93c98a1bcc", "a"},
    {"password", "8eaec179b22fef4454df358ba5285682", "password"},
    {"12345678", "10d92eeb3c8dd86ae56400302e4b58b4", "12345678"},
    {"abcdefghijklmnop", "ee91fb90913acdeedbbee1c79d36ae93", "abcdefghijklmnop"},
    {"abcdefghijklmnopq", "ee91fb90913acdeedbbee1c79d36ae93f01b6bb0884cd96ff0f0df4e4e6fc700", "abcdefghijklmnopq"},
    {"p\xc3\xa4ssw\xc3\xb6rd", "9122ff60108b622c1659b261bdb6c1f5", "p\xc3\xa4ssw\xc3\xb6rd"},
    {"\xe2\x82\xac\xe2\x82\xac", "4df7ebbf9745d1d7b10ab577c4ecc0c7", "\xe2\x82\xac\xe2\x82\xac"},
    {" lead", "f4ee09bb2071013f2d77a1f65631e54d", " lead"},
    {"tab\t", "f64c794d1fbc570c92cd9c11379cffa4", "tab\t"},
    // A trailing space cannot be told from the padding.
    {"Zz9#&%+ ", "a4be6c8971278b6ef78552c82f79afdd", "Zz9#&%+"},
};

TEST(CryptTest, DefaultKeyAndIvGiveTheStoredTextsAndReadThemBack)
{
    Crypt crypt(defaultKey, defaultIv);
    for (const StoredPassword& row : storedPasswords) {
        SCOPED_TRACE(row.plain);
        // Preset so the check shows that a successful `encrypt` replaces the output.
        wxString hex = "untouched";
        EXPECT_EQ(0, crypt.encrypt(utf8(row.plain), &hex));
        EXPECT_EQ(row.stored, hex.ToStdString());
        // Same password, same text.
        wxString again;
        EXPECT_EQ(0, crypt.encrypt(utf8(row.plain), &again));
        EXPECT_EQ(hex, again);

        // `decrypt` must accept the stored hex in either letter case.
        for (const wxString& form : {wxString(row.stored), wxString(row.stored).Upper()}) {
            wxString plain = "junk";
            EXPECT_EQ(0, crypt.decrypt(form, &plain));
            EXPECT_EQ(utf8(row.decrypted), plain);
        }
    }
}

TEST(CryptTest, HexThatIsNotWholeBlocksFailsWithEmptyText)
{
    Crypt crypt(defaultKey, defaultIv);
    // One 32-digit block; the lengths tried are 16, 31, 48, 33 and 1, none a multiple of 32.
    const std::string block = storedPasswords[2].stored;
    for (const std::string& hex : {block.substr(0, 16), block.substr(0, 31), block + block.substr(0, 16),
                                   block + "0", std::string("1")}) {
        SCOPED_TRACE(hex);
        wxString plain = "junk";
        // Failure code 306, and the output is cleared rather than left as "junk".
        EXPECT_EQ(306, crypt.decrypt(hex, &plain));
        EXPECT_TRUE(plain.empty());
    }
}

TEST(CryptTest, KeyOrIvThatIsNotThirtyTwoHexDigitsFailsEveryCall)
{
    const wxString good = defaultKey;
    // Empty, 31 digits, 33 digits, a non-hex letter last, a space in place of the 17th digit, and
    // a non-ASCII letter as the 32nd character.
    const wxString bad[] = {
        "",
        good.Left(31),
        good + "0",
        good.Left(31) + "g",
        good.Left(16) + " " + good.Mid(17),
        good.Left(31) + wxString::FromUTF8("\xc3\xa4"),
    };
    for (const wxString& text : bad) {
        for (bool badKey : {true, false}) {
            SCOPED_TRACE(text.ToStdString(wxConvUTF8) + (badKey ? " as key" : " as IV"));
            // Only one of key and IV is bad at a time, so each is checked on its own.
            Crypt crypt(badKey ? text : defaultKey, badKey ? defaultIv : text);
            for (const wxString& plain : {wxString(), wxString("secret")}) {
                wxString hex = "untouched";
                // The failure holds even for an empty password, and the output keeps its old text.
                EXPECT_EQ(306, crypt.encrypt(plain, &hex));
                EXPECT_EQ("untouched", hex);
            }
            for (const wxString& hex : {wxString(), wxString(storedPasswords[2].stored)}) {
                wxString plain = "junk";
                EXPECT_EQ(306, crypt.decrypt(hex, &plain));
                EXPECT_TRUE(plain.empty());
            }
        }
    }
    // Upper-case digits are fine.
    Crypt upper(defaultKey.Upper(), defaultIv.Upper());
    wxString hex;
    EXPECT_EQ(0, upper.encrypt("password", &hex));
    EXPECT_EQ(storedPasswords[2].stored, hex);
}

TEST(CryptTest, AgreesWithSystemLibraryForOtherKeysAndRoundTrips)
{
    // A fixed seed makes the 40 rounds the same on every run.
    std::mt19937 rng(1106);
    const char* alphabet[] = {"a", "Z", "0", " ", "\t", "\n", "#", "%", "&", "+", "\xc3\xa9", "\xe2\x82\xac",
                              "\xf0\x9f\x94\x91", "\xd0\x96"};
    auto randomHex = [&rng] {
        std::string hex;
        for (int i = 0; i < 32; ++i)
            hex += "0123456789abcdef"[rng() % 16];
        return hex;
    };
    for (int round = 0; round < 40; ++round) {
        const std::string key = randomHex(), iv = randomHex();
        std::string password;
        // Up to 20 symbols, several of them multi-byte, so byte lengths cross block boundaries.
        const int length = static_cast<int>(rng() % 21);
        for (int i = 0; i < length; ++i)
            password += alphabet[rng() % (sizeof alphabet / sizeof *alphabet)];
        SCOPED_TRACE(key + " " + iv + " [" + password + "]");

        Crypt crypt(key, iv);
        wxString hex;
        ASSERT_EQ(0, crypt.encrypt(utf8(password), &hex));
        // The reference encrypts the raw UTF-8 bytes, so Crypt must encrypt the UTF-8 form of the
        // text.
        EXPECT_EQ(nettleStoredHex(key, iv, password), hex.ToStdString());

        wxString plain;
        ASSERT_EQ(0, crypt.decrypt(hex, &plain));
        std::string expected = password;
        // Trailing spaces cannot be told from padding, so the expected result drops them.
        while (!expected.empty() && expected.back() == ' ')
            expected.pop_back();
        EXPECT_EQ(utf8(expected), plain);
    }
}

TEST(CryptTest, DecryptedBytesEndAtZeroAndKeepBytesThatAreNotUtf8)
{
    Crypt crypt(defaultKey, defaultIv);
    struct Case
    {
        std::string bytes;
        wxString plain;
    };
    const Case cases[] = {
        {std::string("ab\0cd", 5), "ab"},
        {std::string("\0xyz", 4), ""},
        {"\xe9t\xe9", wxString::FromUTF8("\xc3\xa9t\xc3\xa9")},  // stored as 8-bit text
        {"line\r\n", "line\r\n"},
    };
    for (const Case& c : cases) {
        wxString plain = "junk";
        EXPECT_EQ(0, crypt.decrypt(nettleStoredHex(defaultKey.ToStdString(), defaultIv.ToStdString(), c.bytes), &plain));
        EXPECT_EQ(c.plain, plain);
    }
}

TEST(CryptTest, HexPairsAreReadAsBaseSixteenNumbers)
{
    struct Case
    {
        const char* hex;
        std::vector<unsigned char> bytes;
    };
    // Each pair is parsed as a number: a leading space or sign is taken, reading stops at the
    // first non-hex character, and no digits give 0. So "-1" gives 0xFF and "g1" gives 0.
    const Case cases[] = {
        {"", {}},
        {"00ff7A", {0x00, 0xFF, 0x7A}},
        {"abc", {0xAB}},
        {" f+f-1", {0x0F, 0x0F, 0xFF}},
        {"g11gzz", {0x00, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        unsigned char out[8] = {};
        // Returns the byte count, which is half the digit count rounded down.
        EXPECT_EQ(static_cast<int>(c.bytes.size()), Crypt::hexToBytes(c.hex, out));
        EXPECT_EQ(c.bytes, std::vector<unsigned char>(out, out + c.bytes.size()));
    }
    const unsigned char bytes[] = {0x00, 0x0A, 0xF1, 0xFF};
    // Two lowercase digits per byte, with the leading zero kept.
    EXPECT_EQ("000af1ff", Crypt::bytesToHex(bytes, 4));
    EXPECT_EQ("", Crypt::bytesToHex(bytes, 0));

    // Hex digits that are not hex still decrypt (to other bytes) rather than fail.
    Crypt crypt(defaultKey, defaultIv);
    wxString plain;
    // Thirty-two 'z's still make one whole block, parsed as zero bytes, so the call succeeds.
    EXPECT_EQ(0, crypt.decrypt(wxString('z', 32), &plain));
}

} // namespace
