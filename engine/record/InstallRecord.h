// The record of a tree install and its journal: the files, their lines, and a table of
// paths that finds any of thousands of entries without a scan.
//
// Both are UTF-8 text, one entry per line: fields separated by TAB, the last field the
// CRC-32 of the line's bytes before it (eight lower-case hex digits), the line ended by
// LF. No path, key or value name of ours holds a control character, so a TAB or LF never
// falls inside a field; registry data is written in hexadecimal. A line whose check does
// not match ends the reading (TornLine, TornAtEnd): at the end it is a write cut short,
// never flushed whole; with whole lines after it the file is damaged, and the tree
// install's reader refuses it. The check only finds torn writes: anyone can compute it.
//
// The journal {install}\Uninstall\Install.jnl announces each act before it happens; the
// record {install}\Uninstall\Install.rec lists what the install owns once it has
// committed. The line kinds, their grammar and meaning are the tree install's
// (engine/tree/TreeJournal.h).
#pragma once
#include <windows.h>

#include <initializer_list>

extern const WCHAR kRecordName[];        // "Install.rec"
extern const WCHAR kRecordNewName[];     // "Install.rec.new": the next record, before it is renamed into place
extern const WCHAR kJournalName[];       // "Install.jnl"
extern const WCHAR kBackupFolderName[];  // "Install.bak": replaced and removed files while a run is open

// Bounds of a journal and a record: beyond them the file is refused unread. A tree of
// 100,000 files takes about 200,000 lines of about 100 bytes.
const DWORD kJournalMaxBytes = 32u * 1024 * 1024;
const int kJournalMaxLines = 400000;

// Whether {installDir}\Uninstall\Install.rec is there (a plain file, not a link) and its
// first line names appFolderName.
bool HoldsInstallRecord(const WCHAR* installDir, const WCHAR* appFolderName);
// Whether a record of any content is there: the uninstall then goes by it or not at all.
bool HasInstallRecord(const WCHAR* installDir);

// Appends lines to a journal or writes a record. Lines are gathered and written in
// batches; Flush writes what is gathered and has the system put it on the disk, so a line
// counts as announced only once Flush has returned true.
class RecordWriter {
public:
    RecordWriter() {}
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // A new file (any old one replaced), or the end of an existing one.
    bool Open(const WCHAR* path, bool append);
    bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }
    // One line of the fields; false when it cannot be gathered or written.
    bool Line(std::initializer_list<const WCHAR*> fields);
    bool Flush();
    void Close();

    DWORD error = 0;          // the Windows error of the last failure
    unsigned flushes = 0;     // how many times Flush reached the disk
    DWORD flushMs = 0;        // the time they took, in all

private:
    bool WriteOut();
    HANDLE m_file = INVALID_HANDLE_VALUE;
    char* m_buf = NULL;
    DWORD m_used = 0;
};

// A journal or record read whole into memory: each line whose check matches, its
// fields split (the check dropped). One pass; the text is not copied again.
class RecordReader {
public:
    RecordReader() {}
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // False when the file is not there or cannot be read (error then holds why), or when
    // it passes maxBytes (ERROR_FILE_TOO_LARGE) or maxLines (ERROR_TOO_MANY_NAMES): then
    // nothing of it is read at all.
    bool Load(const WCHAR* path, DWORD maxBytes = 0x40000000u, int maxLines = 0x7fffffff);
    int Lines() const { return m_lines; }
    bool Torn() const { return m_torn; }  // a line failed its check; it and what follows are ignored
    // The number (1-based) of the first line that failed its check, and whether nothing
    // whole follows it (a write cut short at the end) or more lines do (damage).
    int TornLine() const { return m_tornLine; }
    bool TornAtEnd() const { return m_tornAtEnd; }
    // The bytes of the line's fields before the check (for duplicates), and its length.
    const char* RawLine(int line, int* bytes) const;
    int FieldCount(int line) const;
    // Field i of line (0 is the kind) as UTF-16; false when there is no such field or it
    // does not fit.
    bool Field(int line, int i, WCHAR* out, int cap) const;
    template <int N>
    bool Field(int line, int i, WCHAR (&out)[N]) const
    {
        return Field(line, i, out, N);
    }
    // The kind of the line is kind (ASCII).
    bool Is(int line, const char* kind) const;
    // A field read as a decimal or hexadecimal number.
    unsigned long long Number(int line, int i) const;
    unsigned Hex(int line, int i) const;

    DWORD error = 0;

private:
    const char* RawField(int line, int i) const;
    char* m_text = NULL;
    int* m_start = NULL;  // offset of each line's first field
    int* m_count = NULL;  // the number of fields of each line
    int* m_bytes = NULL;  // the bytes of each line before its check
    int m_lines = 0;
    bool m_torn = false;
    int m_tornLine = 0;
    bool m_tornAtEnd = true;
};

// A set of relative paths, compared as the file system compares names (letter case
// aside), with a little data for each. Adding and finding take constant time on average.
struct PathItem {
    WCHAR* path;
    unsigned kind;            // the user's meaning
    unsigned long long size;
    unsigned crc;
    int aux;                  // the user's index
};
class PathTable {
public:
    PathTable() {}
    ~PathTable();
    PathTable(const PathTable&) = delete;
    PathTable& operator=(const PathTable&) = delete;

    // The index of path, added when it is not there (*added says which); -1 when memory
    // runs out.
    int Add(const WCHAR* path, bool* added = NULL);
    int Find(const WCHAR* path) const;
    int Count() const { return m_count; }
    PathItem& At(int i) { return m_items[i]; }
    const PathItem& At(int i) const { return m_items[i]; }

private:
    bool Grow();
    unsigned HashOf(const WCHAR* path) const;
    PathItem* m_items = NULL;
    int m_count = 0;
    int m_capacity = 0;
    int* m_slots = NULL;  // index + 1, 0 for a free slot
    unsigned m_slotCount = 0;
};

// Eight lower-case hex digits, and the hex text of bytes, for the fields of a line.
struct HexText {
    explicit HexText(unsigned value);
    const WCHAR* c_str() const { return text; }
    WCHAR text[9];
};
// bytes as hex into out (2 * n + 1 characters); false when it does not fit.
bool BytesToHex(const BYTE* bytes, DWORD n, WCHAR* out, DWORD cap);
// hex text back to bytes; false when it is not hex or does not fit. *n the count.
bool HexToBytes(const WCHAR* hex, BYTE* out, DWORD cap, DWORD* n);
