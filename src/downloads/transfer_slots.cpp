/*
 * Limits how many transfers run at once and shares out spare connections, with the counts under
 * one mutex. Admission puts a Grant in granted_ and returns a Slot sharing it; releasing the Slot
 * erases the Grant and wakes waiters. A lower limit only marks grants revoked, and these still
 * count until their holders release them.
 */
#include "downloads/transfer_slots.h"

#include <algorithm>
#include <chrono>

namespace venquil::downloads {

TransferSlots::Slot& TransferSlots::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        // Overwriting the pointers alone would leave the old grant counted in granted_ for good.
        release();
        owner_ = std::move(other.owner_);
        grant_ = std::move(other.grant_);
    }
    return *this;
}

void TransferSlots::Slot::release()
{
    // Moving both pointers out makes a second release do nothing, and the local owner keeps the
    // TransferSlots alive until give_back returns.
    const std::shared_ptr<Grant> grant = std::move(grant_);
    if (const std::shared_ptr<TransferSlots> owner = std::move(owner_))
        owner->give_back(grant.get());
}

std::shared_ptr<TransferSlots> TransferSlots::create(int limit)
{
    return std::shared_ptr<TransferSlots>(new TransferSlots(limit));
}

TransferSlots::Slot TransferSlots::admit()
{
    granted_.push_back(std::make_shared<Grant>());
    return Slot(shared_from_this(), granted_.back());
}

std::optional<TransferSlots::Slot> TransferSlots::try_take()
{
    std::lock_guard lock(mutex_);
    if (static_cast<int>(granted_.size()) >= limit_ || returning_ > 0)
        return std::nullopt;
    return admit();
}

std::optional<TransferSlots::Slot> TransferSlots::take(const std::function<bool()>& stop, bool returning)
{
    std::unique_lock lock(mutex_);
    const auto full = [&] {
        return static_cast<int>(granted_.size()) >= limit_ || (!returning && returning_ > 0);
    };
    if (returning)
        ++returning_;
    // stop() runs with mutex_ held, so it must not call back into this object.
    while (full() && !stop())
        freed_.wait_for(lock, std::chrono::milliseconds(200));
    if (returning)
        --returning_;
    const bool stopped = stop();
    if (returning)
        freed_.notify_all();  // those that have not begun may go now
    if (stopped)
        return std::nullopt;
    return admit();
}

void TransferSlots::give_back(const Grant* grant)
{
    {
        std::lock_guard lock(mutex_);
        granted_.erase(std::remove_if(granted_.begin(), granted_.end(),
                                      [grant](const std::shared_ptr<Grant>& held) { return held.get() == grant; }),
                       granted_.end());
    }
    freed_.notify_all();
}

void TransferSlots::set_limit(int limit)
{
    {
        std::lock_guard lock(mutex_);
        limit_ = limit < 1 ? 1 : limit;
        // The transfers admitted last give way until no more than the limit go on.
        int going_on = 0;
        // With four grants and a limit of 2 the third and fourth are revoked; a later limit of 1
        // skips those and revokes the second. Raising the limit does not undo a revocation.
        for (const std::shared_ptr<Grant>& grant : granted_) {
            if (grant->revoked.load(std::memory_order_relaxed))
                continue;
            if (++going_on > limit_)
                grant->revoked.store(true, std::memory_order_release);
        }
    }
    freed_.notify_all();
}

int TransferSlots::limit() const
{
    std::lock_guard lock(mutex_);
    return limit_;
}

int TransferSlots::running() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(granted_.size());
}

int TransferSlots::returning() const
{
    std::lock_guard lock(mutex_);
    return returning_;
}

}  // namespace venquil::downloads

namespace venquil::downloads {

int TransferSlots::extra_room() const
{
    // A file that waits for a slot gets one as a running file ends; one that starts now
    // takes its connection at once, and the extra ones make room (extras_over).
    return std::max(0, kMaxConnections - static_cast<int>(granted_.size()));
}

int TransferSlots::take_extra(int wanted)
{
    std::lock_guard lock(mutex_);
    // With 5 slots held the room is 11; if 8 extras are out, a wish for 6 gets 3. When new files
    // have pushed the room below extras_, the difference is negative and the result 0.
    const int got = std::clamp(extra_room() - extras_, 0, std::max(0, wanted));
    extras_ += got;
    return got;
}

void TransferSlots::give_back_extra(int count)
{
    std::lock_guard lock(mutex_);
    extras_ = std::max(0, extras_ - count);
}

bool TransferSlots::extras_over() const
{
    std::lock_guard lock(mutex_);
    return extras_ > extra_room();
}

}  // namespace venquil::downloads
