// Colour baseline JPEG data sets read through the DICOM study, against
// DCMTK's default decode of them (as dcmdjpeg gives it). A stream that says
// its colours (JFIF or Adobe marker, component IDs 1, 2, 3 or 'R', 'G', 'B')
// is read as it says; a silent one as the Photometric Interpretation says.
// Fixtures: studylib/image/tests/fixtures/make_jpeg_colours.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "DicomFixtures.h"
#include "DicomStdy.h"
#include "FDS.h"
#include "Image.h"

namespace fs = std::filesystem;

namespace {
const fs::path kFixtures = FIXTURES_DIR;

// The first image's RGB bytes, as the study reads them.
Bytes ReadRGB(const std::string &path)
{
    CDicomStdy study(path.c_str(), 0);
    EXPECT_EQ(study.OpenStdyFile(path.c_str()), 0);
    EXPECT_EQ(study.GetHead(), 0);
    auto *record = new CFDS;
    record->InitFromPath(path.c_str());
    record->m_Owner = &study;
    study.AddFile(record);
    CImage *image = nullptr;
    EXPECT_EQ(study.InitImage(0, &image), 0);
    std::unique_ptr<CImage> owned(image);
    if (!image)
        return {};
    const std::uint8_t *rgb = image->GetImageRGB(0);
    return Bytes(rgb, rgb + static_cast<std::size_t>(image->GetWidth()) * image->GetHeight() * 3);
}

// DCMTK's pixels of the reference file, with the last two rows cleared as the
// reader clears them after an 8-bit JPEG decode.
Bytes Expected(const fs::path &reference)
{
    DicomPicture picture = DcmtkDecodedPicture(reference.string());
    const std::size_t row = static_cast<std::size_t>(picture.columns) * 3;
    std::fill(picture.pixels.end() - static_cast<long>(2 * row), picture.pixels.end(), 0);
    return picture.pixels;
}

struct Case {
    fs::path file;
    fs::path reference;  // DCMTK decodes this one as the file must be read
};
}  // namespace

TEST(DicomJpegColours, ReadAsDcmtkDecodes)
{
    const Case cases[] = {
        // Silent streams (no marker, IDs 0, 1, 2): the interpretation decides.
        {kFixtures / "rgb_silent.dcm", {}},
        {kFixtures / "ybr422_silent.dcm", {}},
        {kFixtures / "ybr_silent.dcm", {}},
        {kFixtures / "rgb_silent_pi_ybr.dcm", {}},
        {kFixtures / "ybr_silent_pi_rgb.dcm", {}},
        {kPydicomFiles / "SC_jpeg_no_color_transform.dcm", {}},
        // Adobe marker: transform 0 is RGB, 1 is YCbCr.
        {kFixtures / "rgb_adobe.dcm", {}},
        {kFixtures / "rgb_adobe_ids012.dcm", {}},
        {kFixtures / "ybr_adobe.dcm", {}},
        {kPydicomFiles / "SC_jpeg_no_color_transform_2.dcm", {}},
        // JFIF marker.
        {kFixtures / "ybr422_jfif.dcm", {}},
        {kFixtures / "ybr_jfif.dcm", {}},
        // No marker, component IDs 1, 2, 3 (YCbCr) or 'R', 'G', 'B'.
        {kFixtures / "ybr_ids123.dcm", {}},
        {kFixtures / "rgb_ids_rgb.dcm", {}},
        // The stream's own signs win over a contradicting interpretation:
        // read as DCMTK reads the same stream under the fitting one.
        {kFixtures / "rgb_adobe_pi_ybr.dcm", kFixtures / "rgb_adobe.dcm"},
        {kFixtures / "ybr422_jfif_pi_rgb.dcm", kFixtures / "ybr422_jfif.dcm"},
        {kFixtures / "ybr_ids123_pi_rgb.dcm", kFixtures / "ybr_ids123.dcm"},
    };
    for (const Case &c : cases) {
        if (!fs::exists(c.file))
            continue;  // pydicom's samples come with python3-pydicom
        SCOPED_TRACE(c.file.filename().string());
        const Bytes expected = Expected(c.reference.empty() ? c.file : c.reference);
        const Bytes got = ReadRGB(c.file.string());
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}

// One stream under both interpretations: a silent one is read two ways (every
// pixel's colour changes), one that says its colours the same way.
TEST(DicomJpegColours, InterpretationCountsOnlyForSilentStreams)
{
    struct Pair {
        const char *a, *b;
        bool same;
    };
    for (const Pair &p : {Pair{"rgb_silent.dcm", "rgb_silent_pi_ybr.dcm", false},
                          Pair{"ybr_silent.dcm", "ybr_silent_pi_rgb.dcm", false},
                          Pair{"rgb_adobe.dcm", "rgb_adobe_pi_ybr.dcm", true},
                          Pair{"ybr422_jfif.dcm", "ybr422_jfif_pi_rgb.dcm", true},
                          Pair{"ybr_ids123.dcm", "ybr_ids123_pi_rgb.dcm", true}}) {
        SCOPED_TRACE(p.a);
        const Bytes a = ReadRGB((kFixtures / p.a).string());
        const Bytes b = ReadRGB((kFixtures / p.b).string());
        ASSERT_EQ(a.size(), b.size());
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a == b, p.same);
        if (!p.same) {
            // Apart from the cleared last two rows (40 pixels each), hardly a pixel keeps its colour.
            int kept = 0;
            for (std::size_t i = 0; i + 2 < a.size(); i += 3)
                kept += a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2];
            EXPECT_LT(kept, 80 + 24);
        }
    }
}
