// Coded objects moved into the store receiver from dcmqrscp, which cannot
// decode what it holds: each node holds one file, coded by DCMTK's or GDCM's
// tools, and offers the receiver the syntaxes its association profile names.
// The file arrives as it was sent, and the library loads from it the pixels
// of the native original; a node that also offers a native syntax gets it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include "support/qr_test_support.h"

namespace fs = std::filesystem;

namespace coded_move {

const char kStudy[] = "1.2.826.0.1.3680043.2.1143.28.1";
const char kSeries[] = "1.2.826.0.1.3680043.2.1143.28.1.1";
const char kSop[] = "1.2.826.0.1.3680043.2.1143.28.1.1.1";

// A 12-bit 40 x 24 secondary capture whose pixels depend on their place.
bool WriteNative(const std::string &path)
{
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, kSop);
    ds->putAndInsertString(DCM_StudyInstanceUID, kStudy);
    ds->putAndInsertString(DCM_SeriesInstanceUID, kSeries);
    ds->putAndInsertString(DCM_Modality, "OT");
    ds->putAndInsertString(DCM_PatientName, "Coded^Move");
    ds->putAndInsertString(DCM_PatientID, "MV28");
    ds->putAndInsertString(DCM_SeriesNumber, "1");
    ds->putAndInsertString(DCM_InstanceNumber, "1");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    constexpr Uint16 kRows = 24, kColumns = 40;
    ds->putAndInsertUint16(DCM_Rows, kRows);
    ds->putAndInsertUint16(DCM_Columns, kColumns);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint16> pixels(kRows * kColumns);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<Uint16>((i * 37 + (i / kColumns) * 11) % 4096);
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

std::string ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The data set's bytes: what follows the file meta group, whose length its
// first element (0002,0000) gives.  Empty when the file has no such group.
std::string DataSetBytes(const std::string &path)
{
    const std::string bytes = ReadBytes(path);
    constexpr size_t kGroupLengthValue = 128 + 4 + 8;
    if (bytes.size() < kGroupLengthValue + 4 || bytes.compare(128, 4, "DICM") != 0
        || bytes.compare(132, 4, std::string("\x02\x00\x00\x00", 4)) != 0)
        return "";
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + kGroupLengthValue);
    const std::uint32_t metaLength = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    const size_t start = kGroupLengthValue + 4 + metaLength;
    return start <= bytes.size() ? bytes.substr(start) : "";
}

std::string SyntaxOf(const std::string &path)
{
    DcmFileFormat file;
    OFString syntax;
    if (file.loadFile(path.c_str()).good())
        file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
    return syntax.c_str();
}

// The frame digests studyprobe printed for each file, in order: the pixels
// as the study reader hands them out.
std::vector<std::string> FrameDigests(const std::vector<std::string> &files)
{
    std::vector<std::string> args = {STUDYPROBE_PATH};
    args.insert(args.end(), files.begin(), files.end());
    const qrtest::RunResult r = qrtest::Run(args, 60000);
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t k = 0; k < files.size(); ++k) {
        const size_t line = r.out.find("\"file\"", at);
        const size_t digests = line == std::string::npos ? line : r.out.find("\"frame_md5\"", line);
        const size_t end = digests == std::string::npos ? digests : r.out.find(']', digests);
        if (end == std::string::npos) {
            out.push_back("no frames in: " + r.out + r.err);
            continue;
        }
        out.push_back(r.out.substr(digests, end - digests));
        at = end;
    }
    return out;
}

// dcmqrscp's association profiles: the Q/R services it takes in, and for
// the sub-operations one secondary capture context of the given syntaxes.
void WriteProfiles(const std::string &path, const std::vector<std::string> &offered)
{
    std::ofstream cfg(path);
    cfg << "[[TransferSyntaxes]]\n[Native]\n"
        << "TransferSyntax1 = 1.2.840.10008.1.2.1\nTransferSyntax2 = 1.2.840.10008.1.2\n[Offered]\n";
    for (size_t i = 0; i < offered.size(); ++i)
        cfg << "TransferSyntax" << i + 1 << " = " << offered[i] << "\n";
    cfg << "[[PresentationContexts]]\n[In]\n";
    const char *services[] = {"1.2.840.10008.1.1", "1.2.840.10008.5.1.4.1.2.1.1", "1.2.840.10008.5.1.4.1.2.1.2",
                              "1.2.840.10008.5.1.4.1.2.2.1", "1.2.840.10008.5.1.4.1.2.2.2"};
    for (size_t i = 0; i < std::size(services); ++i)
        cfg << "PresentationContext" << i + 1 << " = " << services[i] << "\\Native\n";
    cfg << "[Out]\nPresentationContext1 = " << UID_SecondaryCaptureImageStorage << "\\Offered\n"
        << "[[Profiles]]\n[In]\nPresentationContexts = In\n[Out]\nPresentationContexts = Out\n";
}

class QrMoveCodedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new qrtest::TempDir;
        s_native = s_dir->path() + "/native.dcm";
        s_made = WriteNative(s_native);
        // Each coder from a package other than ours; one missing skips its case.
        const std::string data = s_dir->path() + "/";
        for (const Coder &coder : Coders()) {
            const std::string program = qrtest::FindProgram(coder.program);
            if (program.empty())
                continue;
            std::vector<std::string> args = {program};
            args.insert(args.end(), coder.options.begin(), coder.options.end());
            args.insert(args.end(), {s_native, data + coder.file});
            if (qrtest::Run(args, 60000).exitCode != 0)
                fs::remove(data + coder.file);
        }
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_made); }

    struct Coder {
        const char *file;
        const char *program;
        std::vector<std::string> options;
    };
    static std::vector<Coder> Coders()
    {
        return {{"jpeg-lossless.dcm", "dcmcjpeg", {}},
                {"rle.dcm", "dcmcrle", {}},
                {"jpeg-ls.dcm", "dcmcjpls", {}},
                {"jpeg2000.dcm", "gdcmconv", {"--j2k"}},
                {"deflated.dcm", "dcmconv", {"+td"}}};
    }

    // Runs a node holding the file and offering the syntaxes, and moves the
    // study into a folder of its own: the one file received there, or the
    // reason there is none.
    static std::string MoveFrom(const std::string &name, const std::string &file,
                                const std::vector<std::string> &offered, std::string &why)
    {
        const std::string work = s_dir->sub(name);
        const int receivePort = qrtest::FreeLoopbackPort();
        const std::string profiles = work + "/profiles.cfg";
        WriteProfiles(profiles, offered);
        qrtest::QrNode node(work + "/node", {{"QRTEST", receivePort}}, 0, {"-xf", profiles, "In", "Out"});
        if (!node.ok()) {
            why = "dcmqrscp did not start";
            return "";
        }
        // Indexed where it lies: the node sends the file itself.
        if (qrtest::Run({qrtest::FindProgram("dcmqridx"), work + "/node/db", file}).exitCode != 0) {
            why = "dcmqridx failed";
            return "";
        }
        const std::string folder = s_dir->sub(name + "-in");
        const qrtest::RunResult r =
            qrtest::Run({QRPROBE_PATH, "--receive-port", std::to_string(receivePort), "127.0.0.1",
                         std::to_string(node.port()), "STORAGE", "QRTEST", "move", folder,
                         "StudyInstanceUID=" + std::string(kStudy), "PatientID=MV28"},
                        60000);
        std::vector<std::string> received;
        for (const auto &entry : fs::directory_iterator(folder))
            received.push_back(entry.path().string());
        if (r.exitCode != 0 || received.size() != 1) {
            why = "exit " + std::to_string(r.exitCode) + ", " + std::to_string(received.size()) + " files: " + r.err;
            return "";
        }
        return received[0];
    }

    static qrtest::TempDir *s_dir;
    static std::string s_native;
    static bool s_made;
};

qrtest::TempDir *QrMoveCodedTest::s_dir = nullptr;
std::string QrMoveCodedTest::s_native;
bool QrMoveCodedTest::s_made = false;

// A node offering one coded syntax alone sends the file as it holds it: the
// data set arrives byte for byte, in its syntax, and loads as the original.
TEST_F(QrMoveCodedTest, ACodedObjectArrivesAsSentAndLoadsAsTheNativeOriginal)
{
    struct Case {
        const char *file;
        const char *syntax;
        // dcmqrscp sends an encapsulated data set as it reads it, but
        // deflates one afresh, maybe otherwise than the file it holds.
        bool sameBytes;
    };
    const Case cases[] = {{"jpeg-lossless.dcm", UID_JPEGProcess14SV1TransferSyntax, true},
                          {"rle.dcm", UID_RLELosslessTransferSyntax, true},
                          {"jpeg-ls.dcm", UID_JPEGLSLosslessTransferSyntax, true},
                          {"jpeg2000.dcm", UID_JPEG2000LosslessOnlyTransferSyntax, true},
                          {"deflated.dcm", UID_DeflatedExplicitVRLittleEndianTransferSyntax, false}};
    std::vector<std::string> loaded = {s_native};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string held = s_dir->path() + "/" + c.file;
        if (!fs::exists(held)) {
            ADD_FAILURE() << "the coding tool for " << c.file << " is missing or failed";
            continue;
        }
        ASSERT_EQ(SyntaxOf(held), c.syntax);
        std::string why;
        const std::string received = MoveFrom(fs::path(c.file).stem().string(), held, {c.syntax}, why);
        ASSERT_FALSE(received.empty()) << why;
        EXPECT_EQ(SyntaxOf(received), c.syntax);
        const std::string sent = DataSetBytes(held);
        ASSERT_FALSE(sent.empty());
        if (c.sameBytes) {
            EXPECT_TRUE(DataSetBytes(received) == sent) << "the data set was altered on its way in";
        }
        loaded.push_back(received);
    }
    const std::vector<std::string> digests = FrameDigests(loaded);
    ASSERT_EQ(digests.size(), loaded.size());
    ASSERT_NE(digests[0].find("\"frame_md5\":[\""), std::string::npos) << digests[0];
    for (size_t k = 1; k < digests.size(); ++k)
        EXPECT_EQ(digests[k], digests[0]) << loaded[k];
}

// A node offering coded and native syntaxes in one context gets native: what
// an existing peer sent before it still sends.  dcmqrscp holds a native file
// and would fail the move had it been given the coded syntax, which it
// cannot encode.
TEST_F(QrMoveCodedTest, ANodeOfferingCodedAndNativeSyntaxesGetsNative)
{
    std::string why;
    const std::string received = MoveFrom(
        "both", s_native,
        {UID_JPEGLSLosslessTransferSyntax, UID_JPEG2000LosslessOnlyTransferSyntax,
         UID_DeflatedExplicitVRLittleEndianTransferSyntax, UID_LittleEndianExplicitTransferSyntax},
        why);
    ASSERT_FALSE(received.empty()) << why;
    EXPECT_EQ(SyntaxOf(received), UID_LittleEndianExplicitTransferSyntax);
    EXPECT_TRUE(DataSetBytes(received) == DataSetBytes(s_native));
}

}  // namespace coded_move
