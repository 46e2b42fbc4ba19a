#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace venquil::downloads {

// The transfers running at once, of every batch. A slot belongs to the transfer it admits:
// it is given back when its Slot goes, however the transfer ends, or when it never runs. A
// lower limit takes the slots admitted last back from their transfers, which are to give way
// (stop, keeping their bytes) and wait for a slot again, ahead of files not yet begun.
class TransferSlots final : public std::enable_shared_from_this<TransferSlots> {
    struct Grant {
        std::atomic<bool> revoked{false};
    };

public:
    // Held by one transfer; gives its slot back once, when released or destroyed.
    class Slot {
    public:
        Slot() = default;
        Slot(std::shared_ptr<TransferSlots> owner, std::shared_ptr<Grant> grant)
            : owner_(std::move(owner)), grant_(std::move(grant))
        {
        }
        ~Slot() { release(); }
        Slot(Slot&& other) noexcept = default;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        void release();
        // A lower limit took the slot back: its transfer is to give way. Any thread may ask.
        bool revoked() const { return grant_ && grant_->revoked.load(std::memory_order_acquire); }

    private:
        std::shared_ptr<TransferSlots> owner_;
        std::shared_ptr<Grant> grant_;
    };

    // Made shared: a Slot keeps its TransferSlots alive.
    static std::shared_ptr<TransferSlots> create(int limit);

    // Waits for a free slot; nullopt when stop() says the file is no longer wanted. A cancel
    // sets only a flag, so stop() is looked at a few times a second. returning: a transfer
    // that gave way, which is admitted before those that have not begun.
    std::optional<Slot> take(const std::function<bool()>& stop, bool returning = false);
    // A free slot if there is one now (and no transfer that gave way waits for it).
    std::optional<Slot> try_take();

    // Changes how many transfers may run at once (at least one). Beyond a lower limit the
    // transfers admitted last are told to give way (Slot::revoked); no new one starts until
    // fewer run.
    void set_limit(int limit);
    int limit() const;
    int running() const;
    // Transfers that gave way and wait for a slot.
    int returning() const;

    // Connections that the transfers hold in all: each running file one, and a file fetched in
    // parts more, from what the running files leave; the files come first, so a file that
    // starts takes extra ones back.
    static constexpr int kMaxConnections = 16;
    // Up to wanted extra connections for a running file, now; returns how many it got.
    int take_extra(int wanted);
    void give_back_extra(int count);
    // A file started since the extra connections were taken: one of them is to go.
    bool extras_over() const;

private:
    explicit TransferSlots(int limit) : limit_(limit < 1 ? 1 : limit) {}
    Slot admit();  // under mutex_
    void give_back(const Grant* grant);
    int extra_room() const;  // under mutex_: extra connections that may be held in all

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    int limit_;         // under mutex_
    int returning_ = 0; // under mutex_: transfers that gave way, waiting for a slot
    int extras_ = 0;    // under mutex_: extra connections held
    std::vector<std::shared_ptr<Grant>> granted_;  // under mutex_: the slots held, oldest first
};

}  // namespace venquil::downloads
