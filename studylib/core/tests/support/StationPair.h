// Workstations of one reading room on one Windows share, each reaching it
// through the client its desktop uses: one Samba server (a password share,
// as the desktops' password dialogs need) mounted by a client of each
// station's own, any of smbnetfs (SmbShare.h), gvfs (GNOME, GvfsShare.h)
// and kio-fuse (KDE, KioFuseShare.h).  Station A's folder is A(), station
// B's B(), the n-th's At(n); the server's own folder is Served().  Without
// any client it says why not, for the test to skip.  Root only.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

// The clients text names, joined by "+" ("gvfs+kio-fuse": station A's, then
// B's, ...): false when it names none, or a word no client.
inline bool ClientsNamed(const std::string &text, std::vector<Client> *clients)
{
    clients->clear();
    for (std::size_t at = 0;;) {
        const std::size_t plus = text.find('+', at);
        Client client;
        if (!ClientNamed(text.substr(at, plus == std::string::npos ? std::string::npos : plus - at), &client))
            return false;
        clients->push_back(client);
        if (plus == std::string::npos)
            return true;
        at = plus + 1;
    }
}

constexpr char kPassword[] = "Reading-Room-1";

class StationPair {
public:
    explicit StationPair(const std::vector<Client> &clients) : m_base("station_pair")
    {
        m_server = std::make_shared<SambaServer>(m_base.file("server"), kPassword);
        if (!m_server->Serving()) {
            m_why = m_server->WhyNot();
            return;
        }
        for (const Client client : clients) {
            m_mounts.push_back(std::make_unique<Mount>(client, m_server));
            if (!m_mounts.back()->disk->Mounted() && m_why.empty())
                m_why = m_mounts.back()->disk->WhyNot();
        }
    }
    StationPair(Client a, Client b) : StationPair(std::vector<Client>{a, b}) {}
    ~StationPair()
    {
        // The clients first, the last station's first: they hold the server.
        while (!m_mounts.empty())
            m_mounts.pop_back();
    }
    StationPair(const StationPair &) = delete;
    StationPair &operator=(const StationPair &) = delete;

    bool Ready() const { return m_why.empty(); }
    const std::string &WhyNot() const { return m_why; }
    const std::string &At(std::size_t station) const { return m_mounts.at(station)->disk->Folder(); }
    const std::string &A() const { return At(0); }
    const std::string &B() const { return At(1); }
    const std::string &Served() const { return m_server->Served(); }
    // A folder of the local disk beside the share (made if missing).
    std::string Local(const std::string &name) const { return m_mounts.at(0)->disk->Local(name); }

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
    std::vector<std::unique_ptr<Mount>> m_mounts;
    std::string m_why;
};

}  // namespace station_pair
