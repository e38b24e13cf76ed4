// The x86 branch filter undone (engine/package/BranchFilter.h) against what Python's lzma
// module's filter makes of real programs, of near-call patterns packed close, of the
// shortest inputs and of noise (make_package_fixture.py, x86/); and any input, however
// damaged, stays inside its buffer.

#include "engine/package/BranchFilter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string X86Fixture(const std::wstring& name)
{
    std::string bytes;
    EXPECT_TRUE(ts::ReadBytes(ts::BuildDir() + L"\\package-fixture\\x86\\" + name, &bytes)) << "no fixture";
    return bytes;
}

TEST(BranchFilter, UndoesWhatPythonsFilterDid)
{
    const std::vector<std::string> cases = ts::ReadLines(ts::BuildDir() + L"\\package-fixture\\x86\\cases.txt");
    ASSERT_GT(cases.size(), 10u);
    size_t changed = 0;
    for (const std::string& name : cases) {
        if (name.empty())
            continue;
        SCOPED_TRACE(name);
        const std::wstring wide(name.begin(), name.end());
        const std::string plain = X86Fixture(wide + L".bin");
        std::string filtered = X86Fixture(wide + L".x86");
        ASSERT_EQ(plain.size(), filtered.size());
        if (filtered != plain)
            ++changed;
        // Guard bytes after the block: the filter never looks past its end.
        std::vector<BYTE> buffer(filtered.begin(), filtered.end());
        buffer.insert(buffer.end(), 16, 0xE8);
        UndoX86BranchFilter(buffer.data(), filtered.size());
        EXPECT_TRUE(std::string(buffer.begin(), buffer.begin() + filtered.size()) == plain);
        for (size_t i = filtered.size(); i < buffer.size(); ++i)
            ASSERT_EQ(0xE8, buffer[i]) << "written past the block";
    }
    // The programs' calls were converted: the cases are not all the identity.
    EXPECT_GE(changed, 5u);
}

// Damaged input: whatever the bytes (every short length, calls at the very end), the
// walk stays inside the block.
TEST(BranchFilter, AnyInputStaysInsideTheBlock)
{
    DWORD x = 99;
    for (size_t size = 0; size < 300; ++size) {
        SCOPED_TRACE(size);
        std::vector<BYTE> buffer(size + 8, 0xAB);
        for (size_t i = 0; i < size; ++i) {
            x = x * 1103515245 + 12345;
            const BYTE pick[] = {0xE8, 0xE9, 0x00, 0xFF, static_cast<BYTE>(x >> 24)};
            buffer[i] = pick[(x >> 16) % 5];
        }
        const std::vector<BYTE> before = buffer;
        UndoX86BranchFilter(buffer.data(), size);
        for (size_t i = size; i < buffer.size(); ++i)
            ASSERT_EQ(0xAB, buffer[i]);
        if (size < 5) {
            EXPECT_TRUE(before == buffer) << "a block shorter than one call is left as it is";
        }
    }
}

}  // namespace
