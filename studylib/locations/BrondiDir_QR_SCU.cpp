/*
 * Lets a remote DICOM node be browsed, fetched from and sent to as a study location. The
 * constructor sets up m_client and, outside test mode, proves the peer answers before the object
 * can be used. GetCapabilities lays out the numbered fields and levels; Search asks one query per
 * key row and returns rows in that same layout. An answer row starts as a copy of its key row, so
 * the identifiers of the upper levels travel down and TransferOne can ask for a move from the row
 * alone. PutStudy sends through PutFile, which uses DicomStoreSend instead of m_client's own
 * operations but shares the client's timeout and stop check.
 */
#include "BrondiDir_QR_SCU.h"

#include <functional>

#include "BrondiException.h"
#include "DicomStoreSend.h"
#include "FDS.h"
#include "LocationKinds.h"
#include "PathUtils.h"
#include "PtStdy.h"
#include "Registry.h"
#include "StudyInfo.h"

// The constructor checks the location against this same constant, so the two must change together.
REGISTER_LOCATION_KIND(CONTYPE_DICOM_QR, CBrondiDir_QR_SCU)

namespace {
const char kWhereConstruct[] = "CBrondiDir_QR_SCU::CBrondiDir_QR_SCU";
const char kWhereSearch[] = "CBrondiDir_QR_SCU::Search";
const char kWhereTransfer[] = "CBrondiDir_QR_SCU::TransferOne";
const char kWherePut[] = "CBrondiDir_QR_SCU::Put";
// One letter per level in the order limit, patient, study, series, image; 'X' leaves a level out.
// This is used when a location's own status has the wrong length or would leave no level at all.
const char kFallbackLevelStatus[] = "QQBBT";

// The line becomes part of the name: "CBrondiDir_QR_SCU::Search" with 425 gives
// "CBrondiDir_QR_SCU::Search::425".
std::string Where(const char *function, int line) { return std::string(function) + "::" + std::to_string(line); }

// The count is tested first, so a row with fewer fields than the full layout reads as unset there
// instead of being indexed past its end.
bool IsSet(const CMatch &row, int n) { return n < row.GetNumFields() && row.GetField(n).IsSet(); }

// An unset field and a missing one both come back as empty text, which callers pass on as a key
// without a value.
std::string TextOf(const CMatch &row, int n) { return IsSet(row, n) ? row.GetField(n).GetText() : std::string(); }

// The field is replaced even when the text is empty, so an empty answer also overwrites what the
// row copied from its key. The row must already have field n; SearchOne sizes its rows for that.
void Store(CMatch &row, int n, const std::string &text)
{
    CMatchValue value;
    value.SetType(FIELD_TYPE_STRING);
    value.SetFromText(text);
    row.SetField(n, value);
}

// 'Q' not terminal, 'B' maybe, 'T' terminal; other letters set nothing
// (the level then stays not terminal).
void SetTermFromLetter(CDirLevelCapability &level, char letter)
{
    // Set first so that a level reused with another letter cannot keep an earlier value.
    level.SetTerm('N');
    if (letter == 'B')
        level.SetTerm('M');
    else if (letter == 'T')
        level.SetTerm('Y');
}

// Adds one level context to a library exception of the work; with
// convertOthers every other exception becomes a library exception too.
void Guarded(int line, const char *message, const char *category, bool convertOthers, const std::function<void()> &work)
{
    try {
        work();
    } catch (CBrondiException *e) {
        // The same exception object goes on with one more context, so the lower levels' messages
        // are kept.
        e->AddContext(Where(kWhereSearch, line).c_str(), message, category);
        throw;
    } catch (...) {
        if (!convertOthers)
            throw;
        // Only reached with convertOthers: the foreign exception is dropped here and the caller
        // sees a library exception with just this message and category.
        ThrowBrondiException(kWhereSearch, line, message, category);
    }
}

// The study values of a key row (fields 4 to 9) into a request record.
template <class Record>
void TakeStudyKeys(const CMatch &key, Record &record)
{
    record.PatientName = TextOf(key, CBrondiDir_QR_SCU::kPatientName);
    record.PatientID = TextOf(key, CBrondiDir_QR_SCU::kPatientId);
    record.StudyID = TextOf(key, CBrondiDir_QR_SCU::kStudyId);
    record.StudyDate = TextOf(key, CBrondiDir_QR_SCU::kStudyDate);
    record.StudyTime = TextOf(key, CBrondiDir_QR_SCU::kStudyTime);
    record.StudyInstanceUID = TextOf(key, CBrondiDir_QR_SCU::kStudyUid);
}

// The series values of an answer after its UIDs (fields 13 to 16).
template <class Record>
void StoreSeriesValues(CMatch &row, const Record &s)
{
    Store(row, CBrondiDir_QR_SCU::kSopUid, s.SOPInstanceUID);
    Store(row, CBrondiDir_QR_SCU::kSeriesNumber, s.SeriesNumber);
    Store(row, CBrondiDir_QR_SCU::kSeriesDescription, s.SeriesDescription);
    Store(row, CBrondiDir_QR_SCU::kModality, s.Modality);
}

// A DWORD of the library's DICOM settings; 0 when absent.
win::DWORD DicomSetting(const char *name)
{
    using namespace win;
    HKEY key = nullptr;
    // A missing key is an ordinary case, not an error: the caller then falls back to its default.
    if (RegOpenKeyEx(HKEY_CURRENT_USER, CBrondiDir_QR_SCU::kDicomSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    // Closes the key on each of the returns below.
    ScopedKey hold{key};
    DWORD type = 0, value = 0, size = sizeof value;
    // The size goes in as the four bytes of a DWORD, so a longer value fails the call; a value of
    // another type that does fit is turned away by the type test.
    if (RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE *>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0;
    return value;
}
}  // namespace

CBrondiDir_QR_SCU::CBrondiDir_QR_SCU(const CLocation &location, CTransferStatus *status, bool testMode)
{
    m_Location = location;
    m_pTransferStatus = status;
    m_bCapabilityBuilt = false;
    m_bPatientRoot = location.GetQueryRoot().m_value == QRROOT_PATIENT;
    // Both checks come before the first use of status and before any network work, so a wrong
    // location or a null status ends the construction early.
    if (location.GetConnectionType().m_value != CONTYPE_DICOM_QR)
        ThrowBrondiException(kWhereConstruct, __LINE__, "Location is not Query/Retrieve SCU type", "Sanity check");
    if (!status)
        ThrowBrondiException(kWhereConstruct, __LINE__, "NULL status object passed", "Parameter check");
    status->SetStatusText("IDLE");
    m_nPort = location.m_nPort;
    m_client.SetPeer(location.GetHostName().c_str(), m_nPort);
    m_client.SetOwnAETitle(location.GetMyAET().c_str());
    m_client.SetPeerAETitle(location.GetTheirAET().c_str());
    ReadSettings();
    // Must run before the template folder is set, since that folder comes from the user
    // configuration.
    LoadUserConfig();
    m_client.SetTemplateFolder(m_UserConfig.m_strDcmTemplateDir.str().c_str());
    // This location's operations report here, and only here, and end their
    // network waits on its stop.
    m_client.SetProgressRecord(status);
    // The check captures this object, so the client must not ask it after the object is gone.
    m_client.SetStopCheck([this] { return StopRequested(); });
    // In test mode the object is built without touching the network: neither the templates nor the
    // peer is checked, and the query root is not passed to the client.
    if (testMode)
        return;
    m_client.CheckTemplates();
    // The two times are required by the call but not used; only the result decides whether the
    // location opens.
    float total = 0, perEcho = 0;
    if (m_client.Echo(2, total, perEcho) != 0)
        ThrowBrondiException(kWhereConstruct, __LINE__, "Echo SCU Failed", "Checking connection");
    m_client.SetQueryRoot(m_bPatientRoot);
}

CBrondiDir_QR_SCU::~CBrondiDir_QR_SCU() = default;

void CBrondiDir_QR_SCU::ReadSettings()
{
    // 0 or absent: the receiver listens on the node's port, waits are 30 s.
    m_client.SetReceivePort(static_cast<int>(DicomSetting("ReceivePort")));
    const win::DWORD timeout = DicomSetting("TimeoutSeconds");
    // Accepts 1 to 86400 seconds, which is one day: 86400 is kept, while 86401 gives the default.
    // The upper bound also keeps the cast to int from overflowing.
    m_client.SetTimeout(timeout == 0 || timeout > 86400 ? CSDQueryRetrieve::kDefaultTimeoutSeconds
                                                        : static_cast<int>(timeout));
}

void CBrondiDir_QR_SCU::GetCapabilities(CDirCapability &out)
{
    // The tables are built once per object, so a change to the level status or the query root
    // after the first call has no effect on them.
    if (m_bCapabilityBuilt) {
        out = m_Capability;
        return;
    }
    m_Capability.Clear();
    std::string status = m_Location.m_strLevelStatus;
    // Exactly five letters are needed because the letters at positions 2 to 4 are read below
    // without another check.
    if (status.size() == 5) {
        int counted = 0;
        // Counts the levels that would remain. The patient letter does not count under the study
        // root, which has no patient level: "XQXXX" counts 0 there and falls back, but counts 1
        // under the patient root and is kept.
        for (int i = 0; i < 5; ++i)
            if (!(i == 1 && !m_bPatientRoot) && status[static_cast<size_t>(i)] != 'X')
                ++counted;
        if (counted == 0)
            status = kFallbackLevelStatus;
    } else {
        status = kFallbackLevelStatus;
    }
    // The status actually used is written back, so the location shows the fallback when one was
    // taken.
    m_Location.m_strLevelStatus = status;

    struct FieldRow {
        int n;
        bool searchable;
        const char *name;
        int width;
        bool visible;
        bool key;
    };
    // The numbers are the field positions that Search fills and TransferOne reads, so a row cannot
    // be renumbered here alone. A table with fewer rows than kFieldCount would still compile, and
    // its blank rows, with n 0 and a null name, would overwrite field 0.
    static const FieldRow kFields[kFieldCount] = {
        {0, true, "Name", 64, true, true},          {1, true, "Pt. ID", 64, true, true},
        {2, true, "Study Date", 10, true, true},    {3, true, "Study ID", 32, true, true},
        {4, false, "Pt. Name", 64, true, false},    {5, false, "Pt. ID", 64, true, false},
        {6, false, "Study ID", 32, true, false},    {7, false, "Date", 8, true, false},
        {8, false, "Time", 8, true, false},         {9, false, "stdy uid", 64, false, true},
        {10, false, "Accession#", 16, false, true}, {11, false, "Series ID", 64, true, false},
        {12, false, "series uid", 64, false, true}, {13, false, "series uid", 64, false, true},
        {14, false, "Ser. Num", 6, true, true},     {15, false, "Modality", 6, true, true},
        {16, false, "Series Desc", 32, true, true}, {17, false, "SOP UID", 64, true, true},
        {18, false, "Image ID", 32, true, true},    {19, false, "# Img", 6, true, true},
        {20, false, "Rows", 6, true, true},         {21, false, "Cols", 6, true, true},
        {22, false, "Inst#", 6, true, true}};
    m_Capability.SetNumFields(kFieldCount);
    for (const FieldRow &f : kFields)
        m_Capability.SetField(f.n, CDirField(f.searchable, f.name, f.width, f.visible, f.key, "string"));

    // Builds one level from lists of field numbers. A level starts as not terminal, and the caller
    // changes that afterwards where needed.
    auto build = [](const char *name, bool limit, const std::vector<int> &fields, const std::vector<int> &quick,
                    const std::vector<int> &sent, const std::vector<int> &shown) {
        CDirLevelCapability level;
        level.SetName(name);
        level.SetLimitLevel(limit);
        level.SetTerm('N');
        for (int f : fields)
            level.AddField(f);
        for (int f : quick)
            level.AddQuickSearchField(f);
        for (int f : sent)
            level.AddSentField(f);
        for (int f : shown)
            level.AddDisplayField(f);
        return level;
    };
    // The patient root can limit by name and patient ID only; the study root adds study date and
    // study ID.
    const std::vector<int> limitFields = m_bPatientRoot ? std::vector<int>{0, 1} : std::vector<int>{0, 1, 2, 3};
    std::vector<CDirLevelCapability> levels;
    levels.push_back(build("Limit Pt. Search DICOM", true, limitFields, limitFields, limitFields, {}));
    CDirLevelCapability study =
        m_bPatientRoot ? build("Study Level", false, {6, 7, 8, 9, 10}, {}, {9, 10}, {4, 5, 6, 7, 8})
                       : build("Study Root Level", false, {4, 5, 6, 7, 8, 9, 10}, {}, {5, 9, 10}, {4, 5, 6, 7, 8});
    SetTermFromLetter(study, status[2]);
    CDirLevelCapability series = build("Series Level", false, {11, 12, 13, 16, 15, 14}, {}, {12, 14, 16, 15},
                                       {4, 5, 6, 7, 8, 16, 15, 14});
    SetTermFromLetter(series, status[3]);
    CDirLevelCapability image =
        build("Composite Object Level", false, {16, 17}, {}, {16, 17}, {4, 5, 6, 16, 18, 19, 20, 21, 22});
    // Nothing lies below an image, so this level is terminal whatever its letter says.
    image.SetTerm('Y');
    // The order of pushing gives the level numbers that Search works with. With no level left out,
    // the patient root has 0 limit, 1 patient, 2 study, 3 series and 4 image; the study root has 0
    // limit, 1 study, 2 series and 3 image.
    if (m_bPatientRoot) {
        levels.push_back(build("Patient Level", false, {4, 5}, {}, {5}, {4, 5}));
        if (status[2] != 'X')
            levels.push_back(study);
    } else {
        levels.push_back(study);
    }
    if (status[3] != 'X')
        levels.push_back(series);
    if (status[4] != 'X')
        levels.push_back(image);
    m_Capability.SetNumLevels(static_cast<int>(levels.size()));
    for (size_t i = 0; i < levels.size(); ++i)
        m_Capability.SetLevelCap(static_cast<int>(i), levels[i]);
    m_bCapabilityBuilt = true;
    out = m_Capability;
}

// Fetches the capabilities first, which builds them if this is the first use. For a study-root
// location on host "pacs" with port 104, level 1 gives "Study Root Level -- pacs: 104 -- Study
// Root"; with no host name the " -- pacs" part is left out.
std::string CBrondiDir_QR_SCU::GetWindowTitle(int level)
{
    CDirCapability capability;
    GetCapabilities(capability);
    std::string title = capability.GetLevelCap(level).GetName();
    if (!m_Location.GetHostName().empty())
        title += " -- " + m_Location.GetHostName();
    title += ": " + std::to_string(m_nPort);
    title += m_bPatientRoot ? " -- Pt. Root" : " -- Study Root";
    return title;
}

void CBrondiDir_QR_SCU::Search(int level, std::vector<CMatch> &keys, std::vector<CMatch> &result)
{
    // The patient root has one level more than the study root, hence the different upper bounds.
    const bool valid = level >= 0 && level <= (m_bPatientRoot ? 4 : 3);
    if (!valid)
        ThrowBrondiException(kWhereSearch, __LINE__, "invalid level for query syntax", "Sanity check");
    // Without keys a single blank row is searched, so the query runs once with no restriction
    // instead of not at all.
    if (keys.empty()) {
        const CMatch blank = CreateMatch();
        SearchOne(level, blank, result);
        return;
    }
    // Rows are appended key by key and the result is never cleared. If a later key throws, the
    // rows of the earlier keys are already in it.
    for (const CMatch &key : keys)
        SearchOne(level, key, result);
}

void CBrondiDir_QR_SCU::SearchOne(int level, const CMatch &key, std::vector<CMatch> &result)
{
    // The limit level only holds search values, so there is nothing to ask the peer.
    if (level == 0)
        return;
    // Starts an answer from its key row, so that patient and study values stay on series and image
    // rows. The resize is needed because a key may have fewer fields than the full layout, and
    // Store writes by position.
    auto newRow = [&key]() {
        CMatch row = key;
        row.SetNumFields(kFieldCount);
        return row;
    };
    float seconds = 0;
    // Answers are gathered here and added to the result only at the end, so a query that throws
    // adds no row of its key.
    std::vector<CMatch> rows;
    // The image level of either root.
    const bool imageLevel = (m_bPatientRoot && level == 4) || (!m_bPatientRoot && level == 3);
    if (m_bPatientRoot && level == 1) {
        Guarded(__LINE__, "Pt. root, Pt. query failed.", "Requesting ptient list", false, [&] {
            m_client.ReqPtList(TextOf(key, kKeyName).c_str(), TextOf(key, kKeyId).c_str(), seconds);
        });
        // This list is held by the client itself, whereas the queries on lower levels put their
        // answers into the record passed to them.
        for (int i = 0; i < m_client.GetPatientCount(); ++i) {
            const CQRPatient *p = m_client.GetPatient(i);
            CMatch row = newRow();
            Store(row, kPatientName, p->PatientName);
            Store(row, kPatientId, p->PatientID);
            // A patient without an ID gets no mark, since the ID is the key for the study query
            // below it.
            if (!p->PatientID.empty())
                row.SetTerm('M');
            rows.push_back(row);
        }
    } else if (m_bPatientRoot && level == 2) {
        // The record serves both ways: it carries the patient's keys into the request and holds
        // the returned studies afterwards, so it must outlive the loop.
        CQRPatient patient;
        patient.PatientName = TextOf(key, kPatientName);
        patient.PatientID = TextOf(key, kPatientId);
        Guarded(__LINE__, "Pt. root, Study query failed.", "Requestng Study List", false,
                [&] { m_client.ReqStdyList(&patient, seconds); });
        for (int i = 0; i < patient.GetStudyCount(); ++i) {
            const CQRStudy *s = patient.GetStudy(i);
            CMatch row = newRow();
            Store(row, kStudyId, s->StudyID);
            Store(row, kStudyDate, s->StudyDate);
            Store(row, kStudyTime, s->StudyTime);
            Store(row, kStudyUid, s->StudyInstanceUID);
            if (!s->StudyInstanceUID.empty())
                row.SetTerm('M');
            Store(row, kAccession, s->AccessionNumber);
            rows.push_back(row);
        }
    } else if (!m_bPatientRoot && level == 1) {
        CQRSrStudy keys;
        // An unset name or ID is sent as "*", the DICOM wildcard that matches any value; the date
        // and the study ID are simply sent empty.
        keys.PatientName = IsSet(key, kKeyName) ? TextOf(key, kKeyName) : "*";
        keys.PatientID = IsSet(key, kKeyId) ? TextOf(key, kKeyId) : "*";
        keys.StudyDate = TextOf(key, kKeyDate);
        keys.StudyID = TextOf(key, kKeyStudyId);
        Guarded(__LINE__, "", "ReqsrStdyList() called", false, [&] { m_client.ReqsrStdyList(&keys, seconds); });
        for (int i = 0; i < m_client.GetSrStudyCount(); ++i) {
            const CQRSrStudy *s = m_client.GetSrStudy(i);
            CMatch row = newRow();
            Store(row, kPatientName, s->PatientName);
            Store(row, kPatientId, s->PatientID);
            Store(row, kStudyId, s->StudyID);
            Store(row, kStudyDate, s->StudyDate);
            Store(row, kStudyTime, s->StudyTime);
            Store(row, kStudyUid, s->StudyInstanceUID);
            // Set in both cases, because the study UID is what a series query or a move of this
            // study needs.
            row.SetTerm(s->StudyInstanceUID.empty() ? 'N' : 'M');
            rows.push_back(row);
        }
    } else if (m_bPatientRoot && level == 3) {
        CQRStudy study;
        TakeStudyKeys(key, study);
        study.AccessionNumber = TextOf(key, kAccession);
        // The one query here that also turns foreign exceptions into library ones.
        Guarded(__LINE__, "Pt. root, series query failed.", "ReqSeriesList() call", true,
                [&] { m_client.ReqSeriesList(&study, seconds); });
        for (int i = 0; i < study.GetSeriesCount(); ++i) {
            const CQRImage *s = study.GetSeries(i);
            CMatch row = newRow();
            // The study UID is stored beside the series UID as well as in the study's own field,
            // so a series row is enough for an image query or a move.
            Store(row, kSeriesStudyUid, s->StudyInstanceUID);
            Store(row, kSeriesUid, s->SeriesInstanceUID);
            StoreSeriesValues(row, *s);
            row.SetTerm('M');
            rows.push_back(row);
        }
    } else if (!m_bPatientRoot && level == 2) {
        CQRSrStudy study;
        TakeStudyKeys(key, study);
        Guarded(__LINE__, "Study. root, series query failed.", "Req_srSeriesList() called", false,
                [&] { m_client.Req_srSeriesList(&study, seconds); });
        for (int i = 0; i < study.GetSeriesCount(); ++i) {
            const CQRSeries *s = study.GetSeries(i);
            CMatch row = newRow();
            Store(row, kSeriesStudyUid, s->StudyInstanceUID);
            Store(row, kSeriesUid, s->SeriesInstanceUID);
            // Three levels are limit, study and series when the image level is left out, as with
            // "QQBBX": the series is then the last level and is marked terminal. Otherwise it may
            // still be opened.
            if (!s->SeriesInstanceUID.empty())
                row.SetTerm(m_Capability.GetNumLevels() == 3 ? 'Y' : 'M');
            StoreSeriesValues(row, *s);
            rows.push_back(row);
        }
    } else if (imageLevel) {
        CQRSeries series;
        TakeStudyKeys(key, series);
        // A series row carries its study's UID in field 11 as well as in 9.
        if (!IsSet(key, kStudyUid))
            series.StudyInstanceUID = TextOf(key, kSeriesStudyUid);
        // The series UID narrows the image query to the chosen series; the study values around it
        // come from the same key row.
        series.SeriesInstanceUID = TextOf(key, kSeriesUid);
        series.SeriesDescription = TextOf(key, kSeriesDescription);
        Guarded(__LINE__, "Study root, composity dataset query failed.", "Req_srImgList", false,
                [&] { m_client.Req_srImgList(&series, seconds); });
        for (int i = 0; i < series.GetImageCount(); ++i) {
            const CQRImage *s = series.GetImage(i);
            CMatch row = newRow();
            Store(row, kSeriesStudyUid, s->StudyInstanceUID);
            Store(row, kSeriesUid, s->SeriesInstanceUID);
            // Either UID alone is enough to mark the row terminal.
            if (!s->SeriesInstanceUID.empty())
                row.SetTerm('Y');
            Store(row, kSopUid, s->SOPInstanceUID);
            if (!s->SOPInstanceUID.empty())
                row.SetTerm('Y');
            Store(row, kSeriesNumber, s->SeriesNumber);
            Store(row, kImageId, s->ImageID);
            Store(row, kFrames, s->NumberOfFrames);
            Store(row, kRows, s->Rows);
            Store(row, kColumns, s->Columns);
            Store(row, kInstanceNumber, s->InstanceNumber);
            rows.push_back(row);
        }
    }
    result.insert(result.end(), rows.begin(), rows.end());
}

// Picks between two requests: a row with any series or image value moves just that part, and a row
// with only a study UID moves the whole study. A row with neither, such as a patient row, fetches
// nothing and still returns 0.
int CBrondiDir_QR_SCU::TransferOne(CMatch row, const char *destination)
{
    m_pTransferStatus->SetStatusText("Preparing to transfer");
    CQRImage image;
    CQRStudy study;
    bool imageMove = false;
    // Pairs each row field with the record member it fills. One set field is enough to choose the
    // partial move, so a field that study rows also carry must not be added here.
    const std::pair<int, std::string CQRImage::*> imageFields[] = {
        {kSeriesStudyUid, &CQRImage::StudyInstanceUID}, {kSeriesUid, &CQRImage::SeriesInstanceUID},
        {kSopUid, &CQRImage::SOPInstanceUID},           {kSeriesNumber, &CQRImage::SeriesNumber},
        {kModality, &CQRImage::Modality}};
    for (const auto &[n, member] : imageFields) {
        if (IsSet(row, n)) {
            image.*member = TextOf(row, n);
            imageMove = true;
        }
    }
    // The patient-root model moves by the patient too.
    image.PatientID = study.PatientID = TextOf(row, kPatientId);
    if (!imageMove && !IsSet(row, kStudyUid))
        return 0;
    // A std::string cannot be built from a null pointer, so a null destination becomes an empty
    // path.
    std::string folder = destination ? destination : "";
    NormalizeDirPath(folder);
    m_pTransferStatus->SetStatusText("Requesting Move of Image data");
    // The objects wait in the fetch's set.  A study row is a whole study:
    // it is named as soon as it is in, unless earlier rows of this fetch
    // (parts of studies) wait in the set too, which only the whole call may name.
    fileio::StagedFiles &staged = FetchSet();
    // The size must be read before the move, because the move itself adds to the set. Two study
    // rows in one fetch are each named at once if the first left the set empty; after a series
    // row, a study row waits with it.
    const bool wholeStudy = !imageMove && staged.Size() == 0;
    float seconds = 0;
    try {
        if (imageMove) {
            m_client.MoveImage(&image, seconds, folder.c_str(), &staged);
        } else {
            study.StudyInstanceUID = TextOf(row, kStudyUid);
            m_client.MoveImage(&study, seconds, folder.c_str(), &staged);
        }
    } catch (CBrondiException *e) {
        m_pTransferStatus->SetStatusText("Error during Move of Image data");
        // The category tells which of the two requests failed. The exception goes on before
        // anything is named.
        e->AddContext(Where(kWhereTransfer, __LINE__).c_str(), "Can't get the Series",
                      imageMove ? "MoveImage called" : "MoveStudy called");
        throw;
    }
    // A stop may end the move with only part of the study received, so the staged files are then
    // not named here.
    if (wholeStudy && !m_pTransferStatus->IsStopRequested())
        PublishFetched();
    m_pTransferStatus->SetStatusText("Finished Move of Image data");
    return 0;
}

void CBrondiDir_QR_SCU::PutStudy(CPtStdy *study)
{
    if (!study)
        ThrowBrondiException(kWherePut, __LINE__, "Study passed has invalid file list", "Sanity check");
    StudyInfo info{};
    study->GetStdyInfo(&info);
    // The type code is a fixed array that may lack a terminator, so strnlen bounds the read. rfind
    // from position 0 tests the beginning only: "dicm" followed by more letters passes, "xdicm"
    // does not.
    if (std::string(info.typeCode, strnlen(info.typeCode, sizeof info.typeCode)).rfind("dicm", 0) != 0)
        ThrowBrondiException(kWherePut, __LINE__, "Study passed is not DICOM format",
                             "We only send dicom files, no conversions");
    CFDSList *files = study->GetFDSList();
    if (!files)
        ThrowBrondiException(kWherePut, __LINE__, "Study passed has invalid file list", "Sanity check");
    // Files go one by one in list order, and the first failure ends the loop; files sent before it
    // are not taken back here.
    for (INT_PTR i = 0; i < files->GetSize(); ++i) {
        const std::string path = files->GetAt(i)->GetPath();
        try {
            PutFile(path.c_str());
        } catch (CBrondiException *e) {
            e->AddContext(Where(kWherePut, __LINE__).c_str(), "Transfer failed.", "Sending file");
            throw;
        } catch (CException *e) {
            // Platform exceptions are turned into library ones, so callers get one kind for both.
            ThrowBrondiExceptionFrom(kWherePut, __LINE__, e, "Transfer failed.");
        }
    }
}

void CBrondiDir_QR_SCU::PutFile(const char *path)
{
    std::string message;
    // The timeout and the stop come from the client, so sending waits and stops by the same rules
    // as queries and moves.
    const int result = DicomStoreSend(m_Location.GetHostName().c_str(), m_nPort, m_Location.GetTheirAET().c_str(),
                                      m_Location.GetMyAET().c_str(), path, NetworkSyntaxChoice::Default, message,
                                      m_client.GetTimeout(), [this] { return m_client.StopRequested(); });
    // A failed send raises nothing by itself: the result says so; a stopped
    // one ends as the client's stopped operations do.
    if (result != 0 && m_client.StopRequested())
        ThrowBrondiException("CBrondiDir_QR_SCU::PutFile", __LINE__, CSDQueryRetrieve::kStoppedText, message.c_str());
    if (result != 0) {
        // The text names the file, the result and the sender's message on a second line, such as
        // "Sending a.dcm failed with result 2" and then the message.
        const std::string text = "Sending " + std::string(path ? path : "") + " failed with result " +
                                 std::to_string(result) + "\r\n" + message;
        ThrowBrondiException("CBrondiDir_QR_SCU::PutFile", __LINE__, "DicomStoreSend failed", text.c_str());
    }
}
