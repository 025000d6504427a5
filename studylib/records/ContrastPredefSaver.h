// Reader and writer of one "precnt" contrast-preset file.
#pragma once

#include "ContrastPredef.h"
#include "RecordSaver.h"

// Connects one CContrastPredef to the key-value file code. The preset stays the caller's and is
// filled in place, so it has to live through the read, and an error midway can leave it partly
// filled.
class CContrastPredefSaver : public CRecordSaver<CContrastPredef> {
    DECLARE_SERIAL(CContrastPredefSaver)
public:
    CContrastPredefSaver();

    void SetObject(CContrastPredef *preset);

    void WriteUserData() override;
    void DoItemText(int code, const char *name, const char *text) override;
    void DoItemFloat(int code, const char *name, float value) override;
    void DoItemBool(int code, const char *name, bool value) override;
    void DoItemUser(int code, const char *name, const char *text) override;
    void DoItemUnknown(int code, const char *key, const char *valueArea) override;
};
