// CString: a growable wide-character string, as the windows and controls use it.
//
// The text lives in one block of the process heap. When the heap refuses to grow it,
// an operation leaves the string as it was (an assignment leaves it empty), so a
// caption may come out short but nothing is written out of bounds.
#pragma once
#include <windows.h>

class CString {
public:
    CString() : m_pch(NULL), m_nLength(0), m_nCapacity(0) {}
    CString(const WCHAR* psz);
    CString(const WCHAR* pch, int nLength);
    CString(WCHAR ch, int nRepeat = 1);
    CString(const CString& s);
    CString(CString&& s) noexcept;
    ~CString();

    // Loads string resource nID from the application's resource module (or from
    // hInstance); FALSE, leaving the string empty, when there is no such string.
    BOOL LoadString(UINT nID);
    BOOL LoadString(HINSTANCE hInstance, UINT nID);

    int GetLength() const { return m_nLength; }
    BOOL IsEmpty() const { return m_nLength == 0; }
    void Empty() { Assign(NULL, 0); }
    WCHAR GetAt(int i) const { return m_pch[i]; }
    operator const WCHAR*() const { return GetString(); }
    const WCHAR* GetString() const { return m_pch ? m_pch : L""; }

    // Index of the first occurrence, or -1.
    int Find(WCHAR ch, int nStart = 0) const;
    int Find(const WCHAR* pszSub, int nStart = 0) const;

    // Exact comparison (<0, 0, >0), and comparison without regard to case.
    int Compare(const WCHAR* psz) const;
    int CompareNoCase(const WCHAR* psz) const { return lstrcmpiW(GetString(), psz ? psz : L""); }

    CString& operator=(const CString& s);
    CString& operator=(CString&& s) noexcept;
    CString& operator=(const WCHAR* psz);
    CString& operator+=(const CString& s) { return Append(s.m_pch, s.m_nLength); }
    CString& operator+=(const WCHAR* psz);
    CString& operator+=(WCHAR ch) { return Append(&ch, 1); }

    friend CString operator+(const CString& a, const CString& b) { return CString(a) += b; }
    friend CString operator+(const CString& a, const WCHAR* b) { return CString(a) += b; }
    friend CString operator+(const WCHAR* a, const CString& b) { return CString(a) += b; }
    friend CString operator+(const CString& a, WCHAR b) { return CString(a) += b; }

    friend bool operator==(const CString& a, const CString& b) { return a.Compare(b) == 0; }
    friend bool operator==(const CString& a, const WCHAR* b) { return a.Compare(b) == 0; }
    friend bool operator==(const WCHAR* a, const CString& b) { return b.Compare(a) == 0; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const WCHAR* b) { return !(a == b); }
    friend bool operator!=(const WCHAR* a, const CString& b) { return !(b == a); }
    friend bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }

private:
    // Makes room for nLength characters and the terminator; FALSE when the heap refuses.
    bool Grow(int nLength);
    CString& Assign(const WCHAR* pch, int nLength);
    CString& Append(const WCHAR* pch, int nLength);

    WCHAR* m_pch;  // NULL while nothing was ever stored
    int m_nLength;
    int m_nCapacity;  // characters, without the terminator
};
