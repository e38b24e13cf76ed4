/*
 * Reads a setup log back as UTF-16 text and picks out the lines that hold given substrings. It
 * also builds the default log path in the temporary folder and the quoted /log= option for a
 * command line.
 */
#include "RunWatch.h"

#include <algorithm>

#include "TestSupport.h"

namespace ts {

std::wstring ReadSetupLog(const std::wstring& path, bool* bom)
{
    std::string bytes;
    if (bom)
        *bom = false;
    if (!ReadBytes(path, &bytes) || bytes.size() < 2)
        return L"";
    // The byte count is halved, so an odd last byte is dropped: 7 bytes give 3 characters.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    if (text[0] == 0xFEFF) {
        if (bom)
            *bom = true;
        text.erase(0, 1);
    }
    return text;
}

std::vector<std::wstring> LogLinesWith(const std::wstring& text, const std::vector<std::wstring>& parts)
{
    std::vector<std::wstring> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(L"\r\n", pos);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(pos, end - pos);
        // Steps past the CR LF. The last line, which has none, ends the loop because end + 2 runs
        // past the size.
        pos = end + 2;
        // With an empty parts list, every line is kept.
        bool all = true;
        for (const std::wstring& part : parts)
            all = all && line.find(part) != std::wstring::npos;
        if (all)
            lines.push_back(line);
    }
    return lines;
}

std::wstring DefaultSetupLogPath()
{
    wchar_t temp[MAX_PATH] = {0};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"CorviskSetup.log";
}

std::wstring LogOption(const std::wstring& path) { return Quote(L"/log=" + path); }

}  // namespace ts
