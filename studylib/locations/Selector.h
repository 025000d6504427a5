// An opened location: a private copy of the location, the progress records
// of the operations run on it, and the one location kind of its connection
// type, to which every operation is forwarded.
#pragma once

#include <string>
#include <vector>

#include "DirCapability.h"
#include "Location.h"
#include "Match.h"
#include "OperationStatus.h"
#include "TransferStatus.h"

class CBrondiDir;

class CSelector {
public:
    // Makes the kind of the location's connection type unless forTest is
    // set; a type no kind serves throws "Location specfies unknown server type".
    CSelector(const CLocation &location, bool forTest);
    ~CSelector();
    CSelector(const CSelector &) = delete;
    CSelector &operator=(const CSelector &) = delete;

    void Age(int days, int megabytes);
    CMatch CreateMatch();
    void Delete(std::vector<CMatch> &rows);
    void GetCapabilities(CDirCapability &out);
    std::string GetWindowTitle(int level);
    bool CanDeleteOpened();
    bool CanDeleteRemote();
    void Search(int level, std::vector<CMatch> &keys, std::vector<CMatch> &result);
    void Transfer(std::vector<CMatch> &rows, const char *destination);
    void Open(std::vector<CMatch> &rows, const char *tempRoot);
    // The location test: record check, ping of the host and a short exercise
    // of the location kind; the report, the step texts and the verdict
    // ("Test PASSED.\n" or "Test failed.\n") go to the operation status.
    // Leaves the selector without a kind object.
    void TestLocation();

    const CLocation &GetLocation() const { return m_Location; }
    // The kind object, or null (made for a test).
    CBrondiDir *GetBrondiDir() const { return m_pBrondiDir; }

    CLocation m_Location;
    CBrondiDir *m_pBrondiDir = nullptr;
    CTransferStatus m_TransferStatus;
    COperationStatus m_OperationStatus;

private:
    // The kind object; throws "No defined BrondiDir in object" when there is none.
    CBrondiDir &Dir(const char *where);
};
