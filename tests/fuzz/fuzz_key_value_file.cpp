// The key/value settings reader on any file: only the library's exception may
// come out, lists stay within their room, and the items read, written again
// and read back are the same.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "KeyValueFile.h"
#include "fuzz_input.h"
#include "library_calls.h"

namespace {

// Codes start at 1 because row 0 of the table is the undefined key.
enum { kInt = 1, kBool, kCRect, kCSize, kFloat, kList, kPoint, kRect, kText, kUser, kMark };

// One key of every item type.
const KeyTableRow kTable[] = {
    {0, KVF_TYPE_UNKNOWN, "Undefined key"},
    {KVF_KEY_HEADER, KVF_TYPE_NULL, "fuzz settings file"},
    {KVF_KEY_END, KVF_TYPE_NULL, "end of fuzz settings"},
    {kInt, KVF_TYPE_INT, "hdrsize"},
    {kBool, KVF_TYPE_BOOL, "is gated"},
    {kCRect, KVF_TYPE_CRECT, "window rect"},
    {kCSize, KVF_TYPE_CSIZE, "window size"},
    {kFloat, KVF_TYPE_FLOAT, "zoom factor"},
    {kList, KVF_TYPE_ILIST, "slice list"},
    {kPoint, KVF_TYPE_POINT, "origin"},
    {kRect, KVF_TYPE_RECT, "clip rect"},
    {kText, KVF_TYPE_TEXT, "study name"},
    {kUser, KVF_TYPE_USER_FIRST, "connection type"},
    {kMark, KVF_TYPE_NULL, "begin of series"},
    {KVF_KEY_TABLE_END, 0, "None"},
};

// The last value of each key that can be written again: its text for the
// comparison, and the typed value for the writer.
struct Item {
    std::string text;
    CRect rect;
    CSize size;
    std::int32_t number = 0;
    // Only the text is compared, so each handler must put the whole value into it; rect, size and
    // number just carry the typed value to the writer.
    bool operator==(const Item &other) const { return text == other.text; }
};

// Serves both directions: the DoItem handlers fill items while a file is read, and WriteUserData
// turns items back into keys. A key that occurs twice keeps its later value, since each handler
// assigns to the map entry.
class FuzzRecord : public CKeyValueFile {
public:
    FuzzRecord() { SetKeyTable(kTable); }

    std::map<int, Item> items;

    void DoItemNull(int, const char *) override {}
    void DoItemInt(int code, const char *, std::int32_t value) override
    {
        items[code] = Item{std::to_string(value), {}, {}, value};
    }
    // The flag is kept twice: true gives text "1" for the comparison and number 1, which
    // WriteUserData tests against 0.
    void DoItemBool(int code, const char *, bool value) override { items[code] = Item{value ? "1" : "0", {}, {}, value}; }
    void DoItemText(int code, const char *, const char *text) override
    {
        // A failed check aborts rather than throws, so it cannot be mistaken for the library's
        // exception around the read.
        FUZZ_CHECK(text != nullptr);
        FUZZ_CHECK(std::strlen(text) <= static_cast<std::size_t>(kMaxText));
        items[code] = Item{text, {}, {}, 0};
    }
    void DoItemUser(int code, const char *name, const char *text) override { DoItemText(code, name, text); }
    // Floats are not stored, so they are neither written to the copy nor compared; the same goes
    // for lists and DoItemRect.
    void DoItemFloat(int, const char *, float) override {}
    void DoItemIList(int, const char *, const std::int32_t *values, int count) override
    {
        FUZZ_CHECK(count >= 0 && count <= kMaxListItems);
        // Summed in 64 bits so that large 32-bit values cannot overflow; the sum itself is not
        // used, the reads are the point.
        std::int64_t sum = 0;
        for (int i = 0; i < count; ++i)
            sum += values[i];  // every counted value lies in the list's room
        (void)sum;
    }
    void DoItemRect(int, const char *, std::int32_t, std::int32_t) override {}
    void DoItemCRect(int code, const char *, const CRect *rect) override
    {
        // The commas keep the edges apart: 1, 23, 4, 5 gives "1,23,4,5", which differs from 12, 3,
        // 4, 5.
        std::string text = std::to_string(rect->left) + "," + std::to_string(rect->top) + "," +
                           std::to_string(rect->right) + "," + std::to_string(rect->bottom);
        items[code] = Item{text, *rect, {}, 0};
    }
    void DoItemPoint(int code, const char *, std::int32_t packed) override
    {
        // The packed point stays one integer and goes back to NewKeyPoint unchanged.
        items[code] = Item{std::to_string(packed), {}, {}, packed};
    }
    void DoItemCSize(int code, const char *, const CSize *size) override
    {
        items[code] = Item{std::to_string(size->cx) + "," + std::to_string(size->cy), {}, *size, 0};
    }

    void WriteUserData() override
    {
        // The map gives the codes in ascending order, so the copy may order its keys differently
        // from the input; the comparison of maps does not depend on file order.
        for (const auto &[code, item] : items) {
            switch (code) {
            case kInt: NewKeyInt(code, item.number); break;
            case kBool: NewKeyBool(code, item.number != 0); break;
            case kCRect: NewKeyCRect(code, item.rect); break;
            case kCSize: NewKeyCSize(code, item.size.cx, item.size.cy); break;
            case kPoint: NewKeyPoint(code, item.number); break;
            // Takes kText and kUser, whose stored text is the whole value.
            default: NewKeyText(code, item.text.c_str()); break;
            }
        }
        // The end key comes after all items and has no text.
        NewKeyText(KVF_KEY_END, nullptr);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = fuzz::WriteScratchFile("settings.txt", data, size);
    FuzzRecord first;
    BOOL header = FALSE;
    // An input ends here without failure if the reader throws the library's exception or returns
    // false for the header.
    if (!fuzz::CallAsLibraryCaller([&] { header = first.ReadFromFile(path.c_str()); }) || !header)
        return 0;

    // What was read is written in the library's own layout and must read back the same.
    const std::string copy = fuzz::ScratchFolder() + "/copy.txt";
    // A separate record takes over only the items, so nothing else left from reading the fuzzed
    // file reaches the copy.
    FuzzRecord writer;
    writer.items = first.items;
    // From here an exception is a failure: values the reader accepted must also be writable.
    FUZZ_CHECK(fuzz::CallAsLibraryCaller([&] {
        writer.Create(copy.c_str());
        writer.WriteAll();
    }));
    // Read into a fresh record, so an item missing from the copy shows up as a difference.
    FuzzRecord second;
    BOOL again = FALSE;
    FUZZ_CHECK(fuzz::CallAsLibraryCaller([&] { again = second.ReadFromFile(copy.c_str()); }));
    FUZZ_CHECK(again);
    FUZZ_CHECK(second.items == first.items);
    return 0;
}
