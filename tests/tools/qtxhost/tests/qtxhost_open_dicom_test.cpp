// qtxhost opens a DICOM location against dcmqrscp on loopback through "call
// OpenLocation": a patient-name prefix at level 0 lists the two studies of
// that name among three (made at run time by dump2dcm and stored with
// storescu), Open fetches both with C-MOVE into the library's temporary
// folder, the host receives their savers, and dcmdump reads the fetched
// files as the studies that were put.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "study_library.h"
#include "support/qr_test_support.h"

namespace {

namespace fs = std::filesystem;

// dump2dcm's input: a one-image NM study of the patient with UIDs under root.
std::string StudyDump(const std::string &patient, const std::string &root, int shift)
{
    std::string pixels;
    for (int i = 0; i < 64; ++i) {
        char word[8];
        std::snprintf(word, sizeof word, "%s%04x", i ? "\\" : "", (i * 37 + shift) % 4096);
        pixels += word;
    }
    std::ostringstream dump;
    dump << "(0002,0002) UI [1.2.840.10008.5.1.4.1.1.20]\n(0002,0003) UI [" << root << ".3]\n"
         << "(0002,0010) UI [1.2.840.10008.1.2.1]\n(0008,0016) UI [1.2.840.10008.5.1.4.1.1.20]\n"
         << "(0008,0018) UI [" << root << ".3]\n(0008,0020) DA [20250304]\n(0008,0060) CS [NM]\n"
         << "(0008,1030) LO [Perfusion]\n(0010,0010) PN [" << patient << "]\n(0010,0020) LO [" << root.substr(root.size() - 1)
         << "]\n(0020,000d) UI [" << root << ".1]\n(0020,000e) UI [" << root << ".2]\n(0020,0010) SH [1]\n"
         << "(0020,0011) IS [1]\n(0020,0013) IS [1]\n(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n"
         << "(0028,0008) IS [1]\n(0028,0010) US 8\n(0028,0011) US 8\n(0028,0100) US 16\n(0028,0101) US 16\n"
         << "(0028,0102) US 15\n(0028,0103) US 0\n(7fe0,0010) OW " << pixels << "\n";
    return dump.str();
}

std::string ReadText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of "key := value" in a saver file.
std::string SaverValue(const std::string &text, const std::string &key)
{
    const std::size_t at = text.find(key + " := ");
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + key.size() + 4;
    return text.substr(from, text.find_first_of("\r\n", from) - from);
}

// The bracketed value of a tag's line in dcmdump's output.
std::string DumpValue(const std::string &dump, const std::string &tag)
{
    const std::size_t at = dump.find(tag);
    if (at == std::string::npos)
        return "";
    const std::size_t open = dump.find('[', at), close = dump.find(']', at), end = dump.find('\n', at);
    return open < close && close < end ? dump.substr(open + 1, close - open - 1) : "";
}

// The texts of the list "files" in the host's answer line.
std::vector<std::string> Files(const std::string &line)
{
    std::vector<std::string> files;
    std::size_t at = line.find("\"files\": [");
    if (at == std::string::npos)
        return files;
    for (at += 10; at < line.size() && line[at] != ']'; ++at) {
        if (line[at] != '"')
            continue;
        const std::size_t end = line.find('"', at + 1);
        files.push_back(line.substr(at + 1, end - at - 1));
        at = end;
    }
    return files;
}

TEST(QtxHostOpenDicom, PrefixSearchThenOpenFetchesTwoStudiesThatDcmdumpReads)
{
    for (const char *program : {"dcmqrscp", "storescu", "dump2dcm", "dcmdump"})
        ASSERT_FALSE(qrtest::FindProgram(program).empty()) << program << " (Debian package dcmtk)";
    qrtest::TempDir work;
    const std::string root = work.sub("settings");
    ::setenv("QTX_SETTINGS_DIR", root.c_str(), 1);

    struct Made {
        std::string patient, uid;
    };
    const std::vector<Made> made = {{"Doe^Alpha", "1.2.826.0.1.3680043.9.7434.39.1"},
                                    {"Doe^Beta", "1.2.826.0.1.3680043.9.7434.39.2"},
                                    {"Roe^Gamma", "1.2.826.0.1.3680043.9.7434.39.3"}};
    std::vector<std::string> files;
    for (std::size_t i = 0; i < made.size(); ++i) {
        const std::string dump = work.sub("dumps") + "/" + std::to_string(i) + ".txt";
        std::ofstream(dump) << StudyDump(made[i].patient, made[i].uid, static_cast<int>(i));
        files.push_back(work.sub("made") + "/" + std::to_string(i) + ".dcm");
        ASSERT_EQ(qrtest::Run({qrtest::FindProgram("dump2dcm"), "-q", dump, files.back()}, 20000).exitCode, 0);
    }

    studyroad::NodeAddress address;
    address.called_ae = "STORAGE";
    address.calling_ae = "QTXHOST";
    address.receive_port = qrtest::FreeLoopbackPort();
    qrtest::QrNode node(work.sub("node"), {{address.calling_ae, address.receive_port}});
    ASSERT_TRUE(node.ok()) << "dcmqrscp did not start";
    ASSERT_TRUE(node.Load(files));
    address.port = node.port();
    studyroad::prepare_settings(root + "/Brondi", address);
    studyroad::write_location(root + "/Brondi/Connections", "Loopback node", address);

    const std::string download = work.sub("opened");
    const std::string script = work.path() + "/script.txt";
    std::ofstream(script) << "call SetTmpDir \"" << download << "/\"\n"
                          << "call SetCurReadLocation 0\n"
                          << "call OpenLocation 1\n"
                          << "wait-dialog \"Limit Pt. Search DICOM*\" 10\n"
                          << "text 1177 Doe*\n"
                          << "click 1105\n"
                          << "wait-dialog \"Study Root Level*\" 10\n"
                          << "wait 1108 count 2 10\n"
                          << "dump 1108\n"
                          << "rows 1108 0 1\n"
                          << "click 1\n";
    const qrtest::RunResult host = qrtest::Run({QTXHOST_PATH, "--settings", root, "--script", script}, 60000);
    ASSERT_EQ(host.exitCode, 0) << host.out << host.err;
    EXPECT_EQ(host.out.find("\"error\""), std::string::npos) << host.out;
    // The level-1 list holds the two studies of the prefix.
    EXPECT_NE(host.out.find("\"Doe^Alpha\""), std::string::npos) << host.out;
    EXPECT_NE(host.out.find("\"Doe^Beta\""), std::string::npos) << host.out;
    EXPECT_EQ(host.out.find("Roe^Gamma"), std::string::npos) << host.out;

    std::string opened;
    std::istringstream lines(host.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"files\"") != std::string::npos)
            opened = line;
    // Through the facade: {"op": "OpenLocation", "result": COUNT, ...}.
    ASSERT_NE(opened.find("\"result\": 2, "), std::string::npos) << host.out;
    // The library's temporary copies of a DICOM node: the host may delete them.
    EXPECT_NE(opened.find("\"may_delete\": 1"), std::string::npos) << opened;
    const std::vector<std::string> savers = Files(opened);
    ASSERT_EQ(savers.size(), 2u) << opened;

    std::set<std::string> patients, uids;
    for (const std::string &saver : savers) {
        ASSERT_EQ(saver.rfind(download + "/BrondiDLLTMP/xfer_", 0), 0u) << saver;
        const std::string text = ReadText(saver);
        const fs::path image = fs::path(saver).parent_path() / SaverValue(text, "image file");
        ASSERT_TRUE(fs::is_regular_file(image)) << text;
        const qrtest::RunResult dump =
            qrtest::Run({qrtest::FindProgram("dcmdump"), "-q", "+P", "0010,0010", "+P", "0008,0018", "+P", "7fe0,0010",
                         image.string()},
                        20000);
        ASSERT_EQ(dump.exitCode, 0) << dump.err;
        patients.insert(DumpValue(dump.out, "(0010,0010)"));
        uids.insert(DumpValue(dump.out, "(0008,0018)"));
        // The 8 x 8 16-bit image whole.
        EXPECT_NE(dump.out.find("# 128, 1 PixelData"), std::string::npos) << dump.out;
    }
    EXPECT_EQ(patients, (std::set<std::string>{"Doe^Alpha", "Doe^Beta"}));
    EXPECT_EQ(uids, (std::set<std::string>{made[0].uid + ".3", made[1].uid + ".3"}));
    node.Stop();
}

}  // namespace
