/*
 * Checks the counting in a pool of transfer slots, where take() hands out a slot and running()
 * counts those still held. The first test ends its slots by release, move and scope exit on one
 * thread. The second keeps a pool of one full while another thread asks for a slot.
 */
#include "downloads/transfer_slots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace venquil::downloads {
namespace {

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
    EXPECT_FALSE(slots->take([] { return true; })) << "a cancelled file takes no slot";

    std::promise<void> admitted;
    std::thread waiter([&] {
        std::optional<TransferSlots::Slot> slot = slots->take(kNever);
        EXPECT_TRUE(slot);
        admitted.set_value();
    });
    // The waiter may not have reached take() yet; either way it can be admitted only by the raised
    // limit, since held keeps the first slot.
    slots->set_limit(2);
    EXPECT_EQ(admitted.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    waiter.join();
    EXPECT_EQ(slots->limit(), 2);

    // A lower limit than the running transfers starts nothing until fewer run.
    slots->set_limit(0);
    EXPECT_EQ(slots->limit(), 1) << "at least one";
}

}  // namespace
}  // namespace venquil::downloads
