// A captured frame allocates nothing on the reader's thread once the pools are warm. This binary
// replaces the global operator new to count the allocations of the calling thread.
#include "CountedAllocations.h"
#include "FakeBoard.h"
#include "FakeReaderOwner.h"

#include "capture/FDSourceReader.h"
#include "settings/FDSettings.h"

#include <wincompat/MFAsync.h>
#include <wincompat/MFGuids.h>

#include <gtest/gtest.h>

#include <array>

namespace {

// Keeps the delivered samples in place made beforehand, until release() lets them go back to
// their pools (whose return is not the reader's work).
class HoldingManager final : public NullRequestManager {
public:
    HRESULT deliverSample(IMFSample* sample) override
    {
        if (held_ == slots_.size())
            return E_FAIL;
        slots_[held_++] = sample;
        return S_OK;
    }
    void release()
    {
        for (auto& slot : slots_)
            slot.Reset();
        held_ = 0;
    }

private:
    std::array<ComPtr<IMFSample>, 16> slots_;
    std::size_t held_ = 0;
};

// One manager holds the samples of both streams.
class Owner final : public FakeReaderOwner<HoldingManager> {
public:
    explicit Owner(REFGUID subtype) : FakeReaderOwner(subtype) { audio = video; }
    void reportFailure(HRESULT, const QString&) override { ADD_FAILURE() << "a read failed"; }
    void reportRecovery() override { ADD_FAILURE() << "a read recovered from a failure"; }
};

class CaptureAllocationTest : public ::testing::TestWithParam<GUID> {};

TEST_P(CaptureAllocationTest, AWarmReaderAllocatesNothingPerFrame)
{
    MFStartup(MF_VERSION);
    FDSettings settings;
    settings.loaded = true;
    ComPtr<FakeBoard> board = wincompat::Make<FakeBoard>();
    board->ring = 64;
    Owner owner(GetParam());
    {
        FDSourceReader::Ptr reader =
            MakeAggregated<FDSourceReader>(nullptr, &owner, board.Get(), board.Get(), 1, &settings);
        ASSERT_EQ(reader->start(), S_OK);
        // Warm up: every pool sample made, each kind of attribute set once.
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 4; ++i) {
                board->advance(1);
                ASSERT_EQ(reader->readNext(), S_OK);
            }
            owner.video->release();
        }
        const long before = allocations;
        for (int i = 0; i < 4; ++i) {
            board->advance(1);
            ASSERT_EQ(reader->readNext(), S_OK);
        }
        EXPECT_EQ(allocations - before, 0);
        owner.video->release();
        reader->stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Subtypes, CaptureAllocationTest,
                         ::testing::Values(MFVideoFormat_YUY2, MFVideoFormat_NV12),
                         [](const ::testing::TestParamInfo<GUID>& p) {
                             return p.param == MFVideoFormat_NV12 ? std::string("NV12") : std::string("YUY2");
                         });

} // namespace
