// Study archives whose member names are taken in the disk folder (studies of
// one modality are named alike: img_001.dcm, ...): an archive is unpacked
// into the folder whole or not at all, else whole into a folder of the
// library's own, so that each patient's study lists with its own images and
// a copy of it brings those and no other patient's; the file already there
// keeps its bytes, and a study that cannot be read is left out of a search,
// noted, while the rest of the folder is listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BrondiDir_DiskPath.h"
#include "BrondiException.h"
#include "LocationTestSupport.h"
#include "Location.h"
#include "PtDirBase.h"
#include "StudySaver.h"
#include "TransferStatus.h"
#include "process.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"
#include "support/ZipFiles.h"

namespace fs = std::filesystem;

namespace {

// What no study format takes, under a DICOM file's name.
const char kNoFormat[] = "Not an image: notes typed into a file that happens to be named like one.\n"
                         "Another line, so that it is no small file either.\n";

struct Patient {
    std::string name;
    std::vector<std::string> files;             // names, in instance order
    std::map<std::string, std::string> bytes;   // name -> contents
    std::string saver;                          // path of its saver in staging ("" when none)
    std::unique_ptr<TempFolder> staging;
    std::string File(std::size_t n) const { return staging->file(files.at(n)); }
};

// A patient's single-series study of count images named <prefix>NNN.dcm,
// made with pydicom; with a saver named <saverName>.qvm when asked.
std::unique_ptr<Patient> MakePatient(const std::string &name, int count, int seed, const std::string &prefix,
                                     const std::string &saverName)
{
    auto patient = std::make_unique<Patient>();
    patient->name = name;
    patient->staging = std::make_unique<TempFolder>("clash_" + name);
    const std::string folder = patient->staging->path().string();
    std::string out;
    proc::Options options;
    options.capture = &out;
    options.timeout_ms = 60000;
    const int exitCode = proc::run("/usr/bin/python3",
                                   {"python3", DICOM_STUDY_SCRIPT, folder, std::to_string(count), std::to_string(seed),
                                    name, "ID-" + name},
                                   options)
                             .exit_code;
    EXPECT_EQ(exitCode, 0) << out;
    for (int n = 1; n <= count; ++n) {
        char made[32], wanted[64];
        std::snprintf(made, sizeof made, "img_%03d.dcm", n);
        std::snprintf(wanted, sizeof wanted, "%s%03d.dcm", prefix.c_str(), n);
        if (std::string(made) != wanted)
            fs::rename(patient->staging->file(made), patient->staging->file(wanted));
        patient->files.push_back(wanted);
        patient->bytes[wanted] = ReadText(patient->staging->file(wanted));
    }
    if (!saverName.empty()) {
        // The library's own scan gives the study its saver, under a name
        // chosen here (savers are named from the clock).
        CPtDirBase dir;
        EXPECT_EQ(dir.ScanDir(folder.c_str(), "", 1), 0);
        EXPECT_EQ(dir.GetNumStudies(), 1);
        for (const auto &entry : fs::directory_iterator(folder))
            if (CStudySaver::HasSaverExtension(entry.path().string())) {
                patient->saver = patient->staging->file(saverName + ".qvm");
                fs::rename(entry.path(), patient->saver);
            }
        EXPECT_FALSE(patient->saver.empty());
    }
    return patient;
}

std::string Field(const CMatch &row, int n) { return row.GetField(n).GetText(); }

class ArchiveClash : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QTX_SETTINGS_DIR", settings.path().c_str(), 1);
        ann = MakePatient("ANN", 2, 31, "img_", "ann");
        bob = MakePatient("BOB", 3, 32, "img_", "bob");
        bobSingle = MakePatient("BOB", 1, 33, "img_", "");
        cleo = MakePatient("CLEO", 1, 34, "cleo_", "");
        annApart = MakePatient("ANN", 2, 35, "ann_", "ann");
    }
    void TearDown() override { ::unsetenv("QTX_SETTINGS_DIR"); }

    TempFolder settings{"clash_settings"};
    std::unique_ptr<Patient> ann, bob, bobSingle, cleo, annApart;
};

// One folder as the user put it together.
struct Folder {
    TempFolder disk{"clash_disk"};
    // Files put there that no archive brought: path -> bytes they must keep.
    std::map<std::string, std::string> kept;

    void Put(const Patient &p, std::size_t n, const std::string &as)
    {
        fs::copy_file(p.File(n), disk.file(as));
        kept[disk.file(as)] = ReadText(disk.file(as));
    }
    void PutText(const std::string &as, const std::string &text)
    {
        WriteText(disk.file(as), text);
        kept[disk.file(as)] = text;
    }
    // An archive of the patient's images, and its saver when withSaver.
    void Archive(const Patient &p, const std::string &as, bool withSaver)
    {
        std::vector<std::string> members;
        for (std::size_t n = 0; n < p.files.size(); ++n)
            members.push_back(p.File(n));
        if (withSaver)
            members.push_back(p.saver);
        ASSERT_TRUE(ZipFiles(disk.file(as), members, {"-9jq"}));
    }
};

struct Listing {
    bool searched = false;
    std::string failure;
    std::vector<CMatch> rows;
    std::vector<std::string> notes;
};

Listing Search(const std::string &folder, std::unique_ptr<CBrondiDir_DiskPath> &dir)
{
    CLocation location;
    location.m_ConnectionType.m_value = CONTYPE_DISK_DIRECTORY;
    location.m_strPath = folder;
    static CTransferStatus status;
    dir = std::make_unique<CBrondiDir_DiskPath>(location, &status, false);
    Listing listing;
    std::vector<CMatch> keys;
    try {
        dir->Search(1, keys, listing.rows);
        listing.searched = true;
    } catch (CBrondiException *e) {
        listing.failure = e->GetMessageText().str() + " / " + e->GetContextText().str();
        e->Delete();
    }
    listing.notes = dir->GetSearchNotes();
    return listing;
}

std::string AllNotes(const Listing &listing)
{
    std::string all = listing.failure;
    for (const std::string &note : listing.notes)
        all += "\n  note: " + note;
    return all;
}

}  // namespace

TEST_F(ArchiveClash, EachPatientListsAndCopiesWithItsOwnImages)
{
    struct Case {
        const char *what;
        std::function<void(Folder &)> make;
        std::map<std::string, const Patient *> listed;  // patient name -> whose images its row has
        bool clash;                                     // an archive cannot take its names in the folder
        std::string unreadable;                         // a study left out, named in a note
    };
    const std::vector<Case> cases = {
        {"two archives of two patients whose images are named alike",
         [&](Folder &f) {
             f.Archive(*ann, "ann.qvz", true);
             f.Archive(*bob, "bob.qvz", true);
         },
         {{"ANN", ann.get()}, {"BOB", bob.get()}},
         true,
         ""},
        {"(control) two archives whose images have names of their own",
         [&](Folder &f) {
             f.Archive(*annApart, "ann.qvz", true);
             f.Archive(*bob, "bob.qvz", true);
         },
         {{"ANN", annApart.get()}, {"BOB", bob.get()}},
         false,
         ""},
        {"an archive's second image name taken by another patient's image",
         [&](Folder &f) {
             f.Put(*bobSingle, 0, "img_002.dcm");
             f.Archive(*ann, "ann.qvz", true);
         },
         {{"ANN", ann.get()}, {"BOB", bobSingle.get()}},
         true,
         ""},
        {"(control) that other patient's image under a name of its own",
         [&](Folder &f) {
             f.Put(*bobSingle, 0, "bob_002.dcm");
             f.Archive(*ann, "ann.qvz", true);
         },
         {{"ANN", ann.get()}, {"BOB", bobSingle.get()}},
         false,
         ""},
        {"an archive's second image name taken by a file of no format",
         [&](Folder &f) {
             f.PutText("img_002.dcm", kNoFormat);
             f.Archive(*ann, "ann.qvz", true);
         },
         {{"ANN", ann.get()}},
         true,
         ""},
        {"the saver's first image name taken by a file of no format",
         [&](Folder &f) {
             f.PutText("img_001.dcm", kNoFormat);
             f.Archive(*ann, "ann.qvz", true);
         },
         {{"ANN", ann.get()}},
         true,
         ""},
        {"an archive of images alone, one name taken by another patient's image",
         [&](Folder &f) {
             f.Put(*bobSingle, 0, "img_002.dcm");
             f.Archive(*ann, "ann.qvz", false);
         },
         {{"ANN", ann.get()}, {"BOB", bobSingle.get()}},
         true,
         ""},
        {"the saver's own name taken",
         [&](Folder &f) {
             f.PutText("ann.qvm", std::string(kNoFormat) + kNoFormat);
             f.Archive(*ann, "ann.qvz", true);
         },
         {{"ANN", ann.get()}},
         true,
         ""},
        {"(control) an archive whose names are free",
         [&](Folder &f) { f.Archive(*ann, "ann.qvz", true); },
         {{"ANN", ann.get()}},
         false,
         ""},
        {"a saver in the folder whose first image is a file of no format",
         [&](Folder &f) {
             f.PutText("img_001.dcm", kNoFormat);
             f.Put(*ann, 1, "img_002.dcm");
             fs::copy_file(ann->saver, f.disk.file("ann.qvm"));
         },
         {},
         false,
         "ann.qvm"},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        // A study of a third patient, with names of its own, in every folder.
        f.Put(*cleo, 0, cleo->files[0]);
        c.make(f);
        std::map<std::string, const Patient *> listed = c.listed;
        listed["CLEO"] = cleo.get();

        // Twice: the second search (a new session) finds what the first left.
        for (int search = 1; search <= 2; ++search) {
            SCOPED_TRACE("search " + std::to_string(search));
            std::unique_ptr<CBrondiDir_DiskPath> dir;
            const Listing listing = Search(f.disk.path().string(), dir);
            if (!listing.searched) {
                ADD_FAILURE() << "the search failed: " << AllNotes(listing);
                continue;
            }

            std::map<std::string, std::string> counts, expectedCounts;
            for (const CMatch &row : listing.rows)
                counts[Field(row, CBrondiDir_DiskPath::kName)] += Field(row, CBrondiDir_DiskPath::kFiles) + ";";
            for (const auto &[name, patient] : listed)
                expectedCounts[name] = std::to_string(patient->files.size()) + ";";
            EXPECT_EQ(counts, expectedCounts) << AllNotes(listing);

            // Each row's copy brings its patient's images, byte for byte, and
            // nothing of another patient.
            for (std::size_t r = 0; r < listing.rows.size(); ++r) {
                const CMatch &row = listing.rows[r];
                const std::string name = Field(row, CBrondiDir_DiskPath::kName);
                const auto patient = listed.find(name);
                if (patient == listed.end())
                    continue;
                TempFolder dest("clash_copy");
                try {
                    EXPECT_EQ(dir->TransferOne(row, dest.path().c_str()), 0);
                } catch (CBrondiException *e) {
                    ADD_FAILURE() << name << ": " << e->GetMessageText().str() << " / " << e->GetContextText().str();
                    e->Delete();
                    continue;
                }
                std::multiset<std::string> copied, expected;
                for (const std::string &file : FilesIn(dest.path().string()))
                    if (!CStudySaver::HasSaverExtension(file))
                        copied.insert(ReadText(dest.file(file)));
                for (const auto &[file, bytes] : patient->second->bytes)
                    expected.insert(bytes);
                EXPECT_TRUE(copied == expected) << name << ": the copy holds " << copied.size() << " images, "
                                                << "of which its own: "
                                                << std::count_if(copied.begin(), copied.end(), [&](const std::string &b) {
                                                       return expected.count(b) != 0;
                                                   });
            }

            for (const auto &[path, bytes] : f.kept)
                EXPECT_TRUE(ReadText(path) == bytes) << path << " changed";

            std::string notes = AllNotes(listing);
            if (c.clash) {
                EXPECT_NE(notes.find("library's own"), std::string::npos) << notes;
            }
            if (!c.unreadable.empty()) {
                EXPECT_NE(notes.find(c.unreadable), std::string::npos) << notes;
                EXPECT_NE(notes.find("left out"), std::string::npos) << notes;
            }
            // An archive placed whole is gone; one that could not be is kept.
            for (const std::string &file : FilesIn(f.disk.path().string())) {
                if (fs::path(file).extension() == ".qvz") {
                    EXPECT_TRUE(c.clash) << file << " was kept";
                }
            }
        }
    }
}
