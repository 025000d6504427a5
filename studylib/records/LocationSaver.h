// Reader and writer of one ".loc" location file.
#pragma once

#include "Location.h"
#include "RecordSaver.h"

// SetObject must come before writing or reading: WriteUserData and the int, text and bool handlers
// throw when no record is bound, while DoItemUnknown also works without one.
class CLocationSaver : public CRecordSaver<CLocation> {
    DECLARE_SERIAL(CLocationSaver)
public:
    CLocationSaver();

    void SetObject(CLocation *location);

    void WriteUserData() override;
    void DoItemInt(int code, const char *name, std::int32_t value) override;
    void DoItemText(int code, const char *name, const char *text) override;
    void DoItemBool(int code, const char *name, bool value) override;
    void DoItemUnknown(int code, const char *key, const char *valueArea) override;
};
