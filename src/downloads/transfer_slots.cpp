/*
 * Limits how many holders run at once with a counter under a mutex. A taken Slot shares ownership
 * of the counter and gives its place back on release, which wakes waiting callers.
 */
#include "downloads/transfer_slots.h"

#include <chrono>

namespace venquil::downloads {

TransferSlots::Slot& TransferSlots::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
    }
    return *this;
}

void TransferSlots::Slot::release()
{
    // Moving the pointer out empties owner_, so a second release does nothing.
    if (const std::shared_ptr<TransferSlots> owner = std::move(owner_))
        owner->give_back();
}

std::shared_ptr<TransferSlots> TransferSlots::create(int limit)
{
    return std::shared_ptr<TransferSlots>(new TransferSlots(limit));
}

std::optional<TransferSlots::Slot> TransferSlots::try_take()
{
    std::lock_guard lock(mutex_);
    if (running_ >= limit_)
        return std::nullopt;
    ++running_;
    return Slot(shared_from_this());
}

// stop is called with the mutex held, so it must not call back into this object.
std::optional<TransferSlots::Slot> TransferSlots::take(const std::function<bool()>& stop)
{
    std::unique_lock lock(mutex_);
    while (running_ >= limit_) {
        if (stop())
            return std::nullopt;
        // The timeout has stop asked again even when no slot is freed.
        freed_.wait_for(lock, std::chrono::milliseconds(200));
    }
    if (stop())
        return std::nullopt;
    ++running_;
    return Slot(shared_from_this());
}

void TransferSlots::give_back()
{
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    freed_.notify_all();
}

// Lowering the limit takes no slot back: running_ may exceed it until enough are released.
void TransferSlots::set_limit(int limit)
{
    {
        std::lock_guard lock(mutex_);
        limit_ = limit < 1 ? 1 : limit;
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
    return running_;
}

}  // namespace venquil::downloads
