// Class-library typed arrays over std::vector.  An index outside the array
// raises CInvalidArgException.
#pragma once

#include <vector>

#include "CString.h"
#include "Exceptions.h"
#include "afx_types.h"

// Sizes and indexes are signed, so a negative argument reaches the range checks as such instead of
// wrapping to a huge size_t.
template <class T>
class CArray {
public:
    INT_PTR GetSize() const { return static_cast<INT_PTR>(m_items.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    // -1 for an empty array, so a loop from 0 up to and including it runs no times.
    INT_PTR GetUpperBound() const { return GetSize() - 1; }
    bool IsEmpty() const { return m_items.empty(); }

    const T &GetAt(INT_PTR i) const { return m_items[Check(i)]; }
    T &ElementAt(INT_PTR i) { return m_items[Check(i)]; }
    void SetAt(INT_PTR i, const T &v) { m_items[Check(i)] = v; }
    const T &operator[](INT_PTR i) const { return GetAt(i); }
    T &operator[](INT_PTR i) { return ElementAt(i); }
    // No index check here, and the pointer goes stale once a call such as Add or SetSize
    // reallocates the storage.
    T *GetData() { return m_items.data(); }
    const T *GetData() const { return m_items.data(); }

    INT_PTR Add(const T &v)
    {
        m_items.push_back(v);
        return GetSize() - 1;
    }
    void SetSize(INT_PTR n)
    {
        // Growth value-initialises the new elements (null pointers, zero numbers); shrinking
        // destroys the tail.
        if (n < 0)
            AfxThrowInvalidArgException();
        m_items.resize(static_cast<size_t>(n));
    }
    void SetAtGrow(INT_PTR i, const T &v)
    {
        if (i < 0)
            AfxThrowInvalidArgException();
        // With 2 elements, SetAtGrow(5, v) resizes to 6, leaves 2 to 4 value-initialised and
        // stores v at 5.
        if (i >= GetSize())
            SetSize(i + 1);
        m_items[static_cast<size_t>(i)] = v;
    }
    void InsertAt(INT_PTR i, const T &v, INT_PTR count = 1)
    {
        // An index equal to the size is allowed and appends.
        if (i < 0 || i > GetSize() || count < 0)
            AfxThrowInvalidArgException();
        m_items.insert(m_items.begin() + i, static_cast<size_t>(count), v);
    }
    void RemoveAt(INT_PTR i, INT_PTR count = 1)
    {
        // With 5 elements, RemoveAt(3, 2) passes as 3 + 2 is 5, while RemoveAt(3, 3) throws and
        // removes nothing.
        if (i < 0 || count < 0 || i + count > GetSize())
            AfxThrowInvalidArgException();
        m_items.erase(m_items.begin() + i, m_items.begin() + i + count);
    }
    void RemoveAll() { m_items.clear(); }
    INT_PTR Append(const CArray &other)
    {
        // Taken before the insert, so it is the index of the first appended element.
        INT_PTR first = GetSize();
        m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end());
        return first;
    }
    void Copy(const CArray &other) { m_items = other.m_items; }

    auto begin() { return m_items.begin(); }
    auto end() { return m_items.end(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    size_t Check(INT_PTR i) const
    {
        if (i < 0 || i >= GetSize())
            AfxThrowInvalidArgException();
        return static_cast<size_t>(i);
    }

    std::vector<T> m_items;
};

using CStringArray = CArray<CString>;
using CPtrArray = CArray<void *>;
using CObArray = CArray<CObject *>;

// Array of typed pointers; it does not own what they point to.
template <class Base, class TPtr>
class CTypedPtrArray : public CArray<TPtr> {};

// Array of typed pointers that owns its elements: removing an element or
// destroying the array deletes it.
template <class T>
class COwningPtrArray {
public:
    COwningPtrArray() = default;
    // A copy would hold the same pointers, and both destructors would delete them.
    COwningPtrArray(const COwningPtrArray &) = delete;
    COwningPtrArray &operator=(const COwningPtrArray &) = delete;
    ~COwningPtrArray() { RemoveAll(); }

    INT_PTR GetSize() const { return m_items.GetSize(); }
    bool IsEmpty() const { return m_items.IsEmpty(); }
    T *GetAt(INT_PTR i) const { return m_items.GetAt(i); }
    // Returns the pointer by value, so a caller cannot overwrite a slot and leak its element.
    T *operator[](INT_PTR i) const { return m_items.GetAt(i); }
    // Takes ownership.
    INT_PTR Add(T *p) { return m_items.Add(p); }
    // Gives up ownership of element i without deleting it.
    T *Detach(INT_PTR i)
    {
        // A bad index throws here, before the array changes or RemoveAt deletes anything.
        T *p = m_items.GetAt(i);
        m_items.RemoveAt(i);
        return p;
    }
    void RemoveAt(INT_PTR i) { delete Detach(i); }
    void RemoveAll()
    {
        for (T *p : m_items)
            delete p;
        m_items.RemoveAll();
    }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    CArray<T *> m_items;
};
