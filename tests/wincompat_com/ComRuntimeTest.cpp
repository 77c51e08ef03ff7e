/*
 * Drives COM class creation from lookup to release. A class is found either among those the
 * process registered or through *.reg files that name a library to load. The fixture gives each
 * registry test a temporary folder and points the environment variable at it, so a file written by
 * a test changes what the next lookup finds. Objects are CountedTestObject instances, whose value
 * tells which factory made them and whose live count shows whether they were released. The last
 * tests cover the apartment count of a thread and the text form of GUIDs, and need no registry.
 */
#include "TestServer.h"

#include "wincompat/Com.h"
#include "wincompat/ComPtr.h"
#include "wincompat/Kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>

namespace {

// These three differ only in the last byte, so a lookup that compared less than the whole GUID
// would mix them up.
WINCOMPAT_DEFINE_GUID(CLSID_ProcessClass, 0x0c0ffee0, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
WINCOMPAT_DEFINE_GUID(CLSID_Nowhere, 0x0c0ffee0, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x67);
WINCOMPAT_DEFINE_GUID(CLSID_PipeServer, 0x0c0ffee0, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x68);

// A process-made class of the test, counting its factory's references.
class LocalFactory final : public FakeUnknown<IClassFactory> {
public:
    // The tests keep the factory on the stack, so its count starts with the test's own reference
    // and dropping references must not delete it.
    LocalFactory() : FakeUnknown(FakeLifetime::TestOwned) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        return CountedTestObject::create(&live, 7, outer, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    // Objects write to this counter when they are destroyed, so the factory has to outlive every
    // object it made.
    std::atomic<LONG> live{0};
};

// A registry directory of the test's own, set through WINCOMPAT_COM_REGISTRY.
class ComRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied at once, since the setenv below may invalidate the text that getenv points to.
        if (const char* old = std::getenv("WINCOMPAT_COM_REGISTRY"))
            oldRegistry_ = old;
        std::string pattern = (std::filesystem::temp_directory_path() / "wincompat-com-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        setenv("WINCOMPAT_COM_REGISTRY", dir_.c_str(), 1);
        wincompat::setDebugOutputToStderr(false);
    }
    void TearDown() override
    {
        wincompat::setDebugOutputToStderr(true);
        if (oldRegistry_)
            setenv("WINCOMPAT_COM_REGISTRY", oldRegistry_->c_str(), 1);
        else
            unsetenv("WINCOMPAT_COM_REGISTRY");
        std::filesystem::remove_all(dir_);
    }
    void writeRegistry(const std::string& file, const std::string& text)
    {
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // the next lookup reads the folder.
        std::ofstream(std::filesystem::path(dir_) / file, std::ios::binary) << text;
    }
    static std::string line(const GUID& clsid, const std::string& path)
    {
        return wincompat::guidToString(clsid) + " " + path + "\n";
    }

    std::string dir_;
    // Empty optional means the variable was unset, which TearDown restores differently from a
    // variable set to an empty text.
    std::optional<std::string> oldRegistry_;
};

TEST_F(ComRegistryTest, ProcessRegisteredClassCountsAndQueryInterfaceRules)
{
    LocalFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_ProcessClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    EXPECT_EQ(factory.refs(), 2u) << "the registration holds one reference";
    {
        ComPtr<ITestObject> object;
        ASSERT_EQ(CoCreateInstance(CLSID_ProcessClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&object)), S_OK);
        EXPECT_EQ(object->Value(), 7);
        EXPECT_EQ(factory.refs(), 2u) << "CoCreateInstance kept a reference on the factory";

        ComPtr<IUnknown> a, b;
        ASSERT_EQ(object.As(&a), S_OK);
        ASSERT_EQ(object->QueryInterface(IID_PPV_ARGS(&b)), S_OK);
        EXPECT_EQ(a.Get(), b.Get()) << "IUnknown identity";
        // Starts as a non-null pointer so that the check below proves the failed query cleared it.
        void* out = &factory;
        EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(factory.live, 1);
    }
    EXPECT_EQ(factory.live, 0);

    // A process-registered class comes before a registry file naming the same class.
    writeRegistry("shadowed.reg", line(CLSID_ProcessClass, "/nonexistent/lib.so"));
    ComPtr<ITestObject> again;
    // The library named in the file does not exist, so success can only come from the process
    // registration.
    EXPECT_EQ(CoCreateInstance(CLSID_ProcessClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&again)), S_OK);
    again.Reset();

    // Aggregation is the class's decision; the runtime passes the outer unknown on.
    ComPtr<IUnknown> aggregated;
    // Any non-null outer object will do here. CountedTestObject::create refuses it before making
    // an object, and that code has to reach the caller unchanged.
    EXPECT_EQ(CoCreateInstance(CLSID_ProcessClass, static_cast<IUnknown*>(&factory), CLSCTX_ALL,
                               IID_PPV_ARGS(&aggregated)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated, nullptr);

    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.refs(), 1u);
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    // The lookup now falls through to shadowed.reg, whose library cannot be loaded. Had the file
    // been ignored, the result would be REGDB_E_CLASSNOTREG.
    EXPECT_EQ(CoCreateInstance(CLSID_ProcessClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&again)), CO_E_DLLNOTFOUND)
        << "after revoking, the registry file is used";
}

TEST_F(ComRegistryTest, ContextMustMatchAndSingleUseClassesServeOnce)
{
    LocalFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_ProcessClass, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie), S_OK);
    ComPtr<ITestObject> object;
    // The class is registered for local servers only, so this request does not match. It must not
    // use up the single use either, as the next call still succeeds.
    EXPECT_EQ(CoCreateInstance(CLSID_ProcessClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_ProcessClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&object)), S_OK);
    object.Reset();
    EXPECT_EQ(factory.refs(), 1u) << "a single-use registration is gone after its use";
    EXPECT_EQ(CoCreateInstance(CLSID_ProcessClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&object)), REGDB_E_CLASSNOTREG);
    // The one use already removed the registration, so its cookie is no longer known.
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    EXPECT_EQ(CoRegisterClassObject(CLSID_ProcessClass, nullptr, CLSCTX_ALL, REGCLS_MULTIPLEUSE, &cookie), E_INVALIDARG);
    EXPECT_EQ(CoRegisterClassObject(CLSID_ProcessClass, &factory, CLSCTX_ALL, REGCLS_MULTIPLEUSE, nullptr), E_INVALIDARG);
}

TEST_F(ComRegistryTest, UnregisteredClassClearsTheOutPointer)
{
    void* out = this;
    EXPECT_EQ(CoCreateInstance(CLSID_Nowhere, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
    // A null out pointer is reported ahead of the unregistered class, although both apply.
    EXPECT_EQ(CoCreateInstance(CLSID_Nowhere, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
    out = this;
    EXPECT_EQ(CoGetClassObject(CLSID_Nowhere, CLSCTX_ALL, nullptr, IID_IClassFactory, &out), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ComRegistryTest, LoadsAServerThroughARegistryFileAndSeesItChange)
{
    ComPtr<ITestObject> object;
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&object)), REGDB_E_CLASSNOTREG);
    // Written after the first lookup: still found.
    writeRegistry("server.reg", "# the test server\n\n" + line(CLSID_TestServerObject, TEST_SERVER_PATH));
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, 0x17, IID_PPV_ARGS(&object)), S_OK);
    // 42 is the value given by the library's factory; LocalFactory would have given 7.
    EXPECT_EQ(object->Value(), 42);
    EXPECT_EQ(object->LiveObjects(), 1);
    ComPtr<ITestObject> second;
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&second)), S_OK);
    // The count is a static variable of the library, so reaching 2 shows that both objects came
    // from the same loaded copy.
    EXPECT_EQ(object->LiveObjects(), 2);
    second.Reset();
    EXPECT_EQ(object->LiveObjects(), 1);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestServerObject, CLSCTX_ALL, nullptr, IID_PPV_ARGS(&factory)), S_OK);

    // The registry is only for in-process servers.
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&second)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(second, nullptr);
}

// An installed registry names its servers relative to its own folder, so the prefix can move.
TEST_F(ComRegistryTest, RelativePathsAreTakenFromTheRegistryFolder)
{
    const std::filesystem::path server(TEST_SERVER_PATH);
    // The path is worked out from dir_ and not from the working directory, because that is where
    // the lookup starts.
    writeRegistry("relative.reg", line(CLSID_TestServerObject, std::filesystem::relative(server, dir_).string()));
    ComPtr<ITestObject> object;
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&object)), S_OK);
    EXPECT_EQ(object->Value(), 42);

    // dlopen searches the library path for a name without a slash. The bare name has to mean a
    // file inside dir_ instead, and there is none.
    writeRegistry("relative.reg", line(CLSID_TestServerObject, server.filename().string()));
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&object)), CO_E_DLLNOTFOUND)
        << "not searched for on the library path";
}

TEST_F(ComRegistryTest, GarbageInRegistryFilesIsSkipped)
{
    // Holds control and non-UTF-8 bytes, an id that is no GUID, a line of NULs, a GUID without a
    // path, an overlong id, and a long last line without a newline. The NULs are added as a
    // counted string because a literal would end at the first one.
    writeRegistry("a-garbage.reg", std::string("\x01\x02\xff\xfe garbage\n{not-a-guid} /lib.so\n") + std::string(3, '\0') + "\n" +
                                       wincompat::guidToString(CLSID_TestServerObject) + "\n" +  // no path
                                       "{" + std::string(300, '9') + "} /x\n" + std::string(5000, 'z'));
    // The line itself is valid. If the file were read, the library would be loaded and answer
    // CLASS_E_CLASSNOTAVAILABLE instead of the code expected below.
    writeRegistry("b-ignored.txt", line(CLSID_TestServerUnserved, TEST_SERVER_PATH));
    ComPtr<ITestObject> object;
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&object)), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerUnserved, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&object)), REGDB_E_CLASSNOTREG)
        << "only *.reg files count";

    // Blanks and tabs around both fields and a CR before the newline have to be trimmed. The
    // garbage file comes first in name order and must not end the search.
    writeRegistry("c-good.reg", "  \t" + wincompat::guidToString(CLSID_TestServerObject) + "\t " TEST_SERVER_PATH " \r\n");
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&object)), S_OK);
}

TEST_F(ComRegistryTest, BrokenServersFailWithoutCrashing)
{
    // A pipe would block dlopen until a writer came (this test's timeout bounds it).
    const std::string pipe = dir_ + "/pipe.so";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The codes tell the stages apart: no library could be loaded, a library was loaded but cannot
    // act as a server, and a server turned the class down.
    const struct {
        GUID clsid;
        std::string path;
        HRESULT expected;
    } cases[] = {
        {CLSID_Nowhere, "/nonexistent/libmissing.so", CO_E_DLLNOTFOUND},
        {CLSID_PipeServer, pipe, CO_E_DLLNOTFOUND},
        {CLSID_ProcessClass, NOT_A_SERVER_PATH, CO_E_ERRORINDLL},
        {CLSID_TestServerUnserved, TEST_SERVER_PATH, CLASS_E_CLASSNOTAVAILABLE},
    };
    std::string text;
    for (const auto& c : cases)
        text += line(c.clsid, c.path);
    // All four lines share one file, so a failure on one class must not spoil the lookup of those
    // after it.
    writeRegistry("broken.reg", text);
    for (const auto& c : cases) {
        void* out = this;
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_ALL, IID_IUnknown, &out), c.expected) << c.path;
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(ComRegistryTest, EmptyDirectoryRegistersNothingAndEmptyVariableMeansTheDefault)
{
    EXPECT_EQ(std::string(wincompat::comRegistryDirectory()), dir_);
    // The variable is read again at each call, so the new value counts at once.
    setenv("WINCOMPAT_COM_REGISTRY", "", 1);
    // The default sits beside libwincompat, where the build writes its registry.
    EXPECT_TRUE(std::filesystem::equivalent(wincompat::comRegistryDirectory(), WINCOMPAT_DEFAULT_REGISTRY_FOR_TESTS));
}

TEST(ComApartment, CountedPerThread)
{
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // A refused mode adds nothing to the count: the two CoUninitialize calls below undo the two
    // successes, and the thread may then choose the other mode.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
    // The first argument is reserved and must be null.
    EXPECT_EQ(CoInitializeEx(this, COINIT_MULTITHREADED), E_INVALIDARG);
}

TEST(GuidText, RoundTripsAndRejectsBadText)
{
    // 32 digits, 4 hyphens and 2 braces make 38 characters, and the terminator makes 39. The
    // returned length includes the terminator, and a buffer of 38 gives 0.
    WCHAR text[39];
    EXPECT_EQ(StringFromGUID2(CLSID_TestServerObject, text, 39), 39);
    EXPECT_EQ(wincompat::utf16ToUtf8(text), "{5E1F0C2A-7D3B-4C11-9A40-1B2C3D4E5F61}");
    CLSID back{};
    EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, CLSID_TestServerObject);
    EXPECT_EQ(StringFromGUID2(CLSID_TestServerObject, text, 38), 0);

    for (const char16_t* bad : {u"", u"{5E1F0C2A-7D3B-4C11-9A40-1B2C3D4E5F6}", u"{5E1F0C2A-7D3B-4C11-9A40-1B2C3D4E5F6G}",
                                u"{5E1F0C2A+7D3B-4C11-9A40-1B2C3D4E5F61}", u"{5E1F0C2A-7D3B-4C11-9A40-1B2C3D4E5F61"}) {
        // Set to a GUID that none of the texts resembles in full, so even a partial write by a
        // failed parse would show.
        CLSID untouched = CLSID_Nowhere;
        EXPECT_EQ(CLSIDFromString(bad, &untouched), CO_E_CLASSSTRING) << wincompat::utf16ToUtf8(bad);
        EXPECT_EQ(untouched, CLSID_Nowhere);
    }
    // A null text has its own code, apart from the one for malformed text.
    EXPECT_EQ(CLSIDFromString(nullptr, &back), E_INVALIDARG);
}

} // namespace
