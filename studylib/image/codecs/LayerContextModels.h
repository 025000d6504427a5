// The frequency models of one subband: per layer l a row of K(l) models of
// three symbols. A zero-mean subband has K(0) = 3, K(l) = 2K(l-1) + 1; the
// low-low subband K(0) = 2, K(l) = 2K(l-1). Layers are made when first used.
#pragma once

#include <vector>

#include "FrequencyModel.h"

class LayerContextModels {
public:
    static constexpr int kSymbols = 3;

    LayerContextModels(int layers, bool zeroMean, int capacity);

    int Layers() const { return m_layers; }
    int ModelsInLayer(int layer) const;
    // Sets every model of layers 0 to layerCount - 1 to its starting counts:
    // the middle model of a zero-mean layer (1, 1, 1), every other (0, 1, 1).
    void Reset(int layerCount);
    FrequencyModel &Model(int layer, int index) { return m_models[static_cast<std::size_t>(layer)][static_cast<std::size_t>(index)]; }

private:
    int m_layers;
    bool m_zeroMean;
    int m_capacity;
    std::vector<std::vector<FrequencyModel>> m_models;
};
