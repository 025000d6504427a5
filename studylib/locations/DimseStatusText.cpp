/*
 * DCMTK's name for a status is fetched, Meaning turns the cases with nothing to tell into an empty
 * string, and SpacedStatusName puts blanks between the words.
 */
#include "DimseStatusText.h"

#include <cctype>

#include <dcmtk/dcmnet/diutil.h>

namespace {

bool Upper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool Lower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }

std::string Meaning(std::uint16_t status, const char *name)
{
    if (status == 0 || !name)
        return std::string();
    const std::string text = name;
    // DCMTK's text for a status it has no name for only repeats the number.
    if (text.rfind("Unknown Status", 0) == 0)
        return std::string();
    return SpacedStatusName(text);
}

}  // namespace

std::string SpacedStatusName(const std::string &name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i > 0 && Upper(c)) {
            const char before = name[i - 1];
            const bool afterSmall = Lower(before);
            // The length test comes before name[i + 1], so a name ending in capitals is not read
            // past its end. In "SOPClass" the C follows P and precedes l, so the blank goes in
            // front of it.
            const bool endsCapitals = Upper(before) && i + 1 < name.size() && Lower(name[i + 1]);
            if (afterSmall || endsCapitals)
                out += ' ';
        }
        out += c;
    }
    return out;
}

std::string MoveStatusMeaning(std::uint16_t status) { return Meaning(status, DU_cmoveStatusString(status)); }

std::string FindStatusMeaning(std::uint16_t status) { return Meaning(status, DU_cfindStatusString(status)); }
