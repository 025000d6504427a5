/*
 * Computes the sizes and places of the subbands of a five-stage wavelet split and keeps their
 * coefficients in one store. The constructor derives the stage sizes first, since the subband
 * sizes and store offsets come from them; Assemble then copies each subband to its rectangle in
 * the full image.
 */
#include "SubbandPyramid.h"

#include <algorithm>

SubbandPyramid::SubbandPyramid(int width, int height) : m_width(width), m_height(height)
{
    int w = width;
    int h = height;
    // Goes from finest to coarsest because each stage splits the low part of the finer one, the
    // odd sample going to the low side: a width of 100 gives low widths 50, 25, 13, 7 and 4.
    for (int s = kStages - 1; s >= 0; --s) {
        m_lowWidth[s] = (w + 1) / 2;
        m_highWidth[s] = w / 2;
        m_lowHeight[s] = (h + 1) / 2;
        m_highHeight[s] = h / 2;
        w = m_lowWidth[s];
        h = m_lowHeight[s];
    }
    std::size_t offset = 0;
    for (int b = 0; b < kSubbands; ++b) {
        m_offset[b] = offset;
        offset += SubbandSize(b);
    }
    m_store.assign(offset, 0.0);
}

int SubbandPyramid::SubbandWidth(int subband) const
{
    if (subband == 0)
        return m_lowWidth[0];
    int stage = (subband - 1) / 3;
    // The remainder picks the band: 0 lies right of the low part, 1 below it, 2 diagonally.
    // Subband 5 has remainder 1 in stage 1, so it has the low width and the high height.
    return (subband - 1) % 3 == 1 ? m_lowWidth[stage] : m_highWidth[stage];
}

int SubbandPyramid::SubbandHeight(int subband) const
{
    if (subband == 0)
        return m_lowHeight[0];
    int stage = (subband - 1) / 3;
    return (subband - 1) % 3 == 0 ? m_lowHeight[stage] : m_highHeight[stage];
}

int SubbandPyramid::SubbandColumn(int subband) const
{
    if (subband == 0)
        return 0;
    int stage = (subband - 1) / 3;
    return (subband - 1) % 3 == 1 ? 0 : m_lowWidth[stage];
}

int SubbandPyramid::SubbandRow(int subband) const
{
    if (subband == 0)
        return 0;
    int stage = (subband - 1) / 3;
    return (subband - 1) % 3 == 0 ? 0 : m_lowHeight[stage];
}

void SubbandPyramid::Assemble(std::vector<double> &image) const
{
    // The image must already hold width x height elements, as the copy does not enlarge it.
    for (int b = 0; b < kSubbands; ++b) {
        const int w = SubbandWidth(b);
        const int h = SubbandHeight(b);
        const double *from = m_store.data() + m_offset[b];
        for (int y = 0; y < h; ++y)
            std::copy(from + static_cast<std::size_t>(y) * w, from + static_cast<std::size_t>(y + 1) * w,
                      image.begin() + static_cast<long>((SubbandRow(b) + y) * static_cast<std::size_t>(m_width) +
                                                        SubbandColumn(b)));
    }
}
