// A flag with three values: off, on, and not set.
#pragma once

#include <cstdint>

// Holds Off, On or NotSet, starting as NotSet. IsOn is false for both Off and NotSet, so code that
// must tell them apart asks IsSet as well.
class CTriState {
public:
    enum : std::int32_t { Off = 0, On = 1, NotSet = 2 };

    CTriState() = default;
    void Clear() { m_value = NotSet; }
    void Set(bool on) { m_value = on ? On : Off; }
    bool IsOn() const { return m_value == On; }
    bool IsSet() const { return m_value != NotSet; }
    std::int32_t GetValue() const { return m_value; }
    bool operator==(const CTriState &other) const { return m_value == other.m_value; }

private:
    std::int32_t m_value = NotSet;
};
