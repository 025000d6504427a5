// Base of the library's settings record files: one item per line, the key
// right-aligned in 32 columns, " := ", the value, CR LF; opened and closed by
// marker keys and read through a key table.  A subclass sets the table,
// writes its items in WriteUserData and receives each item read in the
// handler of its item type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "afx.h"

struct KeyTableRow {
    std::int32_t code;
    std::int32_t type;
    const char *name;
};

struct enumLookUpStruct {
    std::int32_t value;
    const char *name;
};

// Key codes with a fixed meaning.
enum : std::int32_t {
    KVF_KEY_UNDEFINED = 0,      // row 0, never matched
    KVF_KEY_HEADER = -254,      // the file's opening marker
    KVF_KEY_END = -255,         // the file's closing marker
    KVF_KEY_TABLE_END = -253,   // last row of a table; also "no such enum name"
    KVF_KEY_UNKNOWN = -100,     // a key the table lacks
    KVF_KEY_REFILL = -98,       // the read window ended inside the line
    KVF_KEY_END_OF_DATA = -97,
};

// Item types of the key table.
enum : std::int32_t {
    KVF_TYPE_NULL = 0,
    KVF_TYPE_BOOL = 1,
    KVF_TYPE_CRECT = 2,
    KVF_TYPE_CSIZE = 3,
    KVF_TYPE_FLOAT = 4,
    KVF_TYPE_INT = 5,
    KVF_TYPE_ILIST = 6,
    KVF_TYPE_POINT = 7,
    KVF_TYPE_RECT = 8,
    KVF_TYPE_TEXT = 9,
    KVF_TYPE_USER_FIRST = 1000,
    KVF_TYPE_USER_LAST = 1003,
    KVF_TYPE_UNKNOWN = -100,
};

class CKeyValueFile : public CObject {
    DECLARE_SERIAL(CKeyValueFile)
public:
    static constexpr int kMaxText = 255;      // longest key name or value
    static constexpr int kMaxListItems = 32;
    static constexpr std::size_t kReadWindow = 1000000;

    CKeyValueFile();
    ~CKeyValueFile() override;
    CKeyValueFile(const CKeyValueFile &) = delete;
    CKeyValueFile &operator=(const CKeyValueFile &) = delete;

    void SetKeyTable(const KeyTableRow *table);
    // Names the file (for reading, or writing by name; drops a numbered name).
    void SetFileName(const char *name);
    CString GetFileName() const { return m_strFileName; }

    // Names the file to write.  The file on disk is replaced only when
    // WriteAll has written the whole record.
    void Create(const char *name);
    // Names the first free name "<base>_NN.<extension>" (the base's file name
    // cut to 64 characters) without making any file.  WriteAll then puts the
    // finished record under the first number still free in the same step
    // that publishes it (a rename that never replaces), so no existing file is
    // touched and no empty or partial file ever carries such a name;
    // GetFileName gives the name taken.
    void CreateNumberedFile(const char *base, const char *extension);
    // Runs on the new file (its temporary path) before WriteAll writes into
    // it: a mode to set.  A failure thrown there ends the write with no file left.
    void SetNewFileSetup(std::function<void(const std::string &path)> setup) { m_newFileSetup = std::move(setup); }
    // Hands the finished record to publish instead of naming it here: it
    // receives the closed temporary file (its own from then on, gone again
    // whatever fails) and the name chosen, and answers 0 or the errno
    // (EEXIST: the name was taken meanwhile), which WriteAll throws.
    void SetPublisher(std::function<int(const std::string &temp, const std::string &target)> publish)
    {
        m_publisher = std::move(publish);
    }
    // Opens the named file for reading.
    void Open();
    void Close();
    bool IsOpen() const { return m_bOpen; }

    // Reads the file and dispatches every item; true when it opens with the header key.
    virtual BOOL ReadAll();
    // ReadAll on the named file; any failure gives false.
    BOOL ReadFromFile(const char *name);
    // Writes the header line and WriteUserData's items to a temporary file,
    // flushes it and renames it into place (for a numbered name: to the
    // first free number); a failure is thrown, the old file stays and the
    // temporary goes.
    virtual void WriteAll();
    virtual void WriteUserData();
    virtual void ClearObject();

    virtual void DoItemNull(int code, const char *name);
    virtual void DoItemInt(int code, const char *name, std::int32_t value);
    virtual void DoItemIList(int code, const char *name, const std::int32_t *values, int count);
    virtual void DoItemText(int code, const char *name, const char *text);
    virtual void DoItemFloat(int code, const char *name, float value);
    // Two packed pairs of 16-bit values, the earlier number in the low half.
    virtual void DoItemRect(int code, const char *name, std::int32_t first, std::int32_t second);
    virtual void DoItemCRect(int code, const char *name, const CRect *rect);
    // x in the low half, y in the high half.
    virtual void DoItemPoint(int code, const char *name, std::int32_t packed);
    virtual void DoItemBool(int code, const char *name, bool value);
    virtual void DoItemCSize(int code, const char *name, const CSize *size);
    virtual void DoItemUser(int code, const char *name, const char *text);
    // A key the table lacks (its value is not read); the base ignores it.
    virtual void DoItemUnknown(int code, const char *key, const char *valueArea);
    virtual void BeginRead();

    // Reads one line of the read buffer; see the key codes above.
    int GetNextKey();

    void NewKeyPriv(int code, int type, const char *value);
    void NewKeyInt(int code, std::int32_t value);
    void NewKeyFloat(int code, float value);
    void NewKeyBool(int code, bool value);
    void NewKeyCRect(int code, const CRect &rect);
    void NewKeyPoint(int code, std::int32_t packed);
    void NewKeyCSize(int code, std::int32_t cx, std::int32_t cy);
    void NewKeyText(int code, const char *text);
    void NewKeyEnumType(int code, const enumLookUpStruct *table, int value);
    // The value of the first row named name (letter case ignored), else KVF_KEY_TABLE_END.
    static int FindKeyCode(const enumLookUpStruct *table, const char *name);
    // The name of the first row holding value, else null.
    static const char *FindKeyName(const enumLookUpStruct *table, std::int32_t value);

    static std::int32_t PackPoint(std::int32_t x, std::int32_t y);

protected:
    // Size of the read window (tests use small windows).
    void SetReadWindowSize(std::size_t size) { m_nReadWindow = size < 16 ? 16 : size; }
    const std::string &GetKeyText() const { return m_strKey; }
    const std::string &GetValueText() const { return m_strValue; }

private:
    static constexpr int kMaxNumbered = 100000;  // numbers tried for a numbered name
    [[noreturn]] static void ThrowNoFreeNumber(const char *context, int line);
    void Publish(const std::string &temp, const std::string &target);
    const KeyTableRow *FindRowByCode(int code, int *index) const;
    int LookUpKey(const std::string &key, int *type, int *index) const;
    void ConvertValue();
    void Dispatch(int code);
    bool Refill();
    int NextKeyRefilling();
    void FreeReadBuffer();

    CFile *m_pFile = nullptr;
    const KeyTableRow *m_pKeyTable = nullptr;
    CString m_strFileName;
    int m_nItemType = KVF_TYPE_UNKNOWN;
    int m_nKeyCode = KVF_KEY_UNKNOWN;
    int m_nKeyIndex = 0;
    int m_nListCount = 0;
    std::string m_strKey;
    std::string m_strValue;
    std::vector<char> m_buffer;
    std::size_t m_nPos = 0;
    std::size_t m_nBufLen = 0;
    std::size_t m_nLineStart = 0;
    bool m_bEndOfFile = false;
    bool m_bOpen = false;
    std::size_t m_nReadWindow = kReadWindow;
    CFile *m_pWriteFile = nullptr;  // the temporary file while WriteAll runs
    // Set by CreateNumberedFile: "<folder><base>_" and ".<extension>", and
    // the number to try first; an empty stem writes to the name given.
    std::string m_strNumberedStem;
    std::string m_strNumberedSuffix;
    int m_nNumber = 0;
    std::function<void(const std::string &path)> m_newFileSetup;
    std::function<int(const std::string &temp, const std::string &target)> m_publisher;

    // Value area of the current key.
    std::int32_t m_iValue = 0;
    float m_fValue = 0;
    bool m_bValue = false;
    std::int32_t m_aList[kMaxListItems] = {};
    std::int32_t m_aPair[2] = {};
    CRect m_rect;
    CSize m_size;
};
