// Second process for the settings tests: "save <module file>" stores known
// folder settings; "dump <module file> <out>" loads them completely and
// writes them one per line.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "ModulePath.h"
#include "RegistryStore.h"
#include "UserConfig.h"

int main(int argc, char **argv)
{
    if (argc < 3)
        return 64;
    TheModulePath().SetFileName(argv[2]);
    CUserConfig config;
    if (std::strcmp(argv[1], "save") == 0) {
        config.LoadComplete();
        config.m_strImageDir = "/peer/images/";
        config.m_nDiffSaverDir = 1;
        config.m_strSendProgramPath = "/peer/bin/send";
        config.m_strTemplateName = "Peer template";
        config.SaveToRegistry();
        CRegistryStore store;
        store.SetSubKey("PatSelDlg");
        store.AddInt("bMaximized", 1);
        store.SaveAll();
        return 0;
    }
    if (std::strcmp(argv[1], "dump") == 0 && argc == 4) {
        config.LoadComplete();
        std::ofstream out(argv[3]);
        out << config.m_strBrondiDir << "\n" << config.m_strImageDir << "\n" << config.m_nDiffSaverDir << "\n"
            << config.m_strSendProgramPath << "\n" << config.m_strTemplateName << "\n" << config.m_strTempDir << "\n";
        return out ? 0 : 1;
    }
    return 64;
}
