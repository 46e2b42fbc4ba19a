/*
 * Exercises the pool that admits file transfers up to a limit and shares what connections are left
 * with big files. A transfer calls take, which waits for room or for its stop predicate, and holds
 * the returned slot until it is released or destroyed. Lowering the limit only marks slots as
 * revoked, and their holders still count as running until they release them. Extra connections are
 * counted separately from slots, but both draw on one total, so admitting a file can push the
 * extras over.
 */
#include "downloads/transfer_slots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace venquil::downloads {
namespace {

// For takes that must succeed: with this predicate a full pool blocks the caller until a slot
// frees or the limit rises.
const auto kNever = [] { return false; };

TEST(TransferSlotsTest, ASlotIsGivenBackOnceHoweverItsHolderEnds)
{
    const auto slots = TransferSlots::create(2);
    {
        std::optional<TransferSlots::Slot> first = slots->take(kNever);
        std::optional<TransferSlots::Slot> second = slots->take(kNever);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(slots->running(), 2);
        first->release();
        first->release();
        EXPECT_EQ(slots->running(), 1) << "released once";
        TransferSlots::Slot moved = std::move(*second);
        // The optional still holds the moved-from slot, so the reset runs its destructor while
        // moved keeps the count at 1.
        second.reset();
        EXPECT_EQ(slots->running(), 1) << "the moved-from slot gives nothing back";
    }
    EXPECT_EQ(slots->running(), 0);
}

TEST(TransferSlotsTest, AFullPoolAnswersAStoppedWaiterAndARaisedLimitAdmitsAtOnce)
{
    const auto slots = TransferSlots::create(1);
    std::optional<TransferSlots::Slot> held = slots->take(kNever);
    ASSERT_TRUE(held);
    // The single slot is held by this same thread, so a predicate that stayed false would block
    // here forever.
    EXPECT_FALSE(slots->take([] { return true; })) << "a cancelled file takes no slot";

    std::promise<void> admitted;
    std::thread waiter([&] {
        std::optional<TransferSlots::Slot> slot = slots->take(kNever);
        EXPECT_TRUE(slot);
        admitted.set_value();
    });
    // The waiter may or may not be waiting yet; either way it gets in with held unreleased, since
    // 1 running is below 2.
    slots->set_limit(2);
    EXPECT_EQ(admitted.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    waiter.join();
    EXPECT_EQ(slots->limit(), 2);

    // A lower limit than the running transfers starts nothing until fewer run.
    slots->set_limit(0);
    EXPECT_EQ(slots->limit(), 1) << "at least one";
}

TEST(TransferSlotsTest, ALowerLimitTakesBackTheSlotsAdmittedLast)
{
    const auto slots = TransferSlots::create(4);
    std::vector<TransferSlots::Slot> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(*slots->take(kNever));
    slots->set_limit(2);
    EXPECT_FALSE(held[0].revoked());
    EXPECT_FALSE(held[1].revoked());
    EXPECT_TRUE(held[2].revoked());
    EXPECT_TRUE(held[3].revoked());
    EXPECT_EQ(slots->running(), 4) << "a slot taken back counts until its transfer has stopped";
    EXPECT_FALSE(slots->try_take());

    // Lowered again, the next one back gives way; a raised limit takes nothing back.
    slots->set_limit(1);
    EXPECT_FALSE(held[0].revoked());
    EXPECT_TRUE(held[1].revoked());
    slots->set_limit(16);
    EXPECT_FALSE(held[0].revoked());
    for (int i = 1; i < 4; ++i)
        held[static_cast<std::size_t>(i)].release();
    EXPECT_EQ(slots->running(), 1);
    EXPECT_FALSE(slots->take(kNever)->revoked()) << "a new slot is the limit's own";
}

TEST(TransferSlotsTest, AFileThatGaveWayIsAdmittedBeforeFilesNotBegun)
{
    const auto slots = TransferSlots::create(1);
    std::optional<TransferSlots::Slot> held = slots->take(kNever);
    ASSERT_TRUE(held);
    std::optional<TransferSlots::Slot> returned;
    std::thread returning([&] { returned = slots->take(kNever, true); });
    // The returning file must be registered before the newcomer starts and the slot is freed, or
    // the newcomer could take it first.
    while (slots->returning() == 0)
        std::this_thread::yield();
    // Until the returning file has its slot, one not begun gets none, even with one free.
    std::atomic<bool> stop_newcomer{false};
    std::optional<TransferSlots::Slot> newcomer;
    std::thread fresh([&] { newcomer = slots->take([&] { return stop_newcomer.load(); }); });
    held->release();
    returning.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(slots->try_take()) << "the one slot is the returning file's";
    returned->release();
    // Joining works only after the release above: the newcomer's predicate stays false, so nothing
    // else ends its wait.
    fresh.join();
    EXPECT_TRUE(newcomer) << "then the file not begun goes";
}

// Every running file has its connection: only what is left of kMaxConnections goes to the
// parts of a big file.
TEST(TransferSlotsTest, ExtraConnectionsComeOnlyFromWhatTheRunningFilesLeave)
{
    struct Case {
        const char* name;
        int limit;
        int running;
        int extras_held;
        int wanted;
        int granted;
    };
    // Granted is the smaller of wanted and 16 - running - extras held: 16 - 1 - 10 leaves 5 of the
    // 7 wanted, and 16 - 4 leaves 12 of 20.
    const Case cases[] = {
        {"one file alone", 16, 1, 0, 7, 7},
        {"the last connections", 16, 1, 10, 7, 5},
        {"sixteen files", 16, 16, 0, 7, 0},
        {"four of four", 4, 4, 0, 20, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto slots = TransferSlots::create(c.limit);
        std::vector<TransferSlots::Slot> held;
        for (int i = 0; i < c.running; ++i)
            held.push_back(*slots->take(kNever));
        EXPECT_EQ(slots->take_extra(c.extras_held), c.extras_held);
        EXPECT_EQ(slots->take_extra(c.wanted), c.granted);
        EXPECT_FALSE(slots->extras_over());
    }
}

// A file that starts while a big one holds extra connections: the big one is to give back
// as many as leave the files their connections.
TEST(TransferSlotsTest, AFileThatStartsTakesExtraConnectionsBack)
{
    const auto slots = TransferSlots::create(4);
    std::optional<TransferSlots::Slot> first = slots->take(kNever);
    // One running file leaves 16 - 1 = 15 of the 20 asked for.
    ASSERT_EQ(slots->take_extra(20), 15);
    EXPECT_FALSE(slots->extras_over());
    std::optional<TransferSlots::Slot> second = slots->take(kNever);
    ASSERT_TRUE(second);
    // Now 2 files and 15 extras make 17, one over the total; giving one back makes exactly 16, so
    // the next request gets 0.
    EXPECT_TRUE(slots->extras_over());
    slots->give_back_extra(1);
    EXPECT_FALSE(slots->extras_over());
    EXPECT_EQ(slots->take_extra(1), 0);
    second->release();
    EXPECT_EQ(slots->take_extra(5), 1) << "the file ended: its connection is free again";
}

}  // namespace
}  // namespace venquil::downloads
