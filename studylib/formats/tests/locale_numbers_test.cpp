// A process whose locale has ',' as its decimal mark (a host's, or the one
// its Qt application set) reads DICOM, Interfile and Picker studies with
// decimal spacing, rescale, thickness and angles as the C locale does, and
// exports the C locale's DS values.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CommaLocale.h"
#include "DicomStdy.h"
#include "FDS.h"
#include "PtStdy.h"
#include "RunCapture.h"
#include "StudyJson.h"
#include "StudyProbe.h"
#include "support/TempFolder.h"

namespace {
// Runs the fixture script; its exit code, and its standard output in *out.
int RunScript(const std::vector<std::string> &arguments, std::string *out = nullptr)
{
    std::vector<std::string> argv = {"/usr/bin/python3", "-W", "ignore", SCRIPT_DIR "/locale_study.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const proc_testing::Ran ran = proc_testing::RunCapture(argv, proc_testing::Errors::Dropped);
    if (out)
        *out = ran.output;
    return ran.exit_code;
}

struct Reading {
    std::string json;  // study info (notes included) and every frame's MD5
    float pixelX = 0, pixelY = 0, thickness = 0, startAngle = 0;
    double slope = 0, intercept = 0;  // a DICOM study's rescale
};

// Opens the file as the study folder does (the study goes with the record).
Reading Read(const std::string &path)
{
    CFDS record;
    Reading r;
    if (!record.InitFromPath(path.c_str()) || !ProbeStudyFile(&record, false) || !record.m_Owner)
        return r;
    CPtStdy &study = *record.m_Owner;
    r.json = StudyJson(path, study);
    study.GetPixelSize(&r.pixelX, &r.pixelY);
    r.thickness = study.GetSliceThickness();
    r.startAngle = study.GetStartAngle();
    if (auto *dicom = dynamic_cast<CDicomStdy *>(&study)) {
        r.slope = dicom->m_RescaleSlope;
        r.intercept = dicom->m_RescaleIntercept;
    }
    return r;
}

int Export(const std::string &source, const std::string &folder, const std::string &name)
{
    CFDS record;
    if (!record.InitFromPath(source.c_str()) || !ProbeStudyFile(&record, false) || !record.m_Owner)
        return -1;
    CDicomStdy writer;
    return writer.NewDCMFile(record.m_Owner, 0, (folder + "/").c_str(), name.c_str());
}

class LocaleNumbers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(RunScript({"make", folder.path().string()}), 0); }
    TempFolder folder{"locale_numbers"};
};
}  // namespace

TEST_F(LocaleNumbers, StudiesReadTheSameGeometryAndPixelsAsInTheCLocale)
{
    const char *names[] = {"nm.dcm", "nm.hdr", "pk.pck"};
    std::vector<Reading> c;
    for (const char *name : names)
        c.push_back(Read(folder.file(name)));
    // The values the files hold: DICOM rows 3.25 apart, columns 4.75; the
    // Picker header's 3.25 and 4.75.
    EXPECT_NE(c[0].json.find("\"notes\":\"Pix size: 4.8 x 3.2mm\""), std::string::npos) << c[0].json;
    EXPECT_FLOAT_EQ(c[0].pixelX, 4.75f);
    EXPECT_FLOAT_EQ(c[0].pixelY, 3.25f);
    EXPECT_FLOAT_EQ(c[0].startAngle, 5.498f);
    EXPECT_EQ(c[0].slope, 0.5);
    EXPECT_EQ(c[0].intercept, 10.5);
    EXPECT_FLOAT_EQ(c[2].pixelX, 3.25f);
    EXPECT_FLOAT_EQ(c[2].pixelY, 4.75f);
    EXPECT_NE(c[1].json.find("\"frame_md5\""), std::string::npos) << c[1].json;

    IN_COMMA_LOCALE(comma);
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const Reading local = Read(folder.file(names[i]));
        EXPECT_EQ(local.json, c[i].json) << names[i];
        EXPECT_EQ(local.pixelX, c[i].pixelX) << names[i];
        EXPECT_EQ(local.pixelY, c[i].pixelY) << names[i];
        EXPECT_EQ(local.thickness, c[i].thickness) << names[i];
        EXPECT_EQ(local.startAngle, c[i].startAngle) << names[i];
        EXPECT_EQ(local.slope, c[i].slope) << names[i];
        EXPECT_EQ(local.intercept, c[i].intercept) << names[i];
    }
}

TEST_F(LocaleNumbers, ExportWritesTheCLocalesDSValues)
{
    const std::string out = folder.path().string();
    ASSERT_EQ(Export(folder.file("pk.pck"), out, "c.dcm"), 0);
    {
        IN_COMMA_LOCALE(comma);
        ASSERT_EQ(Export(folder.file("pk.pck"), out, "comma.dcm"), 0);
    }
    std::string values;
    EXPECT_EQ(RunScript({"ds", folder.file("c.dcm"), folder.file("comma.dcm")}, &values), 0) << values;
    for (const char *line : {"(0018,0050) 3.250", "(0018,1144) 90.0000", "(0028,0030) 3.250\\4.750",
                             "(0054,0200) 4500.000"})
        EXPECT_NE(values.find(std::string(line) + "\n"), std::string::npos) << line << " in\n" << values;
}
