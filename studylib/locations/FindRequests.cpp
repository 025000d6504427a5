// The C-FIND requests of each level: override keys, the find itself, and the
// answer handlers that turn identifiers into result records.  Each find hands
// its own target to DCMTK as callback data, so answers always reach the list
// of the request that asked.
#include <chrono>
#include <cstdio>
#include <functional>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmnet/diutil.h>

#include "BrondiException.h"
#include "DimseStatusText.h"
#include "KeyCharacterSet.h"
#include "NetworkLog.h"
#include "QROperationLock.h"
#include "SDQueryRetrieve.h"

// Outside the file-local namespace: CSDQueryRetrieve::FindTarget, a member
// type with outside linkage, holds a reader of these values.
namespace find_answers {

// The text values of the top-level elements of one answer identifier, by tag.
class CAnswerValues {
public:
    explicit CAnswerValues(DcmDataset *identifiers)
        : m_identifiers(identifiers), m_characterSet(identifiers ? DeclaredCharacterSet(*identifiers) : "")
    {
    }

    bool Present(const DcmTagKey &key) const { return Element(key) != nullptr; }

    // Empty when the element is absent or has no value; UTF-8, read by the
    // character set the answer declares.
    std::string Text(const DcmTagKey &key) const
    {
        DcmElement *element = Element(key);
        if (!element || element->getLength() == 0)
            return "";
        return ElementTextUtf8(*element, m_characterSet);
    }

    // A 16-bit unsigned value as decimal text; 0 gives an empty text.
    std::string Number16(const DcmTagKey &key) const
    {
        DcmElement *element = Element(key);
        Uint16 value = 0;
        if (!element || element->getLength() == 0 || element->getUint16(value, 0).bad() || value == 0)
            return "";
        char text[16];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
        return text;
    }

private:
    // A top-level element only, by DCMTK's own walk of the list (getElement(i)
    // walks the list from its start at each index).
    DcmElement *Element(const DcmTagKey &key) const
    {
        DcmElement *element = nullptr;
        if (!m_identifiers || m_identifiers->findAndGetElement(key, element, OFFalse).bad())
            return nullptr;
        return element;
    }

    DcmDataset *m_identifiers;
    std::string m_characterSet;
};

}  // namespace find_answers

namespace {

using find_answers::CAnswerValues;
using Clock = std::chrono::steady_clock;

float SecondsSince(Clock::time_point start)
{
    return static_cast<float>(std::chrono::duration<double, std::milli>(Clock::now() - start).count() * 0.001);
}

// Field values arrive as the node sent them; an absent field keeps the
// record's empty default.
void ReadPatient(const CAnswerValues &a, CQRChildList<CQRPatient> &list)
{
    std::string name = a.Text(DCM_PatientName), id = a.Text(DCM_PatientID);
    if (name.empty() || id.empty())
        return;
    CQRPatient *p = new CQRPatient;
    p->PatientName = name;
    p->PatientID = id;
    list.Append(p);
}

// The study fields both study answers read (the patient-root study gets its
// patient's name and ID from the request instead).
void ReadStudyFields(const CAnswerValues &a, CQRStudyFields &s)
{
    s.StudyDate = a.Text(DCM_StudyDate);
    s.StudyTime = a.Text(DCM_StudyTime);
    s.StudyInstanceUID = a.Text(DCM_StudyInstanceUID);
    s.StudyID = a.Text(DCM_StudyID);
}

void ReadStudy(const CAnswerValues &a, CQRChildList<CQRStudy> &list)
{
    if (a.Text(DCM_StudyInstanceUID).empty())
        return;
    CQRStudy *s = new CQRStudy;
    ReadStudyFields(a, *s);
    s->AccessionNumber = a.Text(DCM_AccessionNumber);
    list.Append(s);
}

void ReadSrStudy(const CAnswerValues &a, CQRChildList<CQRSrStudy> &list)
{
    const DcmTagKey read[] = {DCM_StudyDate,        DCM_StudyTime, DCM_PatientName,   DCM_PatientID,
                              DCM_StudyInstanceUID, DCM_StudyID,   DCM_InstanceNumber};
    bool any = false;
    for (const DcmTagKey &key : read)
        any = any || a.Present(key);
    if (!any)
        return;
    CQRSrStudy *s = new CQRSrStudy;
    ReadStudyFields(a, *s);
    s->PatientName = a.Text(DCM_PatientName);
    s->PatientID = a.Text(DCM_PatientID);
    list.Append(s);
}

// The series fields that series and image answers share; R is CQRSeries or CQRImage.
template <class R>
void ReadSeriesFields(const CAnswerValues &a, R &r)
{
    r.SOPInstanceUID = a.Text(DCM_SOPInstanceUID);
    r.Modality = a.Text(DCM_Modality);
    r.StudyInstanceUID = a.Text(DCM_StudyInstanceUID);
    r.SeriesInstanceUID = a.Text(DCM_SeriesInstanceUID);
    r.SeriesNumber = a.Text(DCM_SeriesNumber);
}

// Series and image answers count only with a Series Instance UID.
template <class R>
R *NewSeriesRecord(const CAnswerValues &a)
{
    if (a.Text(DCM_SeriesInstanceUID).empty())
        return nullptr;
    R *r = new R;
    ReadSeriesFields(a, *r);
    return r;
}

// Patient-root series entries: image records.
void ReadSeriesEntry(const CAnswerValues &a, CQRChildList<CQRImage> &list)
{
    if (CQRImage *s = NewSeriesRecord<CQRImage>(a)) {
        s->SeriesDescription = a.Text(DCM_SeriesDescription);
        s->InstanceNumber = a.Text(DCM_InstanceNumber);
        list.Append(s);
    }
}

void ReadSeries(const CAnswerValues &a, CQRChildList<CQRSeries> &list)
{
    if (CQRSeries *s = NewSeriesRecord<CQRSeries>(a)) {
        s->SeriesDescription = a.Text(DCM_SeriesDescription);
        list.Append(s);
    }
}

void ReadImage(const CAnswerValues &a, CQRChildList<CQRImage> &list)
{
    if (CQRImage *s = NewSeriesRecord<CQRImage>(a)) {
        s->InstanceNumber = a.Text(DCM_InstanceNumber);
        s->NumberOfFrames = a.Text(DCM_NumberOfFrames);
        s->Rows = a.Number16(DCM_Rows);
        s->Columns = a.Number16(DCM_Columns);
        s->ImageID = a.Text(DCM_ImageID);
        list.Append(s);
    }
}

// Appends a non-empty value unchanged.
void AddWhenSet(CSDQueryRetrieve &client, const DcmTagKey &key, const std::string &value)
{
    if (!value.empty())
        client.AddOverrideKey(key.getGroup(), key.getElement(), value, false);
}

// Without a UID the deeper study-root requests narrow by the study values
// that are set; R is CQRSrStudy or CQRSeries.
template <class R>
void AddStudyValuesWhenSet(CSDQueryRetrieve &client, const R &r)
{
    AddWhenSet(client, DCM_PatientName, r.PatientName);
    AddWhenSet(client, DCM_PatientID, r.PatientID);
    AddWhenSet(client, DCM_StudyID, r.StudyID);
    AddWhenSet(client, DCM_StudyDate, r.StudyDate);
    AddWhenSet(client, DCM_StudyTime, r.StudyTime);
}

void AddKey(CSDQueryRetrieve &client, const DcmTagKey &key, const std::string &value, bool wildcard)
{
    client.AddOverrideKey(key.getGroup(), key.getElement(), value, wildcard);
}

// Discards the override key set on every way out of a request.
struct OverrideKeysScope {
    explicit OverrideKeysScope(CSDQueryRetrieve &c) : client(c) { client.DiscardOverrideKeys(); }
    ~OverrideKeysScope() { client.DiscardOverrideKeys(); }
    CSDQueryRetrieve &client;
};

}  // namespace

struct CSDQueryRetrieve::FindTarget {
    explicit FindTarget(std::function<void(const CAnswerValues &)> r, std::function<void()> after = {})
        : read(std::move(r)), afterFind(std::move(after))
    {
    }
    std::function<void(const CAnswerValues &)> read;
    std::function<void()> afterFind;  // runs after the find, before the result check
};

void CSDQueryRetrieve::FindCallback(void *callbackData, T_DIMSE_C_FindRQ * /*request*/, int /*responseCount*/,
                                    T_DIMSE_C_FindRSP * /*response*/, DcmDataset *identifiers)
{
    auto *target = static_cast<FindTarget *>(callbackData);
    if (target && identifiers)
        target->read(CAnswerValues(identifiers));
}

OFCondition CSDQueryRetrieve::RunFind(const char *templateName, FindTarget &target, DIC_US &finalStatus)
{
    finalStatus = STATUS_Success;
    std::unique_ptr<DcmDataset> identifier(GetTemplate(templateName));
    const DIC_US messageId = m_association->nextMsgID++;
    ApplyOverrideKeys(identifier.get(), m_overrideKeys);
    if (identifier)
        DeclareKeyCharacterSet(*identifier);

    const T_ASC_PresentationContextID presId =
        ASC_findAcceptedPresentationContextID(m_association, m_findSOPClass.c_str());
    if (presId == 0)
        return DIMSE_NOVALIDPRESENTATIONCONTEXTID;

    T_DIMSE_C_FindRQ request{};
    request.MessageID = messageId;
    OFStandard::strlcpy(request.AffectedSOPClassUID, m_findSOPClass.c_str(), sizeof request.AffectedSOPClassUID);
    request.Priority = DIMSE_PRIORITY_LOW;
    request.DataSetType = DIMSE_DATASET_PRESENT;

    T_DIMSE_C_FindRSP response{};
    DcmDataset *statusDetail = nullptr;
    int responseCount = 0;
    OFCondition cond = DIMSE_findUser(m_association, presId, &request, identifier.get(), responseCount, FindCallback,
                                      &target, DIMSE_NONBLOCKING, m_timeoutSeconds, &response, &statusDetail);
    if (statusDetail) {
        WriteNetworkLog("C-FIND status detail received");
        delete statusDetail;
    }
    if (cond.good())
        finalStatus = response.DimseStatus;
    return StopOr(cond);
}

void CSDQueryRetrieve::EndAssociationAfter(OFCondition condition)
{
    if (!m_association) {
        DropNetwork();
        return;
    }
    // A healthy association is released normally whatever the find's outcome;
    // one that timed out, broke or was stopped is aborted, so that no release
    // waits on a peer that no longer answers.
    if (StopRequested())
        AbortAssociation();
    else if (condition.good() || condition == DIMSE_NOVALIDPRESENTATIONCONTEXTID)
        ReleaseAssociation(EC_Normal);
    else if (condition == DUL_PEERABORTEDASSOCIATION || condition == DUL_PEERREQUESTEDRELEASE)
        ReleaseAssociation(condition);
    else
        AbortAssociation();
}

void CSDQueryRetrieve::ThrowFindStatus(const char *message, DIC_US status)
{
    std::string log;
    CollectNetworkLog(log, nullptr, nullptr);
    char category[64];
    std::snprintf(category, sizeof category, "C-FIND failed with status 0x%04X", status);
    std::string text = category;
    const std::string meaning = FindStatusMeaning(status);
    if (!meaning.empty())
        text += " (" + meaning + ")";
    if (!log.empty())
        text += "\r\n" + log;
    ThrowBrondiException(message, __LINE__, message, text.c_str());
}

OFCondition CSDQueryRetrieve::FindAndRelease(const char *templateName, FindTarget &target, DIC_US &finalStatus)
{
    ReqAssociation(kFindAssociation);
    OFCondition cond = EC_Normal;
    try {
        cond = RunFind(templateName, target, finalStatus);
    } catch (...) {
        EndAssociationAfter(EC_Normal);
        throw;
    }
    EndAssociationAfter(cond);
    return cond;
}

void CSDQueryRetrieve::FindAndFinish(const char *templateName, FindTarget &target, const char *message,
                                     std::chrono::steady_clock::time_point start, float &seconds, bool timeFailures)
{
    DIC_US status = STATUS_Success;
    const OFCondition cond = FindAndRelease(templateName, target, status);
    if (target.afterFind)
        target.afterFind();
    if (timeFailures) {
        DiscardOverrideKeys();
        seconds = SecondsSince(start);
    }
    CheckFind(cond, status, message);
    DiscardOverrideKeys();
    seconds = SecondsSince(start);
}

void CSDQueryRetrieve::CheckFind(OFCondition condition, DIC_US finalStatus, const char *message)
{
    CheckNThrow(condition, message);
    // The node's refusal is a failure, not an empty answer.
    if (finalStatus != STATUS_Success)
        ThrowFindStatus(message, finalStatus);
}

int CSDQueryRetrieve::ReqPtList(const char *patientName, const char *patientID, float &seconds)
{
    const char *message = "CSDQueryRetrieve::ReqPtList";
    QROperationLock operation = LockOperation();
    const auto start = Clock::now();
    if (!m_patientRoot)
        ThrowBrondiException(message, __LINE__, "Function not valid for Study root information model",
                             "Programming error");
    OverrideKeysScope keys(*this);
    m_patients.Clear();
    if (patientName)
        AddKey(*this, DCM_PatientName, patientName, true);
    if (patientID)
        AddKey(*this, DCM_PatientID, patientID, false);
    FindTarget target{[this](const CAnswerValues &a) { ReadPatient(a, m_patients); }};
    FindAndFinish("ptRoot_int", target, message, start, seconds, true);
    return 0;
}

int CSDQueryRetrieve::ReqStdyList(CQRPatient *patient, float &seconds)
{
    const char *message = "CSDQueryRetrieve::ReqStdyList";
    QROperationLock operation = LockOperation();
    const auto start = Clock::now();
    if (!m_patientRoot)
        ThrowBrondiException(message, __LINE__, "Function not valid for Study root information model",
                             "Programming error");
    if (!patient)
        ThrowBrondiException(message, __LINE__, "Null patient object passed", "Sanity check");
    OverrideKeysScope keys(*this);
    patient->ClearStudies();
    AddKey(*this, DCM_PatientName, patient->PatientName, true);
    // The ID is matched exactly: a wildcard would bring in the studies of
    // every patient whose ID starts with this one.
    AddKey(*this, DCM_PatientID, patient->PatientID, false);
    FindTarget target{[patient](const CAnswerValues &a) { ReadStudy(a, patient->Studies); }, [patient] {
                          // Answers received before a failure get them too.
                          for (int i = 0; i < patient->GetStudyCount(); ++i) {
                              patient->GetStudy(i)->PatientName = patient->PatientName;
                              patient->GetStudy(i)->PatientID = patient->PatientID;
                          }
                      }};
    FindAndFinish("ptStdy_int", target, message, start, seconds, true);
    return 0;
}

int CSDQueryRetrieve::ReqsrStdyList(CQRSrStudy *keysRecord, float &seconds)
{
    const char *message = "CSDQueryRetrieve::ReqsrStdyList";
    QROperationLock operation = LockOperation();
    const auto start = Clock::now();
    if (m_patientRoot)
        ThrowBrondiException(message, __LINE__, "Function not valid for Patient root information model",
                             "Programming error.");
    if (!keysRecord)
        ThrowBrondiException(message, __LINE__, "Null study object passed", "Sanity check");
    OverrideKeysScope keys(*this);
    // The request record may be one of our own answers: copy its values first.
    const CQRStudyFields values = *keysRecord;
    m_srStudies.Clear();
    AddKey(*this, DCM_PatientName, values.PatientName, true);
    AddKey(*this, DCM_PatientID, values.PatientID, true);
    AddKey(*this, DCM_StudyDate, values.StudyDate, false);
    AddKey(*this, DCM_StudyID, values.StudyID, false);
    FindTarget target{[this](const CAnswerValues &a) { ReadSrStudy(a, m_srStudies); }};
    FindAndFinish("srAll_int", target, message, start, seconds, true);
    return 0;
}

int CSDQueryRetrieve::ReqSeriesList(CQRStudy *study, float &seconds)
{
    const char *message = "CSDQueryRetrieve::ReqSeriesList";
    QROperationLock operation = LockOperation();
    const auto start = Clock::now();
    OverrideKeysScope keys(*this);
    if (!study)
        ThrowBrondiException(message, __LINE__, "Null study object passed", "Sanity check");
    study->ClearSeries();
    AddKey(*this, DCM_PatientName, study->PatientName, true);
    AddKey(*this, DCM_PatientID, study->PatientID, true);
    AddKey(*this, DCM_StudyDate, study->StudyDate, false);
    AddKey(*this, DCM_StudyTime, study->StudyTime, false);
    AddKey(*this, DCM_AccessionNumber, study->AccessionNumber, false);
    AddKey(*this, DCM_StudyInstanceUID, study->StudyInstanceUID, false);
    AddKey(*this, DCM_QueryRetrieveLevel, "SERIES", false);
    FindTarget target{[study](const CAnswerValues &a) { ReadSeriesEntry(a, study->Series); }};
    try {
        FindAndFinish("allImg_int", target, message, start, seconds, false);
    } catch (CBrondiException *e) {
        CString where;
        where.Format("%s::%d", message, __LINE__);
        e->AddContext(where, "findSCU failed", "Requesting Series List");
        throw;
    } catch (...) {
        AbortAssociation();
        ThrowBrondiException(message, __LINE__, "findScu failed unknown error", "Requesting Study list");
    }
    return 0;
}

int CSDQueryRetrieve::Req_srSeriesList(CQRSrStudy *study, float &seconds)
{
    const char *message = "CSDQueryRetrieve::Req_srSeriesList";
    QROperationLock operation = LockOperation();
    const auto start = Clock::now();
    OverrideKeysScope keys(*this);
    if (!study)
        ThrowBrondiException(message, __LINE__, "Null study object passed", "Sanity check");
    study->ClearSeries();
    AddKey(*this, DCM_QueryRetrieveLevel, "SERIES", false);
    if (!study->StudyInstanceUID.empty()) {
        AddKey(*this, DCM_StudyInstanceUID, study->StudyInstanceUID, false);
    } else {
        AddStudyValuesWhenSet(*this, *study);
    }
    FindTarget target{[study](const CAnswerValues &a) { ReadSeries(a, study->Series); }};
    FindAndFinish("allImg_int", target, message, start, seconds, false);
    return 0;
}

int CSDQueryRetrieve::Req_srImgList(CQRSeries *series, float &seconds)
{
    const char *message = "CSDQueryRetrieve::Req_srImgList";
    QROperationLock operation = LockOperation();
    const auto start = Clock::now();
    OverrideKeysScope keys(*this);
    if (!series)
        ThrowBrondiException(message, __LINE__, "Null series object passed", "Sanity check");
    series->ClearImages();
    AddKey(*this, DCM_QueryRetrieveLevel, "IMAGE", false);
    if (!series->SeriesInstanceUID.empty()) {
        AddKey(*this, DCM_PatientID, series->PatientID, false);
        AddKey(*this, DCM_StudyInstanceUID, series->StudyInstanceUID, false);
        AddKey(*this, DCM_SeriesInstanceUID, series->SeriesInstanceUID, false);
    } else {
        AddStudyValuesWhenSet(*this, *series);
    }
    FindTarget target{[series](const CAnswerValues &a) { ReadImage(a, series->Images); }};
    FindAndFinish("srImg_int", target, message, start, seconds, false);
    return 0;
}
