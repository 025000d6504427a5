/*
 * Reads the fixed 1408-byte header at the start of a GE image file, fills the study summary from
 * it and gives the image readers the matrix, data offset and file paths. The summary, the reader
 * setup and the matching work from the fields the header reading leaves, so a header result of 0
 * has to come first. Files of one acquisition can join a study as time slots; the file list is
 * kept in time order, and its length feeds the slot count that the summary and the readers share.
 */
#include "GEStdy.h"

#include <cstring>
#include <tuple>

#include "HeaderBytes.h"
#include "ImageBuffers.h"
#include "ImageGE.h"
#include "StudySaver.h"

// Because this constructor is written by hand, a header field added to the class must be added
// here too, or the copy keeps its default.
CGEStdy::CGEStdy(const CGEStdy &other) : CFormatStdy(other)
{
    m_PatientName = other.m_PatientName;
    m_PatientId = other.m_PatientId;
    m_StudyText = other.m_StudyText;
    m_KindText = other.m_KindText;
    m_SeriesText = other.m_SeriesText;
    m_SiteText = other.m_SiteText;
    m_Day = other.m_Day;
    m_Month = other.m_Month;
    m_Year = other.m_Year;
    m_Time1 = other.m_Time1;
    m_Time2 = other.m_Time2;
    m_DataOffset = other.m_DataOffset;
    m_Images = other.m_Images;
    m_AcqFlags = other.m_AcqFlags;
    m_AcqValue = other.m_AcqValue;
    m_NumTimeSlots = other.m_NumTimeSlots;
}

// No signature is tested here: the flag and range checks made on the header decide whether the
// file is recognised, and 0 means it is.
int CGEStdy::ProbeSignature(CFile &)
{
    CloseStdyFile();
    return GetHead();
}

// Returns 0 on success, 1 when the bytes can't be read, 2 when fewer than 1408 arrive, and 3 for
// an image type or matrix that isn't handled.
std::int16_t CGEStdy::ReadHead()
{
    std::vector<std::uint8_t> bytes;
    if (ReadStudyBytes(0, 1408, bytes) != 0)
        return 1;
    if (bytes.size() < 1408)
        return 2;
    const CHeaderBytes h(bytes, false);
    m_AcqFlags = h.U16(418);
    m_AcqValue = h.U16(420);
    if (m_AcqFlags & 1)
        return 3;
    // The first matching bit wins, so the order matters: flags of 12 hold both 8 and 4 and give
    // "Dynamic", not "Gated".
    if (m_AcqFlags & 2)
        m_KindText = "Static";
    else if (m_AcqFlags & 8)
        m_KindText = "Dynamic";
    else if (m_AcqFlags & 4)
        m_KindText = "Gated";
    else if (m_AcqFlags & 16)
        m_KindText = "Tomographic";
    else
        return 3;
    // The depth is stored in bytes per pixel, so a 2 gives 16 bits. The odd offsets are harmless
    // because U16 puts its value together byte by byte.
    const int columns = h.U16(659), rows = h.U16(665), bits = h.U8(667) * 8;
    if (columns < 32 || columns > 2048 || rows < 32 || rows > 2048 || (bits != 8 && bits != 16 && bits != 32))
        return 3;
    m_MatrixWidth = columns;
    m_MatrixHeight = rows;
    m_BitsPerPixel = bits;
    m_DataOffset = 1408;
    m_PatientId = h.Text(2, 64);
    m_PatientName = h.Text(30, 64);
    m_StudyText = h.Text(258, 64);
    m_SeriesText = h.Text(386, 64);
    m_SiteText = h.Text(561, 64);
    m_Day = h.U16(276);
    m_Month = h.U16(278);
    m_Year = h.U16(280);
    m_Time1 = h.U16(282);
    m_Time2 = h.U16(284);
    // A file cut short or a damaged count: readers only for the images in the file.
    m_Images = ImagesInFile(h.U16(808), m_DataOffset, static_cast<long long>(columns) * rows * (bits / 8));
    return 0;
}

void CGEStdy::FillStdyInfo(StudyInfo &info)
{
    // Texts set in the saver replace those of the header, but only when its patient name is
    // filled; otherwise its id and description are ignored too.
    if (m_Saver && !m_Saver->m_strPatientName.IsEmpty()) {
        SetInfoText(info.patientName, m_Saver->m_strPatientName.GetString(), 32);
        SetInfoText(info.patientId, m_Saver->m_strPatientId.GetString(), 32);
        SetInfoText(info.description, m_Saver->m_strDescription.GetString(), 32);
    } else {
        std::string description;
        for (const std::string *text : {&m_StudyText, &m_KindText, &m_SeriesText}) {
            // Comparing addresses picks out the study text alone for the early cut; the joined
            // text is cut to 47 characters again below.
            description += text == &m_StudyText ? text->substr(0, 47) : *text;
            if (!text->empty())
                description += ' ';
        }
        description = description.substr(0, 47);
        if (description.empty())
            description = "--No study id--";
        SetInfoText(info.description, description.c_str());
        SetInfoText(info.patientName, m_PatientName.c_str());
        SetInfoText(info.patientId, m_PatientId.c_str());
    }
    // The header year counts from 1900: 98, 3, 7 becomes "19980307". The remainders hold the parts
    // to four, two and two digits.
    std::snprintf(info.date, sizeof info.date, "%04d%02d%02d", (m_Year + 1900) % 10000, m_Month % 100, m_Day % 100);
    SetInfoText(info.acquisition, m_KindText.c_str());
    info.width = m_MatrixWidth;
    info.height = m_MatrixHeight;
    info.numImages = m_Images;
    info.bitsPerPixel = m_BitsPerPixel;
    info.numTimeSlots = GetNumTimeSlots();
    SetInfoText(info.formatText, m_SiteText.c_str());
    SetInfoText(info.formatText2, m_KindText.c_str());
    SetInfoText(info.notes, m_SeriesText.c_str());
}

// Takes the larger of the stored count and the number of files, stores the outcome and returns it.
// A count equal to m_Images is treated as a single slot.
int CGEStdy::GetNumTimeSlots()
{
    const int files = m_Files ? static_cast<int>(m_Files->GetSize()) : 1;
    int slots = std::max(m_NumTimeSlots, files);
    if (slots <= 1 || slots == m_Images)
        slots = 1;
    m_NumTimeSlots = slots;
    return slots;
}

const CRuntimeClass *CGEStdy::ReaderClass() { return RUNTIME_CLASS(CImageGE); }

void CGEStdy::InitReader(CImage &image, int n)
{
    std::vector<std::string> slotFiles;
    const int slots = GetNumTimeSlots();
    CFDSList *files = GetFDSList();
    for (int k = 0; k < slots && k < files->GetSize(); ++k)
        slotFiles.push_back(files->GetAt(k)->m_Path);
    // The reader gets at least one path, the study's own, even when the file list is empty.
    if (slotFiles.empty())
        slotFiles.push_back(m_Path.GetString());
    static_cast<CImageGE &>(image).ICImageGE(n, this, m_MatrixWidth, m_MatrixHeight, m_BitsPerPixel, m_Images,
                                             m_DataOffset, slotFiles);
}

bool CGEStdy::IsMyAuxStudy(CFDS *file)
{
    if (!file || file->m_Kind != kGEFile)
        return false;
    auto *other = dynamic_cast<CGEStdy *>(file->m_Owner);
    if (!other)
        ThrowBrondiException("CGEStdy::IsMyAuxStudy", __LINE__, "Null pt study during classification.",
                             "Sanity Check");
    // A study can't join itself, and both headers must be readable before their fields are
    // compared.
    if (other == this || GetHead() != 0 || other->GetHead() != 0)
        return false;
    StudyInfo mine, theirs;
    GetStdyInfo(&mine);
    other->GetStdyInfo(&theirs);
    // The summary texts are shortened and may come from a saver, so the header's own texts are
    // compared as well.
    if (mine.width != theirs.width || mine.height != theirs.height
        || std::strcmp(mine.patientName, theirs.patientName) != 0 || std::strcmp(mine.patientId, theirs.patientId) != 0
        || std::strcmp(mine.description, theirs.description) != 0 || m_StudyText != other->m_StudyText
        || m_KindText != other->m_KindText || m_SeriesText != other->m_SeriesText || m_AcqFlags != other->m_AcqFlags
        || m_AcqValue != other->m_AcqValue)
        return false;
    // Files follow their acquisition times (then their names): the time slots' order.
    const auto order = [](CGEStdy *s, const std::string &path) { return std::tie(s->m_Time1, s->m_Time2, path); };
    CFDSList *files = GetFDSList();
    INT_PTR at = files->GetSize();
    for (INT_PTR i = 0; i < files->GetSize(); ++i) {
        CPtStdy *owner = files->GetAt(i)->m_Owner;
        auto *study = owner ? dynamic_cast<CGEStdy *>(owner) : this;
        // The new file goes before the first one that sorts later: with times 10 and 30 listed, 20
        // goes in at index 1. An entry without an owner is ranked by this study's times; if
        // nothing sorts later, the file goes last.
        if (study && order(other, file->m_Path) < order(study, files->GetAt(i)->m_Path)) {
            at = i;
            break;
        }
    }
    JoinAuxFile(file, other, kGatheredGEFile, at);
    // Starting again from 1 lets the next GetNumTimeSlots take the count from the file list.
    m_NumTimeSlots = 1;
    return true;
}

// Builds the key from header values that IsMyAuxStudy also compares, leaving out times and path,
// so the slots of one acquisition share it.
bool CGEStdy::GetAuxClaimKey(std::string &key)
{
    if (GetHead() != 0)
        return false;
    key = "ge";
    for (const std::string *text : {&m_PatientName, &m_PatientId, &m_StudyText, &m_KindText, &m_SeriesText}) {
        // The zero byte keeps neighbouring texts apart: "AB" with "C" and "A" with "BC" give
        // different keys. It has to be added as a character, since a "\0" literal would append
        // nothing.
        key += '\0';
        key += *text;
    }
    key += '\0' + std::to_string(m_MatrixWidth) + 'x' + std::to_string(m_MatrixHeight) + ' '
           + std::to_string(m_AcqFlags) + ' ' + std::to_string(m_AcqValue);
    return true;
}
