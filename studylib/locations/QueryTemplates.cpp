// Query templates (a DICOM file in the template folder, else the built-in
// key tables) and the override keys laid over them.
#include <cstring>
#include <memory>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcvrus.h>

#include "BrondiException.h"
#include "SDQueryRetrieve.h"

namespace {

// Ends a key table. GetTemplate has no row count and walks until it meets a row whose group or
// element is 0, so a table without this last row would be read past its end, and a row with
// element 0 would cut its table short.
const QueryKey kEnd{0, 0, nullptr};

const QueryKey kPatientKeys[] = {{0x0008, 0x0052, "PATIENT"}, {0x0010, 0x0010, ""}, {0x0010, 0x0020, ""}, kEnd};
// Secondary rows go in after the primary ones through the same EleAdd, which replaces. A tag
// listed in both tables would therefore keep the secondary value.
const QueryKey kPatientExtras[] = {{0x0020, 0x1200, ""}, {0x0020, 0x1202, ""}, {0x0020, 0x1204, ""}, kEnd};
const QueryKey kStudyKeys[] = {{0x0008, 0x0020, ""}, {0x0008, 0x0030, ""},      {0x0008, 0x0050, ""},
                               {0x0008, 0x0052, "STUDY"}, {0x0010, 0x0010, ""}, {0x0010, 0x0020, ""},
                               {0x0020, 0x000D, ""}, {0x0020, 0x0010, ""},      kEnd};
const QueryKey kStudyExtras[] = {
    {0x0008, 0x0090, ""}, {0x0008, 0x1030, ""}, {0x0008, 0x1032, ""}, {0x0008, 0x1080, ""}, kEnd};
const QueryKey kSeriesKeys[] = {{0x0008, 0x0050, ""}, {0x0008, 0x0052, "SERIES"}, {0x0008, 0x0060, ""},
                                {0x0008, 0x103E, ""}, {0x0020, 0x0011, ""},       {0x0020, 0x000E, ""},
                                kEnd};
const QueryKey kSeriesExtras[] = {{0x0008, 0x0021, ""}, {0x0008, 0x0031, ""}, {0x0008, 0x0061, ""},
                                  {0x0008, 0x0090, ""}, {0x0008, 0x1030, ""}, {0x0008, 0x1032, ""},
                                  {0x0008, 0x1070, ""}, {0x0018, 0x0015, ""}, {0x0018, 0x5100, ""},
                                  {0x0020, 0x1209, ""}, kEnd};
const QueryKey kImageKeys[] = {
    {0x0008, 0x0018, ""}, {0x0008, 0x0052, "IMAGE"}, {0x0020, 0x0013, ""}, {0x0054, 0x0400, ""}, kEnd};
// Holds only the end row, so it adds nothing, just as a null secondary table does.
const QueryKey kImageExtras[] = {kEnd};
const QueryKey kImageMoveKeys[] = {
    {0x0008, 0x0052, "IMAGE"}, {0x0020, 0x000D, ""}, {0x0020, 0x000E, ""}, {0x0020, 0x0013, ""}, kEnd};
const QueryKey kSrStudyKeys[] = {{0x0008, 0x0020, ""}, {0x0008, 0x0030, ""},      {0x0008, 0x0050, ""},
                                 {0x0008, 0x0052, "STUDY"}, {0x0010, 0x0020, ""}, {0x0020, 0x000D, ""},
                                 {0x0020, 0x0010, ""}, kEnd};
const QueryKey kSrStudyExtras[] = {{0x0008, 0x0061, ""}, {0x0008, 0x0090, ""}, {0x0008, 0x1030, ""},
                                   {0x0008, 0x1032, ""}, {0x0008, 0x1080, ""}, {0x0020, 0x1206, ""},
                                   {0x0020, 0x1209, ""}, kEnd};
const QueryKey kStudyMoveKeys[] = {{0x0008, 0x0052, "STUDY"}, {0x0020, 0x000D, ""}, kEnd};

// Ties a template name to its built-in rows. The same name is also the base name of the file that
// can take their place.
struct TemplateKeyTables {
    const char *name;
    const QueryKey *primary;
    const QueryKey *secondary;  // may be null
};

// In the order the template check walks them.
const TemplateKeyTables kTemplates[] = {
    {"ptRoot_int", kPatientKeys, kPatientExtras},   {"ptStdy_int", kStudyKeys, kStudyExtras},
    {"allImg_int", kSeriesKeys, kSeriesExtras},     {"moveImage_int", kImageMoveKeys, nullptr},
    {"srAll_int", kSrStudyKeys, kSrStudyExtras},    {"srImg_int", kImageKeys, kImageExtras},
    {"srStdyMove_int", kStudyMoveKeys, nullptr},    {"srSerMove_int", kSeriesKeys, kSeriesExtras},
    {"srImgMove_int", kImageMoveKeys, nullptr},
};

// Exact, case-sensitive search. An unknown name gives null, which GetTemplate turns into an
// exception; name itself must not be null, since strcmp reads it.
const TemplateKeyTables *FindKeyTables(const char *name)
{
    for (const TemplateKeyTables &t : kTemplates)
        if (std::strcmp(t.name, name) == 0)
            return &t;
    return nullptr;
}

// The value of a template file's element as text: the string form where the
// element has one; sequences and binary values give an empty value.
std::string ElementText(DcmElement *element)
{
    const DcmEVR vr = element->ident();
    if (vr == EVR_SQ || vr == EVR_OB || vr == EVR_OW || vr == EVR_OF || vr == EVR_OD || vr == EVR_OL ||
        vr == EVR_OV || vr == EVR_UN || vr == EVR_pixelSQ || vr == EVR_pixelItem)
        return "";
    OFString text;
    // The array form returns all values of a multi-valued element joined by backslashes, the form
    // putString takes apart again; getOFString would give just one value.
    if (element->getOFStringArray(text).bad())
        return "";
    return text.c_str();
}

// Expects folder to end in a separator, which SetTemplateFolder sees to. For example "C:\tpl/" and
// "ptRoot_int" give "C:/tpl/ptRoot_int.dcm".
std::string TemplatePath(const std::string &folder, const char *name)
{
    std::string path = folder + name + ".dcm";
    for (char &c : path)
        if (c == '\\')
            c = '/';
    return path;
}

}  // namespace

const std::vector<std::string> &CSDQueryRetrieve::TemplateNames()
{
    // Never destroyed: work still running while the process exits uses it.
    static const std::vector<std::string> &names = *[] {
        auto *list = new std::vector<std::string>;
        for (const TemplateKeyTables &t : kTemplates)
            list->emplace_back(t.name);
        return list;
    }();
    return names;
}

void CSDQueryRetrieve::SetTemplateFolder(const char *path)
{
    // A null or empty path keeps the folder set before; the separator check below still runs on
    // it.
    if (path && *path)
        m_templateFolder = path;
    const char last = m_templateFolder.empty() ? '\0' : m_templateFolder.back();
    if (last != '\\' && last != '/')
        m_templateFolder += '/';
}

void CSDQueryRetrieve::EleAdd(DcmDataset *dataset, std::uint16_t group, std::uint16_t element, const char *value)
{
    const char *where = "CSDQueryRetrieve::EleAdd";
    CString message;
    // DcmTag looks the pair up in DCMTK's data dictionary and stays in error when it is not found.
    // Without a loaded dictionary even the built-in keys would fail here.
    DcmTag tag(group, element);
    if (tag.error().bad()) {
        message.Format("Can't create template tag [%04x,%04x]", group, element);
        ThrowBrondiException(where, __LINE__, message, "Building query");
    }
    DcmElement *newElement = DcmItem::newDicomElement(tag);
    if (!newElement) {
        message.Format("Can't create template element [%4u,%4u]", group, element);
        ThrowBrondiException(where, __LINE__, message, "Building query");
    }
    OFCondition put = EC_Normal;
    // With no value the element stays at zero length, which in a DICOM query asks for the
    // attribute back without matching on it.
    if (value && *value)
        put = newElement->putString(value);
    // Starts as a failure so that a value putString refuses ends in the same clean-up branch as a
    // refused insert.
    OFCondition insert = EC_IllegalCall;
    if (put.good())
        insert = dataset->insert(newElement, OFTrue /*replace*/);
    if (insert.bad()) {
        // The data set owns the element only after a successful insert; until then it must be
        // freed here, before the throw.
        delete newElement;
        message.Format("Can't add element [%4u,%4u] to template data set", group, element);
        ThrowBrondiException(where, __LINE__, message, "Building query");
    }
}

// The caller owns the returned data set. Until release(), the unique_ptr frees it if an EleAdd
// throws halfway.
DcmDataset *CSDQueryRetrieve::GetTemplate(const char *name)
{
    std::unique_ptr<DcmDataset> dataset(new DcmDataset);
    DcmFileFormat file;
    bool loaded = false;
    try {
        // A bad status and an exception count alike: an absent or unreadable file leads to the
        // built-in tables, not to an error.
        loaded = file.loadFile(TemplatePath(m_templateFolder, name).c_str(), EXS_Unknown, EGL_noChange, 4096,
                               ERM_autoDetect)
                     .good();
    } catch (...) {
        loaded = false;
    }
    // A loaded file replaces the built-in tables entirely; the two are never merged.
    if (loaded) {
        DcmDataset *source = file.getDataset();
        for (unsigned long i = 0; source && i < source->card(); ++i) {
            DcmElement *element = source->getElement(i);
            const DcmTagKey key = element->getTag();
            // Elements are built anew from tag and text, so their type comes from the dictionary
            // rather than from the file, and sequences arrive empty.
            EleAdd(dataset.get(), key.getGroup(), key.getElement(), ElementText(element).c_str());
        }
        return dataset.release();
    }
    const TemplateKeyTables *tables = FindKeyTables(name);
    // Reached only when no file loaded, so a name outside kTemplates still works if the folder has
    // a file for it.
    if (!tables) {
        const std::string message = std::string("Requested template [") + name + "] not found.";
        ThrowBrondiException("CSDQueryRetrieve::GetTemplate", __LINE__, message.c_str(), "Building query");
    }
    for (const QueryKey *table : {tables->primary, tables->secondary}) {
        for (const QueryKey *row = table; row && row->group != 0 && row->element != 0; ++row)
            EleAdd(dataset.get(), row->group, row->element, row->value);
    }
    return dataset.release();
}

void CSDQueryRetrieve::CheckTemplates()
{
    // Gathers the failures of all templates, so one bad template does not hide the next. It is
    // thrown as a pointer at the end, or deleted when nothing failed.
    CBrondiException *collector = new CBrondiException;
    std::string problems;
    for (const TemplateKeyTables &t : kTemplates) {
        bool failed = false;
        try {
            delete GetTemplate(t.name);
        } catch (CBrondiException *e) {
            CString where;
            where.Format("%s::%d", "CSDQueryRetrieve::CheckTemplates", __LINE__);
            // Read the message before e->Delete() below ends the exception's life.
            const CString caught = FirstMessage(*e);
            collector->AddContext(where, (std::string("GetTemplate error for ") + t.name).c_str(), caught);
            e->Delete();
            failed = true;
        } catch (...) {
            CString where;
            where.Format("%s::%d", "CSDQueryRetrieve::CheckTemplates", __LINE__);
            collector->AddContext(where, "Error Creating Template: ", t.name);
            failed = true;
        }
        if (failed) {
            // The folder is named once, before the first failure. With folder "tpl/", failures of
            // ptRoot_int and srAll_int give "[tpl/] ptRoot_int", then "srAll_int" on an indented
            // line.
            if (problems.empty())
                problems = "[" + m_templateFolder + "] " + t.name;
            else
                problems += std::string("\r\n    ") + t.name;
        }
    }
    if (problems.empty()) {
        collector->Delete();
        return;
    }
    CString where;
    where.Format("%s::%d", "CSDQueryRetrieve::CheckTemplates", __LINE__);
    collector->AddContext(where, ("Problem with:\r\n    " + problems).c_str(), "Verify DICOM query templates");
    throw collector;
}

void CSDQueryRetrieve::AddOverrideKey(std::uint16_t group, std::uint16_t element, const char *value, bool wildcard)
{
    const char *where = "CSDQueryRetrieve::AddOverrideKey";
    CString message;
    DcmTag tag(group, element);
    if (tag.error().bad()) {
        message.Format("Can't create overide key [%4u,%4u]", group, element);
        ThrowBrondiException(where, __LINE__, message, "Generating Query");
    }
    DcmElement *newElement = DcmItem::newDicomElement(tag);
    if (!newElement) {
        message.Format("Can't create overide element [%4u,%4u]", group, element);
        ThrowBrondiException(where, __LINE__, message, "Generating Query");
    }
    std::string text = value ? value : "";
    // "SMITH" becomes "SMITH*", while "SM*TH" stays as the user placed it. An empty value becomes
    // "*", so with wildcard set the element is never left empty.
    if (wildcard && text.find('*') == std::string::npos)
        text += '*';
    OFCondition result = text.empty() ? EC_Normal : newElement->putString(text.c_str());
    if (result.good()) {
        // The set is created with the first good key, so a null m_overrideKeys means no overrides.
        // A later call for the same tag replaces the earlier value.
        if (!m_overrideKeys)
            m_overrideKeys = new DcmDataset;
        result = m_overrideKeys->insert(newElement, OFTrue /*replace*/);
    }
    if (result.bad()) {
        delete newElement;
        message.Format("Can't add overide element [%4u,%4u] to override key set", group, element);
        ThrowBrondiException(where, __LINE__, message, "Geneerating Query");
    }
}

void CSDQueryRetrieve::AddOverrideKey(std::uint16_t group, std::uint16_t element, const std::string &value,
                                      bool wildcard)
{
    AddOverrideKey(group, element, value.c_str(), wildcard);
}

void CSDQueryRetrieve::ApplyOverrideKeys(DcmDataset *query, DcmDataset *overrideKeys)
{
    if (!query || !overrideKeys)
        return;
    // Works on a copy because remove() below empties its data set; the caller's override keys stay
    // intact for the next query.
    DcmDataset copy(*overrideKeys);
    while (copy.card() > 0) {
        // remove() passes ownership to this loop, and insert passes it on to query. An element
        // that query refuses is deleted and skipped without an error. The UL suffix selects the
        // overload that takes an index.
        DcmElement *element = copy.remove(0UL);
        if (element && query->insert(element, OFTrue /*replace*/).bad())
            delete element;
    }
}

void CSDQueryRetrieve::DiscardOverrideKeys()
{
    delete m_overrideKeys;
    // Null lets the next AddOverrideKey start a fresh set and makes a second discard harmless.
    m_overrideKeys = nullptr;
}
