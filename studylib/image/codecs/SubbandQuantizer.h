// The quantizer of one subband: its header (layer count and coefficient
// range) and the layer-by-layer reconstruction of its coefficients from the
// arithmetic-coded symbols. Zero-mean subbands (1 to 15) refine values about
// 0; the low-low subband bisects its range from the midpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ArithmeticDecoder.h"
#include "BitReader.h"
#include "LayerContextModels.h"

class SubbandQuantizer {
public:
    static constexpr int kPrecision = 4;  // header values in units of 1/16
    static constexpr int kMaxLayers = 10;

    SubbandQuantizer(bool zeroMean, std::size_t coefficients);

    // Reads the header; a layer count above the maximum or a range that is
    // not finite is thrown as invalid data.
    void ReadHeader(BitReader &bits);
    // Fills the subband's coefficients; `decoder` makes the arithmetic
    // decoder the first time a symbol is needed.
    void Reconstruct(double *coefficients, LayerContextModels &models,
                     const std::function<ArithmeticDecoder &()> &decoder);

    bool ZeroMean() const { return m_zeroMean; }
    int LayerCount() const { return m_layerCount; }
    double Maximum() const { return m_maximum; }
    double Minimum() const { return m_minimum; }
    double Midpoint() const { return m_midpoint; }
    int CurrentLayer() const { return m_currentLayer; }

private:
    bool m_zeroMean;
    std::int32_t m_layerCount = 0;
    double m_maximum = 0.0;
    double m_minimum = 0.0;
    double m_midpoint = 0.0;
    double m_constant = 0.0;  // every coefficient of a low-low band without layers
    double m_step = 0.0;
    std::int32_t m_currentLayer = -1;
    std::vector<std::int32_t> m_contexts;
};
