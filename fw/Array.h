// CHeapArray: a growable array of plain values (rectangles, bands, pixels) on the
// process heap.
//
// The program's lists are short-lived and of plain records, so the array copies its
// elements as bytes and owns one heap block. It reports what the allocator refuses
// instead of throwing: a failed growth leaves the contents as they were and marks
// the array failed, and the caller decides what an incomplete list means.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

template <class T>
class CHeapArray {
    static_assert(std::is_trivially_copyable<T>::value, "CHeapArray holds plain values only");

public:
    CHeapArray() : m_pData(NULL), m_nSize(0), m_nCapacity(0), m_bFailed(false) {}
    ~CHeapArray()
    {
        if (m_pData)
            ::HeapFree(::GetProcessHeap(), 0, m_pData);
    }
    CHeapArray(CHeapArray&& other) noexcept
        : m_pData(other.m_pData), m_nSize(other.m_nSize), m_nCapacity(other.m_nCapacity), m_bFailed(other.m_bFailed)
    {
        other.m_pData = NULL;
        other.m_nSize = other.m_nCapacity = 0;
        other.m_bFailed = false;
    }
    CHeapArray& operator=(CHeapArray&& other) noexcept
    {
        if (this != &other) {
            if (m_pData)
                ::HeapFree(::GetProcessHeap(), 0, m_pData);
            m_pData = other.m_pData;
            m_nSize = other.m_nSize;
            m_nCapacity = other.m_nCapacity;
            m_bFailed = other.m_bFailed;
            other.m_pData = NULL;
            other.m_nSize = other.m_nCapacity = 0;
            other.m_bFailed = false;
        }
        return *this;
    }
    CHeapArray(const CHeapArray&) = delete;
    CHeapArray& operator=(const CHeapArray&) = delete;

    size_t GetSize() const { return m_nSize; }
    bool IsEmpty() const { return m_nSize == 0; }
    // True once a growth was refused: the contents are what fitted before it.
    bool Failed() const { return m_bFailed; }
    void MarkFailed() { m_bFailed = true; }
    T* GetData() { return m_pData; }
    const T* GetData() const { return m_pData; }
    T& operator[](size_t i) { return m_pData[i]; }
    const T& operator[](size_t i) const { return m_pData[i]; }
    T* begin() { return m_pData; }
    T* end() { return m_pData + m_nSize; }
    const T* begin() const { return m_pData; }
    const T* end() const { return m_pData + m_nSize; }

    // Room for n elements without a further allocation.
    bool Reserve(size_t n)
    {
        if (n <= m_nCapacity)
            return true;
        if (n > static_cast<size_t>(-1) / sizeof(T)) {
            m_bFailed = true;
            return false;
        }
        HANDLE hHeap = ::GetProcessHeap();
        void* p = m_pData ? ::HeapReAlloc(hHeap, 0, m_pData, n * sizeof(T)) : ::HeapAlloc(hHeap, 0, n * sizeof(T));
        if (!p) {
            m_bFailed = true;
            return false;
        }
        m_pData = static_cast<T*>(p);
        m_nCapacity = n;
        return true;
    }
    // n elements, those past the old size zero-filled.
    bool SetSize(size_t n)
    {
        if (!Reserve(n))
            return false;
        if (n > m_nSize)
            std::memset(static_cast<void*>(m_pData + m_nSize), 0, (n - m_nSize) * sizeof(T));
        m_nSize = n;
        return true;
    }
    bool Add(const T& value)
    {
        if (m_nSize == m_nCapacity && !Reserve(m_nCapacity ? m_nCapacity * 2 : 16))
            return false;
        m_pData[m_nSize++] = value;
        return true;
    }

private:
    T* m_pData;
    size_t m_nSize;
    size_t m_nCapacity;
    bool m_bFailed;
};
