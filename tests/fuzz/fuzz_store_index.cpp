// The FTP study store's index file on any bytes, as a search reads it: sizes
// the search takes (33 to 4095 bytes) are deciphered with the store's key and
// read as an index record.  Enciphering the deciphered bytes gives the file
// back, and an index read gives texts that end inside their fields.  With
// CORVANE_FUZZ_SEEDS=<folder>:<plain index> the program writes that index
// enciphered as a seed and ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FileCipher.h"
#include "StudySaver.h"
#include "fuzz_input.h"
#include "library_calls.h"

namespace {

CFileCipher &StoreCipher()
{
    static CFileCipher *cipher = new CFileCipher();  // the default key: no setting in the scratch settings
    return *cipher;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::ScratchFolder();  // settings from the private folder
    if (const char *seeds = std::getenv("CORVANE_FUZZ_SEEDS")) {
        const std::string spec = seeds;
        const std::string folder = spec.substr(0, spec.find(':')), plain = spec.substr(spec.find(':') + 1);
        std::ifstream in(plain, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        StoreCipher().CryptBuffer(bytes.data(), static_cast<int>(bytes.size()), CFileCipher::Encipher);
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + std::filesystem::path(plain).filename().string() + ".qvx", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::exit(bytes.size() > 32 ? 0 : 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size <= 32 || size >= 4096)
        return 0;
    std::string block(reinterpret_cast<const char *>(data), size);
    StoreCipher().CryptBuffer(block.data(), static_cast<int>(block.size()), CFileCipher::Decipher);
    std::string again = block;
    StoreCipher().CryptBuffer(again.data(), static_cast<int>(again.size()), CFileCipher::Encipher);
    FUZZ_CHECK(std::memcmp(again.data(), data, size) == 0);
    // Bytes after the last whole block stay plain.
    const std::size_t tail = size % 8;
    FUZZ_CHECK(std::memcmp(block.data() + size - tail, data + size - tail, tail) == 0);

    CStudySaver saver;
    bool read = false;
    if (!fuzz::CallAsLibraryCaller([&] { read = saver.ReadIndex(block.data(), block.size()); }) || !read)
        return 0;
    const StudyInfo &info = saver.GetIndexInfo();
    auto ended = [](const auto &field) { return std::memchr(field, '\0', sizeof field) != nullptr; };
    FUZZ_CHECK(ended(info.typeCode) && ended(info.patientName) && ended(info.patientId) && ended(info.description) &&
               ended(info.date));
    return 0;
}
