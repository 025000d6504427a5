// The server-side view of an opened location: the operations every kind of
// location offers (capabilities, search, transfer, put, delete, ageing,
// login), their default bodies, the transfer loops and the small text
// routines the kinds share.  One subclass per connection type.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DirCapability.h"
#include "Location.h"
#include "Match.h"
#include "StagedFiles.h"
#include "TransferStatus.h"
#include "UserConfig.h"
#include "afx.h"

class CPtStdy;

class CBrondiDir {
public:
    CBrondiDir() = default;
    CBrondiDir(const CBrondiDir &) = delete;
    CBrondiDir &operator=(const CBrondiDir &) = delete;

    // --- the operations, in their fixed order ---
    virtual ~CBrondiDir();
    virtual void Age(int days, int megabytes);
    // Whether the files Open hands out are copies the caller may delete.
    virtual bool CanDeleteOpened();
    virtual bool CanAge();
    virtual bool CanDeleteRemote();
    virtual bool ReservedCapability();
    // A blank row: one unset value per field, typed as the field.
    virtual CMatch CreateMatch();
    virtual void Delete(std::vector<CMatch> &rows);
    // One line per field: "<n+1>. <name> [<type>]: <value or <no value>>".
    virtual void DumpRow(const CMatch &row, std::ostream &out);
    // Days from the date (year, month, day digits) to today, by the local
    // calendar: the difference of the two local dates.
    virtual std::int64_t ParseDateTime(const char *text);
    virtual void GetCapabilities(CDirCapability &out) = 0;
    // The digits of the text as a number; a '-' anywhere makes it negative.
    virtual int ParseInt(const std::string &text);
    virtual void GetSearchStats(int &count, float &seconds);
    virtual std::string GetWindowTitle(int level);
    virtual void Initialize();
    // True when the user has set the system to work offline.
    virtual bool IsOffline();
    // The part of a full path below the location's path.
    virtual std::string MyRelPath(const std::string &path);
    // Fetches each row's studies into a fresh "xfer_" folder under tempRoot and
    // leaves their saver names in the row's study references.  A row whose
    // fetch fails or is stopped leaves nothing there.
    virtual void Open(std::vector<CMatch> &rows, const char *tempRoot);
    virtual int OpenOne(CMatch &row, const char *tempRoot, CString &folder);
    virtual void PutFile(const char *path);
    virtual void PutStudy(CPtStdy *study);
    virtual void Search(int level, std::vector<CMatch> &keys, std::vector<CMatch> &result);
    // Copies each row's studies into the destination; sets the finished flag
    // however it ends.  What the call fetches is staged under work names and
    // named together once every row is whole, so that a failure, a Stop or
    // a kill part way leaves no study that lists with fewer images than it
    // has (kinds whose rows are whole studies may publish each row).
    virtual void Transfer(std::vector<CMatch> &rows, const char *destination);
    virtual int TransferOne(CMatch row, const char *destination);
    virtual int Login();

    // What the last Search could not do, one line each, for the user to see
    // beside the rows (an archive that could not be unpacked, ...).
    const std::vector<std::string> &GetSearchNotes() const { return m_SearchNotes; }

    // Highest "xfer_" folder number OpenOne tries.
    static constexpr int kMaxTempFolders = 1000;

protected:
    // What every kind's constructor does first: keeps the location and the
    // status record, refuses a location of another connection type
    // (wrongTypeMessage, "Parameter check") and a null status, and sets the
    // status text to "IDLE".
    void AttachLocation(const CLocation &location, CTransferStatus *status, std::int32_t connectionType,
                        const char *where, const char *wrongTypeMessage);
    // Clear, built-in defaults, defaults below the data root, then the registry.
    void LoadUserConfig();
    // The fresh (or empty) "xfer_<k>" folder under root, claimed for one
    // fetch of this process until ReleaseTransferFolder.
    std::string MakeTransferFolder(const char *root);
    static void ReleaseTransferFolder(const std::string &folder);
    // Adds the processor time since startClock to the search counters.
    void CountSearch(std::int64_t startClock);
    // The set the running fetch (Transfer, OpenOne) stages its files in: a
    // kind's TransferOne writes each fetched file into a work file of it.
    // Throws outside a fetch.
    fileio::StagedFiles &FetchSet();
    // Names what the fetch has staged so far (a kind whose rows are whole
    // studies may call it after each row); throws, naming the folder and the
    // system's reason, when the files cannot be put in place (nothing of
    // them is left then).
    void PublishFetched();

    CDirCapability m_Capability;
    bool m_bCapabilityBuilt = false;
    std::vector<std::string> m_SearchNotes;
    CUserConfig m_UserConfig;
    CLocation m_Location;
    std::int32_t m_nSearchCount = 0;
    float m_fSearchSeconds = 0.0f;
    CTransferStatus *m_pTransferStatus = nullptr;
    // The kinds hand it to their network layers as their stop check.
    bool StopRequested() const;
    // Runs a row's fetch.  Whatever fails once a stop was asked for is the
    // stop's doing (a network wait it ended): the row ends as a stop between
    // files ends it, with stopped's result, its work files gone with the
    // unwinding.  Other failures go on to the caller.
    int FetchUnlessStopped(const std::function<int()> &fetch, const std::function<int()> &stopped);

private:
    class FetchScope;

    std::unique_ptr<fileio::StagedFiles> m_pFetchSet;
    std::string m_FetchFolder;
};

// Where the connected state lives in the settings: the system's internet
// settings key, whose "GlobalUserOffline" value is non-zero when the user
// has chosen to work offline.
inline constexpr char kInternetSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr char kGlobalUserOffline[] = "GlobalUserOffline";
