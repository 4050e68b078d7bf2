// Encrypts and decrypts with Blowfish in two incompatible ways that share one key setup. The xx
// pair runs CBC over a zero-padded heap copy, while the other four functions are thin wrappers
// that pick a direction for cfb. Data must be read back by the counterpart of the function that
// wrote it. The define has to come before the OpenSSL header, which otherwise marks these
// functions deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "frame/scramble.h"

#include <openssl/blowfish.h>

#include <cstdlib>
#include <cstring>

namespace {

void schedule(BF_KEY* bf, const char* key) {
    const char* k = key ? key : "";
    BF_set_key(bf, static_cast<int>(std::strlen(k)), reinterpret_cast<const unsigned char*>(k));
}

// The fixed vector of the CFB-64 routines, built at run time.
void cfb_vector(unsigned char iv[8]) {
    // Both directions derive the vector from this table and the formula below; changing either
    // makes existing CFB output unreadable.
    static const unsigned char seed[8] = {0x54, 0x56, 0x43, 0x52, 0x4d, 0x17, 0x2a, 0x61};
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<unsigned char>(seed[i] ^ (0x35 + 11 * i));
}

void cfb(const unsigned char* in, unsigned char* out, int length, const char* key, int enc) {
    // Also covers a null text, which arrives with length 0: the output is left untouched.
    if (length <= 0) return;
    BF_KEY bf;
    schedule(&bf, key);
    unsigned char iv[8];
    cfb_vector(iv);
    // The stream position restarts with every call, so a block must be decrypted from its
    // beginning and in one piece.
    int num = 0;
    BF_cfb64_encrypt(in, out, length, &bf, iv, &num, enc);
}

}  // namespace

extern "C" int xxfake_string(const char* text, unsigned char* out, int size, const char* key) {
    BF_KEY bf;
    schedule(&bf, key);
    size_t n = text ? std::strlen(text) : 0;
    // There is room for at least one NUL: 5 characters take 8 bytes, and 8 take 16.
    size_t scrambled = n / 8 * 8 + 8;
    if (size < 0 || static_cast<size_t>(size) < scrambled) return -1;
    std::memset(out, 0, scrambled);
    auto* work = static_cast<unsigned char*>(std::calloc(scrambled, 1));
    if (!work) return -2;
    if (n) std::memcpy(work, text, n);
    unsigned char iv[8] = {0};
    BF_cbc_encrypt(work, out, static_cast<long>(scrambled), &bf, iv, BF_ENCRYPT);
    std::free(work);
    return 0;
}

extern "C" int xxunfake_string(const unsigned char* in, char* out, int length, const char* key) {
    if (length <= 0) return 0;
    BF_KEY bf;
    schedule(&bf, key);
    std::memset(out, 0, static_cast<size_t>(length));
    // Rounds up to whole blocks: 8 stays 8 and 9 becomes 16.
    size_t working = (static_cast<size_t>(length) - 1) / 8 * 8 + 8;
    // One allocation serves both halves, padded input first and decrypted output after it.
    auto* block = static_cast<unsigned char*>(std::calloc(working * 2, 1));
    if (!block) return -1;
    std::memcpy(block, in, static_cast<size_t>(length));
    unsigned char iv[8] = {0};
    BF_cbc_encrypt(block, block + working, static_cast<long>(working), &bf, iv, BF_DECRYPT);
    // Only the caller's length is written, even when it is not a multiple of 8.
    std::memcpy(out, block + working, static_cast<size_t>(length));
    std::free(block);
    return 0;
}

extern "C" int fake_string(const char* text, unsigned char* out, int, const char* key) {
    size_t n = text ? std::strlen(text) : 0;
    cfb(reinterpret_cast<const unsigned char*>(text), out, static_cast<int>(n), key, BF_ENCRYPT);
    return 0;
}

extern "C" int unfake_string(const unsigned char* in, char* out, int length, const char* key) {
    cfb(in, reinterpret_cast<unsigned char*>(out), length, key, BF_DECRYPT);
    return 0;
}

extern "C" int fake_binary(const unsigned char* in, unsigned char* out, int length, const char* key) {
    cfb(in, out, length, key, BF_ENCRYPT);
    return 0;
}

extern "C" int unfake_binary(const unsigned char* in, unsigned char* out, int length, const char* key) {
    cfb(in, out, length, key, BF_DECRYPT);
    return 0;
}
