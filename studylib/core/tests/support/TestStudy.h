// A small study format for tests: its images are 16-bit in-memory images
// given per image index, its header result is chosen by the test.
#pragma once

#include <cstring>
#include <vector>

#include "BrondiException.h"
#include "Image.h"
#include "OrthView.h"
#include "PtStdy.h"
#include "StudySaver.h"

// A reader of signed 16-bit frames held in memory (width x height x frames
// values, frame after frame); too few values fail the way a short file does.
class CShortsImage : public CImage {
public:
    CShortsImage(int width, int height, int frames, std::vector<std::int16_t> values) : m_values(std::move(values))
    {
        InitGeometry(0, "", nullptr, width, height, 16, 1, frames, false, 0);
    }
    void GetRawImage(int frame, void *destination) override
    {
        const size_t n = static_cast<size_t>(m_Width) * static_cast<size_t>(m_Height);
        if (m_values.size() < n * static_cast<size_t>(frame + 1))
            ThrowBrondiException("CShortsImage::GetRawImage", __LINE__, "Pixel data does not match the image size",
                                 "Consistency check");
        std::memcpy(destination, m_values.data() + n * static_cast<size_t>(frame), n * 2);
    }
    bool IsUnsigned() override { return false; }

    std::vector<std::int16_t> m_values;
};

// Orthogonal views whose vertical stack is the given images, each shown whole.
inline COrthView *MakeVerticalViews(std::vector<CImage *> images)
{
    auto *views = new COrthView;
    for (CImage *image : images) {
        views->m_VertImages.Add(image);
        views->m_VertClip = ImageRect{0, 0, static_cast<std::int16_t>(image->GetHeight()),
                                      static_cast<std::int16_t>(image->GetWidth())};
    }
    views->m_NumVert = static_cast<int>(images.size());
    return views;
}

class CTestStdy : public CPtStdy {
public:
    int width = 2, height = 2, frames = 1;
    int declaredImages = 0;       // numImages of the summary record
    std::int16_t headResult = 0;
    std::vector<std::vector<std::int16_t>> pixels;  // per image: width x height x frames values
    std::vector<bool> failImage;  // InitImage fails for these indices
    int remakes = 0;
    inline static int s_alive = 0;

    CTestStdy() { ++s_alive; }
    CTestStdy(const CTestStdy &other) : CPtStdy(other), width(other.width), height(other.height),
        frames(other.frames), declaredImages(other.declaredImages), headResult(other.headResult),
        pixels(other.pixels) { ++s_alive; }
    ~CTestStdy() override { --s_alive; }

    void AddImage(std::vector<std::int16_t> values)
    {
        pixels.push_back(std::move(values));
        declaredImages = static_cast<int>(pixels.size());
    }
    std::int16_t GetHead() override
    {
        m_HeadRead = true;
        return m_HeadResult = headResult;
    }
    std::int16_t GetStdyInfo(StudyInfo *out) override
    {
        if (!m_Info.valid) {
            CPtStdy::GetStdyInfo(&m_Info);
            SetInfoText(m_Info.typeCode, "test");
            SetInfoText(m_Info.description, "Rest Perfusion");
            SetInfoText(m_Info.formatText, "raw16");
            m_Info.numImages = declaredImages;
            m_Info.width = width;
            m_Info.height = height;
            m_Info.bitsPerPixel = 16;
            m_Info.valid = 1;
        }
        if (out && out != &m_Info)
            *out = m_Info;
        return 0;
    }
    std::int16_t InitImage(int n, CImage **out) override
    {
        if (static_cast<size_t>(n) < failImage.size() && failImage[static_cast<size_t>(n)])
            return 1;
        *out = new CShortsImage(width, height, frames, pixels.at(static_cast<size_t>(n)));
        return 0;
    }
    CPtStdy *DuplicateMe() override { return new CTestStdy(*this); }
    int GetNumTimeSlots() override { return frames; }
    void ReMakeSaver() override { ++remakes; }
};

// A combined study for tests: it owns its sub-studies.
class CTestMulti : public CTestStdy {
public:
    explicit CTestMulti(std::vector<CPtStdy *> studies)
    {
        m_SubStudies = new CStudyList;
        for (CPtStdy *s : studies)
            m_SubStudies->Add(s);
    }
    ~CTestMulti() override
    {
        for (CPtStdy *s : *m_SubStudies)
            delete s;
        delete m_SubStudies;
        m_SubStudies = nullptr;
    }
    bool IsMultiStdy() override { return true; }
};

// A saver that counts the times its description is written.
class CCountingSaver : public CStudySaver {
public:
    int writes = 0;
    void WriteStudyDesc() override { ++writes; }
};
