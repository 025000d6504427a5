/*
 * Forwards the operations on an opened location to the one kind object its constructor obtained
 * from MakeLocationKind. Dir() stands between the two: a selector made for a test holds no kind,
 * so a forwarded call throws there instead of using a null pointer. Making and destroying the
 * kind, ageing, deleting, searching, transferring and opening hold a RunningWork for their whole
 * length; the other calls do not.
 */
#include "Selector.h"

#include "BrondiDir.h"
#include "BrondiException.h"
#include "LocationKinds.h"
#include "RunningWork.h"

// Every call that may reach a peer, a disk or the DICOM library counts as
// running work (RunningWork.h): a process exit stops it and waits for it.

CSelector::CSelector(const CLocation &location, bool forTest) : m_Location(location)
{
    if (forTest)
        return;
    const threads::RunningWork running;
    // The kind is handed the address of m_TransferStatus, a member that is already constructed
    // here and outlives the kind, which the destructor's body deletes first.
    m_pBrondiDir = MakeLocationKind(m_Location, &m_TransferStatus, false);
    if (!m_pBrondiDir) {
        // A type of the table whose kind this program lacks says so.
        const std::string name = m_Location.GetConnectionType().GetName();
        const int type = m_Location.GetConnectionType().m_value;
        CString category;
        // For any other type the category stays empty and the exception carries only the general
        // text.
        if (type > CONTYPE_UNKNOWN && !name.empty())
            category.Format("No location kind for connection type %d (%s) in this program", type, name.c_str());
        ThrowBrondiException("CSelector::CSelector", __LINE__, "Location specfies unknown server type", category);
    }
}

CSelector::~CSelector()
{
    const threads::RunningWork running;
    delete m_pBrondiDir;
}

CBrondiDir &CSelector::Dir(const char *where)
{
    // The where text names the forwarding method, since __LINE__ is the same for all of them.
    if (!m_pBrondiDir)
        ThrowBrondiException(where, __LINE__, "No defined BrondiDir in object", "Sanity check");
    return *m_pBrondiDir;
}

void CSelector::Age(int days, int megabytes)
{
    const threads::RunningWork running;
    Dir("CSelector::Age").Age(days, megabytes);
}
CMatch CSelector::CreateMatch() { return Dir("CSelector::CreateMatch").CreateMatch(); }
void CSelector::Delete(std::vector<CMatch> &rows)
{
    const threads::RunningWork running;
    Dir("CSelector::Delete").Delete(rows);
}
void CSelector::GetCapabilities(CDirCapability &out) { Dir("CSelector::GetCapabilities").GetCapabilities(out); }
std::string CSelector::GetWindowTitle(int level) { return Dir("CSelector::GetWindowTitle").GetWindowTitle(level); }
bool CSelector::CanDeleteOpened() { return Dir("CSelector::CanDeleteOpened").CanDeleteOpened(); }
bool CSelector::CanDeleteRemote() { return Dir("CSelector::CanDeleteRemote").CanDeleteRemote(); }

void CSelector::Search(int level, std::vector<CMatch> &keys, std::vector<CMatch> &result)
{
    const threads::RunningWork running;
    Dir("CSelector::Search").Search(level, keys, result);
}

void CSelector::Transfer(std::vector<CMatch> &rows, const char *destination)
{
    const threads::RunningWork running;
    Dir("CSelector::Transfer").Transfer(rows, destination);
}

void CSelector::Open(std::vector<CMatch> &rows, const char *tempRoot)
{
    const threads::RunningWork running;
    Dir("CSelector::Open").Open(rows, tempRoot);
}
