// Reads a location file (".loc") into a location record: the keys the
// location kinds use fill the record, the other keys of a location file are
// accepted and skipped, and any other key is refused.
#pragma once

#include "KeyValueFile.h"
#include "Location.h"

class CLocationFileReader : public CKeyValueFile {
public:
    explicit CLocationFileReader(CLocation &location);

    // Resets the location and reads the file into it; false when the file
    // does not begin with the header key "location saver".
    bool Read(const char *path);

    void DoItemNull(int code, const char *name) override;
    void DoItemInt(int code, const char *name, std::int32_t value) override;
    void DoItemText(int code, const char *name, const char *text) override;
    void DoItemBool(int code, const char *name, bool value) override;
    void DoItemUnknown(int code, const char *key, const char *valueArea) override;

private:
    CLocation &m_Location;
};
