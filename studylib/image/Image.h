// One image of a study (single or multi-frame): its raw pixels, the frame in
// use, filtered working pixels, value ranges, clip rectangle and rotation.
// A subclass per source supplies the raw pixels of every frame.
#pragma once

#include <cstdint>
#include <vector>

#include "afx.h"

class CPtStdy;
class CHistogram;

enum PixelType : int { PIX_U8 = 1, PIX_S16 = 2, PIX_U16 = 3, PIX_S32 = 4, PIX_F32 = 5 };

class CImage : public CObject {
    DECLARE_DYNAMIC(CImage)
public:
    static constexpr int kMinTaps = 2;
    static constexpr int kMaxTaps = 2048;

    CImage() = default;
    ~CImage() override = default;

    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    int GetNumFrames() const { return m_nFrames; }
    PixelType GetPixelType() const { return m_nPixelType; }
    int GetBitsPerPixel() const;
    bool IsFloat() const { return m_nPixelType == PIX_F32; }

    CPtStdy *GetOwner() const { return m_pOwner; }
    void SetOwner(CPtStdy *owner) { m_pOwner = owner; }
    int GetCurrentFrame() const { return m_nCurrentFrame; }
    // Records the frame to use; its pixels are loaded when next needed.
    void SetCurrentFrame(int frame) { m_nCurrentFrame = frame; }
    bool GetContrastFlag() const { return m_bContrast; }
    void SetContrastFlag(bool on) { m_bContrast = on; }
    bool GetReducedMemory() const { return m_bReducedMemory; }
    void SetReducedMemory(bool on) { m_bReducedMemory = on; }
    void SetLocked(bool locked) { m_bLocked = locked; }
    bool IsLocked() const { return m_bLocked; }
    int GetRotation() const { return m_nRotation; }
    CRect GetClip() const { return m_clip; }
    // The clip rectangle for GetMinMaxUseClip; an empty one means the whole image.
    void SetClip(const CRect &clip);

    // Loads the raw pixels of all frames on first use and selects a frame
    // (-1: all frames summed).  Returns 0.
    virtual int GetImage(int frame);
    // Frees the working, summed and packed buffers; with raw also the raw
    // and colour buffers.  Nothing happens while the image is locked.
    virtual void FreeBuffers(bool raw);
    // Range of the current frame (of the summed frames for -1).
    virtual void GetMinMax(int *min, int *max);
    // Range inside the clip rectangle; scanned again when the clip changed.
    virtual void GetMinMaxUseClip(int *min, int *max);

    bool IsCurrentFrame(int frame) const;
    // Loads the frame, filters it once with the image's taps and hands out
    // its pixels (width x height floats).
    void GetFrameBuffer(const float **buffer, int frame);
    // Pixel index x + y * width of the loaded frame.
    float GetPixelValueF(int index) const;
    void FreePackBuf() { std::vector<std::uint8_t>().swap(m_pack); }
    // An 8-bit display image of the current frame, built on demand.
    const std::vector<std::uint8_t> &GetPackBuf();
    bool HasPackBuf() const { return !m_pack.empty(); }
    bool HasRawPixels() const { return !m_raw.empty(); }

    // Keep a copy of 2..2048 taps (any other count clears that filter) and
    // free every pixel buffer.
    void SetFiltX(const int *taps, int count) { SetTaps(m_tapsX, taps, count); }
    void SetFiltY(const int *taps, int count) { SetTaps(m_tapsY, taps, count); }
    void SetFiltT(const int *taps, int count) { SetTaps(m_tapsT, taps, count); }
    const std::vector<int> &GetFiltX() const { return m_tapsX; }
    const std::vector<int> &GetFiltY() const { return m_tapsY; }
    const std::vector<int> &GetFiltT() const { return m_tapsT; }

    // Rotation code 0..3; resets the display clip and frees the packed buffer.
    void SetRotation(int code);
    // Adds the current frame's pixels, or the raw pixels of all frames.
    void MakeHistogram(CHistogram &histogram, bool allFrames);

protected:
    void SetGeometry(int width, int height, int frames, PixelType type);
    // Supplies width x height x frames pixels of the image's type, frame after frame.
    virtual void LoadRawPixels(std::vector<std::uint8_t> &raw);

private:
    void EnsureRaw();
    size_t PixelsPerFrame() const { return static_cast<size_t>(m_nWidth) * static_cast<size_t>(m_nHeight); }
    double RawValue(int frame, size_t index) const;
    // The values of one frame, or of all frames summed (-1).
    std::vector<double> FrameValues(int frame);
    void SetTaps(std::vector<int> &taps, const int *values, int count);
    void CheckFrame(int frame) const;

    int m_nWidth = 0, m_nHeight = 0, m_nFrames = 1;
    PixelType m_nPixelType = PIX_U8;
    CPtStdy *m_pOwner = nullptr;
    int m_nCurrentFrame = 0;
    bool m_bContrast = false;
    bool m_bReducedMemory = false;
    bool m_bLocked = false;
    int m_nRotation = 0;
    CRect m_clip;
    CRect m_displayClip;

    std::vector<std::uint8_t> m_raw;
    std::vector<float> m_work;
    int m_nWorkFrame = 0;
    bool m_bWorkValid = false;
    std::vector<double> m_summed;
    std::vector<std::uint8_t> m_pack;
    std::vector<int> m_tapsX, m_tapsY, m_tapsT;

    bool m_bRangeValid = false;
    int m_nRangeFrame = 0, m_nMin = 0, m_nMax = 0;
    bool m_bClipRangeValid = false;
    int m_nClipMin = 0, m_nClipMax = 0;
};

// An image made in memory from pixel data.
class CImageTemp : public CImage {
    DECLARE_DYNAMIC(CImageTemp)
public:
    // pixels: width x height x frames values of the type, frame after frame.
    CImageTemp(int width, int height, int frames, PixelType type, std::vector<std::uint8_t> pixels);
    // Convenience: 16-bit signed pixels.
    static CImageTemp *FromShorts(int width, int height, int frames, const std::vector<std::int16_t> &values);

    int GetLoadCount() const { return m_nLoads; }

protected:
    void LoadRawPixels(std::vector<std::uint8_t> &raw) override;

private:
    std::vector<std::uint8_t> m_pixels;
    int m_nLoads = 0;
};
