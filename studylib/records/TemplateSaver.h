// Reader and writer of one "mtemplate" multi-page template file.
#pragma once

#include <string>

#include "RecordSaver.h"
#include "TemplateData.h"

class CTemplateSaver : public CRecordSaver<CTemplateData> {
    DECLARE_SERIAL(CTemplateSaver)
public:
    CTemplateSaver();

    void SetTemplate(CTemplateData *templ);
    // Empties the template's series and pages and reads the file; false with
    // the reader's message, or with an empty text when the header is missing.
    bool ReadTemplate(std::string *error);

    // Throws the library's exception when a modality or orientation of the
    // template has no name (it was read from a name that matched no row).
    static void RequireWritable(const CTemplateData &templ, const char *context);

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

    CTemplateSeries &CheckSeries();
    CTemplatePageEntry &CheckPage();
    CTemplateOrthoOverride &CheckOvrOrtho();
    CTemplateOrthoSeries &CheckOvrSeries();

private:
    int m_nCurSeries = -1;
    int m_nCurPage = -1;
    int m_nCurOrthoOverride = -1;
    int m_nCurOverrideSeries = -1;
};
