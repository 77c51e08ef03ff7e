// Shared set-up of the simulator's tests: the manager and the control interface through
// CoCreateInstance, a manual machine per test, and ways to open a board's objects.
#pragma once

#include <fdsdk/FDSdk.h>
#include <fdsim/FDSimControl.h>
#include <wincompat/Com.h>
#include <wincompat/ComPtr.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fdsimtest {


inline std::u16string text16(const WCHAR* s) { return std::u16string(s); }
inline std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FDManager, nullptr, FD_MANAGER_CLSCTX, IID_IFDManager,
                                         reinterpret_cast<void**>(manager.GetAddressOf())));
        ASSERT_EQ(S_OK, manager.As(&control));
    }

    // Loads machine JSON and fails the test with the simulator's reason when it is refused.
    void load(const std::string& json)
    {
        const HRESULT hr = control->LoadMachine(json.c_str());
        ASSERT_EQ(S_OK, hr) << lastError();
    }

    std::string lastError()
    {
        char buffer[512] = {};
        control->GetLastErrorText(buffer, sizeof buffer);
        return buffer;
    }

    int objectCount()
    {
        int count = 0;
        EXPECT_EQ(S_OK, manager->GetObjectCount(&count));
        return count;
    }

    FDObjectInfo info(int index)
    {
        FDObjectInfo i{};
        EXPECT_EQ(S_OK, manager->GetObjectInfo(index, &i));
        return i;
    }

    // The first object of `type` on (boardId, channel), opened as `I`.
    template <class I>
    ComPtr<I> open(std::uint32_t type, std::uint32_t boardId, std::uint32_t channel = 0)
    {
        const int count = objectCount();
        for (int i = 0; i < count; ++i) {
            const FDObjectInfo rec = info(i);
            if (rec.type != type || rec.boardId != boardId || (type != FD_TYPE_BOARD && rec.channel != channel))
                continue;
            ComPtr<IUnknown> object;
            if (FAILED(manager->OpenObject(i, type, object.GetAddressOf())))
                continue;
            ComPtr<I> iface;
            object.As(&iface);
            return iface;
        }
        ADD_FAILURE() << "no object of type " << type << " on board " << boardId << " channel " << channel;
        return {};
    }

    template <class I>
    ComPtr<I> openInput(std::uint32_t boardId, std::uint32_t channel = 0)
    {
        ComPtr<IFDCaptureVideo> capture = open<IFDCaptureVideo>(FD_TYPE_CAPTURE, boardId, channel);
        ComPtr<I> iface;
        if (capture) {
            EXPECT_EQ(S_OK, capture.As(&iface));
        }
        return iface;
    }

    std::uint64_t latest(std::uint32_t boardId, std::uint32_t channel = 0)
    {
        UINT64 n = 0;
        EXPECT_EQ(S_OK, openInput<IFDVideoRead>(boardId, channel)->GetFrameCounters(nullptr, nullptr, &n, nullptr));
        return n;
    }

    ComPtr<IFDManager> manager;
    ComPtr<IFDSimControl> control;
};

// A manual machine of one board with one input of `format` and one output of the same format.
inline std::string oneBoard(const std::string& format, const std::string& extra = "")
{
    return R"({"clock": "manual", "boards": [{"boardId": 1, )" + extra + R"("inputs": [{"format": ")" + format +
           R"("}], "outputs": [{"format": ")" + format + R"("}]}]})";
}

} // namespace fdsimtest
