// A study made from its saver: the study of the saver's type claims the
// files the saver lists, found beside the saver or in the folder asked, and
// a combined study its sub-studies through their own savers.
#include "StudySaver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "BrondiException.h"
#include "FDS.h"
#include "PathUtils.h"
#include "PtStdy.h"
#include "StudyFactory.h"
#include "StudySaverParts.h"

namespace {

// The cast gives null for an exception that is no file exception, so such a failure is never
// counted as a sharing violation.
bool IsSharingViolation(CException *e)
{
    auto *file = dynamic_cast<CFileException *>(e);
    return file && file->m_cause == CFileException::sharingViolation;
}

// "<path>: <reason>" for a failure that names no file of its own.
std::string FileAndReason(const std::string &path, const std::string &reason) { return path + ": " + reason; }

// Takes the first text it can get: the system error number when one is set, then the exception's
// own message, then a fixed phrase. The exception stays the caller's to delete.
std::string ReasonOf(CException *e)
{
    if (auto *file = dynamic_cast<CFileException *>(e))
        if (file->m_lOsError)
            return SystemErrorText(static_cast<int>(file->m_lOsError));
    char text[512] = {};
    if (e->GetErrorMessage(text, sizeof text))
        return text;
    return "it cannot be read";
}

// Why a listed file was not found: the system's answer when it has one.
std::string WhyMissing(const std::string &path)
{
    // The lookup can fail although the file exists, and then stat leaves no error to report; the
    // fixed reason covers that case.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return FileAndReason(path, SystemErrorText(errno));
    return FileAndReason(path, "the file cannot be read");
}

}  // namespace

using saver_parts::FolderOf;

// Returns a new record that the caller must delete or hand on, or null when neither place has the
// file. The folder is joined to the name as it stands, so it must end with its separator.
CFDS *CStudySaver::FindListedFile(const char *listedName, const char *folder)
{
    std::string listed = listedName ? listedName : "";
    std::string listedFolder, name, extension;
    SplitPath(listed, &listedFolder, &name, &extension, nullptr);
    std::string candidate = listed;
    // A bare name is looked up beside the saver, not in the working directory: with the saver
    // /s/x.qvt, "a.img" becomes /s/a.img. An entry with a folder, or any entry of a full-path
    // saver, is tried as written.
    if (!m_bFullPath && listedFolder.empty())
        candidate = FolderOf(m_strFileName.str()) + listed;
    CFDS *record = new CFDS;
    if (record->InitFromPathOnAnyDrive(candidate.c_str()))
        return record;
    // The second try drops the listed folder and keeps only name and extension, so /old/a.img with
    // the folder /new/ is looked for as /new/a.img. This finds files that were moved together with
    // their saver.
    if (folder && *folder) {
        std::string second = std::string(folder) + name + (extension.empty() ? "" : "." + extension);
        if (record->InitFromPathOnAnyDrive(second.c_str()))
            return record;
    }
    delete record;
    return nullptr;
}

// Works in three steps: read the saver, claim the sub-studies, then claim the image files. A read
// failure or a missing file gives null with the reason in m_whyNotMade; an unknown type, or study
// files listed by a saver that is not a combined one, throws. When it fails, this saver still
// belongs to the caller.
CPtStdy *CStudySaver::MakeStudy(const char *path, const char *folder)
{
    const char *where = "CStudySaver::MakeStudy";
    m_strFileName = path ? path : "";
    const std::string lookIn = folder ? folder : "";
    m_whyNotMade.clear();
    bool read = false;
    // Only a sharing violation is tried again; any other outcome leaves the loop. Sixty tries 333
    // ms apart wait about 20 seconds in all before giving up.
    for (int attempt = 0; attempt < 60; ++attempt) {
        try {
            Open(lookIn.c_str());
            read = ReadSaver();
            Close();
            if (!read)
                m_whyNotMade = FileAndReason(m_strFileName.str(), "it is no study saver that can be read");
            break;
        } catch (CBrondiException *e) {
            m_whyNotMade = FileAndReason(m_strFileName.str(), FirstMessage(*e).str());
            e->Delete();
            // An exception from ReadSaver skips Close, so the open flag is reset here, before
            // another try or the return.
            m_bOpen = false;
            break;
        } catch (CException *e) {
            bool retry = IsSharingViolation(e);
            m_whyNotMade = FileAndReason(m_strFileName.str(), ReasonOf(e));
            e->Delete();
            m_bOpen = false;
            if (!retry)
                break;
            // Unlike usleep, goes on after a signal: the retries keep their spacing.
            std::this_thread::sleep_for(std::chrono::milliseconds(333));
        }
    }
    if (!read)
        return nullptr;
    m_whyNotMade.clear();  // a retry read it

    CPtStdy *study = MakeStudyOfType(m_nStudyType);
    if (!study) {
        // Thrown before the study and the saver are linked, so there is nothing to undo yet.
        ThrowBrondiException(where, __LINE__, "Unknown study saver type.", "Consistnecy check");
    }
    // Linked before any file is claimed, so from here each failing path has to unlink the two
    // before it deletes the study.
    SetStudy(study);
    if (!study->m_Files)
        study->m_Files = new CFDSList;
    const std::string saverFolder = FolderOf(m_strFileName.str());
    bool ok = true;
    try {
        // Study files are accepted for a combined study only. The exception for any other type is
        // raised inside the try block, so the half-made study is freed on the way out.
        for (int s = 0; ok && s < m_nStudyFilesRead; ++s) {
            if (m_nStudyType != STUDY_TYPE_MULTI) {
                std::string name, extension;
                SplitPath(m_strFileName.str(), nullptr, &name, &extension, nullptr);
                CString message;
                message.Format("Invalid study object passed[%32s%12s].", name.c_str(), extension.c_str());
                ThrowBrondiException(where, __LINE__, message, "");
            }
            const std::string &listed = m_StudyFiles[static_cast<std::size_t>(s)];
            // Two lookups give up to three places: the path as listed, the bare name beside this
            // saver, then the bare name in the folder asked for.
            CFDS *found = FindListedFile(listed.c_str(), saverFolder.c_str());
            if (!found)
                found = FindListedFile(listed.c_str(), lookIn.c_str());
            if (!found) {
                m_whyNotMade = WhyMissing(!listed.empty() && listed[0] == '/' ? listed : saverFolder + listed);
                ok = false;
                break;
            }
            CStudySaver *subSaver = new CStudySaver;
            CPtStdy *sub = nullptr;
            try {
                // The sub-saver makes its study through this same method, so a nested combined
                // study is claimed the same way, to any depth.
                if (subSaver->ReadFromFDS(found))
                    sub = subSaver->MakeStudy(found->GetPath(), lookIn.c_str());
                else
                    m_whyNotMade = FileAndReason(found->GetPath(), "it is no study saver that can be read");
                // A reason already set here is kept; otherwise the sub-saver's reason is passed
                // up, so the caller learns which inner file failed.
                if (!sub && m_whyNotMade.empty())
                    m_whyNotMade = subSaver->WhyNotMade();
            } catch (CBrondiException *e) {
                // A sub-study's exception becomes a reason and a null result instead of passing
                // on. The text is taken before the record is deleted, as it needs the record's
                // path.
                m_whyNotMade = FileAndReason(found->GetPath(), FirstMessage(*e).str());
                e->Delete();
            } catch (CException *e) {
                m_whyNotMade = FileAndReason(found->GetPath(), ReasonOf(e));
                e->Delete();
            }
            delete found;
            if (!sub) {
                // Without a sub-study the sub-saver has no owner, so it is deleted here. Once the
                // study is made, the two own each other and the study's list holds them.
                delete subSaver;
                ok = false;
                break;
            }
            if (!study->m_SubStudies)
                study->m_SubStudies = new CStudyList;
            study->m_SubStudies->Add(sub);
        }
        for (int i = 0; ok && i < m_nImageFilesRead; ++i) {
            std::string listed = m_ImageFiles[static_cast<std::size_t>(i)];
            std::string listedFolder;
            SplitPath(listed, &listedFolder, nullptr, nullptr, nullptr);
            if (!m_bFullPath && listedFolder.empty())
                listed = saverFolder + listed;
            CFDS *record = FindListedFile(listed.c_str(), lookIn.c_str());
            if (!record) {
                m_whyNotMade = WhyMissing(listed);
                ok = false;
                break;
            }
            // Links the files by index in listed order, with -1 ending the chain: three files get
            // 1, 2 and -1.
            record->m_NextFile = i + 1 < m_nImageFilesRead ? i + 1 : -1;
            record->m_Processed = 1;
            // The first file stands for the study itself, which becomes its owner and takes its
            // path, cut to 511 characters. A combined study has no such file, as its sub-studies
            // carry the data.
            if (i == 0 && m_nStudyType != STUDY_TYPE_MULTI) {
                record->m_Kind = m_nStudyType;
                record->m_Owner = study;
                study->m_Path = record->m_Path.substr(0, 511).c_str();
            } else {
                int kind = 0;
                // These kinds differ from the type number given to the first file: a TIFF study's
                // first file gets 27 and the later ones 26. Types not listed keep kind 0, and
                // their later files get no study of their own.
                switch (m_nStudyType) {
                case STUDY_TYPE_IFILE: kind = 11; break;
                case STUDY_TYPE_DICOM: kind = 5; break;
                case STUDY_TYPE_PICKER: kind = 19; break;
                case STUDY_TYPE_TIFF: kind = 26; break;
                default: break;
                }
                if (kind) {
                    CPtStdy *own = MakeStudyOfType(m_nStudyType);
                    if (!own) {
                        m_whyNotMade = FileAndReason(record->m_Path, "no study of its type can be made");
                        delete record;
                        ok = false;
                        break;
                    }
                    own->m_Path = record->m_Path.c_str();
                    own->m_FileSize = record->GetFileSize();
                    // A later TIFF file must have a readable header, or the whole study is
                    // refused. The file's study and the record are not linked yet, so each is
                    // deleted separately.
                    if (m_nStudyType == STUDY_TYPE_TIFF && own->GetHead() != 0) {
                        m_whyNotMade = FileAndReason(record->m_Path, "its image header cannot be read");
                        delete own;
                        delete record;
                        ok = false;
                        break;
                    }
                    record->m_Kind = kind;
                    record->m_Owner = own;
                }
            }
            ++study->m_NumSourceFiles;
            study->m_Files->Add(record);
        }
    } catch (...) {
        // Both links are cut before the delete. Otherwise deleting the study would also free this
        // saver, which is still running and which the caller still holds.
        m_pStudy = nullptr;
        study->m_Saver = nullptr;
        delete study;
        throw;
    }
    // The same undoing for failures that were noted as a reason instead of thrown.
    if (!ok) {
        m_pStudy = nullptr;
        study->m_Saver = nullptr;
        delete study;
        return nullptr;
    }
    return study;
}
