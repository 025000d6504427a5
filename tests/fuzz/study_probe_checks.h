// The study directory's way into a file, for the fuzz programs of the study
// formats: the probe chain, then the header, the summary and every frame of
// every image.  What must hold for an accepted file: only the library's
// exceptions come out, summary texts end inside their fields, and a frame
// read without an exception is there.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "FDS.h"
#include "Image.h"
#include "PtStdy.h"
#include "StudyInfo.h"
#include "StudyProbe.h"
#include "fuzz_input.h"
#include "library_calls.h"

namespace fuzz {

// Pictures beyond this many samples (all images of a study together) are
// skipped: they only cost time.
inline constexpr std::int64_t kMaxFuzzSamples = 1 << 22;
inline constexpr INT_PTR kMaxFuzzImages = 256;

// Opens the file as the study directory does; false when no format accepts it.
// acceptSMV: the SMV format is tried too (only folders that allow it do).
inline bool ProbeAndReadStudy(const std::string &path, bool acceptSMV = false)
{
    CFDS record;
    if (!record.InitFromPath(path.c_str()))
        return false;
    bool accepted = false;
    if (!CallAsLibraryCaller([&] { accepted = ProbeStudyFile(&record, acceptSMV); }) || !accepted)
        return false;
    CPtStdy *study = record.m_Owner;  // deleted with the record
    FUZZ_CHECK(study != nullptr);
    CallAsLibraryCaller([&] {
        (void)study->GetHead();
        StudyInfo info;
        std::memset(&info, 0x5A, sizeof info);
        study->GetStdyInfo(&info);
        auto ended = [](const auto &field) { return std::memchr(field, '\0', sizeof field) != nullptr; };
        FUZZ_CHECK(ended(info.typeName) && ended(info.typeCode) && ended(info.patientName) && ended(info.patientId) &&
                   ended(info.description) && ended(info.acquisition) && ended(info.date) && ended(info.fileName) &&
                   ended(info.folder));
        CImageList *images = nullptr;
        study->GetImageList(&images);
        std::int64_t budget = kMaxFuzzSamples;
        // Past the first few hundred images of a study every image takes the
        // paths an earlier one took: only time.
        for (INT_PTR i = 0; images && i < images->GetSize() && i < kMaxFuzzImages; ++i) {
            CImage *image = images->GetAt(i);
            FUZZ_CHECK(image != nullptr);
            const std::int64_t samples =
                static_cast<std::int64_t>(image->GetWidth()) * image->GetHeight() * image->GetNumFrames();
            // The budget counts every image: a study of many large images
            // repeats the same reading and would only cost time.
            if (samples > budget)
                continue;
            budget -= samples;
            // The first request loads every frame at once: after a refusal the
            // next request would only repeat the same load, so the viewer's way
            // is kept (one refusal ends the image).
            for (int f = 0; f < image->GetNumFrames(); ++f) {
                bool read = false;
                if (!CallAsLibraryCaller([&] { read = image->GetImage(static_cast<std::int16_t>(f)) != nullptr; }))
                    break;
                FUZZ_CHECK(read);
            }
            image->FreeBuffers(true);  // one image's pixels in memory at a time
        }
    });
    return true;
}

}  // namespace fuzz
