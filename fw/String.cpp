/*
 * Implements CString on one process-heap block. The copying constructors and assignments go
 * through Assign, and every concatenation goes through Append; both call Grow, which makes the
 * capacity at least 15 characters and at least double the old one, plus a slot for the terminator.
 * When growing could move the block while the source text lies inside it, the work is done in a
 * temporary, which then replaces this string by move assignment, so the old block is freed only
 * after the copy. Lengths count WCHAR code units, and m_pch stays NULL until Grow first succeeds.
 */
#include "fw/String.h"

#include "fw/App.h"

namespace {

// Counts code units up to the terminator; NULL counts as 0, so a null pointer acts as an empty
// string wherever this is used.
int LengthOf(const WCHAR* psz)
{
    int n = 0;
    if (psz)
        while (psz[n])
            ++n;
    return n;
}

}  // namespace

CString::CString(const WCHAR* psz) : CString() { Assign(psz, LengthOf(psz)); }

CString::CString(const WCHAR* pch, int nLength) : CString()
{
    // A null pointer or a length of zero or less becomes 0, which Assign treats as emptying.
    Assign(pch, pch && nLength > 0 ? nLength : 0);
}

CString::CString(WCHAR ch, int nRepeat) : CString()
{
    // If Grow fails the string stays empty rather than partly filled; for example ('-', 3) gets
    // capacity 15 and holds text of length 3.
    if (nRepeat > 0 && Grow(nRepeat)) {
        for (int i = 0; i < nRepeat; ++i)
            m_pch[i] = ch;
        m_pch[nRepeat] = 0;
        m_nLength = nRepeat;
    }
}

CString::CString(const CString& s) : CString() { Assign(s.m_pch, s.m_nLength); }

// Takes over the block and leaves the source as if default-constructed, with a NULL pointer and
// zero length, so its destructor frees nothing.
CString::CString(CString&& s) noexcept : m_pch(s.m_pch), m_nLength(s.m_nLength), m_nCapacity(s.m_nCapacity)
{
    s.m_pch = NULL;
    s.m_nLength = s.m_nCapacity = 0;
}

CString::~CString()
{
    if (m_pch)
        ::HeapFree(::GetProcessHeap(), 0, m_pch);
}

CString& CString::operator=(const CString& s)
{
    if (this != &s)
        Assign(s.m_pch, s.m_nLength);
    return *this;
}

CString& CString::operator=(CString&& s) noexcept
{
    // Without this guard a self-move would free the block and then keep the freed pointer.
    if (this != &s) {
        if (m_pch)
            ::HeapFree(::GetProcessHeap(), 0, m_pch);
        m_pch = s.m_pch;
        m_nLength = s.m_nLength;
        m_nCapacity = s.m_nCapacity;
        s.m_pch = NULL;
        s.m_nLength = s.m_nCapacity = 0;
    }
    return *this;
}

CString& CString::operator=(const WCHAR* psz) { return Assign(psz, LengthOf(psz)); }

CString& CString::operator+=(const WCHAR* psz) { return Append(psz, LengthOf(psz)); }

bool CString::Grow(int nLength)
{
    // A string that is already big enough needs no work. While m_pch is NULL even a request for
    // zero allocates, so any string Grow succeeded on has a terminator slot.
    if (nLength <= m_nCapacity && m_pch)
        return true;
    if (nLength < 0 || nLength > 0x3FFFFFFE)
        return false;
    // Doubling keeps a run of appends linear.
    int nCapacity = m_nCapacity * 2 > nLength ? m_nCapacity * 2 : nLength;
    // For example, from capacity 15 a request for 20 gives max(30, 20) = 30, and a first request
    // for 3 is raised to 15.
    if (nCapacity < 15)
        nCapacity = 15;
    // One extra WCHAR holds the terminator, which m_nCapacity does not count.
    const SIZE_T cb = (static_cast<SIZE_T>(nCapacity) + 1) * sizeof(WCHAR);
    HANDLE hHeap = ::GetProcessHeap();
    // HeapReAlloc keeps the old contents and may move them; on failure the old block and the
    // fields stay as they were.
    void* p = m_pch ? ::HeapReAlloc(hHeap, 0, m_pch, cb) : ::HeapAlloc(hHeap, 0, cb);
    if (!p)
        return false;
    m_pch = static_cast<WCHAR*>(p);
    m_nCapacity = nCapacity;
    return true;
}

CString& CString::Assign(const WCHAR* pch, int nLength)
{
    // Empty input keeps the block for reuse and writes a terminator only when a block exists.
    if (nLength <= 0 || !pch) {
        m_nLength = 0;
        if (m_pch)
            m_pch[0] = 0;
        return *this;
    }
    // The source may lie inside this string: a new block is filled before the old
    // one goes (Grow may move the text), and a block that stays is filled forward.
    if (nLength > m_nCapacity || !m_pch) {
        CString fresh;
        if (!fresh.Grow(nLength)) {
            // When the heap refuses, the string ends up empty rather than half-copied.
            Assign(NULL, 0);
            return *this;
        }
        ::CopyMemory(fresh.m_pch, pch, nLength * sizeof(WCHAR));
        fresh.m_pch[nLength] = 0;
        fresh.m_nLength = nLength;
        // The move assignment frees the old block only now, after pch has been read from it.
        return *this = static_cast<CString&&>(fresh);
    }
    ::MoveMemory(m_pch, pch, nLength * sizeof(WCHAR));
    m_pch[nLength] = 0;
    m_nLength = nLength;
    return *this;
}

CString& CString::Append(const WCHAR* pch, int nLength)
{
    if (nLength <= 0 || !pch)
        return *this;
    // Refuses an append whose total would pass the limit that Grow enforces, before the sum can
    // overflow int; the string is left unchanged.
    if (nLength > 0x3FFFFFFE - m_nLength)
        return *this;
    if (m_nLength + nLength > m_nCapacity || !m_pch) {
        // pch may point into this string, which growing could move.
        CString grown(*this);
        // A short copy means the copy's own allocation failed; either failure leaves this string
        // untouched.
        if (grown.m_nLength != m_nLength || !grown.Grow(m_nLength + nLength))
            return *this;
        ::CopyMemory(grown.m_pch + m_nLength, pch, nLength * sizeof(WCHAR));
        grown.m_nLength = m_nLength + nLength;
        grown.m_pch[grown.m_nLength] = 0;
        return *this = static_cast<CString&&>(grown);
    }
    ::MoveMemory(m_pch + m_nLength, pch, nLength * sizeof(WCHAR));
    m_nLength += nLength;
    m_pch[m_nLength] = 0;
    return *this;
}

int CString::Compare(const WCHAR* psz) const
{
    const WCHAR* a = GetString();
    // A null argument compares as an empty string.
    const WCHAR* b = psz ? psz : L"";
    // Code-unit order, as the standard string compares.
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    // The loop stops at the first differing unit or at this string's end; for example "ab" against
    // "abc" stops at 0 against 'c' and returns -1.
    return *a == *b ? 0 : (*a < *b ? -1 : 1);
}

BOOL CString::LoadString(UINT nID)
{
    return LoadString(AfxGetResourceHandle(), nID);
}

BOOL CString::LoadString(HINSTANCE hInstance, UINT nID)
{
    // With a zero buffer size LoadStringW hands out a pointer to the resource text
    // itself, so strings of any length load whole.
    const WCHAR* pText = NULL;
    int nLength = ::LoadStringW(hInstance, nID, reinterpret_cast<WCHAR*>(&pText), 0);
    // A length of zero also covers a string resource that exists but is empty.
    if (nLength <= 0 || !pText) {
        Empty();
        return FALSE;
    }
    // The text is copied by the returned length because the resource text is not necessarily
    // terminated.
    Assign(pText, nLength);
    return TRUE;
}

int CString::Find(WCHAR ch, int nStart) const
{
    // nStart equal to the length is allowed and simply finds nothing.
    if (nStart < 0 || nStart > m_nLength)
        return -1;
    for (int i = nStart; i < m_nLength; ++i)
        if (m_pch[i] == ch)
            return i;
    return -1;
}

int CString::Find(const WCHAR* pszSub, int nStart) const
{
    if (!pszSub || nStart < 0 || nStart > m_nLength)
        return -1;
    const int nSub = LengthOf(pszSub);
    // An empty pszSub matches at nStart itself.
    for (int i = nStart; i + nSub <= m_nLength; ++i) {
        int k = 0;
        while (k < nSub && m_pch[i + k] == pszSub[k])
            ++k;
        if (k == nSub)
            return i;
    }
    return -1;
}
