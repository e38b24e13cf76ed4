/*
 * Writes, reads and indexes the line files of a tree install, with the hex helpers their fields
 * use. RecordWriter gathers lines in a 256 KiB buffer and appends to each line the CRC-32 of its
 * bytes in hex; Flush is the point where the lines reach the disk. RecordReader loads a whole
 * file, verifies each line's check, and cuts the text in place into zero-ended fields that its
 * accessors walk. A line whose check fails stops the reading, and the lines after it are scanned
 * only to tell a cut-short end from damage. PathTable is an open-addressed hash set of paths that
 * ignores letter case, and the two functions at the end look for the record in an install folder.
 */
#include "engine/record/InstallRecord.h"

#include "engine/package/Crc32.h"
#include "engine/host/LinkSafe.h"
#include "engine/host/PathUtil.h"

const WCHAR kRecordName[] = L"Install.rec";
const WCHAR kRecordNewName[] = L"Install.rec.new";
const WCHAR kJournalName[] = L"Install.jnl";
const WCHAR kBackupFolderName[] = L"Install.bak";

namespace {

// Lines gather here until one would not fit, or until Flush or Close is called; 256 KiB holds at
// least sixteen lines of the largest size.
const DWORD kWriteBuffer = 256 * 1024;
// A line holds a few paths and at most one registry value's data in hex.
const int kLineCap = 16 * 1024;

void* Allocate(SIZE_T bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }
void Free(void* p)
{
    if (p)
        HeapFree(GetProcessHeap(), 0, p);
}

// "...\t{8 hex}": the line's check matches its bytes.
bool LineChecks(const char* line, DWORD len)
{
    // The last nine bytes must be a TAB and eight hex digits. When len is under 9, good is false
    // at once, so the loop never runs and len - 9 is never used. The CRC is taken over the bytes
    // before the TAB, as RecordWriter::Line computes it.
    bool good = len >= 9 && line[len - 9] == '\t';
    unsigned expected = 0;
    for (DWORD i = len - 8; good && i < len; ++i) {
        int d = HexDigitValue(line[i]);
        good = d >= 0;
        expected = expected * 16 + (d < 0 ? 0 : d);
    }
    return good && Crc32Update(0, line, len - 9) == expected;
}

}  // namespace

// Most significant digit first, padded with zeros: 0x1a2b gives "00001a2b".
HexText::HexText(unsigned value)
{
    for (int i = 7; i >= 0; --i, value >>= 4)
        text[i] = L"0123456789abcdef"[value & 15];
    text[8] = 0;
}

bool BytesToHex(const BYTE* bytes, DWORD n, WCHAR* out, DWORD cap)
{
    // Two digits per byte and a closing zero, so four bytes need a cap of at least 9.
    if (cap < 2 * n + 1)
        return false;
    for (DWORD i = 0; i < n; ++i) {
        out[2 * i] = L"0123456789abcdef"[bytes[i] >> 4];
        out[2 * i + 1] = L"0123456789abcdef"[bytes[i] & 15];
    }
    out[2 * n] = 0;
    return true;
}

bool HexToBytes(const WCHAR* hex, BYTE* out, DWORD cap, DWORD* n)
{
    DWORD len = static_cast<DWORD>(lstrlenW(hex));
    // An odd count, or more bytes than out holds, fails before anything is written. Empty text
    // succeeds with *n = 0.
    if (len % 2 || len / 2 > cap)
        return false;
    for (DWORD i = 0; i < len / 2; ++i) {
        // A character at or above 128 is refused before it is narrowed to char, so a wide
        // character whose low byte happens to be a hex digit is not read as one.
        int hi = hex[2 * i] < 128 ? HexDigitValue(static_cast<char>(hex[2 * i])) : -1;
        int lo = hex[2 * i + 1] < 128 ? HexDigitValue(static_cast<char>(hex[2 * i + 1])) : -1;
        // On a bad digit, out may already hold the bytes before it, and *n is not set.
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<BYTE>(hi * 16 + lo);
    }
    *n = len / 2;
    return true;
}

// ---- RecordWriter

RecordWriter::~RecordWriter() { Close(); }

bool RecordWriter::Open(const WCHAR* path, bool append)
{
    // Opening again first releases the previous file and buffer, so one writer can serve several
    // files in turn.
    Close();
    m_buf = static_cast<char*>(Allocate(kWriteBuffer));
    if (!m_buf) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    // Other readers may open the file while it is held, since Load asks for write sharing. With
    // append, OPEN_ALWAYS creates a missing file; without it, the file is emptied.
    m_file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, NULL);
    if (m_file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    // The gathered lines go after the existing ones.
    if (append)
        SetFilePointer(m_file, 0, NULL, FILE_END);
    return true;
}

bool RecordWriter::WriteOut()
{
    DWORD written = 0;
    // A short write counts as a failure, and ERROR_WRITE_FAULT is recorded when the system gives
    // no code. On failure m_used is kept, so the gathered bytes stay in the buffer.
    if (m_used && (!WriteFile(m_file, m_buf, m_used, &written, NULL) || written != m_used)) {
        error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        return false;
    }
    m_used = 0;
    return true;
}

bool RecordWriter::Line(std::initializer_list<const WCHAR*> fields)
{
    if (!IsOpen())
        return false;
    // The line is built on the stack first, so a field that does not fit leaves nothing
    // half-written in the buffer.
    char line[kLineCap];
    int n = 0;
    bool first = true;
    for (const WCHAR* f : fields) {
        if (!first)
            line[n++] = '\t';
        first = false;
        // A NULL field is written as an empty one, which shows as two TABs in a row.
        int len = lstrlenW(f ? f : L"");
        if (len) {
            // The room given holds 16 bytes back for the tail the check adds (a TAB, eight digits
            // and an LF). A field that does not fit makes the conversion fail, and that is
            // reported as ERROR_INSUFFICIENT_BUFFER.
            int got = WideCharToMultiByte(CP_UTF8, 0, f, len, line + n, kLineCap - n - 16, NULL, NULL);
            if (got <= 0) {
                error = ERROR_INSUFFICIENT_BUFFER;
                return false;
            }
            n += got;
        }
    }
    // The CRC covers only the fields and the TABs between them. For the fields "file" and "a.txt"
    // the line is file TAB a.txt TAB, then the eight digits of the CRC of those ten bytes, then
    // LF.
    unsigned crc = Crc32Update(0, line, n);
    line[n++] = '\t';
    for (int i = 7; i >= 0; --i)
        line[n++] = "0123456789abcdef"[(crc >> (4 * i)) & 15];
    line[n++] = '\n';
    // A line never exceeds kLineCap, which is far below the buffer size, so it always fits once
    // the buffer has been written out.
    if (m_used + n > kWriteBuffer && !WriteOut())
        return false;
    CopyMemory(m_buf + m_used, line, n);
    m_used += n;
    return true;
}

bool RecordWriter::Flush()
{
    // The gathered lines are written before the system is asked to put the file on the disk; a
    // failure of either step returns false.
    if (!IsOpen() || !WriteOut())
        return false;
    DWORD start = GetTickCount();
    bool ok = FlushFileBuffers(m_file) != 0;
    if (!ok)
        error = GetLastError();
    // Unsigned subtraction keeps the interval right across a wrap of the tick count. Each call
    // that gets past WriteOut is counted and timed.
    flushMs += GetTickCount() - start;
    ++flushes;
    return ok;
}

void RecordWriter::Close()
{
    // Gathered lines are written but not flushed, and a failure shows only in error. Close can be
    // called again, and the destructor calls it.
    if (m_file != INVALID_HANDLE_VALUE) {
        WriteOut();
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }
    Free(m_buf);
    m_buf = NULL;
    m_used = 0;
}

// ---- RecordReader

RecordReader::~RecordReader()
{
    Free(m_text);
    Free(m_start);
    Free(m_count);
    Free(m_bytes);
}

const char* RecordReader::RawLine(int line, int* bytes) const
{
    // *bytes is set only for a line that exists.
    if (line < 0 || line >= m_lines)
        return NULL;
    *bytes = m_bytes[line];
    return m_text + m_start[line];
}

bool RecordReader::Load(const WCHAR* path, DWORD maxBytes, int maxLines)
{
    // Write and delete sharing let the file be read while another handle may write, rename or
    // delete it, such as a RecordWriter's.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    // A nonzero high part means 4 GiB or more. Any size over 1 GiB or over maxBytes is refused
    // before any memory is taken.
    if (high || size > 0x40000000u || size > maxBytes) {
        CloseHandle(file);
        error = ERROR_FILE_TOO_LARGE;
        return false;
    }
    m_text = static_cast<char*>(Allocate(size + 1));
    DWORD got = 0;
    bool ok = m_text && ReadFile(file, m_text, size, &got, NULL) && got == size;
    // error is 0 after a good read, and ERROR_NOT_ENOUGH_MEMORY when the allocation failed rather
    // than the read.
    error = ok ? 0 : (m_text ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY);
    CloseHandle(file);
    if (!ok)
        return false;
    m_text[size] = 0;
    int lines = 0;
    for (DWORD i = 0; i < size; ++i)
        lines += m_text[i] == '\n';
    // An unterminated tail counts as one more line. With maxLines 2, "a\nb\nc" has two LFs and a
    // tail, making three lines, and is refused.
    if (lines > maxLines || (lines == maxLines && size && m_text[size - 1] != '\n')) {
        error = ERROR_TOO_MANY_NAMES;
        return false;
    }
    // One entry per LF-ended line, plus one; only whole lines fill them. On failure, whatever was
    // allocated is freed by the destructor.
    m_start = static_cast<int*>(Allocate(sizeof(int) * (lines + 1)));
    m_count = static_cast<int*>(Allocate(sizeof(int) * (lines + 1)));
    m_bytes = static_cast<int*>(Allocate(sizeof(int) * (lines + 1)));
    if (!m_start || !m_count || !m_bytes) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    DWORD pos = 0;
    while (pos < size) {
        DWORD end = pos;
        while (end < size && m_text[end] != '\n')
            ++end;
        if (end == size) {  // no line end: cut by a stop
            // The tail is line m_lines + 1 in 1-based numbering, and m_tornAtEnd keeps its default
            // of true.
            m_torn = true;
            m_tornLine = m_lines + 1;
            break;
        }
        DWORD len = end - pos;
        // The first line whose check fails ends the reading: it and every later line are left out
        // of m_lines.
        if (!LineChecks(m_text + pos, len)) {
            m_torn = true;
            m_tornLine = m_lines + 1;
            // Cut short at the end (nothing whole after it), or damaged with whole
            // lines after it.
            for (DWORD next = end + 1; next < size;) {
                DWORD stop = next;
                while (stop < size && m_text[stop] != '\n')
                    ++stop;
                // Only a later LF-ended line whose check matches counts as whole. An unterminated
                // tail never does, so a failed line followed only by broken pieces stays torn at
                // the end.
                if (stop < size && LineChecks(m_text + next, stop - next)) {
                    m_tornAtEnd = false;
                    break;
                }
                next = stop + 1;
            }
            break;
        }
        // The check is cut off by putting a zero on its TAB, and each TAB inside becomes a zero,
        // so the fields lie one after another as zero-ended strings. For example, folder TAB bin
        // TAB plus eight digits is 19 bytes, which gives 10 bytes and two fields.
        m_bytes[m_lines] = static_cast<int>(len - 9);
        m_text[end - 9] = 0;
        int fields = 1;
        for (DWORD i = pos; i < end - 9; ++i) {
            if (m_text[i] == '\t') {
                m_text[i] = 0;
                ++fields;
            }
        }
        m_start[m_lines] = static_cast<int>(pos);
        m_count[m_lines] = fields;
        ++m_lines;
        pos = end + 1;
    }
    return true;
}

// Zero for a line out of range, which makes RawField refuse it.
int RecordReader::FieldCount(int line) const { return line >= 0 && line < m_lines ? m_count[line] : 0; }

const char* RecordReader::RawField(int line, int i) const
{
    if (i < 0 || i >= FieldCount(line))
        return NULL;
    // Field i is found by stepping over the i zero-ended fields before it.
    const char* p = m_text + m_start[line];
    for (int k = 0; k < i; ++k)
        p += lstrlenA(p) + 1;
    return p;
}

bool RecordReader::Field(int line, int i, WCHAR* out, int cap) const
{
    const char* raw = RawField(line, i);
    if (!raw || cap <= 0)
        return false;
    // An empty field gives empty text without converting.
    if (!raw[0]) {
        out[0] = 0;
        return true;
    }
    // The conversion fails when the text does not fit in cap characters, its zero included; out is
    // then emptied.
    int n = MultiByteToWideChar(CP_UTF8, 0, raw, -1, out, cap);
    if (n <= 0) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool RecordReader::Is(int line, const char* kind) const
{
    const char* raw = RawField(line, 0);
    // The kind is compared byte for byte, letter case included.
    return raw && lstrcmpA(raw, kind) == 0;
}

unsigned long long RecordReader::Number(int line, int i) const
{
    const char* raw = RawField(line, i);
    unsigned long long v = 0;
    // Leading decimal digits are read, and the first other byte ends the number. A missing field
    // gives 0, and so does "x12".
    for (; raw && *raw >= '0' && *raw <= '9'; ++raw)
        v = v * 10 + (*raw - '0');
    return v;
}

unsigned RecordReader::Hex(int line, int i) const
{
    const char* raw = RawField(line, i);
    unsigned v = 0;
    // Leading digits are read as far as HexDigitValue accepts them, and the first other byte ends
    // the number. A missing field gives 0.
    for (; raw && HexDigitValue(*raw) >= 0; ++raw)
        v = v * 16 + HexDigitValue(*raw);
    return v;
}

// ---- PathTable

PathTable::~PathTable()
{
    // Each path was copied by Add and is owned by the table.
    for (int i = 0; i < m_count; ++i)
        Free(m_items[i].path);
    Free(m_items);
    Free(m_slots);
}

unsigned PathTable::HashOf(const WCHAR* path) const
{
    // At most the first 259 characters are hashed. Longer paths that share them start from one
    // slot, and Find still compares them whole.
    WCHAR upper[MAX_PATH];
    int n = lstrlenW(path);
    if (n >= MAX_PATH)
        n = MAX_PATH - 1;
    // The upper case SameTextNoCase compares, so that equal names meet in one slot.
    if (n == 0 || LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, path, n, upper, MAX_PATH) != n)
        CopyMemory(upper, path, n * sizeof(WCHAR));
    // 32-bit FNV-1a over the UTF-16 code units. When the case mapping fails or changes the length,
    // the text as given is hashed instead.
    unsigned h = 2166136261u;
    for (int i = 0; i < n; ++i)
        h = (h ^ upper[i]) * 16777619u;
    return h;
}

bool PathTable::Grow()
{
    // Capacity starts at 256 and doubles, so the slot count (twice the capacity) is always a power
    // of two and the mask picks a slot. The table is then at most half full, so a probe always
    // meets a free slot.
    int capacity = m_capacity ? 2 * m_capacity : 256;
    // The items move with HeapReAlloc; the path strings they point to stay where they are.
    PathItem* items = static_cast<PathItem*>(m_items ? HeapReAlloc(GetProcessHeap(), 0, m_items,
                                                                   sizeof(PathItem) * capacity)
                                                     : Allocate(sizeof(PathItem) * capacity));
    if (!items)
        return false;
    m_items = items;
    m_capacity = capacity;
    unsigned slotCount = 2u * capacity;
    // The slots are built anew from every item, since each slot depends on the slot count. The old
    // slots are freed only once the new ones exist.
    int* slots = static_cast<int*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(int) * slotCount));
    if (!slots)
        return false;
    Free(m_slots);
    m_slots = slots;
    m_slotCount = slotCount;
    for (int i = 0; i < m_count; ++i) {
        unsigned s = HashOf(m_items[i].path) & (m_slotCount - 1);
        while (m_slots[s])
            s = (s + 1) & (m_slotCount - 1);
        m_slots[s] = i + 1;
    }
    return true;
}

int PathTable::Find(const WCHAR* path) const
{
    // A table that has never grown has no slots.
    if (!m_slotCount)
        return -1;
    unsigned s = HashOf(path) & (m_slotCount - 1);
    // Linear probing: the run of taken slots that starts at the hash's slot is followed until the
    // path is found or a free slot ends the run.
    while (m_slots[s]) {
        int i = m_slots[s] - 1;
        if (SameTextNoCase(m_items[i].path, path))
            return i;
        s = (s + 1) & (m_slotCount - 1);
    }
    return -1;
}

int PathTable::Add(const WCHAR* path, bool* added)
{
    // *added stays false both for a path already there and for a failure.
    if (added)
        *added = false;
    int found = Find(path);
    if (found >= 0)
        return found;
    // The table grows only when every item is taken.
    if (m_count == m_capacity && !Grow())
        return -1;
    int len = lstrlenW(path);
    WCHAR* copy = static_cast<WCHAR*>(Allocate(sizeof(WCHAR) * (len + 1)));
    if (!copy)
        return -1;
    CopyMemory(copy, path, sizeof(WCHAR) * (len + 1));
    PathItem& item = m_items[m_count];
    item.path = copy;
    // A new item starts with zero data and aux set to -1; the caller fills it through At.
    item.kind = 0;
    item.size = 0;
    item.crc = 0;
    item.aux = -1;
    unsigned s = HashOf(path) & (m_slotCount - 1);
    while (m_slots[s])
        s = (s + 1) & (m_slotCount - 1);
    m_slots[s] = m_count + 1;
    if (added)
        *added = true;
    // The index is the item's position. It stays valid for the table's life, because items are
    // never removed.
    return m_count++;
}

namespace {

bool RecordPathOf(const WCHAR* installDir, WCHAR (&path)[MAX_PATH])
{
    // Builds {installDir}\Uninstall\Install.rec; false when installDir is missing or the path does
    // not fit.
    return installDir && Concat(path, {installDir, L"\\Uninstall\\", kRecordName});
}

}  // namespace

bool HoldsInstallRecord(const WCHAR* installDir, const WCHAR* appFolderName)
{
    WCHAR path[MAX_PATH];
    // Only a plain file is read here.
    if (!RecordPathOf(installDir, path) || TypeOf(path) != kEntryFile)
        return false;
    RecordReader r;
    WCHAR name[MAX_PATH];
    // Only the line checks and the first line are looked at here, not the record's full grammar.
    // The first line must be a record line whose field 2 is appFolderName, letter case aside.
    return r.Load(path, kJournalMaxBytes, kJournalMaxLines) && r.Lines() > 0 && r.Is(0, "record") && r.Field(0, 2, name) &&
           SameTextNoCase(name, appFolderName);
}

bool HasInstallRecord(const WCHAR* installDir)
{
    WCHAR path[MAX_PATH];
    // Anything other than nothing counts, a folder or a link included.
    return RecordPathOf(installDir, path) && TypeOf(path) != kEntryNone;
}
