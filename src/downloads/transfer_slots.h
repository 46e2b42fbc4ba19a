#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>

namespace venquil::downloads {

// The transfers running at once, of every batch. A slot belongs to the transfer it admits:
// it is given back when its Slot goes, however the transfer ends, or when it never runs.
class TransferSlots final : public std::enable_shared_from_this<TransferSlots> {
public:
    // Held by one transfer; gives its slot back once, when released or destroyed.
    class Slot {
    public:
        Slot() = default;
        explicit Slot(std::shared_ptr<TransferSlots> owner) : owner_(std::move(owner)) {}
        ~Slot() { release(); }
        Slot(Slot&& other) noexcept = default;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        void release();

    private:
        std::shared_ptr<TransferSlots> owner_;
    };

    // Made shared: a Slot keeps its TransferSlots alive.
    static std::shared_ptr<TransferSlots> create(int limit);

    // Waits for a free slot; nullopt when stop() says the file is no longer wanted. A cancel
    // sets only a flag, so stop() is looked at a few times a second.
    std::optional<Slot> take(const std::function<bool()>& stop);
    // A free slot if there is one now.
    std::optional<Slot> try_take();

    // Changes how many transfers may run at once (at least one). Transfers beyond a lower
    // limit run to their end; no new one starts until fewer run.
    void set_limit(int limit);
    int limit() const;
    int running() const;

private:
    explicit TransferSlots(int limit) : limit_(limit < 1 ? 1 : limit) {}
    void give_back();

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    int limit_;        // under mutex_
    int running_ = 0;  // under mutex_
};

}  // namespace venquil::downloads
