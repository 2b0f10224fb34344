// Twofish block cipher (128-bit blocks, 16 rounds, 128/192/256-bit keys) behind a small
// record interface: a key record made from hex text, a cipher record holding the mode
// and the IV, and block operations that take and return lengths in bits.
#pragma once

#include <cstdint>

// Direction for which a key record's round keys are currently ordered.
constexpr std::uint8_t twofishForEncryption = 0;
constexpr std::uint8_t twofishForDecryption = 1;

// Cipher modes.
constexpr std::uint8_t twofishEcb = 1;
constexpr std::uint8_t twofishCbc = 2;
constexpr std::uint8_t twofishCfb1 = 3;

// Failure results of the set-up operations (success is 1).
constexpr std::int32_t twofishBadKeyText = -2;
constexpr std::int32_t twofishBadIvText = -8;

struct TwofishKey
{
    std::uint8_t direction = twofishForEncryption;
    std::int32_t keyBits = 0;      // 128, 192 or 256
    std::int32_t rounds = 0;       // 16
    std::uint32_t keyWords[8] = {};  // key bytes as little-endian words
    // K0-K3 input whitening, K4-K7 output whitening, then 16 pairs of round keys in the
    // order of `direction` (decryption order: pair r holds round r's keys).
    std::uint32_t expandedKey[40] = {};
    // T0..T3, pairwise interleaved: [2x]=T0[x], [2x+1]=T1[x], [512+2x]=T2[x], [513+2x]=T3[x].
    std::uint32_t keyedTables[1024] = {};
    // True once a set-up built a complete key schedule; block operations refuse to run
    // without one.
    bool hasSchedule = false;
};

struct TwofishCipher
{
    std::uint8_t mode = 0;
    std::uint8_t ivBytes[16] = {};  // read and advanced by CFB-1
    std::uint32_t ivWords[4] = {};  // the same IV as little-endian words; read and advanced by CBC
    // True after a successful set-up; cleared by a failed one.
    bool isSetUp = false;
    // True once an IV was loaded; cleared when a failed parse left a partial IV.
    bool hasIv = false;
};

// Builds the key schedule from the first ceil(keyBits/4) hex digits of keyText
// (keyBits 65..256, rounded up to 128, 192 or 256). An absent or empty text gives 1 and
// no schedule. Returns 1 or twofishBadKeyText.
std::int32_t twofishInitKey(TwofishKey& key, std::uint8_t direction, std::int32_t keyBits, const char* keyText);

// Sets the mode and, outside ECB, loads the IV from the first 32 hex digits of ivText
// (an absent text keeps the previous IV). Returns 1 or twofishBadIvText.
std::int32_t twofishInitCipher(TwofishCipher& cipher, std::uint8_t mode, const char* ivText);

// Process inputBits bits (whole 128-bit blocks in ECB and CBC; any count in CFB-1, one
// output bit per input bit, most significant bit first). Return the number of bits
// processed: inputBits, or 0 when the records are not set up or the length is unusable.
std::int32_t twofishEncrypt(TwofishCipher& cipher, TwofishKey& key, const std::uint8_t* input,
                            std::int32_t inputBits, std::uint8_t* output);
std::int32_t twofishDecrypt(TwofishCipher& cipher, TwofishKey& key, const std::uint8_t* input,
                            std::int32_t inputBits, std::uint8_t* output);
