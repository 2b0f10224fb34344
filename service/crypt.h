// The stored form of the member's password: the password, filled up with spaces to whole
// 16-byte blocks, encrypted with Twofish-128 in CBC mode from a fixed IV, as lowercase hex.
#pragma once

#include "service/twofish.h"

#include <wx/string.h>

class Crypt
{
public:
    // The key and IV with which stored passwords were encrypted; the settings fall back to
    // them when nothing else is configured.
    static constexpr const char* defaultKeyText = "4be17c30d8f25a6e0c93b7d14f2ae856";
    static constexpr const char* defaultIvText = "d30b5f8c21e7a4960fc3d85e1b7a2c4f";

    // keyText and ivText: 32 hex digits each. When either is anything else, every
    // encrypt and decrypt call fails with 306.
    Crypt(const wxString& keyText, const wxString& ivText);

    // Plain text (as UTF-8) -> lowercase hex. 0, 305 (allocation) or 306 (cipher failure).
    // hex is written only on success.
    int encrypt(const wxString& plain, wxString* hex);
    // Hex (upper or lower case) -> plain text without trailing spaces. 0, 305 or 306
    // (length not whole blocks, or cipher failure). plain is emptied first.
    int decrypt(const wxString& hex, wxString* plain);

    // Byte i from characters 2i and 2i+1 read as a base-16 number (low 8 bits). Writes
    // hex.length()/2 bytes to out and returns that count.
    static int hexToBytes(const wxString& hex, unsigned char* out);
    // Two lowercase hex digits per byte.
    static wxString bytesToHex(const unsigned char* bytes, int count);
    // Exactly 32 hex digits (either case).
    static bool isKeyText(const wxString& text);

private:
    TwofishKey key;
    TwofishCipher cipher;
    wxString ivText;
};
