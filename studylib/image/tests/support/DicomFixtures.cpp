/*
 * Reads DICOM files through DCMTK and turns them into plain byte vectors that the tests can
 * compare. Each reader loads the file afresh and returns copies, so its results don't depend on
 * the DCMTK objects. Compressed frames are put together from their stored fragments without
 * decoding, while reference pixels come either from native pixel data or from DCMTK's own decoder.
 * Samples wider than 8 bits are stored low byte first. A file that can't be loaded or lacks usable
 * pixel data raises std::runtime_error.
 */
#include "DicomFixtures.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmjpeg/djdecode.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {
DcmFileFormat Load(const std::string &path)
{
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad())
        throw std::runtime_error("cannot load " + path);
    return file;
}

DicomPicture Describe(DcmDataset &data)
{
    DicomPicture picture;
    Uint16 value = 0;
    data.findAndGetUint16(DCM_Rows, value);
    picture.rows = value;
    data.findAndGetUint16(DCM_Columns, value);
    picture.columns = value;
    data.findAndGetUint16(DCM_SamplesPerPixel, value);
    // A missing or zero value counts as one sample per pixel, so that a size computed from it
    // doesn't become zero.
    picture.samples = value ? value : 1;
    data.findAndGetUint16(DCM_BitsAllocated, value);
    picture.bitsAllocated = value;
    Sint32 frames = 1;
    // The frame count is optional in DICOM; if it is absent or not positive, the picture keeps its
    // default.
    if (data.findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 0)
        picture.frames = frames;
    return picture;
}

void CopyPixels(DcmDataset &data, DicomPicture &picture)
{
    if (picture.bitsAllocated == 8) {
        const Uint8 *p = nullptr;
        unsigned long n = 0;
        if (data.findAndGetUint8Array(DCM_PixelData, p, &n).bad())
            throw std::runtime_error("no 8-bit pixel data");
        // The array belongs to the dataset, so the bytes are copied before the file object goes
        // away.
        picture.pixels.assign(p, p + n);
    } else {
        const Uint16 *p = nullptr;
        unsigned long n = 0;
        if (data.findAndGetUint16Array(DCM_PixelData, p, &n).bad())
            throw std::runtime_error("no 16-bit pixel data");
        picture.pixels.resize(n * 2);
        for (unsigned long i = 0; i < n; ++i) {
            // The low byte goes first whatever the host's byte order: 0x1234 is stored as 34 12.
            picture.pixels[2 * i] = static_cast<std::uint8_t>(p[i]);
            picture.pixels[2 * i + 1] = static_cast<std::uint8_t>(p[i] >> 8);
        }
    }
}
}  // namespace

std::vector<Bytes> EncapsulatedFrames(const std::string &path)
{
    DcmFileFormat file = Load(path);
    DcmDataset &data = *file.getDataset();
    DicomPicture picture = Describe(data);
    DcmElement *element = nullptr;
    if (data.findAndGetElement(DCM_PixelData, element).bad())
        throw std::runtime_error("no pixel data in " + path);
    DcmPixelSequence *sequence = nullptr;
    // Asking for the syntax the file was stored in gives the compressed fragments as they are,
    // with no decoding.
    E_TransferSyntax syntax = data.getOriginalXfer();
    if (static_cast<DcmPixelData *>(element)->getEncapsulatedRepresentation(syntax, nullptr, sequence).bad() ||
        !sequence)
        throw std::runtime_error("not encapsulated: " + path);

    std::vector<Bytes> fragments;
    std::vector<std::size_t> itemStarts;  // byte position of each fragment's item tag
    Bytes table;
    std::size_t position = 0;
    for (unsigned long i = 0; i < sequence->card(); ++i) {
        DcmPixelItem *item = nullptr;
        sequence->getItem(item, i);
        Uint8 *p = nullptr;
        item->getUint8Array(p);
        Bytes bytes(p, p + item->getLength());
        // The first item of the sequence is the offset table, which may be empty. It is not a
        // fragment and doesn't count towards the positions.
        if (i == 0) {
            table = bytes;
            continue;
        }
        itemStarts.push_back(position);
        // Offsets are counted from the first fragment's item tag, and each item has 8 bytes of tag
        // and length before its data. Fragments of 1000 and 500 bytes thus start at 0 and 1008.
        // The size has to be read before the vector is moved.
        position += 8 + bytes.size();
        fragments.push_back(std::move(bytes));
    }

    std::vector<std::size_t> firstFragment;
    if (!table.empty()) {
        for (std::size_t k = 0; k + 4 <= table.size(); k += 4) {
            // Entries are 32-bit little-endian, so F0 03 00 00 is 1008. The top byte is widened
            // before the shift, because a value above 0x7F shifted by 24 would not fit an int.
            std::size_t offset = table[k] | table[k + 1] << 8 | table[k + 2] << 16 |
                                 static_cast<std::size_t>(table[k + 3]) << 24;
            auto it = std::find(itemStarts.begin(), itemStarts.end(), offset);
            if (it == itemStarts.end())
                throw std::runtime_error("offset table entry off a fragment in " + path);
            firstFragment.push_back(static_cast<std::size_t>(it - itemStarts.begin()));
        }
    } else if (fragments.size() == static_cast<std::size_t>(picture.frames)) {
        // Without an offset table, as many fragments as frames means one fragment for each frame.
        for (std::size_t k = 0; k < fragments.size(); ++k)
            firstFragment.push_back(k);
    } else {
        // Otherwise a frame starts at each fragment that begins with the JPEG start marker FF D8,
        // and the fragments after it continue that frame.
        for (std::size_t k = 0; k < fragments.size(); ++k)
            if (fragments[k].size() >= 2 && fragments[k][0] == 0xFF && fragments[k][1] == 0xD8)
                firstFragment.push_back(k);
    }
    std::vector<Bytes> frames;
    for (std::size_t f = 0; f < firstFragment.size(); ++f) {
        // A frame runs up to the next frame's first fragment, the last one to the end. With starts
        // 0 and 2 out of three fragments, the first frame joins fragments 0 and 1.
        std::size_t end = f + 1 < firstFragment.size() ? firstFragment[f + 1] : fragments.size();
        Bytes frame;
        for (std::size_t k = firstFragment[f]; k < end; ++k)
            frame.insert(frame.end(), fragments[k].begin(), fragments[k].end());
        frames.push_back(std::move(frame));
    }
    return frames;
}

DicomPicture NativePicture(const std::string &path)
{
    DcmFileFormat file = Load(path);
    DicomPicture picture = Describe(*file.getDataset());
    CopyPixels(*file.getDataset(), picture);
    return picture;
}

DicomPicture DcmtkDecodedPicture(const std::string &path)
{
    // The codecs must be registered before chooseRepresentation, or DCMTK has no decoder for the
    // JPEG syntaxes.
    DJDecoderRegistration::registerCodecs();
    DcmFileFormat file = Load(path);
    DcmDataset &data = *file.getDataset();
    if (data.chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
        throw std::runtime_error("DCMTK cannot decode " + path);
    // The attributes are read after decoding, so they describe the decoded pixels that are copied
    // next.
    DicomPicture picture = Describe(data);
    CopyPixels(data, picture);
    return picture;
}

Bytes ReadFileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // Stream buffer iterators pass on every byte, including those that formatted input would skip
    // as white space.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the position of the first match only, or std::string::npos if there is none, which
// callers must check before using it as an index.
std::size_t FindBytes(const Bytes &hay, const Bytes &needle)
{
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}
