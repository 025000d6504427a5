// Reader and writer of one "templatepage" page-template file.
#pragma once

#include <string>

#include "RecordSaver.h"
#include "TemplatePageData.h"

class CTemplatePageSaver : public CRecordSaver<CTemplatePageData> {
    DECLARE_SERIAL(CTemplatePageSaver)
public:
    CTemplatePageSaver();

    void SetTemplate(CTemplatePageData *page);
    // Empties the page template's lists and reads the file; false with the
    // reader's message, or with an empty text when the header is missing.
    bool ReadTemplate(std::string *error);

    // Throws the library's exception when an enumerated value has no name
    // (it was read from a name that matched no row): nothing is written.
    static void RequireWritable(const CTemplatePageData &page, const char *context);

    void ClearObject() override;
    void BeginRead() override;
    void WriteUserData() override;
    void DoItemNull(int code, const char *name) override;
    void DoItemInt(int code, const char *name, std::int32_t value) override;
    void DoItemText(int code, const char *name, const char *text) override;
    void DoItemCRect(int code, const char *name, const CRect *rect) override;
    void DoItemPoint(int code, const char *name, std::int32_t packed) override;
    void DoItemBool(int code, const char *name, bool value) override;
    void DoItemCSize(int code, const char *name, const CSize *size) override;
    void DoItemUser(int code, const char *name, const char *text) override;
    void DoItemUnknown(int code, const char *key, const char *valueArea) override;

    void m_CheckSeries();
    void m_CheckOrthoView();

private:
    CTemplatePageOrthoView &CurrentSlot();
    CTemplatePageView &CurrentView();

    int m_nCurSeries = -1;
    int m_nCurView = -1;
    int m_nMultiGroup = 0;
};
