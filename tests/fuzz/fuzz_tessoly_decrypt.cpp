// Decryption of normal files on any bytes, with a password and with the
// random key a file carries: it fails cleanly or gives at most as many bytes
// as it was given, and what it gives encrypts and decrypts back to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Encryption.h"
#include "fuzz_input.h"

namespace {

const char kPassword[] = "fuzz password";

std::vector<std::uint8_t> Decrypt(Encryption &e, const std::uint8_t *data, std::uint32_t size, bool &ok)
{
    // The caller's room is the input's size: a result may never need more.
    std::vector<std::uint8_t> out(size + 1);
    std::uint32_t length = 0;
    ok = e.decryptBuffer2Buffer(data, size, out.data(), &length);
    FUZZ_CHECK(length <= size);
    out.resize(length);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::ScratchFolder();  // a private settings root for the key container
    Encryption keys(nullptr, nullptr, 1);
    if (!keys.cryptCreateKeys()) {
        std::fprintf(stderr, "cannot make the key container\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    Encryption e(data[0] & 1 ? kPassword : nullptr, nullptr, 1);
    bool ok = false;
    std::vector<std::uint8_t> plain = Decrypt(e, data + 1, static_cast<std::uint32_t>(size - 1), ok);
    if (!ok)
        return 0;

    std::vector<std::uint8_t> sealed(plain.size() + 4096);
    std::uint32_t sealedLength = 0;
    FUZZ_CHECK(e.encryptBuffer2Buffer(plain.data(), static_cast<std::uint32_t>(plain.size()), sealed.data(),
                                      &sealedLength));
    FUZZ_CHECK(sealedLength <= sealed.size());
    std::vector<std::uint8_t> again = Decrypt(e, sealed.data(), sealedLength, ok);
    FUZZ_CHECK(ok);
    FUZZ_CHECK(again == plain);
    return 0;
}
