// One image of a study (a single frame or a stack of gated frames of one
// size and depth): its pixel buffers, orientation and clip for display,
// contrast window, filter kernels and cached extremes.  A reader class per
// image format supplies the pixels of each frame; memory images are made by
// the program itself.
//
// Study and image objects are handed to the host program, which shares the
// layout of this class and the order of its virtual operations: members and
// virtual operations below are declared in that fixed order.
#pragma once

#include <cstdint>
#include <cstdio>

#include "afx.h"

class CPtStdy;
class CHistogram;

// A rectangle of an image: bottom and right are exclusive.  All four 0 means
// "not set" for the scan rectangle.
struct ImageRect {
    std::int16_t top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const ImageRect &o) const = default;
    bool IsZero() const { return top == 0 && left == 0 && bottom == 0 && right == 0; }
};

// How the current buffer is read and written (0: not yet decided).
enum PixelAccess : int {
    kPixNone = 0,
    kPixU8 = 1,
    kPixS16 = 3,
    kPixU16 = 4,
    kPixS32 = 5,
    kPixU32 = 6,
    kPixF32 = 7,
};

// Frame numbers with a meaning of their own.
enum : int { FRAME_ALL_SUMMED = -1, FRAME_KEEP_CURRENT = -2 };

class CImage : public CObject {
    DECLARE_DYNCREATE(CImage)
public:
    static constexpr int kMinTaps = 2;
    static constexpr int kMaxTaps = 2048;

    CImage();
    CImage(const CImage &) = delete;
    CImage &operator=(const CImage &) = delete;

    // --- virtual operations, in the order of the class's table ---
    ~CImage() override;
    // Packs `width` pixels of row, from the packing input position, into
    // bytes at the packing output buffer plus offset, through the window.
    virtual void m_PackBuf(const void *row);
    // Maps a rectangle in displayed coordinates back to stored coordinates.
    virtual void m_UnRotateClip(ImageRect &rect);
    virtual int GetPixelType();
    // Builds the summed buffer (rebuilt only with force).
    virtual void SumFrames(bool force);
    virtual void AdjustContrast(float lower, float upper, std::int16_t mode);
    // Drops the working buffers; with raw also the raw and RGB buffers.
    // Nothing happens while the image is locked.
    virtual void FreeBuffers(bool raw);
    // Loads every frame on first use (filtered once) and makes the requested
    // frame the current buffer; returns it.
    virtual void *GetImage(std::int16_t frame);
    // Readers: one frame at the image depth, in the machine's byte order.
    virtual void GetRawImage(int frame, void *destination);
    // Colour readers: the interleaved RGB samples of a frame.  The base hands
    // out an RGB buffer a reader filled at initialisation and throws without one.
    virtual std::uint8_t *GetImageRGB(int frame);
    virtual void GetMinMaxUseClip(int *min, int *max);
    virtual void GetMinMax(int *min, int *max);
    // Reading part of an image is not supported by any image class.
    virtual void *GetPartOfImage(std::int16_t frame, const ImageRect &rect);
    virtual bool IsColor();
    virtual bool IsFloat();
    virtual bool IsUnsigned();
    // Makes this image a displayable copy of the source's summed frames.
    virtual int Realize(CImage *source);
    virtual void ScaleImage(float scale, float offset);
    // Finds the extremes (with selectedOnly: of the selected frame of a
    // multi-frame image only) and stores them.
    virtual void ScanImage(bool selectedOnly);
    virtual void m_ScanBuf(const void *buffer, int count, int *min, int *max, bool fresh);
    virtual void m_ScanBufRGB(const std::uint8_t *rgb, int count, int *min, int *max, bool fresh);
    virtual void SetClip(const ImageRect &clip);
    virtual void FiltImage();
    virtual void AddPix(CImage *other);
    virtual void MaxPix(CImage *other);
    virtual void MinPix(CImage *other);
    virtual void SetPix(CImage *other);
    virtual void SubPix(CImage *other);
    virtual void AddConst(float c);
    virtual void MaxConst(float c);
    virtual void DivConst(float c);
    virtual void MulConst(float c);
    virtual void EqualizeHist(bool summed);
    virtual void SetConst(float c);

    // --- non-virtual operations ---
    void ClearFields();
    // Frees every buffer, the path and the kernels, locked or not.
    void ReleaseAll();
    void FreePackBuf();
    bool HasPackBuf() const { return m_PackedBuf != nullptr; }
    // The 8-bit display copy of the current buffer, packed row by row through
    // the contrast window (the image's range when no window is set).
    const std::uint8_t *GetPackBuf();

    void *GetFrameBuffer(std::int16_t frame);
    void *GetSummedBuffer() { return GetFrameBuffer(FRAME_ALL_SUMMED); }
    bool IsCurrentFrame(int frame) const;
    void CheckRawBuf();

    int GetPixelValue(int index);
    float GetPixelValueF(int index);
    void SetPixelValue(int index, float value);
    void SetPixelValue(int index, int value);

    // Reverses count 16- or 32-bit values when the file's byte order is not
    // the machine's.
    void SwapBuf(void *values, int count, int bits) const;
    void SwapShort(std::int16_t &v) const;
    void SwapLong(std::int32_t &v) const;
    void SwapRect(std::int16_t *fourValues) const;
    // A 16-bit value stored high byte first when the file is big-endian.
    std::int16_t ReadShort(const std::uint8_t *bytes) const;
    static void InterleavePlanes(std::uint8_t *destination, const std::uint8_t *red, const std::uint8_t *green,
                                 const std::uint8_t *blue, int count);
    // grey = |rgb| scaled so that white gives 765 (a neutral pixel r + g + b).
    static std::uint16_t ColorToGrey(std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // Display orientation.
    void SetRotation(int code);
    int GetRotation() const { return m_Rotation; }
    int GetDispWidth();
    int GetDispHeight();
    void m_DoRawRotation();
    void m_DoRawMirror();
    ImageRect GetClip() const { return m_Clip; }
    ImageRect WholeDisplayedImage();

    // Kernels: 2..2048 taps are copied; anything else removes the kernel.
    // Every pixel buffer is dropped so that the next request loads again.
    void SetFiltX(const float *taps, int count);
    void SetFiltY(const float *taps, int count);
    void SetFiltT(const float *taps, int count);
    int GetFiltXCount() const { return m_FiltXCount; }
    int GetFiltYCount() const { return m_FiltYCount; }
    int GetFiltTCount() const { return m_FiltTCount; }
    void m_FiltX();
    void m_FiltY();

    void MakeHistogram(CHistogram *histogram, bool summed);

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetDepth() const { return m_Depth; }
    int GetCurDepth() const { return m_CurDepth ? m_CurDepth : m_Depth; }
    int GetNumFrames() const { return m_Frames; }
    int GetImageIndex() const { return m_ImageIndex; }
    int GetFrameSize() const { return m_FrameSize; }
    int GetPixelCount() const { return m_PixelCount; }
    const char *GetPath() const { return m_Path; }
    CPtStdy *GetOwner() const { return m_Owner; }
    void SetOwner(CPtStdy *owner) { m_Owner = owner; }
    int GetSelectedFrame() const { return m_SelectedFrame; }
    void SetSelectedFrame(int frame) { m_SelectedFrame = static_cast<std::int16_t>(frame); }
    bool GetContrastFlag() const { return m_ContrastEnabled != 0; }
    void SetContrastFlag(bool on) { m_ContrastEnabled = on ? 1 : 0; }
    void SetLocked(bool locked) { m_Locked = locked ? 1 : 0; }
    bool IsLocked() const { return m_Locked != 0; }
    bool IsBigEndian() const { return m_BigEndian != 0; }
    void SetBigEndian(bool on) { m_BigEndian = on ? 1 : 0; }
    std::uint8_t *GetRawBuffer() const { return m_RawBuf; }
    void *GetCurrentBuffer() const { return m_CurBuf; }
    bool HasRawPixels() const { return m_RawBuf != nullptr; }
    void ClearExtremes() { m_ImageMin = m_ImageMax = 0; m_SumMin = m_SumMax = 0; m_ClipMin = m_ClipMax = 0; }

    // --- members, in declaration order ---
    FILE *m_File;
    std::uint8_t *m_RawBuf;
    std::int32_t *m_SumBuf;
    int m_CurDepth;
    // Packing state of m_PackBuf, set by the caller before rows are packed.
    int m_PackShift;
    std::uint8_t m_PackLut[256];
    std::uint8_t m_PackLow;
    std::uint8_t m_PackHigh;
    std::uint8_t *m_PackOut;
    int m_PackOutOffset;
    int m_PackInPos;
    int m_Rotation;
    int m_ImageMin, m_ImageMax;
    int m_WinLower, m_WinUpper;
    int m_SumMin, m_SumMax;
    int m_ClipMin, m_ClipMax;
    float m_PendLower, m_PendUpper;
    float m_WinLowerF, m_WinUpperF;
    std::uint8_t *m_PackedBuf;
    int m_PixelCount;
    int m_FrameSize;
    ImageRect m_ScanRect;
    int m_PixelAccess;
    float *m_FiltXTaps;
    int m_FiltXCount;
    float *m_FiltYTaps;
    int m_FiltYCount;
    float *m_FiltTTaps;
    int m_FiltTCount;
    void *m_CurBuf;
    std::uint8_t *m_RGBBuf;
    std::int16_t m_ContrastEnabled;
    int m_DataOffset;
    char *m_Path;
    int m_ImageIndex;
    int m_Height, m_Width;
    int m_Depth;
    int m_DispWidth, m_DispHeight;
    int m_SamplesPerPixel;
    int m_Frames;
    std::int16_t m_SelectedFrame;
    CPtStdy *m_Owner;
    ImageRect m_Clip;
    std::uint8_t m_Locked;
    std::uint8_t m_BigEndian;

protected:
    // Sets what every reader's initialiser sets; reads no pixels.
    void InitGeometry(int index, const char *path, CPtStdy *owner, int width, int height, int depth, int samples,
                      int frames, bool bigEndian, int dataOffset);
    // GetImage for readers whose file gives a rescale slope and intercept:
    // what a fresh load brings is rescaled once (ScaleImage, which may widen
    // it); a fresh load starts again from the depth and frame size the file
    // stores.  A failed rescale drops the loaded pixels.
    void *GetImageRescaled(std::int16_t frame, int storedDepth, int storedFrameSize, float scale, float offset);
    // Reader contract: closes a file still open at destruction and reports it.
    void CheckFileClosed(const char *context);
    // Frees the current buffer when it is a block of its own.
    void DropOwnCurBuf();
    bool CurBufIsOwnBlock() const;
    void ResetPixelAccess() { m_PixelAccess = kPixNone; }
    // Operands of pixel arithmetic: "Invalid Image Object" for a missing or
    // differently sized image.
    void CheckOther(CImage *other, const char *context);

private:
    // Loads the current buffer when needed, checks the index, decides the access code.
    void PrepareAccess(int index, const char *context);
    void LoadAllFrames();
    void ReadAllFrames();
    void ApplyTKernel();
    template <class T>
    void TKernel(T *frames);
    template <class Op>
    void ImageOp(CImage *other, const char *context, Op op);
    template <class Op>
    void ConstOp(Op op);
    void ScanFrame(const void *buffer, int depth, bool fresh, int *min, int *max);
};
