// A location kind run by a script: a number of levels, rows per level, and
// a fetch that hands each row the study references the script gives, slowly,
// failing or hanging on request.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BrondiDir.h"
#include "BrondiException.h"
#include "Location.h"
#include "Selector.h"

struct CFetchScript {
    int levels = 2;
    std::vector<std::vector<std::string>> fetched;  // per row: the references it gets
    int failAtRow = -1;                              // throws instead of fetching this row
    int rowDelayMs = 0;                              // per row, stopping early when asked
    bool ignoreStop = false;                         // hangs until released
    std::atomic<bool> release{false};
    std::uint32_t totalBytes = 0, doneBytes = 0;     // shown while waiting for release
    bool waitForRelease = false;
    bool slowToStart = false;                        // looks at the record only once a stop is asked
    bool canDeleteOpened = true;
    std::atomic<int> ageCalls{0};
    int agedDays = -1, agedMegabytes = -1;
    std::atomic<int> fetches{0};
    // Searches: every level shows fields 0 and 1 ("Name", "Id"), but
    // nameOnlyLevel shows field 0 only; level 0 searches on field 0.
    // rowsAt[level] is what a search of it returns.
    int nameOnlyLevel = -1;
    std::vector<std::vector<CMatch>> rowsAt;
    std::vector<std::string> searchNotes;  // what each search leaves noted
    std::vector<int> searchedLevels;
    std::vector<std::size_t> searchParents;
    std::vector<std::vector<CMatch>> deleted;
    int hangingFetches = 0;  // the first ones hang until released, whatever a stop says

    // The calls of the kind objects, each with the selector it came on (its
    // transfer record) and its thread; and how many kind objects live.
    struct Call {
        std::string what;
        const CTransferStatus *on;
        std::thread::id thread;
    };
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    int KindsAlive()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_kindsAlive;
    }
    // Waits (at most limit) until done holds for the calls and the number of
    // live kind objects, looked at after every change.
    bool WaitUntil(const std::function<bool(const std::vector<Call> &calls, int kindsAlive)> &done,
                   std::chrono::seconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> wait(m_lock);
        return m_changed.wait_for(wait, limit, [&] { return done(m_calls, m_kindsAlive); });
    }
    void Record(const std::string &what, const CTransferStatus *on)
    {
        Change([&] { m_calls.push_back({what, on, std::this_thread::get_id()}); });
    }
    void KindMade() { Change([this] { ++m_kindsAlive; }); }
    void KindGone() { Change([this] { --m_kindsAlive; }); }

private:
    void Change(const std::function<void()> &change)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            change();
        }
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    int m_kindsAlive = 0;
};

// A row of two text values and a terminal code.
inline CMatch ListedRow(const std::string &name, const std::string &id, std::int32_t term)
{
    CMatch row;
    row.SetNumFields(2);
    CMatchValue value;
    value.SetType(FIELD_TYPE_STRING);
    value.SetFromText(name);
    row.SetField(0, value);
    value.SetFromText(id);
    row.SetField(1, value);
    row.SetTermCode(term);
    return row;
}

class CScriptedDir : public CBrondiDir {
public:
    CScriptedDir(std::shared_ptr<CFetchScript> script, CTransferStatus *status) : m_script(std::move(script))
    {
        m_pTransferStatus = status;
        m_script->KindMade();
    }
    ~CScriptedDir() override { m_script->KindGone(); }
    void GetCapabilities(CDirCapability &out) override
    {
        out.Clear();
        out.SetNumLevels(m_script->levels);
        out.SetNumFields(2);
        out.SetField(0, CDirField(true, "Name", 32, true, true, "string"));
        out.SetField(1, CDirField(false, "Id", 16, true, false, "string"));
        for (int level = 0; level < m_script->levels; ++level) {
            CDirLevelCapability cap;
            cap.SetName("Level " + std::to_string(level));
            cap.AddFieldWithFlags(0, level == 0, true, true);
            if (level != m_script->nameOnlyLevel)
                cap.AddFieldWithFlags(1, false, true, true);
            out.SetLevelCap(level, cap);
        }
    }
    void Search(int level, std::vector<CMatch> &keys, std::vector<CMatch> &result) override
    {
        m_script->Record("search", m_pTransferStatus);
        m_script->searchedLevels.push_back(level);
        m_script->searchParents.push_back(keys.size());
        if (static_cast<std::size_t>(level) < m_script->rowsAt.size())
            result = m_script->rowsAt[static_cast<std::size_t>(level)];
        m_SearchNotes = m_script->searchNotes;
    }
    void Delete(std::vector<CMatch> &rows) override { m_script->deleted.push_back(rows); }
    CMatch CreateMatch() override { return CMatch(); }
    bool CanDeleteOpened() override { return m_script->canDeleteOpened; }
    void Age(int days, int megabytes) override
    {
        ++m_script->ageCalls;
        m_script->agedDays = days;
        m_script->agedMegabytes = megabytes;
    }
    void Open(std::vector<CMatch> &rows, const char *) override
    {
        CFetchScript &s = *m_script;
        s.Record("fetch", m_pTransferStatus);
        struct Ended {
            CFetchScript &script;
            const CTransferStatus *on;
            ~Ended() { script.Record("fetch ended", on); }
        } ended{s, m_pTransferStatus};
        const bool hangs = ++s.fetches <= s.hangingFetches;
        // A worker the machine keeps waiting: the Cancel comes before it
        // first looks at the record (bounded, so a lost stop fails the test
        // instead of hanging it).
        for (int waited = 0; s.slowToStart && !m_pTransferStatus->IsStopRequested() && waited < 20000; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // As the real kinds: the dialog started the record, a stop asked since stays.
        m_pTransferStatus->Restart(s.totalBytes);
        m_pTransferStatus->SetStatusText("Fetching");
        m_pTransferStatus->SetBytesDone(s.doneBytes);
        while ((hangs || s.waitForRelease) && !s.release &&
               (hangs || s.ignoreStop || !m_pTransferStatus->IsStopRequested()))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (int waited = 0; waited < s.rowDelayMs; waited += 5) {
                if (m_pTransferStatus->IsStopRequested() && !s.ignoreStop)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (static_cast<int>(i) == s.failAtRow)
                ThrowBrondiException("CScriptedDir::Open", __LINE__, "The peer went away", "Network");
            CMatch fetched;
            if (i < s.fetched.size())
                for (const std::string &name : s.fetched[i])
                    fetched.AddStdy(name);
            rows[i] = fetched;
        }
    }
    void Transfer(std::vector<CMatch> &rows, const char *destination) override { Open(rows, destination); }

private:
    std::shared_ptr<CFetchScript> m_script;
};

// A selector of the scripted kind for the location.
inline std::shared_ptr<CSelector> MakeScriptedSelector(const CLocation &location, std::shared_ptr<CFetchScript> script)
{
    auto selector = std::make_shared<CSelector>(location, true);
    selector->m_pBrondiDir = new CScriptedDir(std::move(script), &selector->m_TransferStatus);
    return selector;
}

// A row that stands for studies at the location.
inline CMatch RemoteRow(const std::string &reference)
{
    CMatch row;
    row.AddStdy(reference);
    return row;
}
