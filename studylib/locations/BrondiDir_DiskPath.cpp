/*
 * Serves a study location that is a plain disk folder: it lists the studies a folder scan finds,
 * filters them by key rows, opens or copies one, and puts studies or single files into the folder.
 * A search scans the folder and writes each matching study into a row with its display columns,
 * its position in the scan and its saver name. Opening and transferring start from such a row and
 * get the study back through the saver, or through the position when there is no saver. The scan
 * held in m_pStudyDir is therefore shared state between a search and the later use of its rows.
 * Copies into a folder first clear up after an interrupted copy, then check for clashes, then
 * write.
 */
#include "BrondiDir_DiskPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BrondiException.h"
#include "FileCopy.h"
#include "LocationKinds.h"
#include "RowFields.h"
#include "PathUtils.h"
#include "PtStdy.h"
#include "StagedFiles.h"
#include "StandInFolders.h"
#include "StudySaver.h"

REGISTER_LOCATION_KIND(CONTYPE_DISK_DIRECTORY, CBrondiDir_DiskPath)

namespace {
using locations::FieldOf;
using locations::TextValue;
const char kWhereConstruct[] = "CBrondiDir_DiskPath::CBrondiDir_DiskPath";
const char kWherePut[] = "CBrondiDir_DiskPath::Put";

std::string Format(const char *form, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first only measures, the second writes into a string of that length.
// The measuring pass uses up its argument list, so the second needs the copy in `again`. The size
// + 1 lets the terminator land on the string's own closing null. A failed measurement (negative
// length) gives an empty string.
std::string Format(const char *form, ...)
{
    va_list args, again;
    va_start(args, form);
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, form, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, form, again);
    va_end(again);
    return text;
}
}  // namespace

// Only checks and attaches the location; the folder is not scanned here but on the first search,
// or on the first row that must be found by its position.
CBrondiDir_DiskPath::CBrondiDir_DiskPath(const CLocation &location, CTransferStatus *status, bool /*testMode*/)
{
    m_bCapabilityBuilt = false;
    AttachLocation(location, status, CONTYPE_DISK_DIRECTORY, kWhereConstruct, "Location is not proper type");
    m_pStudyDir = std::make_unique<CPtDirBase>();
}

CBrondiDir_DiskPath::~CBrondiDir_DiskPath() = default;

void CBrondiDir_DiskPath::GetCapabilities(CDirCapability &out)
{
    // The description is built once per object and handed out from the cache afterwards. The flag
    // is set only at the end, so a build that throws is started afresh by the next call.
    if (!m_bCapabilityBuilt) {
        struct FieldRow {
            const char *name;
            int width;
            bool searchable, visible, key;
        };
        // A row's place in this table is its field number, so the order must agree with the k...
        // constants. Names such as "Pt Name" occur twice on purpose: first as a searchable key
        // field, then as a visible result column.
        static const FieldRow fields[kNumFields] = {
            {"Pt Name", 64, true, false, true}, {"Pt ID", 32, true, false, true},
            {"Stdy ID", 64, true, false, true}, {"Img Typ", 16, true, false, true},
            {"Age", 8, true, false, true},      {"Pt Name", 64, false, true, false},
            {"Pt ID", 32, false, true, false},  {"Stdy ID", 64, false, true, false},
            {"Img Typ", 16, false, true, false}, {"Date", 8, false, true, false},
            {"File", 4, false, true, false},    {"Size", 14, false, true, false},
            {"Imgs", 8, false, true, false},    {"fmt", 4, false, true, false},
            {"Index", 4, false, false, false},  {"Saver", 4, false, false, false},
        };
        m_Capability.Clear();
        m_Capability.SetNumLevels(2);
        m_Capability.SetNumFields(kNumFields);
        for (int n = 0; n < kNumFields; ++n) {
            const FieldRow &f = fields[n];
            // The index field has a type of its own that is no value type.
            m_Capability.SetField(n, CDirField(f.searchable, f.name, f.width, f.visible, f.key,
                                               n == kIndex ? "index" : "string"));
        }
        CDirLevelCapability pre;
        pre.SetName("Pre-search Local Disk");
        pre.SetLimitLevel(true);
        pre.SetTerm('N');
        // Relies on the key fields being numbered without gaps from kKeyName to kKeyAge; the
        // result columns below need the same from kName to kFormat.
        for (int n = kKeyName; n <= kKeyAge; ++n)
            pre.AddFieldWithFlags(n, true, true, false);
        CDirLevelCapability disk;
        disk.SetName("Local Disk");
        disk.SetLimitLevel(false);
        disk.SetTerm('Y');
        for (int n = kName; n <= kFormat; ++n)
            disk.AddFieldWithFlags(n, false, false, true);
        disk.AddField(kSaver);
        m_Capability.SetLevelCap(0, pre);
        m_Capability.SetLevelCap(1, disk);
    }
    out = m_Capability;
    m_bCapabilityBuilt = true;
}

std::string CBrondiDir_DiskPath::GetWindowTitle(int)
{
    return "Disk Partition: " + m_Location.GetPath();
}

void CBrondiDir_DiskPath::ScanFolder(const char *where)
{
    // A folder that cannot be listed (no right to read or search it, no
    // descriptor or memory left) fails with its cause: it is no empty folder.
    const std::string folder = m_Location.GetPath();
    m_pStudyDir->ScanDir(folder.c_str(), folder.c_str());
    m_pStudyDir->ThrowIfUnlisted(where, "Can't search the folder");
}

// Never returns null: a row that leads to no study ends in an exception. A row with a saver name
// is resolved through that saver alone, with no fallback to its position.
std::unique_ptr<CPtStdy> CBrondiDir_DiskPath::StudyOfRow(const CMatch &row, const char *where)
{
    const std::string folder = m_Location.GetPath();
    const CMatchValue saver = FieldOf(row, kSaver);
    if (saver.IsSet() && !saver.GetText().empty()) {
        // Held as a raw pointer because ownership passes to the study once one is made. Until then
        // both failure paths must delete it themselves; a smart pointer still holding it after
        // success would free it twice.
        CStudySaver *reader = new CStudySaver;
        CPtStdy *made = nullptr;
        try {
            made = reader->MakeStudy(saver.GetText().c_str(), folder.c_str());
        } catch (...) {
            delete reader;
            throw;
        }
        if (!made) {
            const std::string why = reader->WhyNotMade();
            delete reader;
            ThrowBrondiExceptionStr(where, __LINE__,
                                    "Unable to make study from an existing saver" + (why.empty() ? "" : "\n" + why),
                                    "Sanity Check");
        }
        // The study and its saver own each other: deleting the study frees both.
        return std::unique_ptr<CPtStdy>(made);
    }
    // A study listed without a saver (none could be written for it) is the
    // one at the row's position in the folder's scan, when it still shows
    // what the row shows.
    const CMatchValue index = FieldOf(row, kIndex);
    if (index.IsSet()) {
        // The position counts within the scan it was listed from, so an existing good scan of the
        // same folder is kept. A new scan is made only if another folder, or none, was scanned, or
        // if the last listing failed.
        if (m_pStudyDir->GetDirectory().str() != folder || m_pStudyDir->GetListingError())
            ScanFolder(where);
        std::int32_t position = -1;
        index.GetInt(position);
        std::unique_ptr<CPtStdy> study;
        try {
            study.reset(m_pStudyDir->GetStudyAt(position));
        } catch (CBrondiException *e) {
            // The failure is dropped here because the missing study leads to the exception at the
            // end of the method.
            e->Delete();
        }
        // Guards against a position that now means another study. If the row was at position 3 and
        // a rescan puts a different patient there, the rebuilt columns differ and the row is
        // refused rather than the wrong study returned.
        if (study && !study->GetSaverName() && SameRow(RowOf(row, *study, position), row))
            return study;
    }
    ThrowBrondiException(where, __LINE__, "Attempt to transfer match with no saver", "sanity check");
}

int CBrondiDir_DiskPath::OpenOne(CMatch &row, const char *, CString &folder)
{
    // The study is opened where it lies: no copy, no folder.
    folder.Empty();
    const char *where = "CBrondiDir_DiskPath::OpenOne";
    const CMatchValue saver = FieldOf(row, kSaver);
    if (saver.IsSet() && !saver.GetText().empty()) {
        // The saver name is all the row needs, so the study itself is not built on this path.
        row.AddStdy(saver.GetText());
        return 0;
    }
    std::unique_ptr<CPtStdy> study = StudyOfRow(row, where);
    GiveSaverOfOurOwn(*study, where);
    row.AddStdy(study->GetSaverName());
    return 0;
}

void CBrondiDir_DiskPath::GiveSaverOfOurOwn(CPtStdy &study, const char *where)
{
    // A saver in the library's own folder for this location, naming the
    // study's files where they lie.
    StandInFolders standIn;
    if (const int err = MakeStandInFolders(m_Location.GetPath(), &standIn))
        ThrowWindowsError(where, __LINE__, err, "Making a folder for the study's saver");
    // Success is judged by whether the study has a saver name afterwards, not by a result of this
    // call.
    study.MakeSaver(standIn.savers.c_str(), "");
    if (!study.GetSaverName())
        ThrowBrondiException(where, __LINE__, "Failed to make Saver", "Making the study's saver");
}

// All fields set in the key must agree; an unset field accepts any study, so a key with none set
// matches everything. Patient name and description go through Matches, ID and type must compare
// equal.
bool CBrondiDir_DiskPath::KeyMatches(const CMatch &key, const StudyInfo &info)
{
    const CMatchValue name = FieldOf(key, kKeyName), id = FieldOf(key, kKeyId), study = FieldOf(key, kKeyStudy),
                      type = FieldOf(key, kKeyType), age = FieldOf(key, kKeyAge);
    if (name.IsSet() && !name.Matches(info.patientName))
        return false;
    if (id.IsSet() && id.Compare(info.patientId) != 0)
        return false;
    if (study.IsSet() && !study.Matches(info.description))
        return false;
    if (type.IsSet() && type.Compare(info.typeName) != 0)
        return false;
    if (age.IsSet()) {
        // The field holds an upper bound for the study's parsed date, itself included: with "1000"
        // a date value of 1000 passes and 1001 does not. Text that does not begin with a number
        // counts as 0.
        const long limit = std::strtol(age.GetStoredText().c_str(), nullptr, 10);
        if (ParseDateTime(info.date) > limit)
            return false;
    }
    return true;
}

// Runs every key over every study of one scan, so a study that fits two keys is listed twice.
// Level 0 returns an empty result without touching the folder or the notes of the previous search.
void CBrondiDir_DiskPath::Search(int level, std::vector<CMatch> &keys, std::vector<CMatch> &result)
{
    result.clear();
    CDirCapability caps;
    GetCapabilities(caps);
    if (level < 0 || level >= caps.GetNumLevels())
        ThrowBrondiException("CBrondiDir_DiskPath::Search", __LINE__, "Invalid level requested", "");
    if (level == 0)
        return;  // the limit level lists nothing

    const std::int64_t started = std::clock();
    const std::string folder = m_Location.GetPath();
    struct stat st;
    if (folder.empty() || ::stat(ToSlashPath(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        ThrowBrondiExceptionStr("CBrondiDir_DiskPath::Search", __LINE__, "Can't search the folder " + folder,
                                "The folder does not exist");
    ScanFolder("CBrondiDir_DiskPath::Search");

    std::vector<CMatch> blank;
    // Without a key row the loop below would not run at all; one blank row makes it run once.
    if (keys.empty())
        blank.push_back(CreateMatch());
    const std::vector<CMatch> &keyRows = keys.empty() ? blank : keys;
    // A study that cannot be read is left out, noted once, and the rest of
    // the folder is listed.
    std::vector<std::string> leftOut;
    // With several keys the same unreadable study turns up once per key; comparing the whole text
    // keeps one note for it.
    auto leaveOut = [&](const std::string &what, const std::string &why) {
        const std::string note = what + " cannot be read (" + why + ") and is left out of the list.";
        if (std::find(leftOut.begin(), leftOut.end(), note) == leftOut.end())
            leftOut.push_back(note);
    };
    for (const CMatch &key : keyRows) {
        for (int i = 0; i < m_pStudyDir->GetNumStudies(); ++i) {
            CPtStdy *made = nullptr;
            try {
                made = m_pStudyDir->GetStudyAt(i);
            } catch (CBrondiException *e) {
                leaveOut(Format("Study %d of the folder", i + 1), CaughtReason(e));
                e->Delete();
            }
            if (!made)
                continue;
            // The caller owns what GetStudyAt returns, so this frees the study on each way out of
            // the pass, including the continue and the catch.
            std::unique_ptr<CPtStdy> study(made);
            try {
                StudyInfo info{};
                study->GetStdyInfo(&info);
                if (!KeyMatches(key, info))
                    continue;
                // The position i goes into the row and is what StudyOfRow later uses when the
                // study has no saver.
                CMatch row = RowOf(key, *study, i);
                row.SetTerm('Y');
                result.push_back(row);
            } catch (CException *e) {
                const char *saver = study->GetSaverName();
                leaveOut("The study " + std::string(saver && *saver ? saver : study->m_Path.GetString()),
                         CaughtReason(e));
                e->Delete();
            }
        }
    }
    // What the scan could not do (an archive it could not unpack, studies
    // without savers) reaches the user with the rows.
    m_SearchNotes.clear();
    for (const CString &note : m_pStudyDir->GetScanNotes())
        m_SearchNotes.push_back(note.str());
    m_SearchNotes.insert(m_SearchNotes.end(), leftOut.begin(), leftOut.end());
    CountSearch(started);
}

// Starts from a copy of the key, so the key fields stay in the result row, and widens it only when
// it is too short to hold every column.
CMatch CBrondiDir_DiskPath::RowOf(const CMatch &key, CPtStdy &study, std::int32_t position)
{
    StudyInfo info{};
    study.GetStdyInfo(&info);
    CMatch row = key;
    if (row.GetNumFields() < kNumFields)
        row.SetNumFields(kNumFields);
    row.SetField(kName, TextValue(info.patientName));
    row.SetField(kId, TextValue(info.patientId));
    row.SetField(kStudy, TextValue(info.description));
    row.SetField(kType, TextValue(info.typeName));
    row.SetField(kDate, TextValue(info.date));
    row.SetField(kFiles, TextValue(Format("%d", info.numFiles)));
    row.SetField(kSize, TextValue(Format("%dx%dx%d", info.width, info.height, info.bitsPerPixel)));
    // With 40 images in 2 time slots the column reads "40/2"; with one slot or none it reads "40".
    row.SetField(kImages, TextValue(info.numTimeSlots > 1 ? Format("%d/%d", info.numImages, info.numTimeSlots)
                                                          : Format("%d", info.numImages)));
    // The precision stops reading after four characters, so a code that fills four bytes needs no
    // terminator.
    row.SetField(kFormat, TextValue(Format("%.4s", info.typeCode)));
    CMatchValue index;
    index.SetType(FIELD_TYPE_INTEGER);
    index.SetInt(position);
    row.SetField(kIndex, index);
    CMatchValue saver;
    saver.SetType(FIELD_TYPE_STRING);
    // Without a saver name the text is left unfilled, which sends StudyOfRow to the position
    // instead.
    if (const char *saverName = study.GetSaverName())
        saver.SetFromText(saverName);
    row.SetField(kSaver, saver);
    return row;
}

// Compares just the display columns; key fields, position and saver are left out, since they do
// not describe what the user saw.
bool CBrondiDir_DiskPath::SameRow(const CMatch &a, const CMatch &b)
{
    for (int n = kName; n <= kFormat; ++n)
        if (FieldOf(a, n).GetText() != FieldOf(b, n).GetText())
            return false;
    return true;
}

int CBrondiDir_DiskPath::TransferOne(CMatch row, const char *destination)
{
    const char *where = "CBrondiDir_DiskPath::TransferOne";
    std::unique_ptr<CPtStdy> study = StudyOfRow(row, where);
    if (!study->GetSaverName()) {
        // A study listed without a saver gets one of the library's first, so
        // that the copy carries a saver naming its copied files.  Where none
        // can be made, its files alone are copied; a scan of the destination
        // gives them their saver.
        try {
            GiveSaverOfOurOwn(*study, where);
        } catch (CException *e) {
            e->Delete();
        }
    }
    // A null destination is replaced by an empty text because "%s" must not be given a null
    // pointer.
    const std::string message = Format("Can't copy study to %s", destination ? destination : "");
    // A copy killed half-way left files that are taken away first, so that
    // they neither block this copy nor stay listed.
    if (destination && *destination)
        fileio::RecoverFolder(ToSlashPath(destination));
    if (!study->NoDupFiles(destination))
        ThrowBrondiException(where, __LINE__, message.c_str(), "Pre copy check");
    try {
        study->CopyStudy(destination);
    } catch (CBrondiException *e) {
        // Adds the destination to the exception and passes the same object on, so it must not be
        // deleted here, unlike in the handlers that end an exception.
        e->AddContext(Format("%s::%d", where, __LINE__).c_str(), message.c_str(), "Doing the actual copy operation");
        throw;
    }
    return 0;
}

// The study stays the caller's; it is only read and copied. Leftovers of an interrupted copy are
// cleared before the duplicate check, which could otherwise trip over them.
void CBrondiDir_DiskPath::PutStudy(CPtStdy *study)
{
    if (!study)
        ThrowBrondiException(kWherePut, __LINE__, "Invalid study pointer passed", "Sanity check");
    const std::string folder = m_Location.GetPath();
    if (!folder.empty())
        fileio::RecoverFolder(ToSlashPath(folder));
    if (!study->NoDupFiles(folder.c_str()))
        ThrowBrondiException(kWherePut, __LINE__, "Can't copy study", "Duplicate filenames or not enough space");
    study->CopyStudy(folder.c_str());
}

void CBrondiDir_DiskPath::PutFile(const char *path)
{
    const std::string source = path ? path : "";
    std::string name, extension;
    SplitPath(source, nullptr, &name, &extension, nullptr);
    const std::string folder = ToSlashPath(m_Location.GetPath());
    // The extension comes without its dot, which is put back only if there is one: "scan" and
    // "img" become "scan.img", a bare "scan" stays as it is.
    std::string destination = EnsureDirSuffix(folder) + name;
    if (!extension.empty())
        destination += "." + extension;
    // A null or empty path, or one that yields no file name, stops here as "not found"; otherwise
    // the destination would be the folder itself or a bare extension.
    if (name.empty())
        ThrowWindowsError(kWherePut, __LINE__, ENOENT, "Copying file");
    if (int err = fileio::CopyFileNoReplace(ToSlashPath(source), destination))
        ThrowWindowsError(kWherePut, __LINE__, err, "Copying file");
}
