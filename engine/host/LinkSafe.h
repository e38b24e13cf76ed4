// The disk as the tree transaction sees it: one entry judged without following a link.
// Stricter than the path tests of PathUtil.h (IsFile, IsDir, PathExists), which follow
// links as the system does: a link here is a link, whatever it leads to, since deleting
// or replacing through it would reach another's file (the tree transaction's rule 10,
// engine/tree/TreeJournal.h).
#pragma once
#include <windows.h>

enum EntryType { kEntryNone, kEntryFile, kEntryFolder, kEntryLink, kEntryUnknown };
// What is at path: nothing, a plain file, a plain folder, a link (a reparse point, or
// under Wine a link of the Unix file system, which shows as a plain file), or an entry
// the system cannot tell (kEntryUnknown: access denied, a device).
EntryType TypeOf(const WCHAR* path);
