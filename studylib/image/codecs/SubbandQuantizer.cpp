/*
 * Reads a subband's layer count and range, then rebuilds its coefficients by successive
 * refinement. ReadHeader must run before Reconstruct, which starts from the middle of the range
 * and passes over all coefficients once per layer, halving the step each time. A coefficient's
 * context records its earlier symbols and selects the adaptive model for the next one.
 */
#include "SubbandQuantizer.h"

#include <algorithm>
#include <cmath>

SubbandQuantizer::SubbandQuantizer(bool zeroMean, std::size_t coefficients)
    : m_zeroMean(zeroMean), m_contexts(coefficients, 0)
{
}

void SubbandQuantizer::ReadHeader(BitReader &bits)
{
    const double unit = 1 << kPrecision;
    m_layerCount = ReadNonNegativeInteger(bits);
    if (m_layerCount > kMaxLayers)
        ThrowInvalidWaveletData("Subband layer count above 10");
    // Without layers no range follows: a zero-mean subband is all zeros, and the other kind has
    // one constant.
    if (m_layerCount == 0) {
        if (!m_zeroMean)
            m_constant = ReadSignedInteger(bits) / unit;
        return;
    }
    m_maximum = ReadSignedInteger(bits) / unit;
    if (m_zeroMean) {
        m_minimum = -m_maximum;
    } else {
        m_minimum = ReadSignedInteger(bits) / unit;
        m_midpoint = (m_minimum + m_maximum) / 2;
    }
    if (!std::isfinite(m_maximum - m_minimum) || !std::isfinite(m_midpoint))
        ThrowInvalidWaveletData("Subband range is not finite");
}

void SubbandQuantizer::Reconstruct(double *coefficients, LayerContextModels &models,
                                   const std::function<ArithmeticDecoder &()> &decoder)
{
    const std::size_t n = m_contexts.size();
    if (m_layerCount == 0) {
        std::fill(coefficients, coefficients + n, m_zeroMean ? 0.0 : m_constant);
        return;
    }
    std::fill(m_contexts.begin(), m_contexts.end(), 0);
    std::fill(coefficients, coefficients + n, m_zeroMean ? 0.0 : m_midpoint);
    m_step = m_zeroMean ? m_maximum / 2 : (m_maximum - m_minimum) / 2;
    m_currentLayer = -1;
    models.Reset(m_layerCount);
    // Leaves before decoder() is called, so an empty subband does not make the arithmetic decoder.
    if (n == 0)
        return;
    ArithmeticDecoder &arithmetic = decoder();
    for (int layer = 0; layer < m_layerCount; ++layer) {
        m_currentLayer = layer;
        const int count = models.ModelsInLayer(layer);
        const double step = m_step;
        for (std::size_t i = 0; i < n; ++i) {
            std::int32_t &context = m_contexts[i];
            // Zero-mean contexts can be negative and are shifted to start at 0: with 7 models, -3
            // to 3 become 0 to 6.
            const int index = m_zeroMean ? context + count / 2 : context;
            if (index < 0 || index >= count)
                ThrowInvalidWaveletData("Coefficient context out of range");
            FrequencyModel &model = models.Model(layer, index);
            const int symbol = arithmetic.Decode(model);
            // The update must follow the decoding of each symbol, since the next one coded with
            // this model depends on the adapted counts.
            model.Update(symbol);
            const int v = symbol - 1;
            if (!m_zeroMean) {
                // For a range of 0 to 16 the start is 8 and the step 8: v = 1 gives 12, then v = 0
                // at step 4 gives 10, the middle of 8 to 12, with context 2.
                coefficients[i] += (v - 0.5) * step;
                context = 2 * context + v;
            } else if (context != 0) {
                coefficients[i] += (v - 0.5) * step;
                context = context < 0 ? 2 * context - v : 2 * context + v;
            } else {
                // A coefficient still at zero leaves it by one and a half steps: with maximum 16
                // and step 8, v = 1 gives 12, the middle of 8 to 16, while v = 0 keeps it at zero
                // for the next layer.
                coefficients[i] += 1.5 * v * step;
                context = v;
            }
        }
        m_step /= 2;
    }
}
