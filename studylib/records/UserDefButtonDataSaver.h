// Reader and writer of one "userbutton" file.
#pragma once

#include "RecordSaver.h"
#include "UserDefButtonData.h"

// Plugs one button record into CRecordSaver: SetObject takes the button by pointer, and the three
// overrides are the base's hooks for writing, text items and unknown keys.
class CUserDefButtonDataSaver : public CRecordSaver<CUserDefButtonData> {
    DECLARE_SERIAL(CUserDefButtonDataSaver)
public:
    CUserDefButtonDataSaver();

    void SetObject(CUserDefButtonData *button);

    void WriteUserData() override;
    void DoItemText(int code, const char *name, const char *text) override;
    void DoItemUnknown(int code, const char *key, const char *valueArea) override;
};
