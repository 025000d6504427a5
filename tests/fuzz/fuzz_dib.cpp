// The host's logo bitmap on any bytes, loaded from a file as the About
// dialog loads it: a loaded bitmap has a header it can describe, at most
// 256 colours for a depth with a table, a palette of the entries the table
// holds, and small ones draw without fault.
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <string>

#include "AboutDlg.h"
#include "DIB.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = fuzz::WriteScratchFile("logo.bmp", data, size);
    CDIB dib;
    if (!dib.Load(path)) {
        FUZZ_CHECK(!dib.IsValid());
        FUZZ_CHECK(dib.GetNumColors() == 0);
        return 0;
    }
    FUZZ_CHECK(dib.IsValid());
    const int bits = dib.GetBitCount();
    const int colours = dib.GetNumColors();
    FUZZ_CHECK(colours >= 0);
    if (bits == 1 || bits == 4 || bits == 8)
        FUZZ_CHECK(colours <= (1 << bits));

    std::uint8_t b, g, r;
    FUZZ_CHECK(!dib.GetColorEntry(-1, b, g, r) && !dib.GetColorEntry(colours, b, g, r));
    // The palette takes the whole table or nothing.
    CDibPalette palette;
    if (palette.CreateFromDib(dib))
        FUZZ_CHECK(palette.Entries().size() == static_cast<std::size_t>(colours));
    else
        FUZZ_CHECK(colours == 0 || !dib.GetColorEntry(colours - 1, b, g, r));

    // Drawing hands the bitmap to the picture reader: only small ones.
    const std::int64_t width = dib.GetWidth(), height = dib.GetHeight();
    if (width > 0 && width <= 256 && height != 0 && height >= -256 && height <= 256) {
        QImage target(64, 64, QImage::Format_RGB32);
        QPainter painter(&target);
        CDC dc(&painter);
        dib.Draw(&dc, 3, 5);
    }
    return 0;
}
