/*
 * Checks that the local application data folder resolves to XDG_DATA_HOME when that is an absolute
 * path, and otherwise to .local/share under HOME. Both variables are set before the call, and the
 * UTF-16 result is compared as UTF-8.
 */
#include "ScopedEnv.h"

#include "wincompat/Kernel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FolderCase {
    // Null stands for an unset variable, which must give the same result as an empty one.
    const char* xdg;
    const char* home;
    HRESULT hr;
    const char* expected;
};

TEST(ShellFolder, LocalAppDataIsTheXdgDataHome)
{
    const FolderCase cases[] = {
        {"/data/xdg", "/home/u", S_OK, "/data/xdg"},
        {nullptr, "/home/u", S_OK, "/home/u/.local/share"},
        {"", "/home/u", S_OK, "/home/u/.local/share"},
        {"relative/dir", "/home/u/", S_OK, "/home/u/.local/share"},
        {"/d/\xc3\xa9t\xc3\xa9", nullptr, S_OK, "/d/\xc3\xa9t\xc3\xa9"},
        {nullptr, nullptr, E_FAIL, ""},
        {"", "", E_FAIL, ""},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        WCHAR path[MAX_PATH];
        // Marks the buffer, so that the failing rows, which expect an empty path, prove that the
        // call wrote a terminator.
        path[0] = u'x';
        EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path),
                  c.hr)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
        EXPECT_EQ(wincompat::utf16ToUtf8(path), c.expected);
    }
}

TEST(ShellFolder, RejectsBadArgumentsAndOverlongPaths)
{
    WCHAR path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x05, nullptr, 0, path), E_INVALIDARG);
    // A slash and MAX_PATH letters exceed the buffer by one character even before the terminator.
    const std::string longPath = "/" + std::string(MAX_PATH, 'a');
    ScopedEnv xdg("XDG_DATA_HOME", longPath.c_str());
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path), E_FAIL);
    EXPECT_EQ(path[0], 0);
}

} // namespace
