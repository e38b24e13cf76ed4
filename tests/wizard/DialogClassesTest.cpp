// The window classes of the wizard's dialog template (102, read from setup.exe as it
// ships) against what the framework asks of the common controls before it creates a
// dialog: every class of the template is the system's own or registered by a flag that
// is asked, and every flag asked is one that version 5.8 of the common controls (the
// version a program without a manifest gets) knows.
#include "fw/Dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "res/resource.h"
#include "tests/support/TestSupport.h"

namespace {

const DWORD kUnknownClass = 0xFFFFFFFFu;

// The flag of InitCommonControlsEx that registers a class; 0 for the classes of the
// system (user32), kUnknownClass for a class nothing here registers.
DWORD FlagOfClass(const std::wstring& name)
{
    const struct {
        const wchar_t* name;
        DWORD flag;
    } classes[] = {
        {L"Button", 0}, {L"Edit", 0}, {L"Static", 0}, {L"ListBox", 0}, {L"ScrollBar", 0}, {L"ComboBox", 0},
        {L"msctls_progress32", ICC_PROGRESS_CLASS}, {L"msctls_trackbar32", ICC_BAR_CLASSES},
        {L"msctls_statusbar32", ICC_BAR_CLASSES}, {L"ToolbarWindow32", ICC_BAR_CLASSES},
        {L"tooltips_class32", ICC_BAR_CLASSES}, {L"SysListView32", ICC_LISTVIEW_CLASSES},
        {L"SysHeader32", ICC_LISTVIEW_CLASSES}, {L"SysTreeView32", ICC_TREEVIEW_CLASSES},
        {L"SysTabControl32", ICC_TAB_CLASSES}, {L"msctls_updown32", ICC_UPDOWN_CLASS},
        {L"msctls_hotkey32", ICC_HOTKEY_CLASS}, {L"SysAnimate32", ICC_ANIMATE_CLASS},
        {L"SysDateTimePick32", ICC_DATE_CLASSES}, {L"SysMonthCal32", ICC_DATE_CLASSES},
        {L"ComboBoxEx32", ICC_USEREX_CLASSES}, {L"ReBarWindow32", ICC_COOL_CLASSES},
        {L"SysIPAddress32", ICC_INTERNET_CLASSES}, {L"SysPager", ICC_PAGESCROLLER_CLASS},
        {L"NativeFontCtl", ICC_NATIVEFNTCTL_CLASS}, {L"SysLink", ICC_LINK_CLASS},
    };
    for (const auto& c : classes)
        if (_wcsicmp(c.name, name.c_str()) == 0)
            return c.flag;
    return kUnknownClass;
}

// A DLGTEMPLATEEX's controls' class names, the system's ordinals as their names.
struct TemplateReader {
    const BYTE* p;
    const BYTE* end;
    bool ok = true;

    WORD Word()
    {
        if (end - p < 2) {
            ok = false;
            return 0;
        }
        WORD w = static_cast<WORD>(p[0] | (p[1] << 8));
        p += 2;
        return w;
    }
    void Skip(size_t n) { p = static_cast<size_t>(end - p) < n ? (ok = false, end) : p + n; }
    void Align(const BYTE* base) { Skip((4 - (p - base) % 4) % 4); }
    std::wstring SzOrOrd()
    {
        static const wchar_t* const kOrdinals[] = {L"Button", L"Edit", L"Static", L"ListBox", L"ScrollBar",
                                                   L"ComboBox"};
        WORD first = Word();
        if (first == 0xFFFF) {
            WORD ord = Word();
            return ord >= 0x80 && ord <= 0x85 ? kOrdinals[ord - 0x80] : L"#" + std::to_wstring(ord);
        }
        std::wstring s;
        for (WORD c = first; c && ok; c = Word())
            s += static_cast<wchar_t>(c);
        return s;
    }
};

std::vector<std::wstring> TemplateClasses(const std::wstring& program, int id, bool* ok)
{
    std::vector<std::wstring> classes;
    *ok = false;
    HMODULE m = LoadLibraryExW(program.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC r = m ? FindResourceW(m, MAKEINTRESOURCEW(id), reinterpret_cast<LPCWSTR>(RT_DIALOG)) : NULL;
    HGLOBAL g = r ? LoadResource(m, r) : NULL;
    const BYTE* base = g ? static_cast<const BYTE*>(LockResource(g)) : NULL;
    if (base) {
        TemplateReader t{base, base + SizeofResource(m, r)};
        const bool extended = t.Word() == 1 && t.Word() == 0xFFFF;
        t.Skip(4 + 4);  // help id, extended style
        DWORD style = t.Word();
        style |= static_cast<DWORD>(t.Word()) << 16;
        const WORD count = t.Word();
        t.Skip(8);  // x, y, cx, cy
        t.SzOrOrd();  // menu
        t.SzOrOrd();  // the dialog's own class
        t.SzOrOrd();  // title
        if (style & (DS_SETFONT | DS_SHELLFONT)) {
            t.Skip(2 + 2 + 1 + 1);
            t.SzOrOrd();
        }
        for (WORD i = 0; i < count && t.ok; ++i) {
            t.Align(base);
            t.Skip(4 + 4 + 4 + 8 + 4);  // help id, extended style, style, rectangle, id
            classes.push_back(t.SzOrOrd());
            t.SzOrOrd();  // title
            t.Skip(t.Word());
        }
        *ok = extended && t.ok && classes.size() == count;
    }
    if (m)
        FreeLibrary(m);
    return classes;
}

TEST(DialogClasses, TheTemplatesClassesAreRegisteredBeforeTheDialogIsCreated)
{
    EXPECT_EQ(0u, kDialogControlClasses & ~kCommonControls58Classes) << "a flag version 5.8 does not know";
    EXPECT_EQ(0u, kCommonControls58Classes & (ICC_STANDARD_CLASSES | ICC_LINK_CLASS));

    bool ok = false;
    const std::vector<std::wstring> classes = TemplateClasses(ts::BinPath(L"setup.exe"), IDD_SETUP_DIALOG, &ok);
    ASSERT_TRUE(ok) << "template " << IDD_SETUP_DIALOG << " not read";
    ASSERT_GE(classes.size(), 9u);
    EXPECT_TRUE(RegisterDialogClasses());
    bool progressBar = false;
    for (const std::wstring& name : classes) {
        SCOPED_TRACE(ts::Utf8(name));
        const DWORD flag = FlagOfClass(name);
        ASSERT_NE(kUnknownClass, flag) << "a class that nothing registers";
        EXPECT_EQ(0u, flag & ~kDialogControlClasses) << "its flag is not asked";
        progressBar = progressBar || flag == ICC_PROGRESS_CLASS;
        WNDCLASSEXW info;
        info.cbSize = sizeof info;
        EXPECT_TRUE(GetClassInfoExW(NULL, name.c_str(), &info) ||
                    GetClassInfoExW(GetModuleHandleW(NULL), name.c_str(), &info))
            << "not registered";
    }
    EXPECT_TRUE(progressBar);
}

}  // namespace
