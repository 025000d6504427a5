// The query-template reader on any file, without a peer: a template file
// the reader cannot use falls back to the built-in keys; what it gives is a
// data set of known tags with text values, that DICOM can encode for a find
// request.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SDQueryRetrieve.h"
#include "fuzz_input.h"
#include "library_calls.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcostrmb.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::WriteScratchFile("ptRoot_int.dcm", data, size);
    CSDQueryRetrieve client;
    client.SetTemplateFolder(fuzz::ScratchFolder().c_str());
    std::unique_ptr<DcmDataset> query;
    if (!fuzz::CallAsLibraryCaller([&] { query.reset(client.GetTemplate("ptRoot_int")); }))
        return 0;
    FUZZ_CHECK(query != nullptr);
    for (unsigned long i = 0; i < query->card(); ++i) {
        DcmElement *element = query->getElement(i);
        FUZZ_CHECK(element != nullptr && element->getTag().error().good());
    }
    // Encoded as a find request would be.
    query->transferInit();
    std::vector<std::uint8_t> buffer(query->calcElementLength(EXS_LittleEndianImplicit, EET_ExplicitLength) + 1024);
    DcmOutputBufferStream out(buffer.data(), buffer.size());
    (void)query->write(out, EXS_LittleEndianImplicit, EET_ExplicitLength, nullptr);
    query->transferEnd();
    return 0;
}
