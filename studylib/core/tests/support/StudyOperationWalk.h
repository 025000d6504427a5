// Walks a study copy or move through every step at which a full disk, a
// failing disk or a killed process can stop it, checking after each that
// the operation was all or nothing: either the whole study is in the
// destination (and, for a move, gone from its folders, nothing of it
// listed there) or the destination lists nothing of it and the study is
// whole where it was (always so after a move that reports a failure);
// and that a retry then succeeds.  Each walk runs three ways: with the file system's
// no-replace rename, as on a folder without one (the link-and-unlink
// fallback), and as on one without hard links either (claim and rename).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FaultWalk.h"
#include "FileSteps.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "ShareListing.h"
#include "StagedFiles.h"
#include "TextFiles.h"
#include "WalkSample.h"

namespace study_walk {

// Files below some folders (full paths) and their bytes; writers' work files
// and the scan's index are left out, and a saver's bytes too (a copied saver
// may be rewritten once read back: the listing checks those).
using FolderState = std::map<std::string, std::string>;

inline bool IsSaverName(const std::string &name)
{
    const std::string ext = std::filesystem::path(name).extension().string();
    return ext == ".qvm" || ext == ".qvt";
}

inline FolderState StateOf(const std::vector<std::string> &folders, bool withSavers = false)
{
    FolderState state;
    for (const std::string &folder : folders) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file())
                continue;
            const std::string name = it->path().filename().string();
            if (fileio::IsWritersWorkFile(name) || name == "Brondi.qvi")
                continue;
            state[it->path().string()] =
                IsSaverName(name) && !withSavers ? std::string() : ReadText(it->path().string());
        }
    }
    return state;
}

// Puts the files of a state taken with their savers back (after their
// folders were emptied).
inline void Restore(const FolderState &state)
{
    for (const auto &[path, bytes] : state) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteText(path, bytes);
    }
}

// What a failed scan says of itself: its status and its notes (why it
// stopped among them).
inline std::string ScanFailure(const CPtDirBase &dir, int status)
{
    std::string text = "the scan failed (" + std::to_string(status) + ")";
    const char *between = ": ";
    for (const CString &note : dir.GetScanNotes()) {
        text += between + std::string(static_cast<const char *>(note));
        between = "; ";
    }
    return text;
}

// The studies a scan of the folder lists: "patient|images|combined" each, in
// order; withFiles adds how many files each study holds ("|N files"), which
// tells a series listed from part of its files.  notes, when given, takes
// the scan's notes.
inline std::vector<std::string> Listed(const std::string &folder, bool withFiles = false,
                                       std::vector<std::string> *notes = nullptr)
{
    std::vector<std::string> listed;
    CPtDirBase dir;
    const std::string into = folder + "/";
    const int status = dir.ScanDir(into.c_str(), into.c_str());
    for (const CString &note : dir.GetScanNotes())
        if (notes)
            notes->push_back(static_cast<const char *>(note));
    if (status != 0)
        return {ScanFailure(dir, status)};
    for (int n = 0; n < dir.GetNumStudies(); ++n) {
        CPtStdy *study = dir.GetStudyAt(n);
        if (!study) {
            listed.push_back("a study that cannot be made");
            continue;
        }
        StudyInfo info{};
        study->GetStdyInfo(&info);
        listed.push_back(std::string(info.patientName) + "|" + std::to_string(info.numImages) + "|" +
                         (study->IsMultiStdy() ? "combined" : "single"));
        if (withFiles) {
            const CFDSList *files = study->GetFDSList();
            listed.back() += "|" + std::to_string(files ? files->GetSize() : 0) + " files";
        }
        delete study;
    }
    return listed;
}

// What a scan of the folder lists with its files (Listed), sorted, a line
// each, or "none" when it lists no study: a text to compare whole.
inline std::string ListedLines(const std::string &folder, std::vector<std::string> *notes = nullptr)
{
    std::vector<std::string> lines = Listed(folder, true, notes);
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text.empty() ? std::string("none\n") : text;
}

// The writers' work files and journals below folder.
inline std::vector<std::string> WorkFilesIn(const std::string &folder)
{
    std::vector<std::string> found;
    for (const std::string &path : share_listing::EntriesIn(folder, true))
        if (fileio::IsWritersWorkFile(share_listing::NameOf(path)))
            found.push_back(path);
    return found;
}

// One operation to walk: its folders and the work.
struct Operation {
    std::vector<std::string> sources;  // the folders holding the study
    std::string listedSource;          // a source folder whose listing shows the study ("": none)
    std::string destination;
    bool move = false;
    std::function<void()> prepare;  // empties the folders and puts the study back
    std::function<bool()> run;      // the operation; true when it reports success
    // Also walked as on a folder without hard links (claim and rename): the
    // longest walks leave that way to their shorter cases, which name files
    // through the same writers.
    bool claimAndRename = true;
};

// What a run must leave, taken from one run without faults.
struct Expected {
    FolderState sourcesBefore, sourcesAfter, destination;
    std::vector<std::string> listedBefore, listedAfter;
};

inline Expected ExpectedOf(const Operation &op)
{
    Expected e;
    op.prepare();
    e.sourcesBefore = StateOf(op.sources);
    EXPECT_TRUE(op.run()) << "the operation without faults";
    e.destination = StateOf({op.destination});
    e.sourcesAfter = StateOf(op.sources);
    e.listedAfter = Listed(op.destination);
    op.prepare();
    if (!op.listedSource.empty())
        e.listedBefore = Listed(op.listedSource);
    EXPECT_FALSE(e.destination.empty());
    EXPECT_FALSE(e.listedAfter.empty());
    return e;
}

// The checks after the step: whole or nothing, a listing to match, a retry.
// reported: the operation's own verdict (true: success), when known.
inline void CheckStep(const Operation &op, const Expected &e, long n, bool stopped, const bool *reported)
{
    SCOPED_TRACE("step " + std::to_string(n) + (stopped ? " (stopped there)" : " (ran to its end)"));
    // What the next reader of each folder does first; either folder may be
    // read first (a move's journals lie in both), so the order alternates.
    if (n % 2 == 0)
        fileio::RecoverFolder(op.destination);
    for (const std::string &folder : op.sources)
        fileio::RecoverFolder(folder);
    if (n % 2 != 0)
        fileio::RecoverFolder(op.destination);
    const FolderState destination = StateOf({op.destination});
    const FolderState sources = StateOf(op.sources);
    // A dead writer's work files and journals go with that one read (a live
    // one's journal may stay after a failed removal: it reads as finished).
    if (!reported) {
        for (const std::string &folder : op.sources)
            EXPECT_EQ(WorkFilesIn(folder), std::vector<std::string>{});
        EXPECT_EQ(WorkFilesIn(op.destination), std::vector<std::string>{});
    }
    const bool whole = destination == e.destination;
    const bool nothing = destination.empty();
    EXPECT_TRUE(whole || nothing) << destination.size() << " files in the destination, " << e.destination.size()
                                  << " in a whole copy";
    if (reported && *reported) {
        EXPECT_TRUE(whole) << "success reported";
    }
    // A move that failed took nothing away: the study is whole where it was.
    if (op.move && reported && !*reported) {
        EXPECT_TRUE(nothing) << "a failed move left the study in the destination";
    }
    if (!stopped) {
        EXPECT_TRUE(whole);
    }
    if (nothing) {
        EXPECT_EQ(sources, e.sourcesBefore) << "the study must stay whole where it was";
        if (reported) {
            EXPECT_FALSE(*reported) << "nothing done, yet success reported";
        }
        EXPECT_TRUE(Listed(op.destination).empty());
        if (!op.listedSource.empty()) {
            EXPECT_EQ(Listed(op.listedSource), e.listedBefore);
        }
        // A retry, with the fault gone, succeeds.
        EXPECT_TRUE(op.run()) << "the retry";
        EXPECT_EQ(StateOf({op.destination}), e.destination) << "the retry";
    } else if (whole) {
        // A moved study is in one place only: nothing of it is left or listed
        // where it was.
        EXPECT_EQ(sources, e.sourcesAfter);
        EXPECT_EQ(Listed(op.destination), e.listedAfter);
        if (op.move && !op.listedSource.empty()) {
            EXPECT_EQ(Listed(op.listedSource), std::vector<std::string>{});
        }
    }
}

// The walks of one way of naming files: failures with ENOSPC (and, with the
// rename, EIO) at each step, then a kill before each step.  A failing step
// fails alike whatever its error: the fallbacks' walks (more steps a name)
// take a full disk only, to save time.  Returns the number of steps the
// operation takes that way.  Under the sanitizers the walks take a sample of
// the steps (WalkSample.h), learnt once for the three; the normal build stops
// at every one.
inline long Walk(const Operation &op, const Expected &e, fileio::testing::RenameWay way)
{
    SCOPED_TRACE(fileio::testing::RenameKind(way));
    const fileio::testing::RenameWayScope renames(way);
    // A sample of the steps under the sanitizers; every step in the normal build.
    const fileio::testing::SampledWalks sampled;
    // The three walks take the same steps without a fault: their samples come
    // from one run here (the failure walks run here too), not from a child
    // process each.
    fileio::testing::SharedStepKinds kinds;
    kinds.LearnHere(op.prepare, [&] { op.run(); });
    long steps = 0;
    for (int error : {ENOSPC, EIO}) {
        if (way != fileio::testing::RenameWay::NoReplaceRename && error != ENOSPC)
            continue;
        SCOPED_TRACE(error == ENOSPC ? "ENOSPC" : "EIO");
        bool reported = false;
        steps = fileio::testing::WalkFailures(
            error, op.prepare, [&] { reported = op.run(); },
            [&](long n, bool fired) { CheckStep(op, e, n, fired, &reported); });
        EXPECT_GT(steps, 0);
    }
    SCOPED_TRACE("killed");
    const long kills = fileio::testing::WalkKills(
        op.prepare, [&] { op.run(); }, [&](long n, bool killed) { CheckStep(op, e, n, killed, nullptr); });
    EXPECT_EQ(kills, steps);
    return steps;
}

// One way alone, for a test that walks the ways side by side.
inline long Walk(const Operation &op, fileio::testing::RenameWay way) { return Walk(op, ExpectedOf(op), way); }

// Every way in turn (claim and rename only when the operation asks for it).
// Returns the number of steps the operation takes with the rename.
inline long Walk(const Operation &op)
{
    const Expected e = ExpectedOf(op);
    long renameSteps = 0;
    for (const fileio::testing::RenameWay way : fileio::testing::kRenameWays) {
        if (way == fileio::testing::RenameWay::ClaimAndRename && !op.claimAndRename)
            continue;
        const long steps = Walk(op, e, way);
        renameSteps = way == fileio::testing::RenameWay::NoReplaceRename ? steps : renameSteps;
    }
    return renameSteps;
}

}  // namespace study_walk
