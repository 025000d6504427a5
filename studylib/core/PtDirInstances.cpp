// One image, once: the scan keeps each image instance (a DICOM SOP
// instance) in one listed file.  A second file of an instance a listed study
// holds is neither joined to a study nor listed as one; it stays on disk,
// untouched, and is noted once per scan.  Studies listed from their savers
// are built without reading their files, so only those of several files are
// read here (one bounded read per file); the others only when a new file
// names an instance.
#include "BrondiException.h"
#include "FDS.h"
#include "PtDirBase.h"
#include "PtStdy.h"

std::string CPtDirBase::InstanceKeyOf(CPtStdy *study, int n)
{
    if (!study)
        return {};
    try {
        return study->GetInstanceKey(n);
    } catch (CException *e) {
        e->Delete();
    } catch (...) {
    }
    return {};  // unreadable here: the file is judged as before
}

void CPtDirBase::NoteHeldInstance(const std::string &path, const std::string &holder)
{
    if (!m_NotedCopies.insert(PathKey(path)).second)
        return;
    CString text;
    text.Format("%s holds an image that %s holds already; it is left as it is and not listed.", path.c_str(),
                holder.c_str());
    Note(text);
}

void CPtDirBase::KeepInstancesOnce(CPtStdy *study)
{
    if (!study || study->IsMultiStdy() || !study->m_Files || study->m_Files->GetSize() < 2)
        return;
    m_FiledStudies.insert(study);
    for (int n = 0; n < study->m_Files->GetSize(); ++n) {
        const std::string path = study->m_Files->GetAt(n)->m_Path;
        const std::string key = InstanceKeyOf(study, n);
        if (key.empty())
            continue;
        auto [holder, first] = m_InstanceHolders.emplace(key, path);
        // The first file makes the study: it stays, whoever else holds its image.
        if (first || n == 0 || PathKey(holder->second) == PathKey(path))
            continue;
        NoteHeldInstance(path, holder->second);
        study->DropFile(n--);
    }
}

void CPtDirBase::FileInstances(CPtStdy *study)
{
    if (!study || !m_FiledStudies.insert(study).second)
        return;
    if (study->IsMultiStdy()) {
        if (study->m_SubStudies)
            for (CPtStdy *sub : *study->m_SubStudies)
                FileInstances(sub);
        return;
    }
    const int count = study->m_Files ? static_cast<int>(study->m_Files->GetSize()) : 1;
    for (int n = 0; n < count; ++n) {
        const std::string key = InstanceKeyOf(study, n);
        if (!key.empty())
            m_InstanceHolders.emplace(key, study->m_Files ? study->m_Files->GetAt(n)->m_Path : study->m_Path.str());
    }
}

void CPtDirBase::IndexListedInstances()
{
    if (m_bAllInstancesFiled)
        return;
    m_bAllInstancesFiled = true;
    for (CPtStdy *study : *m_pStudyList)
        FileInstances(study);
}

bool CPtDirBase::HeldElsewhere(CPtStdy *candidate, CFDS *file, std::string &key)
{
    key = InstanceKeyOf(candidate, 0);
    if (key.empty())
        return false;
    IndexListedInstances();
    auto holder = m_InstanceHolders.find(key);
    // (A file a listed study holds already is no second copy of itself.)
    if (holder == m_InstanceHolders.end() || PathKey(holder->second) == PathKey(file->m_Path))
        return false;
    NoteHeldInstance(file->m_Path, holder->second);
    return true;
}
