// The probe chain and the image reader on the companion test format, the
// way studyprobe opens a study: the input is the header file, and after its
// first NUL byte the companion data file it may name ("study.raw").
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "CompanionTestStdy.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "study_probe_checks.h"

namespace {

// With CORVANE_FUZZ_SEEDS set: writes header + NUL + data seeds with the
// writer the format's tests use, then ends the program.
void MakeSeeds(const std::string &folder)
{
    std::filesystem::create_directories(folder);
    const std::string work = fuzz::ScratchFolder() + "/";
    struct Seed {
        const char *name;
        int images, slots, width, height, bits;
    };
    for (const Seed &s : {Seed{"one_image_16", 1, 1, 8, 4, 16}, Seed{"gated_8", 2, 4, 4, 4, 8},
                          Seed{"float_32", 1, 2, 3, 5, 32}, Seed{"short_data", 3, 1, 16, 16, 16}}) {
        std::string data;
        const int bytes = s.images * s.slots * s.width * s.height * s.bits / 8;
        for (int i = 0; i < (std::strcmp(s.name, "short_data") == 0 ? bytes / 2 : bytes); ++i)
            data += static_cast<char>(i * 37 + 11);
        CCompanionTestStdy::WriteFiles(work + "seed.cth", "study.raw", "Doe^Jane", "ID7", "Rest gated", s.images,
                                       s.slots, data, s.width, s.height, s.bits);
        std::ifstream header(work + "seed.cth", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(header)), {});
        std::ofstream(folder + "/" + s.name, std::ios::binary) << text << '\0' << data;
    }
    std::exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // As studyprobe does with STUDYPROBE_TEST_FORMAT=1.
    SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
    if (const char *seeds = std::getenv("CORVANE_FUZZ_SEEDS"))
        MakeSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto *nul = static_cast<const std::uint8_t *>(std::memchr(data, 0, size));
    const std::size_t headerSize = nul ? static_cast<std::size_t>(nul - data) : size;
    const std::string header = fuzz::WriteScratchFile("study.cth", data, headerSize);
    if (nul)
        fuzz::WriteScratchFile("study.raw", nul + 1, size - headerSize - 1);
    else
        std::filesystem::remove(fuzz::ScratchFolder() + "/study.raw");
    fuzz::ProbeAndReadStudy(header);
    return 0;
}
