/*
 * Turns a page-template file into a CTemplatePageData and back, key by key. kKeys ties each key
 * text to a code and a value type, and the DoItem method for that type stores the value. The file
 * is a flat run of keys, so m_nCurSeries and m_nCurView remember which slot and view the last
 * start keys opened; CurrentSlot and CurrentView lead later keys there and throw when none is
 * open. SetTemplate must bind a page before ReadTemplate or WriteUserData runs. WriteUserData
 * emits keys in the order that this reading state needs.
 */
#include "TemplatePageSaver.h"

namespace {

// These codes link the rows of kKeys to the case labels below and to the NewKey calls. They must
// stay distinct, but need not follow the order of the table rows.
enum : int {
    kApplyMany = 2,
    kStartCine = 3,
    kSetImageClip = 4,
    kSetContrast = 5,
    kSetRowCol = 6,
    kSpatialCine = 7,
    kTemporalCine = 8,
    kNumCineImages = 9,
    kCineFrameDim = 10,
    kClipRect = 11,
    kColorTableName = 12,
    kContrastTemplate = 13,
    kCurSpatialImage = 14,
    kCurTemporalImage = 15,
    kFactory = 16,
    kForceRowCol = 17,
    kIsCine = 18,
    kIsOrthogonal = 19,
    kLabelString = 20,
    kLabelFont = 21,
    kLabelPointSize = 22,
    kLabelForeground = 23,
    kLabelBackground = 24,
    kLabelTransparent = 25,
    kLabelHorizontal = 26,
    kLabelPosition = 27,
    kMaxSeries = 28,
    kMultiGroup = 29,
    kMinSeries = 30,
    kModality = 31,
    kMultiSeriesStart = 32,
    kTemplateName = 33,
    kNumSpatialImages = 34,
    kNumTemporalImages = 35,
    kOrthoOrientation = 36,
    kOrthoSeriesName = 37,
    kViewStart = 38,
    kPatientOrientation = 39,
    kSeriesRect = 40,
    kRectIndex = 41,
    kTicksRock = 42,
    kRowColArrangement = 43,
    kSetColorTable = 44,
    kSpatialCineType = 45,
    kTemporalCineType = 46,
    kTileType = 47,
    kTicksSpatial = 48,
    kTicksTemporal = 49,
};

// The value type of a row has to agree with the method that holds the case for its code:
// kMultiGroup is KVF_TYPE_INT and is handled in DoItemInt. The texts are the key words of the file
// format, so changing one would keep existing files from matching. The KVF_KEY_TABLE_END row
// closes the table and must stay last.
const KeyTableRow kKeys[] = {
    {KVF_KEY_UNDEFINED, KVF_TYPE_UNKNOWN, "Undefined key"},
    {kApplyMany, KVF_TYPE_BOOL, "apply many"},
    {kCineFrameDim, KVF_TYPE_CSIZE, "cine frame screen dimension"},
    {kClipRect, KVF_TYPE_CRECT, "clip rect"},
    {kColorTableName, KVF_TYPE_TEXT, "color table name"},
    {kContrastTemplate, KVF_TYPE_TEXT, "contrast template"},
    {kCurSpatialImage, KVF_TYPE_INT, "current spatial image"},
    {kCurTemporalImage, KVF_TYPE_INT, "current temporal image"},
    {KVF_KEY_END, KVF_TYPE_NULL, "end of template saver"},
    {kFactory, KVF_TYPE_BOOL, "factory template"},
    {kForceRowCol, KVF_TYPE_BOOL, "force row col"},
    {kIsCine, KVF_TYPE_BOOL, "is cine"},
    {kIsOrthogonal, KVF_TYPE_BOOL, "is orthogonal series"},
    {kLabelString, KVF_TYPE_TEXT, "label string"},
    {kLabelFont, KVF_TYPE_TEXT, "label font name"},
    {kLabelPointSize, KVF_TYPE_INT, "label font pointsize"},
    {kLabelForeground, KVF_TYPE_TEXT, "label forground color"},
    {kLabelBackground, KVF_TYPE_TEXT, "label background color"},
    {kLabelTransparent, KVF_TYPE_BOOL, "label is transparent"},
    {kLabelHorizontal, KVF_TYPE_BOOL, "label is horizontal"},
    {kLabelPosition, KVF_TYPE_POINT, "label position"},
    {kMaxSeries, KVF_TYPE_INT, "max series"},
    {kMinSeries, KVF_TYPE_INT, "min series"},
    {kModality, KVF_TYPE_USER_FIRST, "modality"},
    {kMultiGroup, KVF_TYPE_INT, "multi-group"},
    {kMultiSeriesStart, KVF_TYPE_NULL, "multi series start"},
    {kNumCineImages, KVF_TYPE_INT, "number of cine images"},
    {kNumSpatialImages, KVF_TYPE_INT, "number of spatial images"},
    {kNumTemporalImages, KVF_TYPE_INT, "number of temporal images"},
    {kTicksRock, KVF_TYPE_INT, "number of ticks rock"},
    {kTicksSpatial, KVF_TYPE_INT, "number of ticks spatial"},
    {kTicksTemporal, KVF_TYPE_INT, "number of ticks temporal"},
    {kOrthoOrientation, KVF_TYPE_USER_FIRST, "ortho orientation"},
    {kOrthoSeriesName, KVF_TYPE_TEXT, "ortho series name"},
    {kViewStart, KVF_TYPE_NULL, "ortho series view start"},
    {kPatientOrientation, KVF_TYPE_USER_FIRST, "patient orientation"},
    {kRectIndex, KVF_TYPE_INT, "rect index"},
    {kRowColArrangement, KVF_TYPE_CSIZE, "row col arrangement"},
    {kSeriesRect, KVF_TYPE_CRECT, "series rectangle"},
    {kSetContrast, KVF_TYPE_BOOL, "set contrast"},
    {kSetImageClip, KVF_TYPE_BOOL, "set image clip"},
    {kSetRowCol, KVF_TYPE_BOOL, "set row col"},
    {kSetColorTable, KVF_TYPE_BOOL, "set color table"},
    {kSpatialCine, KVF_TYPE_BOOL, "spatial cine"},
    {kSpatialCineType, KVF_TYPE_USER_FIRST, "spatial cine type"},
    {kStartCine, KVF_TYPE_BOOL, "start cine"},
    {kTemplateName, KVF_TYPE_TEXT, "template name"},
    {KVF_KEY_HEADER, KVF_TYPE_NULL, "template page saver"},
    {kTemporalCine, KVF_TYPE_BOOL, "temporal cine"},
    {kTemporalCineType, KVF_TYPE_USER_FIRST, "temporal cine type"},
    {kTileType, KVF_TYPE_USER_FIRST, "tile type"},
    {kVersionOfKeysCode, KVF_TYPE_INT, "version of keys"},
    {KVF_KEY_TABLE_END, KVF_TYPE_NULL, "None"},
};

}  // namespace

// The runtime class information names CKeyValueFile as the base, while the C++ base is the
// template CRecordSaver<CTemplatePageData>. The last argument is the schema number.
IMPLEMENT_SERIAL(CTemplatePageSaver, CKeyValueFile, 100)

CTemplatePageSaver::CTemplatePageSaver()
{
    // A virtual call inside a constructor runs this class's own version, so a class derived from
    // this one would have to clear its own members itself.
    ClearObject();
    SetKeyTable(kKeys);
}

void CTemplatePageSaver::ClearObject()
{
    CRecordSaver::ClearObject();
    m_nCurSeries = -1;
    m_nCurView = -1;
}

// Without this reset a second read would start with indexes left from the first one, and a key
// ahead of any start key could pass the checks. m_nMultiGroup needs no reset here, because no view
// can be current until kViewStart has set it to zero.
void CTemplatePageSaver::BeginRead()
{
    m_nCurSeries = -1;
    m_nCurView = -1;
}

// The saver works on the caller's page itself, not on a copy, so the page has to live as long as
// the saver uses it.
void CTemplatePageSaver::SetTemplate(CTemplatePageData *page)
{
    BindObject(page, "CTemplatePageSaver::SetTemplate", "Programming error", "Sanity check",
               "SetTemplate called more than once ", "Called with null template ");
}

// The lists are emptied because the handlers only append to them; reading twice into one page
// would otherwise double its rectangles, tile types and slots. Single values are not reset, so a
// key that the file lacks leaves the page's earlier value in place. If reading fails midway, the
// page keeps what was stored up to then.
bool CTemplatePageSaver::ReadTemplate(std::string *error)
{
    CTemplatePageData &page = BoundObject("CTemplatePageSaver::ReadTemplate", "No Template set.");
    page.m_SeriesRects.RemoveAll();
    page.m_TileTypes.RemoveAll();
    page.m_Series.RemoveAll();
    return ReadAllCatching(error, false);
}

// Keeps a slot key from being stored before the first "multi series start", when m_nCurSeries is
// still -1 and would index outside the list.
void CTemplatePageSaver::m_CheckSeries()
{
    const CTemplatePageData &page = BoundObject("CTemplatePageSaver::m_CheckSeries");
    if (m_nCurSeries < 0 || m_nCurSeries >= page.m_Series.GetSize())
        ThrowBrondiException("CTemplatePageSaver::m_CheckSeries", __LINE__, "Missing multi-series start key ",
                             "Consistnecy check");
}

// The range 0 to 2 matches the three elements of m_Views; -1 means that the current slot has no
// view open yet.
void CTemplatePageSaver::m_CheckOrthoView()
{
    if (m_nCurView < 0 || m_nCurView > 2)
        ThrowBrondiException("CTemplatePageSaver::m_CheckOrthoView", __LINE__,
                             "Missing/too many ortho view start key ", "Consistency check");
}

// The reference points into m_Series, whose storage can move when a slot is added, so use it at
// once and do not hold it past the next "multi series start".
CTemplatePageOrthoView &CTemplatePageSaver::CurrentSlot()
{
    m_CheckSeries();
    return GetObject()->m_Series[m_nCurSeries];
}

// The slot is checked first, so a view key ahead of any slot is reported as a missing series
// start, and one between a slot start and its first view start as a missing view start.
CTemplatePageView &CTemplatePageSaver::CurrentView()
{
    CTemplatePageOrthoView &slot = CurrentSlot();
    m_CheckOrthoView();
    return slot.m_Views[m_nCurView];
}

// Handles the keys without a value, which move the reading position. A slot start opens a new
// slot, and a view start steps to the next of its three views.
void CTemplatePageSaver::DoItemNull(int code, const char *name)
{
    CTemplatePageData &page = BoundObject("CTemplatePageSaver::DoItemNull");
    switch (code) {
    case kMultiSeriesStart:
        // A maximum of zero or less sets no limit. With a maximum of 2, the third slot start finds
        // a size of 2 and throws. The limit works only if "max series" was read before the slots.
        if (page.m_nMaxSeries > 0 && page.m_Series.GetSize() >= page.m_nMaxSeries)
            ThrowBrondiException("CTemplatePageSaver::DoItemNull", __LINE__, "Too many multi-series defined ",
                                 "Consistency check");
        // Add returns the index of the new slot. Setting the view back to -1 keeps a view key that
        // follows from landing in the new slot under the old slot's view number.
        m_nCurSeries = static_cast<int>(page.m_Series.Add(CTemplatePageOrthoView()));
        m_nCurView = -1;
        break;
    case kViewStart:
        // Views belong to a slot, so a view start without one is refused before the view index
        // moves.
        m_CheckSeries();
        // The index runs from -1 to 0, 1 and 2; a fourth view start finds 2 here and throws. A
        // slot with fewer view starts keeps default values in its remaining views.
        if (m_nCurView >= 2)
            ThrowBrondiException("CTemplatePageSaver::DoItemNull", __LINE__, "Too many ortho views defined ",
                                 "Consistency check");
        ++m_nCurView;
        // Each view fills its own multi-group entries from the first one on.
        m_nMultiGroup = 0;
        break;
    default: CRecordSaver::DoItemNull(code, name);
    }
}

// The page limits need no open slot, while the other cases go through CurrentView and throw
// outside a view. Codes without a case, such as kVersionOfKeysCode, pass to the base class.
void CTemplatePageSaver::DoItemInt(int code, const char *name, std::int32_t value)
{
    CTemplatePageData &page = BoundObject("CTemplatePageSaver::DoItemInt");
    switch (code) {
    case kMinSeries: page.m_nMinSeries = value; return;
    case kMaxSeries: page.m_nMaxSeries = value; return;
    case kMultiGroup: {
        CTemplatePageView &view = CurrentView();
        // The key is repeated once per entry, and its position decides the index: the third
        // "multi-group" in a view fills entry 2. A ninth would write past the array, so it throws.
        // With fewer than eight, the rest stay at their default of -1.
        if (m_nMultiGroup >= kMultiGroupCount)
            ThrowBrondiException("CTemplatePageSaver::DoItemInt", __LINE__, "Too many multi-group indexes ",
                                 "Consistency check");
        view.m_aMultiGroup[m_nMultiGroup++] = value;
        return;
    }
    case kRectIndex: CurrentView().m_nRectIndex = value; return;
    case kCurSpatialImage: CurrentView().m_DisplayAttr.m_nCurSpatialImage = value; return;
    case kCurTemporalImage: CurrentView().m_DisplayAttr.m_nCurTemporalImage = value; return;
    case kNumCineImages: CurrentView().m_DisplayAttr.m_nNumCineImages = value; return;
    case kNumSpatialImages: CurrentView().m_DisplayAttr.m_nNumSpatialImages = value; return;
    case kNumTemporalImages: CurrentView().m_DisplayAttr.m_nNumTemporalImages = value; return;
    case kTicksRock: CurrentView().m_DisplayAttr.m_nNumTicksRock = value; return;
    case kTicksSpatial: CurrentView().m_DisplayAttr.m_nNumTicksSpatial = value; return;
    case kTicksTemporal: CurrentView().m_DisplayAttr.m_nNumTicksTemporal = value; return;
    case kLabelPointSize: CurrentView().m_Label.m_nPointSize = value; return;
    default: CRecordSaver::DoItemInt(code, name, value);
    }
}

// Template and colour table names belong to the page, the series name to the slot, and the other
// texts to the current view.
void CTemplatePageSaver::DoItemText(int code, const char *name, const char *text)
{
    CTemplatePageData &page = BoundObject("CTemplatePageSaver::DoItemText");
    switch (code) {
    case kTemplateName: page.m_strName = text; break;
    case kColorTableName: page.m_strColorTableName = text; break;
    case kOrthoSeriesName: CurrentSlot().m_strName = text; break;
    // Only the preset's name is stored. Its values come later, when ApplyContrastPresets looks the
    // name up in the list.
    case kContrastTemplate: CurrentView().m_ContrastPredef.m_strName = text; break;
    case kLabelString: CurrentView().m_Label.m_strText = text; break;
    case kLabelFont: CurrentView().m_Label.m_strFontName = text; break;
    case kLabelForeground: CurrentView().m_Label.m_crForeground = ParseColour(text); break;
    case kLabelBackground: CurrentView().m_Label.m_crBackground = ParseColour(text); break;
    default: CRecordSaver::DoItemText(code, name, text);
    }
}

// A flag and the value it governs are separate keys, stored independently. A clip rectangle is
// therefore kept even when "set image clip" is false, and the two may come in either order within
// a view.
void CTemplatePageSaver::DoItemBool(int code, const char *name, bool value)
{
    CTemplatePageData &page = BoundObject("CTemplatePageSaver::DoItemBool");
    switch (code) {
    case kApplyMany: page.m_bApplyMany = value; break;
    case kFactory: page.m_bFactoryTemplate = value; break;
    case kSetColorTable: page.m_bSetColorTable = value; break;
    case kIsOrthogonal: CurrentSlot().m_bIsOrthogonalSeries = value; break;
    case kForceRowCol: CurrentView().m_bForceRowCol = value; break;
    case kIsCine: CurrentView().m_bIsCine = value; break;
    case kSetContrast: CurrentView().m_bSetContrast = value; break;
    case kSetImageClip: CurrentView().m_bSetImageClip = value; break;
    case kSetRowCol: CurrentView().m_bSetRowCol = value; break;
    case kLabelTransparent: CurrentView().m_Label.m_bTransparent = value; break;
    case kLabelHorizontal: CurrentView().m_Label.m_bHorizontal = value; break;
    case kSpatialCine: CurrentView().m_DisplayAttr.m_SpatialCine.Set(value); break;
    case kTemporalCine: CurrentView().m_DisplayAttr.m_TemporalCine.Set(value); break;
    case kStartCine: CurrentView().m_DisplayAttr.m_StartCine.Set(value); break;
    default: CRecordSaver::DoItemBool(code, name, value);
    }
}

// Series rectangles belong to the page and are appended in file order, so they may come before any
// slot. A clip rectangle needs an open view.
void CTemplatePageSaver::DoItemCRect(int code, const char *name, const CRect *rect)
{
    CTemplatePageData &page = BoundObject("CTemplatePageSaver::DoItemCRect");
    if (code == kSeriesRect)
        page.m_SeriesRects.Add(*rect);
    else if (code == kClipRect)
        CurrentView().m_ClipRect = *rect;
    else
        CRecordSaver::DoItemCRect(code, name, rect);
}

// Both label coordinates travel in one 32-bit value. UnpackPoint must mirror the PackPoint call in
// WriteUserData.
void CTemplatePageSaver::DoItemPoint(int code, const char *name, std::int32_t packed)
{
    if (code != kLabelPosition)
        return CRecordSaver::DoItemPoint(code, name, packed);
    CTemplatePageView &view = CurrentView();
    const CPoint point = UnpackPoint(packed);
    view.m_Label.m_nX = point.x;
    view.m_Label.m_nY = point.y;
}

// Both sizes belong to the current view, so either key throws when no view is open.
void CTemplatePageSaver::DoItemCSize(int code, const char *name, const CSize *size)
{
    if (code == kCineFrameDim)
        CurrentView().m_DisplayAttr.m_CineFrameScreenDim = *size;
    else if (code == kRowColArrangement)
        CurrentView().m_RowColArrangement = *size;
    else
        CRecordSaver::DoItemCSize(code, name, size);
}

// Handles the settings that a file gives as words, turning each word into its number through the
// setting's table.
void CTemplatePageSaver::DoItemUser(int code, const char *name, const char *text)
{
    CTemplatePageData &page = BoundObject("CTemplatePageSaver::DoItemUser");
    switch (code) {
    case kModality: page.m_Modality.SetFromName(text); break;
    // The key may repeat, and each one adds an entry, so the list keeps the file's order.
    case kTileType: page.m_TileTypes.Add(CTileTypeEnum(text)); break;
    // The slot holds both orientations as plain integers without an enum wrapper, so the table
    // lookup is done here.
    case kPatientOrientation: CurrentSlot().m_nPatientOrientation = FindKeyCode(patorient_def_table, text); break;
    case kOrthoOrientation: CurrentSlot().m_nOrthoOrientation = FindKeyCode(orthoorient_def_table, text); break;
    case kSpatialCineType: CurrentView().m_DisplayAttr.m_SpatialCineType.SetFromName(text); break;
    case kTemporalCineType: CurrentView().m_DisplayAttr.m_TemporalCineType.SetFromName(text); break;
    default: CRecordSaver::DoItemUser(code, name, text);
    }
}

// The key fills the first placeholder of the message; the code and the value area are not used.
void CTemplatePageSaver::DoItemUnknown(int, const char *key, const char *)
{
    ReportUnknownKey("CTemplatePageSaver::DoItemUnknown", "Unknown key [%s] in template page saver '%s'.", key,
                     "Consistency check");
}

// Covers every value that WriteUserData passes to NewKeyEnumType, so a new enumerated key needs a
// check here too. Cine types are checked even in views with cine off, because they are written
// regardless.
void CTemplatePageSaver::RequireWritable(const CTemplatePageData &page, const char *context)
{
    RequireEnumName(page.m_Modality, "modality", context);
    for (const CTileTypeEnum &t : page.m_TileTypes)
        RequireEnumName(t, "tile type", context);
    for (const CTemplatePageOrthoView &slot : page.m_Series) {
        RequireTableName(patorient_def_table, slot.m_nPatientOrientation, "patient orientation", context);
        RequireTableName(orthoorient_def_table, slot.m_nOrthoOrientation, "ortho orientation", context);
        for (const CTemplatePageView &v : slot.m_Views) {
            RequireEnumName(v.m_DisplayAttr.m_SpatialCineType, "spatial cine type", context);
            RequireEnumName(v.m_DisplayAttr.m_TemporalCineType, "temporal cine type", context);
        }
    }
}

// The order of keys matters, since reading depends on position: a slot start must precede the
// slot's keys, and a view start the view's keys. The file name and the contrast preset's values
// are not written.
void CTemplatePageSaver::WriteUserData()
{
    const char *context = "CTemplatePageSaver::WriteUserData";
    const CTemplatePageData &page = BoundObject(context, "No Template set.");
    // This runs ahead of the first key so that a bad value in a late slot cannot leave a
    // half-written record.
    RequireWritable(page, context);
    NewKeyInt(kVersionOfKeysCode, 1);
    NewKeyText(kTemplateName, page.m_strName);
    NewKeyBool(kFactory, page.m_bFactoryTemplate);
    NewKeyEnumType(kModality, modality_def_table, page.m_Modality.m_value);
    for (const CRect &r : page.m_SeriesRects)
        NewKeyCRect(kSeriesRect, r);
    for (const CTileTypeEnum &t : page.m_TileTypes)
        NewKeyEnumType(kTileType, tiletype_def_table, t.m_value);
    NewKeyInt(kMinSeries, page.m_nMinSeries);
    // Stands before the slots so that the limit is known when the reader meets the first slot
    // start.
    NewKeyInt(kMaxSeries, page.m_nMaxSeries);
    NewKeyBool(kApplyMany, page.m_bApplyMany);
    NewKeyBool(kSetColorTable, page.m_bSetColorTable);
    NewKeyText(kColorTableName, page.m_strColorTableName);
    for (const CTemplatePageOrthoView &slot : page.m_Series) {
        NewKeyText(kMultiSeriesStart, nullptr);
        NewKeyText(kOrthoSeriesName, slot.m_strName);
        NewKeyBool(kIsOrthogonal, slot.m_bIsOrthogonalSeries);
        NewKeyEnumType(kPatientOrientation, patorient_def_table, slot.m_nPatientOrientation);
        NewKeyEnumType(kOrthoOrientation, orthoorient_def_table, slot.m_nOrthoOrientation);
        // All three views are written, even untouched ones, so the reader's view index ends at 2
        // for each slot.
        for (const CTemplatePageView &v : slot.m_Views) {
            const CDisplayAttr &d = v.m_DisplayAttr;
            NewKeyText(kViewStart, nullptr);
            NewKeyInt(kRectIndex, v.m_nRectIndex);
            NewKeyBool(kIsCine, v.m_bIsCine);
            NewKeyBool(kSetRowCol, v.m_bSetRowCol);
            NewKeyCSize(kRowColArrangement, v.m_RowColArrangement.cx, v.m_RowColArrangement.cy);
            NewKeyBool(kForceRowCol, v.m_bForceRowCol);
            NewKeyBool(kSetImageClip, v.m_bSetImageClip);
            NewKeyCRect(kClipRect, v.m_ClipRect);
            NewKeyBool(kSetContrast, v.m_bSetContrast);
            NewKeyText(kContrastTemplate, v.m_ContrastPredef.m_strName);
            // All eight entries are written in index order, including those at -1, because the
            // reader places them by position alone.
            for (std::int32_t g : v.m_aMultiGroup)
                NewKeyInt(kMultiGroup, g);
            NewKeyBool(kTemporalCine, d.m_TemporalCine.IsOn());
            NewKeyBool(kSpatialCine, d.m_SpatialCine.IsOn());
            NewKeyEnumType(kSpatialCineType, cinetype_def_table, d.m_SpatialCineType.m_value);
            NewKeyEnumType(kTemporalCineType, cinetype_def_table, d.m_TemporalCineType.m_value);
            NewKeyCSize(kCineFrameDim, d.m_CineFrameScreenDim.cx, d.m_CineFrameScreenDim.cy);
            NewKeyBool(kStartCine, d.m_StartCine.IsOn());
            NewKeyInt(kNumSpatialImages, d.m_nNumSpatialImages);
            NewKeyInt(kNumTemporalImages, d.m_nNumTemporalImages);
            NewKeyInt(kNumCineImages, d.m_nNumCineImages);
            NewKeyInt(kCurSpatialImage, d.m_nCurSpatialImage);
            NewKeyInt(kCurTemporalImage, d.m_nCurTemporalImage);
            NewKeyInt(kTicksTemporal, d.m_nNumTicksTemporal);
            NewKeyInt(kTicksSpatial, d.m_nNumTicksSpatial);
            NewKeyInt(kTicksRock, d.m_nNumTicksRock);
            NewKeyText(kLabelString, v.m_Label.m_strText);
            NewKeyText(kLabelFont, v.m_Label.m_strFontName);
            NewKeyInt(kLabelPointSize, v.m_Label.m_nPointSize);
            NewKeyText(kLabelForeground, FormatColour(v.m_Label.m_crForeground));
            NewKeyText(kLabelBackground, FormatColour(v.m_Label.m_crBackground));
            NewKeyBool(kLabelTransparent, v.m_Label.m_bTransparent);
            NewKeyBool(kLabelHorizontal, v.m_Label.m_bHorizontal);
            NewKeyPoint(kLabelPosition, PackPoint(v.m_Label.m_nX, v.m_Label.m_nY));
        }
    }
    // The end key closes the record after the last slot, and has no value, like the start keys.
    NewKeyText(KVF_KEY_END, nullptr);
}
