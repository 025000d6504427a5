/*
 * Lists a directory's sub-folders followed by its studies, and turns selected rows back into a
 * folder path or study objects. Fill rebuilds the rows after SetDir or SortBy, and a click on a
 * column header reaches SortBy through OnReflectNotify. The methods share one row layout: rows
 * below m_nFolderRows are folders, and row r from there on is study r - m_nFolderRows of the
 * directory. InitColumns has to run before the list is filled, since rows write into its columns.
 */
#include "PtStdySelectCtl.h"

#include "DialogOperations.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "StudySaver.h"

namespace {
// One list column: its heading and the part of the client width it starts with.
struct Column {
    const char *title;
    double share;
};
// The shares add up to 1. In a list 400 pixels wide, "Patient" starts at 100 pixels and "Study" at
// 108.
const Column kColumns[] = {{"Patient", 0.25}, {"ID#", 0.125}, {"Study", 0.27},
                           {"#Im", 0.08},     {"Date", 0.125}, {"Fmt", 0.15}};
// Sort key for each column index, not simply index + 1: a click on "#Im" (index 3) sorts by key 5
// and one on "Date" (index 4) by key 4.
const int kSortKeys[] = {1, 2, 3, 5, 4, 6};
}  // namespace

void CPtStdySelectCtl::InitColumns(CQTXInterface_Private *owner)
{
    // A repeated call must not insert the six columns again; it also leaves the first owner in
    // place.
    if (m_bColumnsMade)
        return;
    m_pInterface = owner;
    int width = GetClientRect().Width();
    for (int i = 0; i < 6; ++i)
        InsertColumn(i, kColumns[i].title, LVCFMT_LEFT, static_cast<int>(width * kColumns[i].share));
    SetExtendedStyle(GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
    m_bColumnsMade = true;
}

void CPtStdySelectCtl::SetDir(CPtDirBase *dir)
{
    // Only the pointer is kept and later calls read through it, so the directory must outlive its
    // use here.
    m_pDir = dir;
    Fill();
}

void CPtStdySelectCtl::SortBy(int key)
{
    m_nSortKey = key;
    if (m_pDir)
        m_pDir->SortStudies(key);
    // Rows are matched to studies by position, so a new order in the directory needs a refill
    // before the selection is used again.
    Fill();
}

BOOL CPtStdySelectCtl::OnReflectNotify(int code, int, int subItem)
{
    // The range test also protects the lookup in kSortKeys, which has six entries.
    if (code != LVN_COLUMNCLICK || subItem < 0 || subItem > 5)
        return FALSE;
    SortBy(kSortKeys[subItem]);
    return TRUE;
}

void CPtStdySelectCtl::Fill()
{
    CWaitCursor wait;
    DeleteAllItems();
    if (!m_pDir)
        return;
    int studies = m_pDir->GetNumStudies(), folders = m_pDir->GetNumDirectories();
    m_nFolderRows = folders;
    int row = 0;
    for (int i = 0; i < folders; ++i, ++row) {
        CString path;
        m_pDir->GetDirectoryAt(i, path);
        std::string name(path.GetString());
        // Trailing separators go first, otherwise the part after the last one would be empty:
        // "/data/ct/" becomes "/data/ct" and is shown as "ct".
        while (name.size() > 1 && (name.back() == '/' || name.back() == '\\'))
            name.pop_back();
        size_t cut = name.find_last_of("/\\");
        InsertItem(row, (cut == std::string::npos ? name : name.substr(cut + 1)).c_str());
        SetItemText(row, 1, "[Directory]");
    }
    for (int i = 0; i < studies; ++i, ++row) {
        StudyInfo info{};
        m_pDir->GetStudyIndexInfoAt(i, info);
        InsertItem(row, info.patientName);
        SetItemText(row, 1, info.patientId);
        SetItemText(row, 2, info.description);
        CString count;
        // With several time slots both numbers appear: 120 images in 4 slots read "120/4".
        if (info.numTimeSlots > 1)
            count.Format("%ld/%ld", static_cast<long>(info.numImages), static_cast<long>(info.numTimeSlots));
        else
            count.Format("%ld", static_cast<long>(info.numImages));
        SetItemText(row, 3, count);
        SetItemText(row, 4, info.date);
        SetItemText(row, 5, info.typeCode);
    }
    FitColumns();
}

void CPtStdySelectCtl::SelectAllStudies()
{
    SetRedraw(FALSE);
    // Folder rows are deselected explicitly, because a single selected folder makes
    // GetSelectedStudies return that folder instead of the studies.
    for (int i = 0; i < GetItemCount(); ++i)
        SetItemState(i, i < m_nFolderRows ? 0 : LVIS_SELECTED, LVIS_SELECTED);
    SetRedraw(TRUE);
    Invalidate();
}

void CPtStdySelectCtl::SelectStudy(CPtStdy *study)
{
    for (int i = 0; i < GetItemCount(); ++i) {
        bool same = false;
        if (i >= m_nFolderRows && m_pDir && study) {
            // GetStudyAt hands over an object that must be deleted here once it has been compared.
            CPtStdy *row = m_pDir->GetStudyAt(i - m_nFolderRows);
            same = row && row->IsSameStudy(study);
            delete row;
        }
        // Each row is set or cleared, so an earlier selection does not survive; a null study
        // clears the whole selection.
        SetItemState(i, same ? LVIS_SELECTED : 0, LVIS_SELECTED);
        if (same)
            EnsureVisible(i, FALSE);
    }
}

void CPtStdySelectCtl::GetSelectedStudies(std::vector<CPtStdy *> &studies, CString &folder, CStringArray &stale)
{
    // Whatever the vector holds on entry is deleted, so callers may pass back an earlier result
    // but not pointers owned elsewhere.
    for (CPtStdy *study : studies)
        delete study;
    studies.clear();
    folder = CString();
    stale.RemoveAll();
    if (!m_pDir)
        return;
    std::vector<int> rows;
    GetSelectedIndexes(rows);
    // Folders are looked for before any study object is made, so this early return leaves studies
    // and stale empty. The first selected folder wins.
    for (int row : rows) {
        if (row < m_nFolderRows) {
            m_pDir->GetDirectoryAt(row, folder);
            return;
        }
    }
    for (int row : rows) {
        CPtStdy *study = m_pDir->GetStudyAt(row - m_nFolderRows);
        if (!study)
            continue;
        // A study the directory lists without a saver (its file names are
        // ones a saver cannot carry) is taken as it is: there is nothing to remake.
        bool upToDate = !study->m_Saver || study->m_Saver->IsUpToDate();
        if (upToDate) {
            // A single stale saver empties the result, since the user is asked to select again.
            // With A current, B stale and C current, A is kept, then deleted when B is met, and C
            // is deleted at once: stale names B and studies ends up empty.
            if (stale.GetSize() == 0)
                studies.push_back(study);
            else
                delete study;
            continue;
        }
        if (stale.GetSize() == 0) {
            for (CPtStdy *kept : studies)
                delete kept;
            studies.clear();
        }
        StudyInfo info{};
        study->GetIndexInfo(&info);
        CString entry;
        entry.Format("%s - %s", info.patientName, info.description);
        stale.Add(entry);
        // A failed remake is reported and swallowed, so the remaining rows are still handled and
        // this study is still deleted below.
        try {
            study->ReMakeSaver();
        } catch (CBrondiException *e) {
            CString where;
            where.Format("%s::%d", "CPtStdySelectCtl::GetSelectedStudies", __LINE__);
            e->AddContext(where, "Error Recreating Saver");
            if (m_pInterface)
                ShowErrorDlg(*m_pInterface, "Error selecting studies", e);
            e->Delete();
        } catch (CException *e) {
            if (m_pInterface)
                ShowErrorDlg(*m_pInterface, "Error selecting studies", e);
            e->Delete();
        } catch (...) {
            if (m_pInterface)
                ShowErrorDlg(*m_pInterface, "Error selecting studies",
                             "CPtStdySelectCtl::GetSelectedStudies\nNo Further Information Available");
        }
        delete study;
    }
}

CString StaleSaverMessage(const CStringArray &stale)
{
    CString text;
    // An empty list gives an empty text, without the request to reselect.
    if (stale.GetSize() == 0)
        return text;
    if (stale.GetSize() == 1) {
        text.Format("The requested study \"%s\" was using a stale saver and has been recreated.\r\n",
                    stale[0].GetString());
    } else {
        text = "The following requested studies were using a stale saver and have been recreated:\r\n";
        for (INT_PTR i = 0; i < stale.GetSize(); ++i) {
            text += "\t";
            text += stale[i];
            text += "\r\n";
        }
    }
    text += "Please reselect studies\r\n";
    return text;
}
