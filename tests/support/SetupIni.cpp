/*
 * Builds setup.ini text from ordered sections and keys, then turns it into bytes in a chosen
 * encoding. Find adds a section the first time it is named, so sections keep that order. Key, Set,
 * Drop and Lines all go through Find. Text joins each section's keys and raw lines with CR LF
 * ends, and Write hands Bytes to WriteBytes.
 */
#include "SetupIni.h"

#include "Medium.h"
#include "TestSupport.h"

namespace ts {

const wchar_t kNormalSection[] = L"Customized_Setting";
const wchar_t kAlternateSection[] = L"VANTRIX_Customized_Setting";
const wchar_t kStartupSection[] = L"Startup";

static std::string Convert(UINT codePage, const std::wstring& text)
{
    if (text.empty())
        return std::string();
    // The first call only measures the bytes needed. A result of zero or less leaves the output
    // empty.
    int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n, NULL, NULL);
    return out;
}

std::string IniBytes(const std::wstring& text, IniEncoding encoding)
{
    switch (encoding) {
    case IniEncoding::Ansi:
        return Convert(CP_ACP, text);
    case IniEncoding::Utf8:
        return Convert(CP_UTF8, text);
    case IniEncoding::Utf8Bom:
        // The UTF-8 mark goes in as three raw bytes before the converted text.
        return "\xEF\xBB\xBF" + Convert(CP_UTF8, text);
    case IniEncoding::Utf16:
    case IniEncoding::Utf16Be: {
        bool big = encoding == IniEncoding::Utf16Be;
        // Each UTF-16 unit becomes two bytes after the mark: 0x00E9 is written E9 00 in
        // little-endian and 00 E9 in big-endian.
        std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
        for (wchar_t c : text) {
            char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>((c >> 8) & 0xFF);
            out += big ? hi : lo;
            out += big ? lo : hi;
        }
        return out;
    }
    }
    return std::string();
}

SetupIni::SetupIni(const Package& p, bool alternateSection)
    : section_(alternateSection ? kAlternateSection : kNormalSection)
{
    Key(L"APPFolderName", p.folderName);
    Key(L"APPFileName", p.appFileName);
    Key(L"AppName", p.appName);
    // An empty flag leaves its key out of the file entirely.
    if (!p.launch.empty())
        Key(L"LaunchAPInSilentMode", p.launch);
    if (!p.deleteFolder.empty())
        Key(L"DeleteAPFolder", p.deleteFolder);
    Set(kStartupSection, L"CompanyName", p.company);
    Set(kStartupSection, L"Version", p.version);
}

SetupIni::Part& SetupIni::Find(const std::wstring& section)
{
    for (Part& part : parts_)
        if (part.name == section)
            return part;
    // An unknown section is appended, so Drop or Lines on a section not yet named still produces
    // an empty header for it.
    parts_.push_back(Part());
    parts_.back().name = section;
    return parts_.back();
}

SetupIni& SetupIni::Key(const std::wstring& key, const std::wstring& value) { return Set(section_, key, value); }

SetupIni& SetupIni::Set(const std::wstring& section, const std::wstring& key, const std::wstring& value)
{
    Part& part = Find(section);
    // A repeated key takes the new value in its first position.
    for (auto& kv : part.keys)
        if (kv.first == key) {
            kv.second = value;
            return *this;
        }
    part.keys.push_back(std::make_pair(key, value));
    return *this;
}

SetupIni& SetupIni::Drop(const std::wstring& section, const std::wstring& key)
{
    Part& part = Find(section);
    for (auto it = part.keys.begin(); it != part.keys.end(); ++it)
        if (it->first == key) {
            part.keys.erase(it);
            break;
        }
    return *this;
}

SetupIni& SetupIni::Lines(const std::wstring& section, const std::wstring& text)
{
    Find(section).lines += text;
    return *this;
}

std::wstring SetupIni::Text() const
{
    std::wstring s;
    for (const Part& part : parts_) {
        s += L"[" + part.name + L"]\r\n";
        for (const auto& kv : part.keys)
            s += kv.first + L"=" + kv.second + L"\r\n";
        // Raw lines come after the keys with no line end added, so the caller supplies its own.
        s += part.lines;
    }
    return s;
}

bool SetupIni::Write(const std::wstring& path, IniEncoding encoding) const { return WriteBytes(path, Bytes(encoding)); }

}  // namespace ts
