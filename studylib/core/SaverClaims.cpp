#include "SaverClaims.h"

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>

#include "FileSteps.h"
#include "FreshLook.h"
#include "JournalLease.h"
#include "PathUtils.h"
#include "StaleLooks.h"
#include "WorkRemoval.h"

namespace {

constexpr char kSaverClaimSuffix[] = "~qtx.saver";
// A file name holds 255 bytes: a long first name is cut and its hash added.
constexpr std::size_t kClaimKeptName = 200;

// The claims this process made, each with the process that made it (a
// forked child is another station to them).
std::mutex g_claimsLock;
std::map<std::string, pid_t> g_claimsMade;

std::string ClaimPath(const std::string &folder, const std::string &firstFile)
{
    std::string key = firstFile;
    if (key.size() > kClaimKeptName)
        key = key.substr(0, kClaimKeptName) + "." + std::to_string(std::hash<std::string>{}(firstFile));
    return EnsureDirSuffix(ToSlashPath(folder)) + "." + key + kSaverClaimSuffix;
}

bool ClaimMadeHere(const std::string &claim)
{
    const std::lock_guard<std::mutex> hold(g_claimsLock);
    const auto it = g_claimsMade.find(claim);
    return it != g_claimsMade.end() && it->second == ::getpid();
}

void RememberClaim(const std::string &claim)
{
    const std::lock_guard<std::mutex> hold(g_claimsLock);
    g_claimsMade[claim] = ::getpid();
}

void ForgetClaim(const std::string &claim)
{
    const std::lock_guard<std::mutex> hold(g_claimsLock);
    g_claimsMade.erase(claim);
}

bool ClaimOlderThanLease(const std::string &claim)
{
    long long age = 0;
    return fileio::AgeOnItsDisk(claim, &age) && age >= fileio::JournalLeaseNanoseconds();
}

int RemoveClaim(const std::string &claim)
{
    // (A share holds a folder another computer looks into busy for a moment.)
    const int err = fileio::RemoveWorkFolder(claim);
    return err == ENOENT ? 0 : err;
}

}  // namespace

SaverClaim ClaimNewSaver(const std::string &saverFolder, const std::string &firstFile, std::string *made)
{
    made->clear();
    if (firstFile.empty() || !MayLookStale(saverFolder))
        return SaverClaim::Taken;
    const std::string claim = ClaimPath(saverFolder, firstFile);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int err = fileio::MakeDir(claim.c_str(), 0755);
        if (err == 0) {
            RememberClaim(claim);
            *made = claim;
            return SaverClaim::Taken;
        }
        // A client may answer a mkdir that met another station's claim with
        // another error (gvfs, while the server is busy): what stands there
        // by name decides.  A failure with nothing there is the disk's, and
        // the saver's own write says what fails.
        if (err != EEXIST && !fileio::StandsThereNow(claim))
            return SaverClaim::Taken;
        if (ClaimMadeHere(claim)) {
            *made = claim;
            return SaverClaim::Taken;
        }
        // A claim older than the lease is done with (its saver long named,
        // or its scan killed before it named it): it goes, and is made anew.
        if (!ClaimOlderThanLease(claim) || RemoveClaim(claim) != 0)
            return SaverClaim::Another;
    }
    return SaverClaim::Another;
}

void ReleaseSaverClaim(const std::string &claim)
{
    if (claim.empty() || !ClaimMadeHere(claim))
        return;
    ForgetClaim(claim);
    RemoveClaim(claim);
}

bool IsSaverClaimName(const std::string &name)
{
    const std::size_t suffix = sizeof kSaverClaimSuffix - 1;
    return name.size() > suffix + 1 && name[0] == '.' && name.compare(name.size() - suffix, suffix, kSaverClaimSuffix) == 0;
}

void RemoveOldSaverClaims(const std::string &folder, const std::vector<std::string> &names)
{
    for (const std::string &name : names) {
        if (!IsSaverClaimName(name))
            continue;
        const std::string claim = EnsureDirSuffix(ToSlashPath(folder)) + name;
        if (ClaimOlderThanLease(claim) && RemoveClaim(claim) == 0)
            ForgetClaim(claim);
    }
}
