/*
 * Tests Twofish through four entry points: twofishInitKey fills a TwofishKey from hex key text,
 * twofishInitCipher sets a mode and hex IV in a TwofishCipher, and twofishEncrypt and
 * twofishDecrypt take a length in bits and use both records. The block calls return the bits
 * processed, or 0 when refused. Helpers build both records on the heap, convert hex to bytes and
 * back, and read the chaining words out as bytes. Results are checked against fixed known answers
 * and against nettle's Twofish block function, run in CBC and in a one-bit CFB written here. The
 * tests also cover what refused set-ups leave behind, how the key schedule is reordered for each
 * direction, and how chaining state carries from one call to the next.
 */
#include "service/twofish.h"

#include <gtest/gtest.h>
#include <nettle/cbc.h>
#include <nettle/twofish.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::uint8_t> Bytes;

// Reads two digits at a time in base 16, and a trailing odd digit is dropped because the loop
// needs i + 1 < size: "0A1" gives {0x0A}.
Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes upper-case digits, high nibble first, so results compare directly with the upper-case
// strings in the tables: 0x5A becomes "5A".
std::string toHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

// Block calls take their length in bits, so a 16-byte buffer is 128.
std::int32_t bitsOf(const Bytes& bytes) { return static_cast<std::int32_t>(8 * bytes.size()); }

// The records are large (the keyed tables); keep them off the stack.
struct Records
{
    TwofishKey key;
    TwofishCipher cipher;
};

// Each hex digit is 4 bits, so 32 digits ask for a 128-bit key. EXPECT_EQ only records a failure,
// so the records come back even when a set-up refused them.
std::unique_ptr<Records> makeRecords(const std::string& keyHex, std::uint8_t mode, const char* ivHex,
                                     std::uint8_t direction = twofishForEncryption)
{
    auto r = std::make_unique<Records>();
    EXPECT_EQ(1, twofishInitKey(r->key, direction, static_cast<std::int32_t>(4 * keyHex.size()), keyHex.c_str()));
    EXPECT_EQ(1, twofishInitCipher(r->cipher, mode, ivHex));
    return r;
}

Bytes encrypt(Records& r, const Bytes& in)
{
    Bytes out(in.size(), 0);
    EXPECT_EQ(bitsOf(in), twofishEncrypt(r.cipher, r.key, in.data(), bitsOf(in), out.data()));
    return out;
}

// Passing the same Records again continues whatever chaining state earlier calls left in the
// cipher record.
Bytes decrypt(Records& r, const Bytes& in)
{
    Bytes out(in.size(), 0);
    EXPECT_EQ(bitsOf(in), twofishDecrypt(r.cipher, r.key, in.data(), bitsOf(in), out.data()));
    return out;
}

// Writes each word low byte first, so words read little-endian from IV text come back in text
// order: 0x03020100 gives 00 01 02 03.
Bytes ivWordBytes(const TwofishCipher& cipher)
{
    Bytes out;
    for (std::uint32_t w : cipher.ivWords)
        for (int j = 0; j < 4; ++j)
            out.push_back(static_cast<std::uint8_t>(w >> (8 * j)));
    return out;
}

// A hex key of 32, 48 or 64 digits, with one hex plaintext block and its hex ciphertext.
struct KnownAnswer
{
    const char* key;
    const char* plain;
    const char* cipher;
};

// The designers' published known answers for each key size.
const KnownAnswer knownAnswers[] = {
    {"00000000000000000000000000000000", "00000000000000000000000000000000", "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
    {"BCA724A54533C6987E14AA827952F921", "6B459286F3FFD28D49F15B1581B08E42", "5D9D4EEFFA9151575524F115815A12E0"},
    {"000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "EFA71F788965BD4453F860178FC19101"},
    {"0123456789ABCDEFFEDCBA98765432100011223344556677", "00000000000000000000000000000000",
     "CFD1D2E5A9BE9CDF501F13B892BD2248"},
    {"FB66522C332FCC4C042ABE32FA9E902FDEA4F3DA75EC7A8E", "F0AB73301125FA21EF70BE5385FB76B6",
     "E75449212BEEF9F4A390BD860A640941"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "57FF739D4DC92C1BD7FC01700CC8216F"},
    {"0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF", "00000000000000000000000000000000",
     "37527BE0052334B89F0CFCCAE87CFA20"},
    {"248A7F3528B168ACFDD1386E3F51E30C2E2158BC3E5FC714C1EEECA0EA696D48", "431058F4DBC7F734DA4F02F04CC4F459",
     "37FE26FF1CF66175F5DDF4C33B97A205"},
};

// Each answer is checked with a key set up for either direction, and both block calls must match.
// The key size must be 4 bits per digit, and the rounds must be 16 for every size.
TEST(TwofishTest, ReproducesPublishedKnownAnswersBothWaysForEveryKeySize)
{
    for (const KnownAnswer& kat : knownAnswers) {
        SCOPED_TRACE(kat.key);
        for (std::uint8_t direction : {twofishForEncryption, twofishForDecryption}) {
            auto r = makeRecords(kat.key, twofishEcb, nullptr, direction);
            EXPECT_EQ(static_cast<std::int32_t>(std::strlen(kat.key) * 4), r->key.keyBits);
            EXPECT_EQ(16, r->key.rounds);
            EXPECT_EQ(kat.cipher, toHex(encrypt(*r, fromHex(kat.plain))));
            EXPECT_EQ(kat.plain, toHex(decrypt(*r, fromHex(kat.cipher))));
        }
    }
}

TEST(TwofishTest, KeyTextIsReadCaseInsensitivelyAndOnlyAsFarAsNeeded)
{
    const std::string lower = "bca724a54533c6987e14aa827952f921";
    const std::string upper = "BCA724A54533C6987E14AA827952F921";
    const Bytes plain = fromHex("6B459286F3FFD28D49F15B1581B08E42");
    auto a = std::make_unique<Records>();
    auto b = std::make_unique<Records>();
    ASSERT_EQ(1, twofishInitKey(a->key, twofishForEncryption, 128, lower.c_str()));
    // Only the 32 digits that 128 bits need are read, so the text after them is never looked at.
    ASSERT_EQ(1, twofishInitKey(b->key, twofishForEncryption, 128, (upper + "zz!trailing").c_str()));
    EXPECT_EQ(0, std::memcmp(a->key.keyWords, b->key.keyWords, sizeof a->key.keyWords));
    // The first text bytes BC A7 24 A5 packed little-endian give 0xA524A7BC.
    EXPECT_EQ(0xA524A7BCu, a->key.keyWords[0]);  // bytes in text order, little-endian words
    // Words past a 128-bit key are zero.
    EXPECT_EQ(0u, a->key.keyWords[4]);
    ASSERT_EQ(1, twofishInitCipher(a->cipher, twofishEcb, nullptr));
    ASSERT_EQ(1, twofishInitCipher(b->cipher, twofishEcb, nullptr));
    EXPECT_EQ("5D9D4EEFFA9151575524F115815A12E0", toHex(encrypt(*a, plain)));
    EXPECT_EQ("5D9D4EEFFA9151575524F115815A12E0", toHex(encrypt(*b, plain)));
}

TEST(TwofishTest, OddKeyLengthIsCompletedWithZeroBits)
{
    // 100 bits read 25 digits; the 25th is the high half of key byte 12.
    const std::string digits = "0123456789ABCDEFFEDCBA987";
    auto odd = std::make_unique<Records>();
    // 100 bits read 25 digits, so the trailing F's are ignored. The size is rounded up to 128, and
    // the missing bits are zero.
    ASSERT_EQ(1, twofishInitKey(odd->key, twofishForEncryption, 100, (digits + "FFFFFFF").c_str()));
    EXPECT_EQ(128, odd->key.keyBits);
    // Word 3 holds key bytes 12 to 15, and only byte 12 is nonzero: the digit '7' fills its high
    // half, giving 0x70.
    EXPECT_EQ(0x70u, odd->key.keyWords[3]);
    auto full = makeRecords(digits + "0000000", twofishEcb, nullptr);
    ASSERT_EQ(1, twofishInitCipher(odd->cipher, twofishEcb, nullptr));
    const Bytes plain = fromHex("00112233445566778899AABBCCDDEEFF");
    // The result equals the key spelled out with zeros, both in ciphertext and in the whole
    // expanded schedule.
    EXPECT_EQ(toHex(encrypt(*full, plain)), toHex(encrypt(*odd, plain)));
    EXPECT_EQ(0, std::memcmp(odd->key.expandedKey, full->key.expandedKey, sizeof odd->key.expandedKey));

    // 160 bits take the 192-bit size.
    auto mid = std::make_unique<Records>();
    // 160 bits read 40 of the 48 digits. Bytes 20 to 23 therefore stay zero, and word 5 shows it.
    ASSERT_EQ(1, twofishInitKey(mid->key, twofishForEncryption, 160,
                                "0123456789ABCDEFFEDCBA98765432100011223344556677"));
    EXPECT_EQ(192, mid->key.keyBits);
    EXPECT_EQ(0u, mid->key.keyWords[5]);
}

// Whatever a set-up refused, a block operation on the records processes nothing.
void expectRefused(Records& r, std::int32_t bits = 128)
{
    // The output starts as 0xEE, so any byte written by a refused call would show up in the last
    // check.
    Bytes in(16, 0x5A), out(16, 0xEE);
    EXPECT_EQ(0, twofishEncrypt(r.cipher, r.key, in.data(), bits, out.data()));
    EXPECT_EQ(0, twofishDecrypt(r.cipher, r.key, in.data(), bits, out.data()));
    EXPECT_EQ(Bytes(16, 0xEE), out);
}

TEST(TwofishTest, KeySetUpWithoutUsableKeyTextLeavesNoSchedule)
{
    struct Case
    {
        const char* text;
        std::int32_t bits;
        std::uint8_t direction;
        std::int32_t result;
    };
    // The rows are: absent and empty text, which return 1; a non-hex digit; one digit short; a
    // space inside; sizes below and above the accepted range; and a direction value of 2. Every
    // row still leaves no schedule.
    const Case cases[] = {
        {nullptr, 128, twofishForEncryption, 1},
        {"", 128, twofishForEncryption, 1},
        {"0123456789abcdef0123456789abcdeg", 128, twofishForEncryption, twofishBadKeyText},
        {"0123456789abcdef0123456789abcde", 128, twofishForEncryption, twofishBadKeyText},
        {"0123456789abcdef 0123456789abcde", 128, twofishForEncryption, twofishBadKeyText},
        {"0123456789abcdef0123456789abcdef", 64, twofishForEncryption, twofishBadKeyText},
        {"0123456789abcdef0123456789abcdef", 257, twofishForEncryption, twofishBadKeyText},
        {"0123456789abcdef0123456789abcdef", 128, 2, twofishBadKeyText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(absent)");
        SCOPED_TRACE(c.bits);
        // The record starts out working, so the set-up under test is what takes the schedule away.
        auto r = makeRecords("00000000000000000000000000000000", twofishEcb, nullptr);
        EXPECT_EQ(c.result, twofishInitKey(r->key, c.direction, c.bits, c.text));
        EXPECT_FALSE(r->key.hasSchedule);
        expectRefused(*r);
        // A later good set-up makes the record usable again.
        ASSERT_EQ(1, twofishInitKey(r->key, twofishForEncryption, 128, "00000000000000000000000000000000"));
        EXPECT_EQ("9F589F5CF6122C32B6BFEC2F2AE8C35A", toHex(encrypt(*r, Bytes(16, 0))));
    }
    // The digits placed before a bad one stay in the key words.
    TwofishKey key;
    // Parsing stops at 'x' after eight digits. Word 0 keeps 12 34 56 78 as 0x78563412, and the
    // direction is still stored.
    EXPECT_EQ(twofishBadKeyText, twofishInitKey(key, twofishForDecryption, 128, "12345678x"));
    EXPECT_EQ(0x78563412u, key.keyWords[0]);
    EXPECT_EQ(twofishForDecryption, key.direction);
}

TEST(TwofishTest, CipherSetUpReadsIvOnlyOutsideEcbAndFailsOnBadText)
{
    const char* iv = "000102030405060708090a0b0c0d0e0F";
    TwofishCipher cipher;
    // Text after the 32 IV digits is ignored.
    ASSERT_EQ(1, twofishInitCipher(cipher, twofishCbc, (std::string(iv) + "not read").c_str()));
    EXPECT_EQ(twofishCbc, cipher.mode);
    // IV words are packed little-endian like key words, while ivBytes holds the bytes in text
    // order. Both digit cases are accepted.
    EXPECT_EQ(0x03020100u, cipher.ivWords[0]);
    EXPECT_EQ(0x0F0E0D0Cu, cipher.ivWords[3]);
    EXPECT_EQ(fromHex(iv), Bytes(cipher.ivBytes, cipher.ivBytes + 16));

    // ECB never reads the IV text, and an absent text keeps the IV.
    EXPECT_EQ(1, twofishInitCipher(cipher, twofishEcb, "not hex at all"));
    EXPECT_EQ(twofishEcb, cipher.mode);
    // CFB-1 with an absent text reuses the IV already in the record.
    EXPECT_EQ(1, twofishInitCipher(cipher, twofishCfb1, nullptr));
    EXPECT_EQ(fromHex(iv), Bytes(cipher.ivBytes, cipher.ivBytes + 16));
    EXPECT_EQ(0x03020100u, cipher.ivWords[0]);

    // A bad IV keeps mode and IV bytes, leaves partial words, and the record unusable.
    for (const char* bad : {"00112233x", "0011223344556677889900112233445", "g0112233445566778899001122334455"}) {
        SCOPED_TRACE(bad);
        auto r = makeRecords("00000000000000000000000000000000", twofishCbc, iv);
        // The refused set-up keeps the earlier CBC mode and IV bytes, but block calls are refused
        // until a later set-up succeeds.
        EXPECT_EQ(twofishBadIvText, twofishInitCipher(r->cipher, twofishCfb1, bad));
        EXPECT_EQ(twofishCbc, r->cipher.mode);
        EXPECT_EQ(fromHex(iv), Bytes(r->cipher.ivBytes, r->cipher.ivBytes + 16));
        expectRefused(*r);
        EXPECT_EQ(1, twofishInitCipher(r->cipher, twofishCbc, iv));
        // After the good set-up, one whole block is processed again: 16 bytes give 32 hex digits.
        EXPECT_EQ(32u, toHex(encrypt(*r, Bytes(16, 0))).size());
    }
    TwofishCipher partial;
    EXPECT_EQ(twofishBadIvText, twofishInitCipher(partial, twofishCbc, "00112233x"));
    // The four bytes read before 'x' already sit in word 0.
    EXPECT_EQ(0x33221100u, partial.ivWords[0]);

    // A mode outside the three is refused; so is CBC or CFB-1 that never got an IV.
    for (std::uint8_t mode : {std::uint8_t(0), std::uint8_t(4)}) {
        auto r = makeRecords("00000000000000000000000000000000", twofishEcb, nullptr);
        EXPECT_EQ(twofishBadIvText, twofishInitCipher(r->cipher, mode, iv));
        expectRefused(*r);
    }
    // A fresh record given CBC or CFB-1 with no IV text refuses block calls.
    for (std::uint8_t mode : {twofishCbc, twofishCfb1}) {
        auto r = makeRecords("00000000000000000000000000000000", mode, nullptr);
        expectRefused(*r);
    }
}

TEST(TwofishTest, BlockOperationsRefuseLengthsOutsideTheirRangeAndTakeZero)
{
    auto r = makeRecords("00000000000000000000000000000000", twofishCbc, "00000000000000000000000000000000");
    // 100 bits in CBC, which is not a whole number of blocks, is refused, and so is a negative
    // length.
    expectRefused(*r, 100);
    expectRefused(*r, -128);
    Bytes out(16, 0xEE);
    // A null input is refused even with a valid length.
    EXPECT_EQ(0, twofishEncrypt(r->cipher, r->key, nullptr, 128, out.data()));
    // Zero bits returns 0 and writes nothing.
    EXPECT_EQ(0, twofishEncrypt(r->cipher, r->key, out.data(), 0, out.data()));
    EXPECT_EQ(0, twofishDecrypt(r->cipher, r->key, nullptr, 0, nullptr));
    EXPECT_EQ(Bytes(16, 0xEE), out);
    // The chaining words are still the zero IV, so none of the refused calls moved the chain.
    EXPECT_EQ(Bytes(16, 0), ivWordBytes(r->cipher));
    ASSERT_EQ(1, twofishInitCipher(r->cipher, twofishCfb1, "00000000000000000000000000000000"));
    // Zero bits in CFB-1 also returns 0 and leaves the output untouched.
    EXPECT_EQ(0, twofishEncrypt(r->cipher, r->key, out.data(), 0, out.data()));
    EXPECT_EQ(Bytes(16, 0xEE), out);
}

TEST(TwofishTest, KeyRecordTurnsAroundForEachDirectionWithoutChangingResults)
{
    // Uses a 128-bit row.
    const KnownAnswer& kat = knownAnswers[1];
    auto r = makeRecords(kat.key, twofishEcb, nullptr);
    EXPECT_EQ(twofishForEncryption, r->key.direction);
    std::uint32_t encryptionOrder[40];
    // Takes a snapshot of the first 40 schedule words while they are in encryption order.
    std::memcpy(encryptionOrder, r->key.expandedKey, sizeof encryptionOrder);

    // Decrypting with a key set up for encryption switches the record's direction and reorders its
    // schedule.
    EXPECT_EQ(kat.plain, toHex(decrypt(*r, fromHex(kat.cipher))));
    EXPECT_EQ(twofishForDecryption, r->key.direction);
    // Pairs reversed as units; whitening words in place.
    for (int w = 0; w < 8; ++w)
        EXPECT_EQ(encryptionOrder[w], r->key.expandedKey[w]);
    // The round-key pair at 8 + 2 pos now holds the pair from 8 + 2 (15 - pos): position 0 holds
    // the words that were at 38 and 39.
    for (int pos = 0; pos < 16; ++pos) {
        EXPECT_EQ(encryptionOrder[8 + 2 * (15 - pos)], r->key.expandedKey[8 + 2 * pos]);
        EXPECT_EQ(encryptionOrder[9 + 2 * (15 - pos)], r->key.expandedKey[9 + 2 * pos]);
    }

    // Encrypting turns the record back, and line by line the snapshot order is restored exactly.
    EXPECT_EQ(kat.cipher, toHex(encrypt(*r, fromHex(kat.plain))));
    EXPECT_EQ(twofishForEncryption, r->key.direction);
    EXPECT_EQ(0, std::memcmp(encryptionOrder, r->key.expandedKey, sizeof encryptionOrder));
    EXPECT_EQ(kat.plain, toHex(decrypt(*r, fromHex(kat.cipher))));

    // A key made for decryption is stored in that order and encrypts just as well.
    auto d = makeRecords(kat.key, twofishEcb, nullptr, twofishForDecryption);
    EXPECT_EQ(twofishForDecryption, d->key.direction);
    EXPECT_EQ(0, std::memcmp(r->key.expandedKey, d->key.expandedKey, sizeof encryptionOrder));
    EXPECT_EQ(kat.cipher, toHex(encrypt(*d, fromHex(kat.plain))));
}

TEST(TwofishTest, CbcChainsAcrossCallsThroughIvWords)
{
    const std::string key = "0123456789ABCDEFFEDCBA9876543210";
    const char* iv = "F0E1D2C3B4A5968778695A4B3C2D1E0F";
    const Bytes plain = fromHex("00112233445566778899AABBCCDDEEFF0F1E2D3C4B5A69788796A5B4C3D2E1F0");
    const Bytes first(plain.begin(), plain.begin() + 16), second(plain.begin() + 16, plain.end());

    auto whole = makeRecords(key, twofishCbc, iv);
    const Bytes together = encrypt(*whole, plain);
    // After CBC encryption, the chaining words hold the last ciphertext block.
    EXPECT_EQ(Bytes(together.end() - 16, together.end()), ivWordBytes(whole->cipher));
    EXPECT_EQ(fromHex(iv), Bytes(whole->cipher.ivBytes, whole->cipher.ivBytes + 16));  // CBC leaves the bytes

    auto split = makeRecords(key, twofishCbc, iv);
    Bytes apart = encrypt(*split, first);
    // After one block, the chain is that block's ciphertext, which feeds the next call.
    EXPECT_EQ(apart, ivWordBytes(split->cipher));
    const Bytes rest = encrypt(*split, second);
    apart.insert(apart.end(), rest.begin(), rest.end());
    // Two calls give the same ciphertext as one call over both blocks.
    EXPECT_EQ(toHex(together), toHex(apart));
    EXPECT_EQ(rest, ivWordBytes(split->cipher));

    // Decryption chains the same way, and a new set-up starts the chain again.
    ASSERT_EQ(1, twofishInitCipher(split->cipher, twofishCbc, iv));
    Bytes back = decrypt(*split, Bytes(together.begin(), together.begin() + 16));
    const Bytes backRest = decrypt(*split, Bytes(together.begin() + 16, together.end()));
    back.insert(back.end(), backRest.begin(), backRest.end());
    EXPECT_EQ(toHex(plain), toHex(back));
    // Decryption leaves the last ciphertext block it was given as the chain.
    EXPECT_EQ(Bytes(together.end() - 16, together.end()), ivWordBytes(split->cipher));

    // ECB neither chains nor touches the IV.
    auto ecb = makeRecords(key, twofishCbc, iv);
    ASSERT_EQ(1, twofishInitCipher(ecb->cipher, twofishEcb, nullptr));
    const Bytes twice = encrypt(*ecb, Bytes(32, 0x42));
    // ECB turns two equal plaintext blocks into equal ciphertext blocks.
    EXPECT_EQ(Bytes(twice.begin(), twice.begin() + 16), Bytes(twice.begin() + 16, twice.end()));
    // The words from the earlier CBC set-up are unchanged by ECB encryption.
    EXPECT_EQ(fromHex(iv), ivWordBytes(ecb->cipher));
}

// Independent CBC by the system's cryptographic library.
Bytes nettleCbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypting)
{
    // nettle's key set-up takes the key length in bytes: 16, 24 or 32 here.
    twofish_ctx ctx;
    twofish_set_key(&ctx, key.size(), key.data());
    // chain is a copy, because nettle's CBC functions update the IV buffer they are given.
    Bytes chain = iv, out(in.size());
    if (encrypting)
        cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(twofish_encrypt), TWOFISH_BLOCK_SIZE, chain.data(),
                    in.size(), out.data(), in.data());
    else
        cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(twofish_decrypt), TWOFISH_BLOCK_SIZE, chain.data(),
                    in.size(), out.data(), in.data());
    return out;
}

// Each byte is the low 8 bits of one generator output, so a fixed seed repeats the same data.
Bytes randomBytes(std::mt19937& rng, size_t count)
{
    Bytes out(count);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

TEST(TwofishTest, CbcAgreesWithSystemLibraryOverRandomKeysIvsAndLengths)
{
    // The fixed seed makes every failing round reproducible.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 60; ++round) {
        // round % 3 cycles the key through 16, 24 and 32 bytes.
        const Bytes key = randomBytes(rng, 16 + 8 * (round % 3));
        const Bytes iv = randomBytes(rng, 16);
        // Zero to eight blocks, so an empty input is included.
        const Bytes plain = randomBytes(rng, 16 * (rng() % 9));
        SCOPED_TRACE(toHex(key) + " / " + toHex(iv) + " / " + std::to_string(plain.size()));
        // Mixed-case key text.
        std::string keyText = toHex(key);
        // Odd rounds use lower-case key text.
        if (round % 2)
            for (auto& c : keyText)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Rounds 0 and 1 of every four set the key up for encryption and rounds 2 and 3 for
        // decryption, so every pairing of case and direction occurs.
        auto r = makeRecords(keyText, twofishCbc, toHex(iv).c_str(),
                             round % 4 < 2 ? twofishForEncryption : twofishForDecryption);

        const Bytes expected = nettleCbc(key, iv, plain, true);
        EXPECT_EQ(toHex(expected), toHex(encrypt(*r, plain)));

        ASSERT_EQ(1, twofishInitCipher(r->cipher, twofishCbc, toHex(iv).c_str()));
        // The ciphertext is random rather than the encryption above, so decryption is checked on
        // input of its own.
        const Bytes ciphertext = randomBytes(rng, plain.size());
        // Decrypt in place, as a caller with one buffer would.
        Bytes inPlace = ciphertext;
        // The same pointer is given as input and output.
        EXPECT_EQ(bitsOf(inPlace), twofishDecrypt(r->cipher, r->key, inPlace.data(), bitsOf(inPlace), inPlace.data()));
        EXPECT_EQ(toHex(nettleCbc(key, iv, ciphertext, false)), toHex(inPlace));
    }
}

// CFB with one-bit feedback over the system library's block function.
Bytes nettleCfb1(const Bytes& key, Bytes iv, const Bytes& in, int bits, bool encrypting, Bytes out)
{
    twofish_ctx ctx;
    twofish_set_key(&ctx, key.size(), key.data());
    // For each bit, most significant first: encrypt the 16-byte register, and XOR the top bit of
    // the first output byte with the input bit. Only that bit of out is replaced, so bits past the
    // length keep the value passed in.
    for (int n = 0; n < bits; ++n) {
        std::uint8_t stream[16];
        twofish_encrypt(&ctx, 16, stream, iv.data());
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (n % 8));
        const int inBit = (in[n / 8] & mask) != 0;
        const int outBit = inBit ^ (stream[0] >> 7);
        out[n / 8] = static_cast<std::uint8_t>((out[n / 8] & ~mask) | (outBit ? mask : 0));
        // The register shifts left one bit and takes in the ciphertext bit. When encrypting that
        // is the bit just produced, and when decrypting it is the bit just read.
        const int feedback = encrypting ? outBit : inBit;
        for (int i = 0; i < 15; ++i)
            iv[i] = static_cast<std::uint8_t>((iv[i] << 1) | (iv[i + 1] >> 7));
        iv[15] = static_cast<std::uint8_t>((iv[15] << 1) | feedback);
    }
    return out;
}

TEST(TwofishTest, Cfb1ProcessesSingleBitsAndAdvancesOnlyIvBytes)
{
    std::mt19937 rng(7);
    // The lengths cover less than a byte, lengths that are not whole bytes, and more than one
    // block.
    for (int bits : {1, 7, 8, 13, 64, 131}) {
        SCOPED_TRACE(bits);
        const Bytes key = randomBytes(rng, 16);
        const Bytes iv = randomBytes(rng, 16);
        const Bytes plain = randomBytes(rng, (bits + 7) / 8);
        const Bytes filler(plain.size(), 0xA5);  // bits past the length must keep these values

        // The key is set up for decryption on purpose: CFB-1 turns it to encryption for both
        // calls.
        auto r = makeRecords(toHex(key), twofishCfb1, toHex(iv).c_str(), twofishForDecryption);
        Bytes out = filler;
        EXPECT_EQ(bits, twofishEncrypt(r->cipher, r->key, plain.data(), bits, out.data()));
        EXPECT_EQ(toHex(nettleCfb1(key, iv, plain, bits, true, filler)), toHex(out));
        EXPECT_EQ(twofishCfb1, r->cipher.mode);
        // CFB-1 shifts only ivBytes. The words keep the IV as it was set up.
        EXPECT_EQ(iv, ivWordBytes(r->cipher));
        // The byte register has moved on from the starting IV.
        EXPECT_NE(iv, Bytes(r->cipher.ivBytes, r->cipher.ivBytes + 16));

        ASSERT_EQ(1, twofishInitCipher(r->cipher, twofishCfb1, toHex(iv).c_str()));
        Bytes back = filler;
        EXPECT_EQ(bits, twofishDecrypt(r->cipher, r->key, out.data(), bits, back.data()));
        EXPECT_EQ(toHex(nettleCfb1(key, iv, out, bits, false, filler)), toHex(back));
        // Every processed bit comes back; the rest of the last byte kept its value.
        for (int n = 0; n < bits; ++n) {
            const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (n % 8));
            EXPECT_EQ(plain[n / 8] & mask, back[n / 8] & mask) << "bit " << n;
        }
        if (bits % 8) {
            // With 13 bits, 13 % 8 = 5 and the mask is 0xFF >> 5 = 0x07: the three unused low bits
            // of the last byte must keep the filler's bits.
            const std::uint8_t low = static_cast<std::uint8_t>(0xFF >> (bits % 8));
            EXPECT_EQ(filler.back() & low, back.back() & low);
        }
        // The key is used for encryption in both directions.
        EXPECT_EQ(twofishForEncryption, r->key.direction);
    }

    // Whole bytes split over two calls continue one feedback chain.
    const Bytes key = randomBytes(rng, 32), iv = randomBytes(rng, 16), plain = randomBytes(rng, 6);
    // A 32-byte key, so a 256-bit key also runs through CFB-1.
    auto r = makeRecords(toHex(key), twofishCfb1, toHex(iv).c_str());
    Bytes out(6, 0);
    // 16 bits and then 32 bits from the same record must equal 48 bits run as one chain.
    EXPECT_EQ(16, twofishEncrypt(r->cipher, r->key, plain.data(), 16, out.data()));
    EXPECT_EQ(32, twofishEncrypt(r->cipher, r->key, plain.data() + 2, 32, out.data() + 2));
    EXPECT_EQ(toHex(nettleCfb1(key, iv, plain, 48, true, Bytes(6, 0))), toHex(out));
}

} // namespace
