/*
 * Keeps, for each layer of a subband, a row of three-symbol frequency models; Reset builds the
 * rows, so it must have covered a layer before Model is asked for that layer.
 */
#include "LayerContextModels.h"

LayerContextModels::LayerContextModels(int layers, bool zeroMean, int capacity)
    : m_layers(layers), m_zeroMean(zeroMean), m_capacity(capacity), m_models(static_cast<std::size_t>(layers))
{
}

int LayerContextModels::ModelsInLayer(int layer) const
{
    // Layers 0, 1 and 2 have 3, 7 and 15 models when zero-mean, otherwise 2, 4 and 8.
    int k = m_zeroMean ? 3 : 2;
    for (int l = 1; l <= layer; ++l)
        k = m_zeroMean ? 2 * k + 1 : 2 * k;
    return k;
}

void LayerContextModels::Reset(int layerCount)
{
    static const int kEven[kSymbols] = {1, 1, 1};
    static const int kRefine[kSymbols] = {0, 1, 1};
    for (int l = 0; l < layerCount && l < m_layers; ++l) {
        const int count = ModelsInLayer(l);
        auto &row = m_models[static_cast<std::size_t>(l)];
        row.assign(static_cast<std::size_t>(count), FrequencyModel(kSymbols, m_capacity));
        for (int i = 0; i < count; ++i)
            row[static_cast<std::size_t>(i)].SetFrequencies(m_zeroMean && i == count / 2 ? kEven : kRefine);
    }
}
