#include "DicomPalette.h"

IMPLEMENT_DYNCREATE(CDicomPalette, CObject)

CDicomPalette::CDicomPalette()
{
    for (int i = 0; i < 256; ++i)
        m_Red[i] = m_Green[i] = m_Blue[i] = static_cast<std::uint8_t>(i);
}

bool CDicomPalette::Channel(char channel, std::uint8_t *&table, int *&first)
{
    switch (channel) {
    case 'r': table = m_Red; first = &m_RedFirst; return true;
    case 'g': table = m_Green; first = &m_GreenFirst; return true;
    case 'b': table = m_Blue; first = &m_BlueFirst; return true;
    default: return false;
    }
}

int CDicomPalette::SetDescriptor(char channel, int first, int bits)
{
    std::uint8_t *table;
    int *firstValue;
    if (Channel(channel, table, firstValue))
        *firstValue = first;
    if (m_BitsPerEntry == 0 || m_BitsPerEntry == bits)
        m_BitsPerEntry = bits;
    return 0;
}

void CDicomPalette::SetLUTData(char channel, const std::uint16_t *values, int length)
{
    std::uint8_t *table;
    int *firstValue;
    if (!values || !Channel(channel, table, firstValue))
        return;
    const int count = length > 0 ? length / 2 : 0;
    int first = *firstValue < 0 ? 0 : (*firstValue > 256 ? 256 : *firstValue);
    // Entries of 8 bits or less are taken as they are.
    const int shift = m_BitsPerEntry > 8 ? m_BitsPerEntry - 8 : 0;
    for (int k = 0; k < count && first + k < 256; ++k)
        table[first + k] = static_cast<std::uint8_t>(values[k] >> (shift > 15 ? 15 : shift));
}

void CDicomPalette::ToRGB(const std::uint8_t *indices, std::uint8_t *out, int count) const
{
    for (int i = 0; i < count; ++i) {
        const std::uint8_t v = indices[i];
        out[3 * i] = m_Red[v];
        out[3 * i + 1] = m_Green[v];
        out[3 * i + 2] = m_Blue[v];
    }
}
