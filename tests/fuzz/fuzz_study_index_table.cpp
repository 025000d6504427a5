// The study folder's index file through its table engine: only the library's
// exception may come out, fields stay within their limit, and the records
// read, written again and read back are the same.
#include <cstdint>
#include <cstring>
#include <string>

#include "StudyIndexTable.h"
#include "fuzz_input.h"
#include "library_calls.h"

namespace {

void CheckRecords(const CStudyIndexTable &table)
{
    for (int i = 0; i < table.GetCount(); ++i) {
        const CStudyIndexRecord *record = table.GetIndexRecord(i);
        FUZZ_CHECK(record != nullptr);
        FUZZ_CHECK(record->GetFieldCount() == CStudyIndexRecord::kFieldCount);
        for (int n = 0; n < CStudyIndexRecord::kNumImages; ++n)
            FUZZ_CHECK(record->GetText(n).GetLength() <= CDBFile::kMaxFieldChars);
        StudyInfo info;
        FUZZ_CHECK(table.GetStudyInfoAt(i, info) == 0);
        FUZZ_CHECK(std::memchr(info.description, '\0', sizeof info.description) != nullptr);
        (void)MakeIndexRecordLine(info);
        (void)table.GetSaverPathAt(i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = fuzz::WriteScratchFile("Brondi.qvi", data, size);
    CStudyIndexTable table;
    int count = 0;
    FUZZ_CHECK(fuzz::CallAsLibraryCaller([&] { count = table.ReadIndexFile(path.c_str()); }));
    FUZZ_CHECK(count == table.GetCount());
    CheckRecords(table);

    // Written again in the table's layout (header, one record a line), the
    // records read back equal.
    const std::string copy = fuzz::ScratchFolder() + "/copy.qvi";
    FUZZ_CHECK(fuzz::CallAsLibraryCaller([&] {
        CFile out(copy.c_str(), CFile::modeCreate | CFile::modeWrite);
        out.Write("0\n", 2);
        for (int i = 0; i < count; ++i)
            table.GetIndexRecord(i)->Write(out);
        out.Close();
    }));
    CStudyIndexTable again;
    FUZZ_CHECK(fuzz::CallAsLibraryCaller([&] { again.ReadIndexFile(copy.c_str()); }));
    FUZZ_CHECK(again.GetCount() == count);
    for (int i = 0; i < count; ++i) {
        const CStudyIndexRecord *a = table.GetIndexRecord(i);
        const CStudyIndexRecord *b = again.GetIndexRecord(i);
        for (int n = 0; n < CStudyIndexRecord::kNumImages; ++n)
            FUZZ_CHECK(a->GetText(n) == b->GetText(n));
        for (int n = CStudyIndexRecord::kNumImages; n < CStudyIndexRecord::kFieldCount; ++n)
            FUZZ_CHECK(a->GetNumber(n) == b->GetNumber(n));
    }
    return 0;
}
