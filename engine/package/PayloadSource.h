// Where the payload's files come from: one interface, two kinds.
//
// A payload is the tree below a medium's Application\ folder, or the same tree carried
// inside the single file. The install asks a source two things, in this order:
//
//   1. List: every entry without its data, before anything is touched, so that the
//      judge can check each path, the install can total the bytes for the progress bar
//      and the size check, and the default mode can ask whether an optional file is
//      there (Has).
//   2. Visit: one pass over the data in the source's own order (a folder reads its
//      files as it walks, a package decodes front to back once). Each entry goes to the
//      sink, which takes it (Place, with a reader for a file's bytes) or skips it
//      (Wants false: the source passes over its bytes).
//
// Paths are relative to Application\, with "\" between folders, no leading or trailing
// "\", never "." or ".."; a folder's entry comes before any entry inside it, in the
// listing and in the visit alike. Listing and visit hand the same entries; whether they
// come in the same order is the source's affair (a sink that cares looks them up).
//
// A source is used from one thread at a time. Nothing here throws; every failure is a
// false return with a PayloadFault that says what and where.
#pragma once
#include <windows.h>

// One entry of the payload. path is valid during the call that hands it over.
struct PayloadEntry {
    const WCHAR* path;        // relative to Application\, "\" between folders
    bool bFolder;             // a folder (size 0) or a file
    unsigned long long size;  // a file's size in bytes
};

// Why a listing or a visit stopped.
enum PayloadFaultKind {
    kPayloadFine = 0,
    kPayloadCannotRead,    // the system refused to open, list or read (error holds its code)
    kPayloadPathTooLong,   // a path of the source does not fit in MAX_PATH
    kPayloadDamaged,       // the source's data is not what it claims (a package's digest, a cut file)
    kPayloadStoppedBySink, // the sink returned false: its own failure, which it has logged
};
struct PayloadFault {
    PayloadFaultKind kind = kPayloadFine;
    DWORD error = 0;                 // the Windows error of kPayloadCannotRead
    WCHAR szPath[MAX_PATH] = {};     // the entry (relative) or source path concerned, when known
};

// The bytes of one file while the sink holds it. Read hands the next bytes: up to cb
// into buf, with *got their count; *got is 0 only at the end of the file. False on a
// failure, with *fault filled (the sink stops and returns false; the visit then reports
// that fault, not kPayloadStoppedBySink). A sink need not read to the end; what it leaves
// unread is passed over.
class PayloadReader {
public:
    virtual bool Read(void* buf, DWORD cb, DWORD* got, PayloadFault* fault) = 0;

protected:
    ~PayloadReader() {}
};

// Receives the listing. false stops it (kPayloadStoppedBySink).
class PayloadListSink {
public:
    virtual bool OnListed(const PayloadEntry& entry) = 0;

protected:
    ~PayloadListSink() {}
};

// Receives the visit. Wants decides per entry; a wanted entry then goes to Place (a
// folder with data NULL). false from Place stops the visit (kPayloadStoppedBySink unless
// the reader reported a fault).
class PayloadSink {
public:
    virtual bool Wants(const PayloadEntry& entry) = 0;
    virtual bool Place(const PayloadEntry& entry, PayloadReader* data) = 0;

protected:
    ~PayloadSink() {}
};

class PayloadSource {
public:
    // Every entry, without data. False with *fault when the listing cannot be made whole.
    virtual bool List(PayloadListSink* sink, PayloadFault* fault) = 0;

    // One pass over the data. False with *fault on the first failure.
    virtual bool Visit(PayloadSink* sink, PayloadFault* fault) = 0;

    // Whether the file relPath (for example "RiriDITitle.bmp") is in the payload.
    virtual bool Has(const WCHAR* relPath) = 0;

    // The file's path on disk when the source keeps its files as files (a medium
    // folder), for the default mode's plain copies; false for a source that does not (a
    // package) or when the path does not fit.
    virtual bool PathOnDisk(const WCHAR* relPath, WCHAR (&path)[MAX_PATH]) = 0;

protected:
    ~PayloadSource() {}
};

// The medium-folder kind: the tree below {szSourceDir}Application\ (szSourceDir the
// medium's folder, ending with a backslash). The listing and the visit walk it depth
// first, a folder's own entry before its contents, in the order the file system lists
// them. Links and other reparse points inside the tree are not followed: a folder that
// is one is listed as an empty folder, a file that is one is read as the file it opens.
class MediumFolderSource final : public PayloadSource {
public:
    explicit MediumFolderSource(const WCHAR* szSourceDir);
    ~MediumFolderSource() {}

    bool List(PayloadListSink* sink, PayloadFault* fault) override;
    bool Visit(PayloadSink* sink, PayloadFault* fault) override;
    bool Has(const WCHAR* relPath) override;
    bool PathOnDisk(const WCHAR* relPath, WCHAR (&path)[MAX_PATH]) override;

private:
    WCHAR m_szRoot[MAX_PATH];  // {szSourceDir}Application, empty when it does not fit
};

// The bytes of the files a source lists (its folders aside); what it could list when
// listing fails part-way.
unsigned long long PayloadBytes(PayloadSource* source);
