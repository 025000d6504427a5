/*
 * Treats several studies as one: index data, images, saver file, copying, moving, deleting and
 * archiving are all worked out from the sub-studies in m_SubStudies. The group owns those objects
 * and keeps a flat list of copies of their file entries in m_Files. GetStdyInfo caches its summary
 * in m_Info, so a method that changes the group must reset m_Info.valid. When a saver exists, it
 * supplies the head texts, and inserting a study rewrites it. MakeMulti is the way from a single
 * study to a group with a saver.
 */
#include "MultiStdy.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "FDS.h"
#include "PathUtils.h"
#include "StagedStudyFiles.h"
#include "StudyArchive.h"
#include "StudySaver.h"

IMPLEMENT_SERIAL(CMultiStdy, CPtStdy, 100)

namespace {
void ClearHead(CMultiStdy &s)
{
    std::memset(s.m_HeadName, 0, sizeof s.m_HeadName);
    std::memset(s.m_HeadId, 0, sizeof s.m_HeadId);
    std::memset(s.m_HeadDesc, 0, sizeof s.m_HeadDesc);
    std::memset(s.m_HeadDate, 0, sizeof s.m_HeadDate);
}

// "Smith" becomes "Smith**". At most 28 characters are extended, which with the two stars and the
// terminator takes 31 of the 32 bytes; a longer text, or one that already ends in a star, stays as
// it is.
void MarkMixed(char (&field)[32])
{
    std::size_t n = std::strlen(field);
    if (n < 29 && !(n > 0 && field[n - 1] == '*'))
        std::strcat(field, "**");
}
}  // namespace

CMultiStdy::CMultiStdy()
{
    ClearHead(*this);
    m_FileSize = 0;
}

// The base is built empty and the copying left to CopyMe, so the head fields and the size are
// given defined values first.
CMultiStdy::CMultiStdy(const CMultiStdy &other) : CPtStdy()
{
    ClearHead(*this);
    m_FileSize = 0;
    CopyMe(other);
}

CMultiStdy::~CMultiStdy()
{
    // Deletes the sub-studies with the list. Whoever wants to keep one must take it out of the
    // list first, as MakeMulti does when it fails.
    if (m_SubStudies) {
        for (CPtStdy *sub : *m_SubStudies)
            delete sub;
        delete m_SubStudies;
        m_SubStudies = nullptr;
    }
}

CPtStdy *CMultiStdy::DuplicateMe() { return new CMultiStdy(*this); }

// A group has no image file of its own to open, so the name is ignored; its images are reached
// through InitImage of the sub-studies.
int CMultiStdy::OpenStdyFile(const char *) { return 1; }

int CMultiStdy::FindStudy(CPtStdy *study)
{
    if (!m_SubStudies || !study)
        return -1;
    // Sameness is decided by IsSameStudy, not by the pointer, so another object for the same study
    // is found too; the first hit wins.
    for (INT_PTR i = 0; i < m_SubStudies->GetSize(); ++i)
        if (study->IsSameStudy(m_SubStudies->GetAt(i)))
            return static_cast<int>(i);
    return -1;
}

void CMultiStdy::FreeImageList()
{
    if (m_SubStudies)
        for (CPtStdy *sub : *m_SubStudies)
            sub->FreeImageList();
}

std::int16_t CMultiStdy::GetHead()
{
    // The saver's index data go before the sub-studies'. Without a saver the first sub-study
    // speaks for the whole group, and a group with neither throws.
    if (m_Saver) {
        const StudyInfo &saved = m_Saver->GetIndexInfo();
        SetInfoText(m_HeadName, saved.patientName);
        SetInfoText(m_HeadId, saved.patientId);
        SetInfoText(m_HeadDate, saved.date);
        SetInfoText(m_HeadDesc, saved.description);
    } else {
        if (!m_SubStudies || m_SubStudies->IsEmpty())
            ThrowBrondiException("CMultiStdy::GetHead", __LINE__, "Could not gather info on study.", "");
        StudyInfo first;
        m_SubStudies->GetAt(0)->GetStdyInfo(&first);
        SetInfoText(m_HeadName, first.patientName);
        SetInfoText(m_HeadId, first.patientId);
        SetInfoText(m_HeadDate, first.date);
        SetInfoText(m_HeadDesc, first.description);
    }
    m_HeadRead = true;
    return m_HeadResult = 0;
}

std::int16_t CMultiStdy::GetStdyInfo(StudyInfo *out)
{
    // Built once and served from m_Info until a change sets valid to 0. The base class fills the
    // zeroed structure first; the group's own values then replace what differs.
    if (!m_Info.valid) {
        std::memset(&m_Info, 0, sizeof m_Info);
        CPtStdy::GetStdyInfo(&m_Info);
        StudyInfo &info = m_Info;
        char description[48] = {};
        SetInfoText(description, m_HeadDesc);
        if (!description[0])
            SetInfoText(description, "--No study id--");
        if (m_Saver) {
            std::string folder, name, extension;
            SplitPath(m_Saver->GetFileName().str(), &folder, &name, &extension, nullptr);
            SetInfoText(info.fileName, (extension.empty() ? name : name + "." + extension).c_str());
            SetInfoText(info.folder, folder.c_str());
        }
        SetInfoText(info.typeName, "Multi image study");
        SetInfoText(info.typeCode, "mlti");
        SetInfoText(info.patientName, m_HeadName);
        SetInfoText(info.patientId, m_HeadId);
        SetInfoText(info.description, description);
        SetInfoText(info.date, m_HeadDate);
        if (m_SubStudies) {
            char text[32];
            std::snprintf(text, sizeof text, "Combined [%d]", static_cast<int>(m_SubStudies->GetSize()));
            SetInfoText(info.acquisition, text);
            bool mixedName = false, mixedId = false, mixedDate = false;
            for (CPtStdy *sub : *m_SubStudies) {
                StudyInfo s;
                sub->GetStdyInfo(&s);
                // These are the largest values among the sub-studies, not sums: studies with 20
                // and 35 images give 35.
                info.width = std::max(info.width, s.width);
                info.height = std::max(info.height, s.height);
                info.numImages = std::max(info.numImages, s.numImages);
                info.numTimeSlots = std::max(info.numTimeSlots, s.numTimeSlots);
                info.bitsPerPixel = std::max(info.bitsPerPixel, s.bitsPerPixel);
                // Compared with the head fields, not with info, and marked only after the loop: a
                // star added earlier would not disturb the comparison, but the mark is wanted
                // once, however many sub-studies differ.
                mixedName = mixedName || std::strcmp(s.patientName, m_HeadName) != 0;
                mixedId = mixedId || std::strcmp(s.patientId, m_HeadId) != 0;
                mixedDate = mixedDate || std::strcmp(s.date, m_HeadDate) != 0;
            }
            if (mixedName)
                MarkMixed(info.patientName);
            if (mixedId)
                MarkMixed(info.patientId);
            if (mixedDate)
                MarkMixed(info.date);
        }
        info.numFiles = m_Files ? static_cast<int>(m_Files->GetSize()) : 0;
        info.numStudies = GetNumStudies();
        info.valid = 1;
    }
    // A null out only fills the cache, as MakeSaver uses it; out may also be m_Info itself, which
    // needs no copy.
    if (out && out != &m_Info)
        *out = m_Info;
    return 0;
}

std::int16_t CMultiStdy::InitImage(int n, CImage **out)
{
    if (out)
        *out = nullptr;
    if (!m_SubStudies)
        ThrowBrondiException("CMultiStdy::InitImage", __LINE__, "No study list.", "Sanity check");
    // Image numbers run on through the sub-studies in list order. With 3 and 5 images, number 4 is
    // not in the first, becomes 4 - 3 = 1 and is image 1 of the second. A negative number never
    // fits and ends in the exception below, as one past the end does.
    int remaining = n;
    for (CPtStdy *sub : *m_SubStudies) {
        // The head is read before the image count is asked for.
        sub->GetHead();
        int count = sub->GetNumImages();
        if (remaining >= 0 && remaining < count)
            return sub->InitImage(remaining, out);
        remaining -= count;
    }
    ThrowBrondiException("CMultiStdy::InitImage", __LINE__, "Image number is too big.", "Sanity check");
}

void CMultiStdy::GetIndexLine(int n, char *out)
{
    // A negative number asks for the line of the group itself, 0 and up for that of a sub-study.
    if (n < 0) {
        MakeIndexLine(out);
        return;
    }
    if (!m_SubStudies || n >= m_SubStudies->GetSize())
        ThrowBrondiException("CMultiStdy::GetIndexLine", __LINE__, "Study number is too big.", "Sanity check");
    m_SubStudies->GetAt(n)->MakeIndexLine(out);
}

// Takes the study over: the destructor deletes it. Position -1 appends, and 0 to count - 1 puts it
// before the study now there; a position equal to the count is refused, so -1 is the one way to
// the end.
void CMultiStdy::InsertStudy(CPtStdy *study, int position)
{
    // The saver rewritten below would list the study's files.
    if (m_Saver && study)
        CStudySaver::RequireCarriedNames(study, m_SaverDir.str(), "CMultiStdy::InsertStudy");
    if (!m_SubStudies)
        m_SubStudies = new CStudyList;
    if (position == -1) {
        m_SubStudies->Add(study);
    } else {
        if (position < 0 || position >= GetNumStudies())
            ThrowBrondiException("CMultiStdy::InsertStudy", __LINE__, "Invalid position for insert.", "Sanity check");
        m_SubStudies->InsertAt(position, study);
    }
    if (CFDSList *files = study->GetFDSList()) {
        if (!m_Files)
            m_Files = new CFDSList;
        for (CFDS *file : *files) {
            // The group gets entries of its own, so its list and the sub-study's do not share
            // objects. They are added at the end even when the study goes in further up, so the
            // order of m_Files need not follow that of m_SubStudies.
            CFDS *copy = new CFDS(*file);
            copy->m_Owner = nullptr;  // the sub-study owns the study objects
            m_Files->Add(copy);
        }
    }
    // Reset before the saver is written, so that a summary asked for during the writing counts the
    // new study, and again afterwards, so that nothing cached meanwhile is kept.
    m_Info.valid = 0;
    if (m_Saver)
        m_Saver->WriteStudyDesc();
    m_Info.valid = 0;
}

// Takes the study out of the list without deleting it. The result is the number of studies left,
// except when the last one goes and a saver exists: then the saver's file is deleted and the
// result is that of the deletion.
int CMultiStdy::RemoveStudy(int n)
{
    if (n < 0 || n >= GetNumStudies())
        ThrowBrondiException("CMultiStdy::RemoveStudy", __LINE__, "Study number out of bounds.", "Sanity check");
    int result = GetNumStudies();
    if (m_SubStudies) {
        m_SubStudies->RemoveAt(n);
        result = static_cast<int>(m_SubStudies->GetSize());
        if (result == 0 && m_Saver) {
            result = m_Saver->DeleteSaverFile();
            CStudySaver *saver = m_Saver;
            // The saver is cut loose from the study and m_Saver emptied before the delete, so the
            // group is not left pointing at a deleted object.
            saver->DetachStudy();
            m_Saver = nullptr;
            delete saver;
        }
    }
    m_Info.valid = 0;
    return result;
}

void CMultiStdy::MakeSaver(const char *folder, const char *name)
{
    GetStdyInfo(nullptr);
    if (m_Saver) {
        int count = m_Files ? static_cast<int>(m_Files->GetSize()) : 0;
        // An existing saver is rewritten only when the number of files it holds differs from that
        // of m_Files; with equal numbers its file stays as it is. The folder argument plays no
        // part in this branch.
        if (m_Saver->m_nNumImageFiles != count) {
            CStudySaver::RequireCarriedNames(this, m_SaverDir.str(), "CMultiStdy::MakeSaver");
            // Written before the old file goes; on failure the old saver stays.
            CStudySaver::RewriteFile(this, name ? name : "");
        }
    } else {
        if (!m_Files)
            ThrowBrondiException("CMultiStdy::MakeSaver", __LINE__, "No study list or file list.", "Sanity check");
        // Checked before m_SaverDir changes, so names that are refused leave the group's folder as
        // it was.
        CStudySaver::RequireCarriedNames(this, folder ? folder : "", "CMultiStdy::MakeSaver");
        const CString saverDirBefore = m_SaverDir;
        // At most 511 characters of the folder are kept, and null counts as empty. The folder held
        // before goes to WriteFirstFile along with the new saver.
        m_SaverDir = std::string(folder ? folder : "").substr(0, 511).c_str();
        CStudySaver *saver = new CStudySaver;
        saver->m_nStudyType = STUDY_TYPE_MULTI;
        saver->m_strTemplateName = name ? name : "";
        CStudySaver::WriteFirstFile(this, saver, saverDirBefore);
    }
    m_Info.valid = 0;
}

namespace {
// True when two of the paths end in the same file name.
bool SharesAFileName(const std::vector<std::string> &paths)
{
    std::vector<std::string> names;
    for (const std::string &path : paths)
        names.push_back(BareName(path));
    // Sorting puts equal names side by side, where adjacent_find sees them: "/a/x.img" and
    // "/b/x.img" both give "x.img" and the answer is true.
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}
}  // namespace

int CMultiStdy::CopyStudy(const char *folder)
{
    // Files of one name from different folders cannot be copied into one.
    if (SharesAFileName(GetCopyList()))
        return 1;
    return CPtStdy::CopyStudy(folder);
}

int CMultiStdy::MoveStudy(const char *folder)
{
    if (!m_SubStudies)
        ThrowBrondiException("CMultiStdy::MoveStudy", __LINE__, "MoveStudy Null study list.", "Sanity check");
    // Sub-studies from different folders may hold files of one name (their
    // savers are named by patient and time): moved into one folder, the
    // second would fail half-way and its saver be deleted.  Such a study, or
    // one whose files (companions included) clash with the target's, is not
    // moved at all.
    std::vector<std::string> files = GetCopyList();
    if (const char *saver = m_Saver ? GetSaverName() : nullptr)  // a clash there gives 2 below
        files.erase(std::remove(files.begin(), files.end(), std::string(saver)), files.end());
    // The sub-studies' savers must still be in the list here, so that their names are checked for
    // clashes as well; they are taken out only below.
    if (SharesAFileName(files) || !NoDupFilenames(folder, files))
        return 1;
    // Every sub-study's files, then their savers, then the saver of the
    // grouping (which goes along naming the sub-studies at their new
    // places), all or nothing: when any piece cannot go, the combined study
    // stays whole where it was and the result says which piece failed.
    std::vector<MovedSaver> savers;
    for (CPtStdy *sub : *m_SubStudies)
        if (sub->m_Saver) {
            const std::string saver = sub->m_Saver->GetFileName().str();
            // Each path may stand in one list only: a saver is moved as a saver, not a second time
            // as a plain file. The last number of the entry tells its kind, 1 for a sub-study's
            // saver and 2 for that of the group.
            files.erase(std::remove(files.begin(), files.end(), saver), files.end());
            savers.push_back({sub->m_Saver, sub->m_Saver->m_bFullPath, 1});
        }
    if (m_Saver)
        savers.push_back({m_Saver, true, 2});
    return MoveStudyFiles(EnsureDirSuffix(ToSlashPath(folder ? folder : "")), files, savers);
}

// Goes on after a failure, so one file that cannot be deleted does not keep the others; the result
// is 1 if any piece failed. The sub-study objects are freed either way.
int CMultiStdy::DelStudy()
{
    int result = 0;
    if (m_SubStudies) {
        for (CPtStdy *sub : *m_SubStudies) {
            if (sub->DelStudy() != 0)
                result = 1;
            delete sub;
        }
        delete m_SubStudies;
        // Emptied so that the destructor does not delete the sub-studies a second time.
        m_SubStudies = nullptr;
    }
    if (m_Saver && m_Saver->DeleteSaverFile() != 0)
        result = 1;
    return result;
}

int CMultiStdy::AddToQVZ(const char *archive)
{
    if (!m_SubStudies)
        ThrowBrondiException("CMultiStdy::AddToQVZ", __LINE__, "Null study list.", "Sanity check");
    // Every sub-study whole, and the saver, or the archive stays as it was.
    BuildStudyArchive(archive, "CMultiStdy::AddToQVZ", [this](const char *work) {
        // Everything is added to the file named by work, which BuildStudyArchive hands in, and not
        // to archive directly; writing to archive here would undo the all-or-nothing rule.
        for (CPtStdy *sub : *m_SubStudies)
            sub->AddToQVZ(work);
        if (m_Saver)
            RequireArchived(m_Saver->AddSaverToQVZ(work), m_Saver->GetFileName().str(), "CMultiStdy::AddToQVZ",
                            __LINE__);
    });
    return 1;
}

// Wraps a single study in a new group and writes its saver. On success the group owns the study
// and the caller owns the group. Null and an existing group are refused, so groups stay one level
// deep.
CMultiStdy *MakeMulti(CPtStdy *study, const char *saverName, const char *saverFolder)
{
    if (!study || study->IsMultiStdy())
        ThrowBrondiException("MakeMulti", __LINE__, "Can't nest multi-studies", "Sanity check");
    CMultiStdy *multi = new CMultiStdy;
    multi->m_SubStudies = new CStudyList;
    multi->m_SubStudies->Add(study);
    if (CFDSList *files = study->GetFDSList()) {
        multi->m_Files = new CFDSList;
        for (CFDS *file : *files) {
            CFDS *copy = new CFDS(*file);
            copy->m_Owner = nullptr;  // the sub-study owns the study objects
            multi->m_Files->Add(copy);
        }
    }
    // A folder given by the caller goes first, then the folder of the study's own saver; with
    // neither it stays empty.
    std::string folder;
    if (saverFolder)
        folder = saverFolder;
    else if (const char *saver = study->GetSaverName())
        SplitPath(saver, &folder, nullptr, nullptr, nullptr);
    try {
        multi->MakeSaver(folder.c_str(), saverName);
    } catch (...) {
        multi->m_SubStudies->RemoveAll();  // the caller keeps the study on failure
        delete multi;
        throw;
    }
    return multi;
}
