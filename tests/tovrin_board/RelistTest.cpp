// A board lists its channels again when an earlier listing stopped part-way. This binary
// replaces the non-throwing operator new so that one allocation of a given size can be made to
// fail; every other allocation goes to the ordinary operator new.
#include "SimMachine.h"

#include "board/FDBoard.h"
#include "board/FDBoardEnumerator.h"
#include "board/FDInput.h"
#include "board/FDOutput.h"

#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <vector>

namespace {
std::atomic<std::size_t> failingSize{0};
std::atomic<int> failAfter{0}; // allocations of failingSize that still succeed
} // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (size == failingSize.load() && failAfter.fetch_sub(1) == 0) {
        failingSize = 0;
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

using ::testing::ElementsAre;

template <class T>
QList<T*> items(QQmlListProperty<T> list)
{
    QList<T*> out;
    for (int i = 0; i < list.count(&list); ++i)
        out.append(list.at(&list, i));
    return out;
}

// The next `after` allocations of size go through, the one after fails.
void failAllocation(std::size_t size, int after)
{
    failAfter = after;
    failingSize = size;
}

TEST(BoardRelist, AListingThatStoppedPartWayKeepsWhatItHandedOut)
{
    SimMachine sim;
    ASSERT_TRUE(sim) << "the simulated board is not registered";
    ASSERT_EQ(sim.load(R"({"clock": "manual", "boards": [{"boardId": 1, "name": "Alpha",
        "inputs": [{"channel": 0, "name": "In 1"}, {"channel": 1, "name": "In 2"}, {"channel": 2, "name": "In 3"}],
        "outputs": [{"channel": 0, "name": "Out 1"}, {"channel": 1, "name": "Out 2"}]}]})"),
              "");
    struct Case {
        const char* name;
        std::size_t size;
        int after;
        int inputsFirst, outputsFirst; // what the stopped listing handed out
    };
    const Case cases[] = {
        {"the third input", sizeof(FDInput), 2, 2, 0},
        {"the second output", sizeof(FDOutput), 1, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failAllocation(c.size, c.after);
        FDBoardEnumerator fd;
        failingSize = 0;
        const QList<FDInput*> first = items(fd.inputs());
        const QList<FDOutput*> firstOutputs = items(fd.outputs());
        ASSERT_EQ(first.size(), c.inputsFirst);
        ASSERT_EQ(firstOutputs.size(), c.outputsFirst);
        FDBoard* board = items(fd.boards()).value(0);
        ASSERT_TRUE(board);

        // The board lists again; what FD handed out is still the board's, for the same channels.
        QSignalSpy boardChanged(board, &FDBoard::boardChanged);
        QSignalSpy boardsChanged(&fd, &FDBoardEnumerator::boardsChanged);
        const QList<FDInput*> again = items(board->inputs());
        const QList<FDOutput*> outputsAgain = items(board->outputs());
        ASSERT_EQ(again.size(), 3);
        ASSERT_EQ(outputsAgain.size(), 2);
        for (int i = 0; i < first.size(); ++i) {
            EXPECT_EQ(again[i], first[i]);
            EXPECT_EQ(first[i]->name(), again[i]->name()); // a freed input here is the fault
        }
        for (int i = 0; i < firstOutputs.size(); ++i)
            EXPECT_EQ(outputsAgain[i], firstOutputs[i]);
        std::vector<QString> names;
        for (FDInput* input : again)
            names.push_back(input->name());
        EXPECT_THAT(names, ElementsAre(" In 1", " In 2", " In 3"));

        // Said after the read, not inside it, and FD's lists take the new listing.
        EXPECT_EQ(boardChanged.count(), 0);
        ASSERT_TRUE(boardChanged.wait(1000));
        EXPECT_EQ(boardChanged.count(), 1);
        EXPECT_EQ(boardsChanged.count(), 1);
        EXPECT_EQ(items(fd.inputs()), again);
        EXPECT_EQ(items(fd.outputs()), outputsAgain);
    }
}

} // namespace
