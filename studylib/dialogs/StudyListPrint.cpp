/*
 * Reads the directory twice: a measuring pass finds the widest text of each column, and a printing
 * pass draws the rows. Between them the widths become tab stops scaled to the page, and the font
 * shrinks until the columns fit. Both passes fetch studies through the same helper, so a study
 * that cannot be read is skipped in each.
 */
#include "StudyListPrint.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "DC.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "StudyInfo.h"

namespace {

constexpr int kColumns = 6;
const std::array<const char *, kColumns> kLabels = {"PATIENT ", "ID ", "STUDY ", "#IM ", "DATE ", "FMT "};

void MakeArial(CFont &font, int height, int weight)
{
    font.CreateFont(height, 0, 0, 0, weight, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
}

// The study's info, or false when the directory makes no study there or
// the study cannot be read (it is left out; the rest is printed).
bool StudyInfoAt(CPtDirBase &dir, int n, StudyInfo &info)
{
    try {
        std::unique_ptr<CPtStdy> study(dir.GetStudyAt(n));
        if (!study)
            return false;
        // Clears the record first, so a field that GetStdyInfo does not fill holds no earlier
        // value.
        info = StudyInfo{};
        study->GetStdyInfo(&info);
        return true;
    } catch (CException *e) {
        e->Delete();
        return false;
    }
}

// With more than one time slot the text is images over slots, so 128 images in 8 slots give
// "128/8"; otherwise it is the image count alone.
std::string ImageCountText(const StudyInfo &info)
{
    char text[48];
    if (info.numTimeSlots > 1)
        std::snprintf(text, sizeof text, "%d/%d", info.numImages, info.numTimeSlots);
    else
        std::snprintf(text, sizeof text, "%d", info.numImages);
    return text;
}

}  // namespace

void PrintStudyList(CDC *dc, CPtDirBase &dir)
{
    if (!dc)
        return;
    const int pageWidth = dc->GetDeviceCaps(HORZRES), pageHeight = dc->GetDeviceCaps(VERTRES);
    // Five percent is kept free on each side: a page 4800 units wide gets margins of 240 and a
    // printable width of 4320.
    const int marginX = pageWidth * 5 / 100, marginY = pageHeight * 5 / 100;
    const CRect area(marginX, marginY, pageWidth - marginX, pageHeight - marginY);
    const int printableWidth = area.Width();

    std::string header;
    for (int k = 0; k < kColumns; ++k)
        header += std::string(k ? "\t" : "") + kLabels[k];

    // Width pass: each column's widest text at height 200.
    CFont measure;
    MakeArial(measure, 200, 0);
    // The caller's font is kept so it can be selected again at the end, before the local fonts are
    // destroyed.
    CFont *before = dc->SelectObject(&measure);
    std::array<int, kColumns> widths{};
    std::array<std::string, kColumns> longest;
    // The labels seed the widths, so a column is never measured narrower than its heading, even
    // when the directory is empty.
    for (int k = 0; k < kColumns; ++k) {
        longest[k] = kLabels[k];
        widths[k] = dc->GetTextExtent(kLabels[k]).cx;
    }
    const int count = dir.GetNumStudies();
    for (int n = 0; n < count; ++n) {
        StudyInfo info;
        if (!StudyInfoAt(dir, n, info))
            continue;
        // The count column is measured with the fixed sample "128/08" rather than with the study's
        // own count.
        const std::array<std::string, kColumns> texts = {info.patientName, info.patientId, info.description,
                                                         "128/08", info.date, info.typeCode};
        for (int k = 0; k < kColumns; ++k) {
            const int w = dc->GetTextExtent(texts[k].c_str()).cx;
            if (w > widths[k]) {
                widths[k] = w;
                longest[k] = texts[k];
            }
        }
    }

    // Tab stops scaled to the printable width.
    const int spacing = dc->GetTextExtent("  ").cx;
    std::array<long long, kColumns - 1> raw{};
    long long sum = 0;
    for (int k = 0; k < kColumns - 1; ++k) {
        sum += widths[k] + spacing;
        raw[k] = sum;
    }
    // The last column has no spacing after it. The added 1 keeps the divisor above zero even if
    // every extent measures 0.
    const long long total = raw[kColumns - 2] + widths[kColumns - 1] + 1;
    std::array<int, kColumns - 1> stops{};
    // Adding 0.5 before the cast rounds to the nearest unit: raw 500 of total 1501 on a width of
    // 3000 gives 999.3, so the stop is 999.
    for (int k = 0; k < kColumns - 1; ++k)
        stops[k] = static_cast<int>(static_cast<double>(raw[k]) * printableWidth / static_cast<double>(total) + 0.5);
    std::array<int, kColumns> columnWidths{};
    for (int k = 0; k < kColumns - 1; ++k)
        columnWidths[k] = stops[k] - (k ? stops[k - 1] : 0);
    columnWidths[kColumns - 1] = area.right - stops[kColumns - 2];
    for (int &stop : stops)
        stop += area.left;

    dc->StartDoc("Brondi - Study List");
    dc->SelectStockObject(ANSI_FIXED_FONT);

    // The largest height at which every column's longest text fits.
    int h = 200;
    // Tries one unit less each time and stops at the first height that fits. If 9 still fails, h
    // becomes 8 and is used without a test.
    while (h > 8) {
        CFont trial;
        MakeArial(trial, h, 0);
        dc->SelectObject(&trial);
        const int blanks = dc->GetTextExtent("  ").cx;
        bool fits = true;
        for (int k = 0; k < kColumns; ++k)
            if (dc->GetTextExtent(longest[k].c_str()).cx + blanks > columnWidths[k])
                fits = false;
        // The trial font must leave the context before it is destroyed at the end of this round,
        // as GDI does not delete a selected font.
        dc->SelectStockObject(ANSI_VAR_FONT);
        if (fits)
            break;
        --h;
    }

    CFont bold, normal;
    MakeArial(bold, h, FW_BOLD);
    MakeArial(normal, h, 0);
    const std::string title = std::string("Directory: ") + dir.GetDirectory().GetString();
    // Measured in the bold font it is drawn in, so it stands centred.
    dc->SelectObject(&bold);
    const CSize titleSize = dc->GetTextExtent(title.c_str());
    const int titleX = area.left + (printableWidth - titleSize.cx) / 2;

    int y = area.top;
    bool pageOpen = false;
    for (int n = 0; n < count; ++n) {
        StudyInfo info;
        if (!StudyInfoAt(dir, n, info))
            continue;
        // A page is opened only when a row is waiting for it. A last page that is exactly full is
        // therefore not followed by an empty one, and a directory without readable studies starts
        // no page.
        if (!pageOpen) {
            dc->StartPage();
            pageOpen = true;
            y = area.top;
            dc->SelectObject(&bold);
            dc->TabbedTextOut(titleX, y, title.c_str(), 0, nullptr, 0);
            y += titleSize.cy * 3 / 2;
            const CSize headerSize =
                dc->TabbedTextOut(area.left, y, header.c_str(), kColumns - 1, stops.data(), area.left);
            y += headerSize.cy;
            CGdiObject *pen = dc->SelectStockObject(BLACK_PEN);
            dc->MoveTo(area.left, y);
            dc->LineTo(area.left + headerSize.cx, y);
            dc->SelectObject(static_cast<CPen *>(pen));
            dc->SelectObject(&normal);
            y += headerSize.cy / 2;
        }
        const std::string row = std::string(info.patientName) + " \t" + info.patientId + " \t" + info.description +
                                " \t" + ImageCountText(info) + " \t" + info.date + " \t" + info.typeCode + " \t";
        const CSize rowSize = dc->TabbedTextOut(area.left, y, row.c_str(), kColumns - 1, stops.data(), area.left);
        y += rowSize.cy;
        // The page ends when another row of this height would reach the bottom edge: with the edge
        // at 6080 and rows of 100, a row ending at 5980 is the last.
        if (y + rowSize.cy >= area.bottom) {
            dc->EndPage();
            pageOpen = false;
        }
    }
    dc->SelectObject(before);
    if (pageOpen)
        dc->EndPage();
    dc->EndDoc();
}
