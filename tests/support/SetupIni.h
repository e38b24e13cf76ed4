// The one composer of setup.ini for the tests: its sections and keys as text, and the
// bytes of that text in each encoding a vendor's file may come in.
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace ts {

struct Package;

extern const wchar_t kNormalSection[];     // Customized_Setting
extern const wchar_t kAlternateSection[];  // VANTRIX_Customized_Setting
extern const wchar_t kStartupSection[];    // Startup

enum class IniEncoding {
    Ansi,     // this process's ANSI code page, no mark: what the profile reader assumes
    Utf16,    // UTF-16 little-endian with its byte-order mark
    Utf16Be,  // UTF-16 big-endian with its byte-order mark
    Utf8,     // UTF-8 without a mark (read as ANSI text)
    Utf8Bom,  // UTF-8 with its byte-order mark
};

// The bytes of setup.ini's text in an encoding.
std::string IniBytes(const std::wstring& text, IniEncoding encoding);

// setup.ini: sections in the order they are first named, each with its keys in the
// order they were set (a key set again keeps its place and takes the new value), and
// any raw lines a test wants inside a section as they are. CR LF line ends.
class SetupIni {
public:
    SetupIni() = default;
    // The package's keys: APPFolderName, APPFileName and AppName in the normal or the
    // alternate section, CompanyName and Version in Startup, and the package's flags
    // where it sets them.
    explicit SetupIni(const Package& p, bool alternateSection = false);

    // A key of the package's section (the normal one unless the package chose the
    // alternate one).
    SetupIni& Key(const std::wstring& key, const std::wstring& value);
    SetupIni& Set(const std::wstring& section, const std::wstring& key, const std::wstring& value);
    // Leaves the key out.
    SetupIni& Drop(const std::wstring& section, const std::wstring& key);
    // Lines written into the section as they are, after its keys (comments, lines
    // without an equals sign, duplicates).
    SetupIni& Lines(const std::wstring& section, const std::wstring& text);

    std::wstring Text() const;
    std::string Bytes(IniEncoding encoding = IniEncoding::Ansi) const { return IniBytes(Text(), encoding); }
    bool Write(const std::wstring& path, IniEncoding encoding = IniEncoding::Ansi) const;

private:
    struct Part {
        std::wstring name;
        std::vector<std::pair<std::wstring, std::wstring>> keys;
        std::wstring lines;
    };
    Part& Find(const std::wstring& section);
    std::vector<Part> parts_;
    std::wstring section_ = kNormalSection;
};

}  // namespace ts
