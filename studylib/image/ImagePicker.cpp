/*
 * Reads one image of a study that keeps a separate file for each time slot. ICImagePicker works
 * out one byte offset that holds in every slot file, and GetRawImage uses the frame number to
 * choose the file. The pixels are then byte-swapped or passed through the lookup, depending on
 * their depth.
 */
#include "ImagePicker.h"

#include <cstring>

#include "BrondiException.h"
#include "CameraFrame.h"

IMPLEMENT_DYNCREATE(CImagePicker, CImage)

CImagePicker::~CImagePicker() { CheckFileClosed("CImagePicker::~CImagePicker"); }

void CImagePicker::ICImagePicker(int n, CPtStdy *study, const Layout &layout)
{
    const char *context = "CImagePicker::ICImagePicker";
    if (!study)
        ThrowBrondiException(context, __LINE__, "Asked to create an image object for non existant study",
                             "Sanity check");
    if (n < 0 || n >= layout.images || layout.slotFiles.empty())
        ThrowBrondiException(context, __LINE__, "Askedd to create an image object for non existant image",
                             "Sanity Check");
    const int slots = static_cast<int>(layout.slotFiles.size());
    InitGeometry(n, layout.slotFiles[0].c_str(), study, layout.columns, layout.rows, layout.bits, 1, slots,
                 layout.bigEndian, 0);
    m_PixelCount = layout.columns * layout.rows;
    // With dataOffset 1000 and frames of 8192 bytes, image 2 starts at 1000 + 2 * 8192 = 17384.
    m_DataOffset = static_cast<int>(layout.dataOffset + static_cast<long long>(n) * m_FrameSize);
    m_SlotFiles = layout.slotFiles;
    m_HasLookup = layout.lookup && layout.bits == 8 ? 1 : 0;
    // The table is copied, so the layout's pointer need not outlive this call.
    if (m_HasLookup)
        std::memcpy(m_Lookup, layout.lookup, sizeof m_Lookup);
    m_SelectedFrame = static_cast<std::int16_t>(slots < 2 ? -1 : layout.sequence);
}

void CImagePicker::GetRawImage(int frame, void *destination)
{
    static const CameraFrameTexts texts{"CImagePicker::GetRawImage", "", "", "", "", false};
    // The result is dropped because the frame selects a file, not an offset. A null destination
    // then only selects the frame.
    CameraFrameOffset(frame, m_Frames, 0, 0, texts.context);
    if (destination) {
        if (m_File) {
            std::fclose(m_File);
            m_File = nullptr;
        }
        try {
            ReadCameraFrame(*this, m_SlotFiles[static_cast<size_t>(frame < 0 ? 0 : frame)].c_str(), m_DataOffset,
                            destination, static_cast<size_t>(m_FrameSize), texts);
        } catch (...) {
            FreePackBuf();
            throw;
        }
        if (m_Depth == 16 || m_Depth == 32)
            SwapBuf(destination, m_PixelCount, m_Depth);
        if (m_HasLookup)
            ApplyLookup(static_cast<std::uint8_t *>(destination), static_cast<size_t>(m_PixelCount), m_Lookup);
        FreePackBuf();
    }
    // Reached only when reading succeeded, so a throw keeps the earlier selection.
    m_SelectedFrame = static_cast<std::int16_t>(frame);
}
