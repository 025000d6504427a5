// The new savers of a folder scan, put into the saver folder a set at a
// time: each is written under a work name as its study is listed, and a set
// of a few hundred is published at once (synced side by side, named, the
// folder synced once), so that a scan costs a few syncs, not one per new
// study.  A set that cannot be published takes its savers away again: its
// studies are handed back, to be listed without one.  A scan killed on the
// way leaves only work files (and a journal), which the folder's next reader
// clears.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "StagedFiles.h"
#include "afx.h"

class CPtStdy;
class CStudySaver;

class CStagedSavers {
public:
    static constexpr std::size_t kSetSize = 256;

    explicit CStagedSavers(std::size_t setSize = kSetSize);
    // An unpublished set's work files go; its studies are not touched (the
    // owner publishes before it lets them go).
    ~CStagedSavers();
    CStagedSavers(const CStagedSavers &) = delete;
    CStagedSavers &operator=(const CStagedSavers &) = delete;

    // Gives the study, which has no saver, a new one staged in saverFolder.
    // On failure (thrown as CPtStdy::MakeSaver throws) the study is left as
    // it was, without a saver.
    // token, when given, names the saver (ClaimedSaverNames.h).
    void Add(CPtStdy *study, const std::string &saverFolder, const std::string &token = "");
    bool Full() const { return m_entries.size() >= m_setSize; }

    struct Unsaved {
        CPtStdy *study;
        std::string reason;
    };
    // Publishes the set and starts the next.  When the set cannot be
    // published its studies lose their new savers again (and their saver
    // folders are as before); they are returned with the reason.
    std::vector<Unsaved> Publish();

    // Takes the study's staged saver out of the set (another station named
    // one for it meanwhile): the study is left as it was, without a saver.
    void Withdraw(CPtStdy *study);
    // The studies staged, each with the path its saver will take.
    std::vector<std::pair<CPtStdy *, std::string>> Staged() const;

    // For the saver's writer: whether a staged file will take path, and the
    // staging of text under it (0 or the errno).
    bool Claims(const std::string &path) const { return m_set->Claims(path); }
    // The token the study's saver is named with, "" for a random one.
    const std::string &TokenOf(const CPtStdy *study) const { return study == m_adding ? m_token : kNone; }
    int Stage(const std::string &text, const std::string &path);

private:
    struct Entry {
        CPtStdy *study;
        CStudySaver *saver;
        CString saverDirBefore;
    };

    std::size_t m_setSize;
    std::unique_ptr<fileio::StagedFiles> m_set;
    std::vector<Entry> m_entries;
    std::string m_folder;
    const CPtStdy *m_adding = nullptr;  // the study Add stages, and its token
    std::string m_token;
    inline static const std::string kNone;
};
