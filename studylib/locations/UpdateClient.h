// The update check of the About box: asks the update server whether a build
// is current.  The server's address is a setting under
// HKEY_CURRENT_USER\Software\Tolvane\QTXInterface\Network: "Update Address"
// (an https URL; empty: no check), "Update Hosts" (the host names it may
// name, separated by blanks, commas or semicolons) and "Update CA File"
// (certificate authorities, optional).
#pragma once

#include <string>

#include "CString.h"
#include "Object.h"

class CUpdateClient : public CObject {
    DECLARE_DYNCREATE(CUpdateClient)
public:
    CUpdateClient() = default;
    ~CUpdateClient() override = default;

    enum Answer { kNoAnswer = 1, kCurrent = 2, kNewer = 3, kMessage = 4 };

    // The answer code and the server's message (empty unless the server sent
    // one); an empty product asks for "any".  Never throws: every failure is
    // "no answer".
    int CheckVersion(CString &message, const CString &product, const CString &build);
    // The About dialog's form: the server's text is both the address it
    // opens and the message.
    virtual int CheckVersion(std::string &address, std::string &message, const std::string &version);

    // The answer code and message of a reply body.
    static int ParseReply(const std::string &body, std::string &message);
};

// The build text the About box asks about: version record 1's build number.
std::string CurrentBuildText();
