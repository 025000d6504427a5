/*
 * Converts the texts of DICOM identifiers to and from UTF-8. For answers, the declared set is read
 * from the top level and passed back in to decode one element at a time. For requests, the
 * top-level texts are gathered first, one set is picked for them together, and only then are the
 * elements rewritten and the set declared. Values whose representation does not follow the
 * character set are left as they are.
 */
#include "KeyCharacterSet.h"

#include <vector>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>

#include "DicomCharset.h"
#include "Utf8Text.h"

namespace {
// The value representations whose bytes follow (0008,0005).
bool FollowsCharacterSet(DcmElement &element)
{
    switch (element.ident()) {
    case EVR_PN: case EVR_LO: case EVR_SH: case EVR_ST: case EVR_LT: case EVR_UT: case EVR_UC:
        return true;
    default:
        return false;
    }
}

std::string RawText(DcmElement &element)
{
    // An empty element and one whose text cannot be read both give an empty string.
    OFString text;
    if (element.getLength() == 0 || element.getOFStringArray(text).bad())
        return "";
    return std::string(text.c_str(), text.length());
}
}  // namespace

std::string DeclaredCharacterSet(DcmDataset &identifier)
{
    DcmElement *set = nullptr;
    if (identifier.findAndGetElement(DCM_SpecificCharacterSet, set, OFFalse).bad() || !set)
        return "";
    return RawText(*set);
}

std::string ElementTextUtf8(DcmElement &element, const std::string &characterSet)
{
    const std::string raw = RawText(element);
    if (!FollowsCharacterSet(element))
        return raw;
    return DicomTextToUtf8(raw, characterSet, element.ident() == EVR_PN);
}

void DeclareKeyCharacterSet(DcmDataset &identifier)
{
    std::vector<DcmElement *> elements;
    std::vector<std::string> texts;
    bool ascii = true;
    for (unsigned long i = 0; i < identifier.card(); ++i) {
        DcmElement *element = identifier.getElement(i);
        if (!element || !FollowsCharacterSet(*element))
            continue;
        elements.push_back(element);
        texts.push_back(UndeclaredTextToUtf8(RawText(*element)));
        ascii = ascii && IsAscii(texts.back());
    }
    // Returns before anything is written, so a (0008,0005) already in the request stays as it was.
    if (ascii)
        return;
    // One declaration covers the whole identifier, so a single key that does not fit Latin-1 turns
    // all the gathered texts to UTF-8.
    const std::string set = DicomCharsetFor(texts);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        DcmElement *element = elements[i];
        const std::string bytes = DicomTextBytes(texts[i], set);
        element->putString(bytes.c_str(), static_cast<Uint32>(bytes.size()));
    }
    identifier.putAndInsertString(DCM_SpecificCharacterSet, set.c_str());
}
