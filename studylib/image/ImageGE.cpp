/*
 * Reads the frames of one image whose time slots are spread over several files. ICImageGE works
 * out a single offset that holds in each slot's file, and GetRawImage uses the frame number only
 * to choose the file. ICImageGE has to run first, as it fills the list of paths.
 */
#include "ImageGE.h"

#include "BrondiException.h"
#include "CameraFrame.h"

IMPLEMENT_DYNCREATE(CImageGE, CImage)

CImageGE::~CImageGE() { CheckFileClosed("CImageGE::~CImageGE"); }

void CImageGE::ICImageGE(int n, CPtStdy *study, int columns, int rows, int bits, int images, long long dataOffset,
                         const std::vector<std::string> &slotFiles)
{
    if (n < 0 || n >= images || slotFiles.empty())
        ThrowBrondiException("CImageGE::ICImageGE", __LINE__, "Asked to create an image object for non existant image",
                             "Sanity check");
    InitGeometry(n, slotFiles[0].c_str(), study, columns, rows, bits, 1, static_cast<int>(slotFiles.size()), false, 0);
    m_PixelCount = columns * rows;
    // Images follow each other in the file: with data at 4096 and frames of 2048 bytes, image 3
    // starts at 10240.
    m_DataOffset = static_cast<int>(dataOffset + static_cast<long long>(n) * m_FrameSize);
    m_FrameStride = m_FrameSize;
    m_SlotFiles = slotFiles;
    m_SelectedFrame = -1;
}

void CImageGE::GetRawImage(int frame, void *destination)
{
    static const CameraFrameTexts texts{"CImageGE::GetRawImage", "", "", "", "", false};
    CameraFrameOffset(frame, m_Frames, 0, 0, texts.context);
    const std::string &path = m_SlotFiles[static_cast<size_t>(frame < 0 ? 0 : frame)];
    // A file still open may belong to another slot, so it is closed before this slot's path is
    // read.
    if (m_File) {
        std::fclose(m_File);
        m_File = nullptr;
    }
    try {
        ReadCameraFrame(*this, path.c_str(), m_DataOffset, destination, static_cast<size_t>(m_FrameSize), texts);
    } catch (...) {
        FreePackBuf();
        throw;
    }
    SwapBuf(destination, m_PixelCount, m_Depth);
    FreePackBuf();
    m_SelectedFrame = static_cast<std::int16_t>(frame);
}
