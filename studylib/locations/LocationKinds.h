// The table from connection type to the location kind made for it.  Each
// kind registers itself in its own source file with REGISTER_LOCATION_KIND,
// so adding a kind touches no shared file; the library is linked whole
// (studylib_locations_whole) so that every registration is kept.
#pragma once

#include <cstdint>

class CBrondiDir;
class CLocation;
class CTransferStatus;

// Makes the kind: location, the selector's transfer status, test mode.
using BrondiDirMaker = CBrondiDir *(*)(const CLocation &, CTransferStatus *, bool);

// Enters the kind for the connection type (a later entry replaces an earlier one).
bool RegisterLocationKind(std::int32_t connectionType, BrondiDirMaker maker);
// The maker for the connection type, or null when no kind serves it.
BrondiDirMaker FindLocationKind(std::int32_t connectionType);
// A new kind object for the location's connection type, or null when none serves it.
CBrondiDir *MakeLocationKind(const CLocation &location, CTransferStatus *status, bool testMode);

template <class Kind>
CBrondiDir *MakeKindOf(const CLocation &location, CTransferStatus *status, bool testMode)
{
    return new Kind(location, status, testMode);
}

#define REGISTER_LOCATION_KIND(connectionType, Kind)                                                    \
    [[maybe_unused]] static const bool kRegistered##Kind = RegisterLocationKind(connectionType, &MakeKindOf<Kind>);
