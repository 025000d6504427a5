/*
 * Turns a scan of a study directory into the text of its index and puts that text in the folder.
 * The columns are written in the order of the field numbers in CStudyIndexRecord, which reads them
 * back by position, so a change on one side needs the same change on the other.
 */
#include "StudyIndexFile.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include "PathUtils.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "StudyIndexTable.h"
#include "StudySaver.h"

namespace {
// A record's field: a '|' or a line break inside a text would split the record.
std::string IndexField(std::string text)
{
    for (char &c : text)
        if (c == '|' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}
}  // namespace

std::string StudyIndexText(CPtDirBase &dir)
{
    std::ostringstream index;
    index.imbue(std::locale::classic());  // counts without a host locale's grouping
    index << "0\n";
    for (int n = 0; n < dir.GetNumStudies(); ++n) {
        // The pointer is owned here, so the study is deleted at the end of its pass, also when it
        // is skipped.
        std::unique_ptr<CPtStdy> study(dir.GetStudyAt(n));
        if (!study || !study->GetSaverName())
            continue;
        StudyInfo info;
        study->GetStdyInfo(&info);
        index << IndexField(info.patientName) << "|" << IndexField(info.patientId) << "|"
              << IndexField(info.description) << "|" << IndexField(info.date) << "|" << IndexField(info.typeCode)
              << "|" << IndexField(study->GetSaverName()) << "|" << info.numImages << "|"
              << std::max(1, study->GetNumTimeSlots()) << "|" << info.width << "|" << info.height << "|"
              << info.bitsPerPixel << "|\n";
    }
    return index.str();
}

void WriteStudyIndexFile(CPtDirBase &dir, const std::string &folder)
{
    const std::string path = EnsureDirSuffix(ToSlashPath(folder)) + CStudyIndexTable::kFileName;
    // The text is complete before the write begins, so an exception during the scan leaves the old
    // index in place.
    WriteFileReplacing(path, StudyIndexText(dir), "WriteStudyIndexFile");
}
