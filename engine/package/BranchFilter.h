// The x86 branch filter of a package block (format 3): undone after the block's LZMA2
// stream is decoded.
//
// The writer (Python's lzma module, FILTER_X86 before FILTER_LZMA2, start offset 0)
// turns the relative target of every CALL (E8) and JMP (E9) that looks like one into an
// absolute one, so that the many calls of a program to the same function become the
// same bytes and compress as repeats. Undoing it walks the block once, front to back,
// with the same state the writer kept (which of the last bytes were opcodes): the
// block must be the whole filtered stream from its first byte. An opcode among its last
// four bytes is never converted (its target would reach past the block). Any input gives some output of the same size; nothing is read or
// written outside the block: a damaged block is caught by its digest, before this.
#pragma once
#include <windows.h>

#include <cstddef>

void UndoX86BranchFilter(BYTE* data, size_t size);
