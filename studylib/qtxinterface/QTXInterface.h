// The library's facade: the host builds one, calls Create once with its main
// window, and reaches everything else through the implementation object.
#pragma once

#include <string>
#include <vector>

#include "QTXInterface_Private.h"


class QTX_EXPORT CQTXInterface {
public:
    CQTXInterface();
    ~CQTXInterface();
    // Shares the implementation object: only one of the two may be destroyed.
    CQTXInterface &operator=(const CQTXInterface &other);

    int Create(CWnd *mainWnd);
    // The read location, one choice: name holds the preselection on entry
    // and the current read location's name on return; openChosen tells
    // whether "Open" (offered with offerOpen) confirmed it.  1 confirmed, 0 cancelled.
    int ChooseReadLocation(bool offerOpen, bool *openChosen, std::string *name);
    // The send locations, several choices: names as for ChooseReadLocation.
    int ChooseWriteLocation(std::vector<std::string> *names);
    // Browses the current read location and opens, transfers or sends the
    // chosen studies: the arguments go unchanged to the implementation
    // object's OpenLocation (files receives the opened studies' saver names,
    // mayDelete whether the host may delete them after use).
    void OpenLocation(bool allowOpen, CStringArray *files, bool *mayDelete);

    CQTXInterface_Private *m_pPrivate = nullptr;
};

QTX_EXPORT int fnQTXInterface();
extern QTX_EXPORT int nQTXInterface;

extern "C" {
QTX_EXPORT long DllGetClassObject(const void *clsid, const void *iid, void **object);
QTX_EXPORT long DllCanUnloadNow();
QTX_EXPORT long DllRegisterServer();
}
