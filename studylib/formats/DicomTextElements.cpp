/*
 * Gathers texts as UTF-8 beside pointers to their elements, then picks one character set for them
 * all before writing bytes.
 */
#include "DicomTextElements.h"

#include "DicomCharset.h"
#include "Utf8Text.h"

namespace {
// Odd lengths get a trailing blank, as every text of the writer.
std::string Padded(std::string text)
{
    if (text.size() & 1)
        text += ' ';
    return text;
}
}  // namespace

void DicomTextElements::Add(CDicomElement &element, const std::string &value)
{
    m_Texts.emplace_back(&element, UndeclaredTextToUtf8(value));
}

std::string DicomTextElements::Encode(std::list<CDicomElement> &list)
{
    std::vector<std::string> values;
    for (const auto &entry : m_Texts)
        values.push_back(entry.second);
    const std::string set = DicomCharsetFor(values);
    for (CDicomElement &e : list)
        if (e.GetGroup() == 0x0008 && e.GetElement() == 0x0005)
            e.SetText(Padded(set));
    // The pointers kept by Add are written through here, so the elements must still be where they
    // were, as std::list keeps them.
    for (const auto &[element, text] : m_Texts)
        element->SetText(Padded(DicomTextBytes(text, set)));
    return set;
}
