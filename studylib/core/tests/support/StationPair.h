// Two workstations of one reading room on one Windows share, each reaching
// it through the client its desktop uses: one Samba server (a password
// share, as the desktops' password dialogs need) mounted by two clients of
// their own, any two of smbnetfs (SmbShare.h), gvfs (GNOME, GvfsShare.h)
// and kio-fuse (KDE, KioFuseShare.h).  Station A's folder is A(), station
// B's B(); the server's own folder is Served().  Without either client it
// says why not, for the test to skip.  Root only.
#pragma once

#include <memory>
#include <string>

#include "GvfsShare.h"
#include "KioFuseShare.h"
#include "SambaServer.h"
#include "SmbShare.h"
#include "TempFolder.h"

namespace station_pair {

enum class Client { Smbnetfs, Gvfs, KioFuse };

inline const char *NameOf(Client client)
{
    switch (client) {
    case Client::Smbnetfs:
        return "smbnetfs";
    case Client::Gvfs:
        return "gvfs";
    case Client::KioFuse:
        return "kio-fuse";
    }
    return "?";
}

// The client named by name ("smbnetfs", "gvfs", "kio-fuse"): false when
// none is.
inline bool ClientNamed(const std::string &name, Client *client)
{
    for (const Client each : {Client::Smbnetfs, Client::Gvfs, Client::KioFuse})
        if (name == NameOf(each)) {
            *client = each;
            return true;
        }
    return false;
}

constexpr char kPassword[] = "Reading-Room-1";

class StationPair {
public:
    StationPair(Client a, Client b) : m_base("station_pair")
    {
        m_server = std::make_shared<SambaServer>(m_base.file("server"), kPassword);
        if (!m_server->Serving()) {
            m_why = m_server->WhyNot();
            return;
        }
        m_a = std::make_unique<Mount>(a, m_server);
        m_b = std::make_unique<Mount>(b, m_server);
        for (const Mount *mount : {m_a.get(), m_b.get()})
            if (!mount->disk->Mounted() && m_why.empty())
                m_why = mount->disk->WhyNot();
    }
    ~StationPair()
    {
        // The clients first: they hold the server.
        m_b.reset();
        m_a.reset();
    }
    StationPair(const StationPair &) = delete;
    StationPair &operator=(const StationPair &) = delete;

    bool Ready() const { return m_why.empty(); }
    const std::string &WhyNot() const { return m_why; }
    const std::string &A() const { return m_a->disk->Folder(); }
    const std::string &B() const { return m_b->disk->Folder(); }
    const std::string &Served() const { return m_server->Served(); }
    // A folder of the local disk beside the share (made if missing).
    std::string Local(const std::string &name) const { return m_a->disk->Local(name); }

private:
    // One station's client, of whichever kind.
    struct Mount {
        std::unique_ptr<SmbShare> smbnetfs;
        std::unique_ptr<GvfsShare> gvfs;
        std::unique_ptr<KioFuseShare> kioFuse;
        const TestDisk *disk = nullptr;

        Mount(Client client, const std::shared_ptr<SambaServer> &server)
        {
            switch (client) {
            case Client::Smbnetfs:
                disk = (smbnetfs = std::make_unique<SmbShare>(server)).get();
                break;
            case Client::Gvfs:
                disk = (gvfs = std::make_unique<GvfsShare>(server)).get();
                break;
            case Client::KioFuse:
                disk = (kioFuse = std::make_unique<KioFuseShare>(server)).get();
                break;
            }
        }
    };

    TempFolder m_base;
    std::shared_ptr<SambaServer> m_server;
    std::unique_ptr<Mount> m_a, m_b;
    std::string m_why;
};

}  // namespace station_pair
