// Layout of the wavelet coefficients of a W x H image over five stages:
// stage 0 is the coarsest, stage 4 the finest; subband 0 is the low-low band
// of stage 0 and subbands 3s+1, 3s+2, 3s+3 the high bands of stage s. The
// coefficient store holds the subbands one after another, each row by row.
#pragma once

#include <cstddef>
#include <vector>

class SubbandPyramid {
public:
    static constexpr int kStages = 5;
    static constexpr int kSubbands = 3 * kStages + 1;

    SubbandPyramid(int width, int height);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int LowWidth(int stage) const { return m_lowWidth[stage]; }
    int HighWidth(int stage) const { return m_highWidth[stage]; }
    int LowHeight(int stage) const { return m_lowHeight[stage]; }
    int HighHeight(int stage) const { return m_highHeight[stage]; }

    int SubbandWidth(int subband) const;
    int SubbandHeight(int subband) const;
    // Where the subband sits in the assembled W x H image.
    int SubbandColumn(int subband) const;
    int SubbandRow(int subband) const;
    std::size_t SubbandSize(int subband) const
    {
        return static_cast<std::size_t>(SubbandWidth(subband)) * SubbandHeight(subband);
    }
    double *Subband(int subband) { return m_store.data() + m_offset[subband]; }

    // The W x H image of the subbands in place (row by row).
    void Assemble(std::vector<double> &image) const;

private:
    int m_width;
    int m_height;
    int m_lowWidth[kStages], m_highWidth[kStages], m_lowHeight[kStages], m_highHeight[kStages];
    std::size_t m_offset[kSubbands];
    std::vector<double> m_store;
};
