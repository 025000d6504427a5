// Adaptive frequency model of a few symbols for the arithmetic decoder. The
// positions form an implicit binary tree (children of p: 2p+1, 2p+2) kept in
// non-increasing order of frequency; the cumulative order of the symbols is
// the tree's in-order walk. Each position keeps the sum of its left subtree.
#pragma once

#include <cstdint>

class FrequencyModel {
public:
    static constexpr int kMaxSymbols = 4;

    FrequencyModel() = default;
    FrequencyModel(int symbols, int capacity);

    void SetFrequencies(const int *counts);
    // The symbol whose cumulative range holds target; -1 when none does.
    int Find(int target) const;
    int LowCount(int symbol) const;
    int Frequency(int symbol) const { return m_frequency[m_position[symbol]]; }
    int Total() const { return m_total; }
    int Symbols() const { return m_symbols; }
    // The symbol at a position (for tests of the ordering).
    int SymbolAt(int position) const { return m_symbolAt[position]; }
    void Update(int symbol);

private:
    void Exchange(int p, int q);
    void Sort(int a, int b);
    bool InOrder(int a, int b) const;
    void RebuildLeftSums();
    void AddToAncestors(int position, int amount);
    void Halve();

    std::int32_t m_total = 0;
    std::int32_t m_capacity = 0;
    std::int32_t m_symbols = 0;
    std::int32_t m_frequency[kMaxSymbols] = {};
    std::int32_t m_leftSum[kMaxSymbols] = {};
    std::int32_t m_position[kMaxSymbols] = {};
    std::int32_t m_symbolAt[kMaxSymbols] = {};
};
