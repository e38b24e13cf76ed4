// The medium-folder payload source: the listing and the one pass over the data.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/package/PayloadSource.h"
#include "tests/support/TestSupport.h"

namespace {

// Collects each listed entry: folders get a trailing backslash so they are told apart from files,
// and sizes are keyed by the bare path. Returning true keeps the listing going.
struct Listed : PayloadListSink {
    std::vector<std::wstring> paths;
    std::map<std::wstring, unsigned long long> sizes;
    bool OnListed(const PayloadEntry& e) override
    {
        paths.push_back(std::wstring(e.path) + (e.bFolder ? L"\\" : L""));
        sizes[e.path] = e.size;
        return true;
    }
};

// Takes every entry but those whose name starts with "skip", reading files whole in
// small pieces so that the reader's end is crossed.
struct Collected : PayloadSink {
    std::vector<std::wstring> order;
    std::map<std::wstring, std::string> data;
    // Compares the first four characters after the last backslash with "skip"; a name with no
    // backslash is compared from its start.
    bool Wants(const PayloadEntry& e) override
    {
        std::wstring p = e.path;
        size_t slash = p.rfind(L'\\');
        return p.compare(slash == std::wstring::npos ? 0 : slash + 1, 4, L"skip") != 0;
    }
    bool Place(const PayloadEntry& e, PayloadReader* r) override
    {
        order.push_back(e.path);
        // Folders are placed without a reader; a folder handed one makes the visit fail.
        if (e.bFolder)
            return r == NULL;
        std::string bytes;
        // With 7-byte reads the 1000-byte file takes 142 full reads and one of 6, so the reads
        // cross the reader's internal boundaries.
        char buf[7];
        DWORD got = 0;
        PayloadFault fault;
        // The loop stops on a failed read or a read of zero bytes; the fault's kind then decides
        // the result.
        while (r->Read(buf, sizeof buf, &got, &fault) && got)
            bytes.append(buf, got);
        data[e.path] = bytes;
        return fault.kind == kPayloadFine;
    }
};

TEST(PayloadSource, MediumFolderListsAndVisitsTheWholeTreeFolderBeforeContents)
{
    ts::ScopedPath medium(ts::MakeTempDir(L"src"));
    const std::wstring app = medium.path() + L"\\Application";
    const std::wstring kDeep = L"données\\日本語 フォルダ\\deep";
    ASSERT_TRUE(CreateDirectoryW(app.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((app + L"\\données").c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((app + L"\\données\\日本語 フォルダ").c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((app + L"\\" + kDeep).c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((app + L"\\empty").c_str(), NULL));
    const std::map<std::wstring, std::string> files = {
        {L"Prog.exe", "program bytes"},
        {L"données\\a b.txt", std::string(1000, 'x')},
        {kDeep + L"\\zero.bin", ""},
        {kDeep + L"\\skip me.dat", "not read"},
    };
    for (const auto& f : files)
        ASSERT_TRUE(ts::WriteBytes(app + L"\\" + f.first, f.second));

    MediumFolderSource source((medium.path() + L"\\").c_str());
    Listed listed;
    PayloadFault fault;
    ASSERT_TRUE(source.List(&listed, &fault));
    // Four folders (données, the Japanese folder, deep, empty) plus four files; Application itself
    // is not an entry.
    EXPECT_EQ(8u, listed.paths.size());
    for (const auto& f : files)
        EXPECT_EQ(f.second.size(), listed.sizes[f.first]) << ts::Utf8(f.first);

    Collected collected;
    ASSERT_TRUE(source.Visit(&collected, &fault)) << fault.kind;
    // Every entry but the skipped one, each folder before anything inside it.
    EXPECT_EQ(7u, collected.order.size());
    // Each nested path's parent must appear earlier in the visit order; top-level names have no
    // parent to check.
    for (size_t i = 0; i < collected.order.size(); ++i) {
        const std::wstring& p = collected.order[i];
        size_t slash = p.rfind(L'\\');
        if (slash == std::wstring::npos)
            continue;
        std::wstring parent = p.substr(0, slash);
        bool before = false;
        for (size_t j = 0; j < i; ++j)
            before = before || collected.order[j] == parent;
        EXPECT_TRUE(before) << ts::Utf8(p);
    }
    for (const auto& f : files) {
        if (f.first.find(L"skip") == std::wstring::npos) {
            EXPECT_EQ(f.second, collected.data[f.first]) << ts::Utf8(f.first);
        }
    }

    EXPECT_TRUE(source.Has(L"Prog.exe"));
    EXPECT_TRUE(source.Has(L"données\\a b.txt"));
    // Has answers for files only, so the folder "données" is not found.
    EXPECT_FALSE(source.Has(L"données"));
    EXPECT_FALSE(source.Has(L"RiriDITitle.bmp"));
    WCHAR onDisk[MAX_PATH];
    ASSERT_TRUE(source.PathOnDisk(L"Prog.exe", onDisk));
    EXPECT_TRUE(ts::SameText(app + L"\\Prog.exe", onDisk));
}

TEST(PayloadSource, MediumFolderWithoutApplicationFolderFailsWithItsPath)
{
    ts::ScopedPath medium(ts::MakeTempDir(L"nosrc"));
    MediumFolderSource source((medium.path() + L"\\").c_str());
    Listed listed;
    PayloadFault fault;
    // Without the Application folder the listing fails, and the fault names the missing folder's
    // full path.
    EXPECT_FALSE(source.List(&listed, &fault));
    EXPECT_EQ(kPayloadCannotRead, fault.kind);
    EXPECT_TRUE(ts::SameText(medium.path() + L"\\Application", fault.szPath));
}

}  // namespace
