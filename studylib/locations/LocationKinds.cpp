/*
 * Keeps one process-wide map from connection type to maker function, filled by the registrations
 * and read under a mutex when a kind is made.
 */
#include "LocationKinds.h"

#include <map>
#include <mutex>

#include "Location.h"

namespace {
std::mutex &TableLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::int32_t, BrondiDirMaker> &Table()
{
    // Built on first use, because registrations run from static initialisers of other source
    // files, whose order is not fixed.
    static std::map<std::int32_t, BrondiDirMaker> table;
    return table;
}
}  // namespace

bool RegisterLocationKind(std::int32_t connectionType, BrondiDirMaker maker)
{
    std::lock_guard<std::mutex> hold(TableLock());
    Table()[connectionType] = maker;
    return true;
}

BrondiDirMaker FindLocationKind(std::int32_t connectionType)
{
    std::lock_guard<std::mutex> hold(TableLock());
    auto it = Table().find(connectionType);
    return it == Table().end() ? nullptr : it->second;
}

CBrondiDir *MakeLocationKind(const CLocation &location, CTransferStatus *status, bool testMode)
{
    // The lock is already released when the maker runs.
    BrondiDirMaker maker = FindLocationKind(location.GetConnectionType().m_value);
    return maker ? maker(location, status, testMode) : nullptr;
}
