// The display pages at the end of a study saver: how the host last showed
// the study, page by page.  A page has three views (main, vertical,
// horizontal); its number of image sets says how many are in use.
#pragma once

#include <cstdint>
#include <vector>

#include "StudyInfo.h"
#include "TriState.h"
#include "afx.h"

enum SeriesView : int { VIEW_MAIN = 0, VIEW_VERTICAL = 1, VIEW_HORIZONTAL = 2, VIEW_COUNT = 3 };

// The state of one view of a page.
struct CSeriesViewState {
    std::int16_t clip[4] = {0, 0, 0, 0};
    std::int32_t imagesAcross = 0;
    std::int32_t imageDown = 0;
    std::int32_t firstImage = 0, baseImage = 0, lastImage = 0;
    CTriState isDisplayAll, isAutorow, isSelectOnly, isCinePlay, isCineTemporal, isCineSpatial;
    std::int32_t cineTimeTemporal = -1, cineTimeSpatial = -1, cineTypeTemporal = -1, cineTypeSpatial = -1;
    std::int32_t numImages = 0;
    // The four per-image arrays are present together (numImages long) or absent.
    bool hasArrays = false;
    std::vector<std::int32_t> outputMin, outputMax, selected;
    std::vector<float> gamma;
};

class CSeriesPage : public CObject {
public:
    CSeriesPage() { Reset(); }
    CSeriesPage(const CSeriesPage &other) : CObject() { *this = other; }
    CSeriesPage &operator=(const CSeriesPage &other);
    bool operator==(const CSeriesPage &other) const;

    // Every field to its default; the arrays are dropped.
    void Reset();
    void FreeArrays() { Reset(); }
    // The view's arrays made anew with n images: minimum 0, maximum 0, gamma 1.0, all selected.
    void SizeViewArrays(int view, int numImages);

    std::int32_t studyDisplayed;
    std::int32_t currentImageSet;
    std::int32_t numImageSets;
    CSeriesViewState views[VIEW_COUNT];
    std::int32_t windowSizeX, windowSizeY;
    std::int16_t windowPosX, windowPosY;
    std::int32_t displaySkipImage;
    float contrastUp, contrastLo, contrastWindow, contrastLevel;
    std::int32_t orthogonalOrientation;
    std::int32_t patientOrientation;
    std::int32_t imageRotation;
    CString colortableName;
    CTriState applyMany, imagesOnly;
    CTriState useStudyMax;
    CString studyName;
    CTriState invertColortable, forcePseudocolor;
};

class CSeriesPageList {
public:
    CSeriesPageList() = default;
    CSeriesPageList(const CSeriesPageList &other) { Copy(other); }
    CSeriesPageList &operator=(const CSeriesPageList &other)
    {
        Copy(other);
        return *this;
    }

    void Clear()
    {
        m_pages.clear();
        m_nCurrentPage = 0;
    }
    void Copy(const CSeriesPageList &other);
    bool operator==(const CSeriesPageList &other) const;
    // One page with defaults, named, not displayed.
    void ResetToOnePage(const char *studyName);

    int GetCount() const { return static_cast<int>(m_pages.size()); }
    CSeriesPage &GetPage(int i);
    const CSeriesPage &GetPage(int i) const;
    CSeriesPage &AddPage();

    std::int32_t m_nCurrentPage = 0;  // "current template page"

private:
    std::vector<CSeriesPage> m_pages;
};

// Where the pages are written: the saver supplies one writer per value form.
class CSeriesPageSink {
public:
    virtual ~CSeriesPageSink() = default;
    virtual void WriteInt(const char *key, std::int32_t value) = 0;
    virtual void WriteFloat(const char *key, float value) = 0;
    virtual void WriteText(const char *key, const char *text) = 0;
    virtual void WriteBool(const char *key, bool value) = 0;
    virtual void WriteRect(const char *key, const std::int16_t values[4]) = 0;
    virtual void WritePoint(const char *key, std::int16_t x, std::int16_t y) = 0;
    virtual void WriteMarker(const char *key) = 0;
};

// Writes the pages in the saver's order.  A page that is not displayed
// ("study displayed" 0) is written as its name and that value only.
void WriteSeriesPages(const CSeriesPageList &pages, bool combinedStudy, CSeriesPageSink &sink);

// Reads page keys into a page list as a saver meets them.  Each Apply
// returns false for a key that is not a page key.
class CSeriesPageReader {
public:
    // Most per-image entries one reading may hold over all pages and views.
    // Every page an "end of series page" line adds is sized like the first
    // page, so without a bound a short file could ask for gigabytes; more
    // throws the library's exception ("Consistency check").
    static constexpr std::int64_t kMaxImageSlots = 16LL * kMaxStudyImages;

    // Starts with one unnamed page as the current page.
    explicit CSeriesPageReader(CSeriesPageList &pages);

    bool ApplyInt(const char *key, std::int32_t value);
    bool ApplyFloat(const char *key, float value);
    bool ApplyText(const char *key, const char *text);
    bool ApplyBool(const char *key, bool value);
    bool ApplyRect(const char *key, const std::int16_t values[4]);
    bool ApplyPoint(const char *key, std::int16_t x, std::int16_t y);
    bool ApplyMarker(const char *key);

private:
    CSeriesPage &Current() { return m_pages.GetPage(m_nCurrent); }
    void SizeView(int view, int numImages);
    // The next slot of a view's per-image array, or -1 when it is to be ignored.
    int NextSlot(int view, int array);

    CSeriesPageList &m_pages;
    int m_nCurrent = 0;
    int m_counters[VIEW_COUNT][4];
    // Per-image entries held by all views of all pages read so far.
    std::int64_t m_nImageSlots = 0;
};
