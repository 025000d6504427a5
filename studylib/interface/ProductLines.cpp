/*
 * Looks up a product type in a fixed table and formats its version line.
 */
#include "ProductLines.h"

#include <iterator>

#include "VersionRecord.h"

namespace {

struct ProductLine {
    const char *name;
    const char *versionFormat;
};

// The product type is the index, so the order of rows matters; each format takes exactly one
// string.
constexpr ProductLine kProductLines[] = {
    {"Brondi", "Brondi Version %s"},     {"BrondiFSCU", "BrondiFSCU %s"},       {"BrondiStor", "BrondiStor %s"},
    {"BrondiSend", "BrondiSend %s"},     {"BrondiCapture", "BrondiCapture %s"}, {"BrondiRecon", "BrondiRecon %s"},
    {"BrondiDLL", "BrondiDLL %s"},
};

}  // namespace

bool GetProductLine(int productType, CString &name, CString &line)
{
    name.Empty();
    line.Empty();
    // With seven rows, 0 to 6 are valid; 7 returns false with both texts already emptied.
    if (productType < 0 || productType >= static_cast<int>(std::size(kProductLines)))
        return false;
    const ProductLine &product = kProductLines[productType];
    name = product.name;
    line.Format(product.versionFormat, GetVersionRecord(kProductVersionRecord).m_strVersion.GetString());
    return true;
}
