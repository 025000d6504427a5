/*
 * Keeps symbol counts in a small array-backed tree and reads cumulative ranges from it.
 * SetFrequencies loads, scales and sorts the counts; Find maps a target to a symbol, LowCount
 * gives where that symbol's range starts, and Update then raises its count. m_position and
 * m_symbolAt are inverse maps and must change together.
 */
#include "FrequencyModel.h"

#include <stdexcept>
#include <utility>

FrequencyModel::FrequencyModel(int symbols, int capacity) : m_capacity(capacity), m_symbols(symbols)
{
    if (symbols < 1 || symbols > kMaxSymbols)
        throw std::invalid_argument("FrequencyModel: unsupported number of symbols");
    for (int k = 0; k < symbols; ++k)
        m_position[k] = m_symbolAt[k] = k;
}

void FrequencyModel::SetFrequencies(const int *counts)
{
    m_total = 0;
    for (int k = 0; k < m_symbols; ++k) {
        m_position[k] = m_symbolAt[k] = k;
        m_frequency[k] = counts[k];
        m_total += counts[k];
    }
    // Halving keeps used symbols at 1 or more, so the total can stop falling: four counts of 1
    // against a capacity of 3 stay at 4.
    while (m_total >= m_capacity && m_total > 0) {
        std::int32_t before = m_total;
        Halve();
        if (m_total == before)
            break;  // a capacity below the number of used symbols
    }
    Sort(0, m_symbols);
    // Halve and Exchange leave m_leftSum stale, so it is computed last.
    RebuildLeftSums();
}

void FrequencyModel::Exchange(int p, int q)
{
    std::swap(m_frequency[p], m_frequency[q]);
    std::swap(m_symbolAt[p], m_symbolAt[q]);
    m_position[m_symbolAt[p]] = p;
    m_position[m_symbolAt[q]] = q;
}

bool FrequencyModel::InOrder(int a, int b) const
{
    for (int p = a; p + 1 < b; ++p)
        if (m_frequency[p] < m_frequency[p + 1])
            return false;
    return true;
}

// Quicksort of [a, b), largest first. The pivot sits at i - 1 throughout: smaller entries go to
// the back, others step in front of it. The order it gives ties matters, since positions decide
// the cumulative ranges.
void FrequencyModel::Sort(int a, int b)
{
    while (!InOrder(a, b)) {
        Exchange(a, (a + b) / 2);
        int i = a + 1;
        int j = b;
        while (i < j) {
            if (m_frequency[i] < m_frequency[i - 1]) {
                --j;
                Exchange(i, j);
            } else {
                Exchange(i - 1, i);
                ++i;
            }
        }
        Sort(a, i - 1);
        a = i;
    }
}

// Only a step up from a left child (odd position) counts: position 3 adds to 1 and 0, position 2
// to none.
void FrequencyModel::AddToAncestors(int position, int amount)
{
    for (int child = position; child > 0;) {
        int parent = (child - 1) / 2;
        if (child == 2 * parent + 1)
            m_leftSum[parent] += amount;
        child = parent;
    }
}

void FrequencyModel::RebuildLeftSums()
{
    for (int p = 0; p < m_symbols; ++p)
        m_leftSum[p] = 0;
    for (int p = 1; p < m_symbols; ++p)
        AddToAncestors(p, m_frequency[p]);
}

int FrequencyModel::LowCount(int symbol) const
{
    int p = m_position[symbol];
    int count = m_leftSum[p];
    while (p > 0) {
        int q = (p - 1) / 2;
        if (p == 2 * q + 2)
            count += m_frequency[q] + m_leftSum[q];
        p = q;
    }
    return count;
}

// With frequencies 5, 3, 2 by position, position 1 holds targets 0 to 2, position 0 holds 3 to 7
// and position 2 holds 8 and 9; 10 runs off the tree.
int FrequencyModel::Find(int target) const
{
    int p = 0;
    int base = 0;
    while (p < m_symbols) {
        if (target < base + m_leftSum[p]) {
            p = 2 * p + 1;
        } else {
            base += m_leftSum[p] + m_frequency[p];
            if (target < base)
                return m_symbolAt[p];
            p = 2 * p + 2;
        }
    }
    return -1;
}

void FrequencyModel::Halve()
{
    m_total = 0;
    for (int p = 0; p < m_symbols; ++p) {
        if (m_frequency[p] != 0)
            m_frequency[p] = m_frequency[p] / 2 > 0 ? m_frequency[p] / 2 : 1;
        m_total += m_frequency[p];
    }
}

void FrequencyModel::Update(int symbol)
{
    int p = m_position[symbol];
    if (p > 0 && m_frequency[p] >= m_frequency[p - 1]) {
        // First position of the run of equal frequencies ending at p.
        int low = 0;
        int high = p;
        while (low < high) {
            int mid = (low + high) / 2;
            if (m_frequency[mid] > m_frequency[p])
                low = mid + 1;
            else
                high = mid;
        }
        int q = low;
        // The frequencies are equal, so only the symbols swap and the left sums stay right.
        // Raising the run's first entry keeps the order: 5, 3, 3, 3 becomes 5, 4, 3, 3.
        std::swap(m_symbolAt[p], m_symbolAt[q]);
        m_position[m_symbolAt[p]] = p;
        m_position[m_symbolAt[q]] = q;
        p = q;
    }
    ++m_frequency[p];
    ++m_total;
    AddToAncestors(p, 1);
    if (m_total >= m_capacity) {
        // Halving cannot reverse the order of two counts, so no new sort is needed.
        Halve();
        RebuildLeftSums();
    }
}
