// A location kind for tests of the shared loops: three fields, one level,
// and a TransferOne whose outcome each test chooses per row.
#pragma once

#include <functional>
#include <stdexcept>
#include <vector>

#include "BrondiDir.h"
#include "BrondiException.h"

inline constexpr int kFakeConnectionType = 77;

class CFakeDir : public CBrondiDir {
public:
    CFakeDir(const CLocation &location, CTransferStatus *status, bool /*testMode*/)
    {
        AttachLocation(location, status, kFakeConnectionType, "CFakeDir::CFakeDir", "Location is not proper type");
    }

    void GetCapabilities(CDirCapability &out) override
    {
        CDirCapability caps;
        caps.SetNumFields(3);
        caps.SetField(0, CDirField(true, "Name", 16, true, true, "string"));
        caps.SetField(1, CDirField(false, "Size", 8, true, false, "string"));
        caps.SetField(2, CDirField(false, "Count", 8, true, false, "integer"));
        CDirLevelCapability level;
        level.SetName("Fake Level");
        level.AddFieldWithFlags(0, true, true, true);
        caps.SetLevelCap(0, level);
        out = caps;
    }

    // What TransferOne does for call i (by default returns 0).
    std::function<int(int call, const CMatch &row, const char *folder)> onTransfer;
    std::vector<std::string> folders;

    int TransferOne(CMatch row, const char *destination) override
    {
        const int call = static_cast<int>(folders.size());
        folders.push_back(destination ? destination : "");
        return onTransfer ? onTransfer(call, row, destination) : 0;
    }

    using CBrondiDir::FetchSet;
    using CBrondiDir::MakeTransferFolder;
    using CBrondiDir::ReleaseTransferFolder;
    CTransferStatus *Status() { return m_pTransferStatus; }
};

inline CLocation FakeLocation(const std::string &path = "", const std::string &host = "")
{
    CLocation location;
    location.m_ConnectionType.m_value = kFakeConnectionType;
    location.m_strPath = path;
    location.m_strHostName = host;
    return location;
}

// A row of the fake kind with the name and size texts set.
inline CMatch FakeRow(CBrondiDir &dir, const std::string &name, const std::string &size)
{
    CMatch row = dir.CreateMatch();
    CMatchValue v = row.GetField(0);
    v.SetFromText(name);
    row.SetField(0, v);
    v = row.GetField(1);
    v.SetFromText(size);
    row.SetField(1, v);
    return row;
}
