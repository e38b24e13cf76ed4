// The package kind of the payload source: the tree below Application\ of the package
// that the single file carries, read straight out of the signed file (no copy of it
// anywhere), decoded block by block on every core, each block checked against its
// digest before a byte of it reaches the sink.
//
// How setup.exe gets the package: the single-file program opens its own file, checks
// the header and the index, and starts setup.exe with that handle inherited and the
// run option "/package=HANDLE:DIGEST" (RunContract.h): HANDLE the handle's value in
// hexadecimal, DIGEST the header's SHA-256 in 64 hexadecimal digits. setup.exe checks
// everything again itself (OpenHandedPackage): the handle must be a disk file open for
// reading, whose package's header digest is DIGEST and whose index matches the header.
// A command line cannot point setup.exe at another file: a handle is only valid in the
// process that owns it, and a file with another package has another digest.
#pragma once
#include <windows.h>

#include "engine/package/PackageFormat.h"
#include "engine/package/PayloadSource.h"
#include "engine/config/RunContract.h"

class PackageSource final : public PayloadSource {
public:
    // file: a synchronous handle open for reading; listing: the package's checked
    // listing, which outlives the source.
    PackageSource(HANDLE file, ULONGLONG packageStart, const PackageListing& listing);
    ~PackageSource() {}

    bool List(PayloadListSink* sink, PayloadFault* fault) override;
    bool Visit(PayloadSink* sink, PayloadFault* fault) override;
    bool Has(const WCHAR* relPath) override;
    bool PathOnDisk(const WCHAR* relPath, WCHAR (&path)[MAX_PATH]) override;

    // The bytes of the files below Application\ (for the progress and the size check).
    unsigned long long PayloadBytes() const;

private:
    HANDLE m_file;
    ULONGLONG m_start;
    const PackageListing& m_listing;
    friend bool HandedPackageParts(HANDLE*, ULONGLONG*, const PackageListing**);
};

// The payload path of a package entry: its path after "Application\", or NULL for an
// entry outside it (a boot file, the folder Application itself).
const WCHAR* PayloadPathOf(const PackageEntry& entry);

// ---- The package handed to this run.

enum HandedPackage {
    HANDED_NONE = 0,   // no "/package=" option: the payload is the medium folder's
    HANDED_OK,         // the package is open, checked, and the run's payload source
    HANDED_REFUSED,    // the option names no usable handle, or the package does not match
};

// Takes up the package the run options name, checks its header against the digest
// given and its index against the header, and makes it the run's payload source.
// LogHandedPackage then says in the log what was found (once the log has its header).
HandedPackage OpenHandedPackage(const RunOptions& options);
void LogHandedPackage();

// The payload probe of the run-mode choice (ChooseRun's exists): a path below the
// source folder's Application\ asks the handed package, when there is one; any other
// path, the disk. SetHandedSourceDir names the source folder first.
void SetHandedSourceDir(const WCHAR* szSourceDir);
bool HandedPayloadExists(const WCHAR* path);

// The run's payload source when a package was handed over (else NULL): the one the
// install asks for the files it places.
PayloadSource* HandedPayloadSource();
// The bytes of its payload (0 without one).
unsigned long long HandedPayloadBytes();
// The handed package's file, its start and its checked listing (engine/package/HandOver.h
// decodes its boot files); false without one.
bool HandedPackageParts(HANDLE* file, ULONGLONG* packageStart, const PackageListing** listing);

// Records that the handed package proved damaged during this run (a block that does
// not match its digest or does not decode, a file cut short), and whether it did.
void NoteHandedPackageDamaged();
bool HandedPackageDamaged();

// The exit code of a run that failed: 1620 when the handed package proved damaged,
// else 1603.
int FailedRunExitCode();
