// Decryption of normal files on any bytes, with a password and with the
// random key a file carries: it fails cleanly or gives at most as many bytes
// as it was given, and what it gives encrypts and decrypts back to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Encryption.h"
#include "crypto_internal.h"
#include "fuzz_input.h"

namespace {

const char kPassword[] = "fuzz password";

// The first input byte: odd decrypts with the password, even with the key
// the file carries (wrapped for the committed test container).
std::string Seed(bool password, const std::vector<std::uint8_t> &sealed)
{
    std::string seed(1, password ? '\1' : '\0');
    seed.append(sealed.begin(), sealed.end());
    return seed;
}

// With CORVANE_FUZZ_SEEDS set: writes encrypted seeds of both kinds there
// (and makes the test container when it is missing), then ends the program.
void MakeSeeds(const std::string &folder)
{
    namespace fs = std::filesystem;
    const std::string container = crypto::detail::container_path(nullptr);
    if (!fs::exists(FUZZ_KEY_CONTAINER)) {
        Encryption keys(nullptr, nullptr, 1);
        if (!keys.cryptCreateKeys())
            fuzz::Fail("cannot make the key container", __FILE__, __LINE__);
        fs::copy_file(container, FUZZ_KEY_CONTAINER);
    }
    fs::create_directories(folder);
    const std::string record = "normal record: 17 segments, mean 0.82, sd 0.07\r\n";
    const std::vector<std::string> plains = {"", "x", std::string(127, 'a'), std::string(128, 'b'), record + record};
    int n = 0;
    for (bool password : {false, true}) {
        Encryption e(password ? kPassword : nullptr, nullptr, 1);
        for (const std::string &plain : plains) {
            std::vector<std::uint8_t> sealed(plain.size() + 4096);
            std::uint32_t length = 0;
            if (!e.encryptBuffer2Buffer(reinterpret_cast<const std::uint8_t *>(plain.data()),
                                        static_cast<std::uint32_t>(plain.size()), sealed.data(), &length))
                fuzz::Fail("cannot encrypt a seed", __FILE__, __LINE__);
            sealed.resize(length);
            std::ofstream(folder + "/" + (password ? "password_" : "random_key_") + std::to_string(n++),
                          std::ios::binary)
                << Seed(password, sealed);
        }
    }
    std::exit(0);
}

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
    namespace fs = std::filesystem;
    fuzz::ScratchFolder();  // a private settings root for the key container
    const std::string container = crypto::detail::container_path(nullptr);
    fs::create_directories(fs::path(container).parent_path());
    if (fs::exists(FUZZ_KEY_CONTAINER))
        fs::copy_file(FUZZ_KEY_CONTAINER, container, fs::copy_options::overwrite_existing);
    if (const char *seeds = std::getenv("CORVANE_FUZZ_SEEDS"))
        MakeSeeds(seeds);
    if (!fs::exists(container))
        fuzz::Fail("the test key container " FUZZ_KEY_CONTAINER " is missing", __FILE__, __LINE__);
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
