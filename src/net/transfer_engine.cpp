#include "net/transfer_engine.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace venquil::net {

namespace {

// Idle connections kept for the next request. libcurl's default follows the number of
// handles in the multi at the moment a connection is returned, which is small at the end of a
// batch; a fixed cache lets a second batch find the first one's connections still open.
constexpr long kIdleConnections = 256;

// How long the network thread sleeps without any socket activity; a new request or the end
// of the engine wakes it earlier.
constexpr int kPollMs = 1000;

std::once_flag g_curl_init;

}  // namespace

bool ReceivePace::admit_paced(std::size_t bytes)
{
    if (!budget_->take(bytes, std::chrono::steady_clock::now())) {
        paused_ = true;
        return false;
    }
    return true;
}

struct TransferEngine::Job {
    CURL* easy = nullptr;
    ReceivePace* pace = nullptr;  // set for a limited or held transfer
    std::function<void(int)> done;
    RequestLane* lane = nullptr;
};

TransferEngine::TransferEngine()
{
    std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    if (multi_ == nullptr)
        throw std::runtime_error("libcurl multi handle could not be created");
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kIdleConnections);
    thread_ = std::thread([this] { run(); });
}

TransferEngine::~TransferEngine()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
}

int TransferEngine::perform(CURL* easy, ReceivePace* pace)
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int result = CURLE_OK;
    start(easy, pace, [&](int code) {
        std::lock_guard lock(mutex);
        result = code;
        done = true;
        ended.notify_one();
    });
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return done; });
    return result;
}

void TransferEngine::start(CURL* easy, ReceivePace* pace, std::function<void(int)> done, RequestLane* lane)
{
    auto job = std::make_unique<Job>(Job{easy, pace, std::move(done), lane});
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            incoming_.push_back(job.release());
            job = nullptr;
        }
    }
    if (job) {
        job->done(CURLE_ABORTED_BY_CALLBACK);
        return;
    }
    curl_multi_wakeup(multi_);
}

void TransferEngine::wake()
{
    curl_multi_wakeup(multi_);
}

void TransferEngine::set_receive_limit(std::int64_t bytes_per_second, std::int64_t floor)
{
    {
        std::lock_guard lock(mutex_);
        receive_limit_ = bytes_per_second > 0 ? bytes_per_second : 0;
        share_floor_ = std::max<std::int64_t>(1, floor);
    }
    curl_multi_wakeup(multi_);
}

void TransferEngine::share_limit(const std::vector<Job*>& running)
{
    std::int64_t limit = 0;
    std::int64_t floor = 1;
    {
        std::lock_guard lock(mutex_);
        limit = receive_limit_;
        floor = share_floor_;
    }
    const auto among = static_cast<std::size_t>(
        std::count_if(running.begin(), running.end(), [](const Job* job) { return job->pace != nullptr && job->pace->limited_; }));
    if (limit == shared_limit_ && among == shared_among_)
        return;
    shared_limit_ = limit;
    shared_among_ = among;
    // A transfer paced below the stall limit's speed would fail as stalled.
    const std::int64_t rate = limit == 0 ? 0 : std::max<std::int64_t>(limit, floor * static_cast<std::int64_t>(among));
    budget_.set_rate(rate, std::chrono::steady_clock::now());
    for (Job* job : running) {
        if (job->pace != nullptr && job->pace->limited_)
            job->pace->budget_ = rate == 0 ? nullptr : &budget_;
    }
}

int TransferEngine::unpause_due(const std::vector<Job*>& running)
{
    int wait_ms = kPollMs;
    const std::size_t count = running.size();
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = (unpause_from_ + k) % count;
        Job* job = running[at];
        ReceivePace* pace = job->pace;
        // A held one is unpaused once released, and the engine woken then.
        if (pace == nullptr || !pace->paused_ || pace->held_.load(std::memory_order_acquire))
            continue;
        if (pace->budget_ != nullptr && now < pace->budget_->next()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(pace->budget_->next() - now);
            wait_ms = std::min<int>(wait_ms, static_cast<int>(left.count()));
            continue;
        }
        // libcurl hands the kept block to the write callback within this call, which may pause
        // the transfer again. A callback that refuses the block refuses the rest of the
        // transfer as well, so it ends through libcurl as any other refusal does. The next
        // turn begins after this one, so that every paused transfer has its turn.
        pace->paused_ = false;
        curl_easy_pause(job->easy, CURLPAUSE_CONT);
        if (pace->budget_ != nullptr)
            unpause_from_ = at + 1;
    }
    return wait_ms;
}

bool TransferEngine::add(Job* job, std::vector<Job*>& running)
{
    if (job->lane != nullptr && job->lane->running_ >= job->lane->at_once_) {
        parked_.push_back(job);
        return true;
    }
    curl_easy_setopt(job->easy, CURLOPT_PRIVATE, job);
    if (curl_multi_add_handle(multi_, job->easy) != CURLM_OK)
        return false;
    if (job->lane != nullptr)
        ++job->lane->running_;
    running.push_back(job);
    return true;
}

void TransferEngine::leave_lane(RequestLane& lane, std::vector<Job*>& running)
{
    // The lane's next request takes the place (and the connection) the one that ended leaves.
    --lane.running_;
    const auto next = std::find_if(parked_.begin(), parked_.end(), [&lane](const Job* j) { return j->lane == &lane; });
    if (next == parked_.end())
        return;
    Job* const waiting = *next;
    parked_.erase(next);
    if (!add(waiting, running))
        finish(*waiting, CURLE_OUT_OF_MEMORY);
    shared_among_ = static_cast<std::size_t>(-1);  // a new one gets its share
}

void TransferEngine::finish(Job& job, int code)
{
    const std::unique_ptr<Job> owned(&job);
    job.done(code);
}

void TransferEngine::run()
{
    std::vector<Job*> running;
    std::vector<Job*> arrived;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
            arrived.swap(incoming_);
        }
        for (Job* job : arrived) {
            if (!add(job, running))
                finish(*job, CURLE_OUT_OF_MEMORY);
        }
        if (!arrived.empty())
            shared_among_ = static_cast<std::size_t>(-1);  // the new ones get their share
        arrived.clear();
        share_limit(running);

        int still_running = 0;
        curl_multi_perform(multi_, &still_running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            const int code = message->data.result;
            Job* job = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&job));
            curl_multi_remove_handle(multi_, easy);
            running.erase(std::remove(running.begin(), running.end(), job), running.end());
            // Before the caller hears of the end, since the lane may go with its last request.
            if (job->lane != nullptr)
                leave_lane(*job->lane, running);
            // After this the caller owns the handle again and may free it.
            finish(*job, code);
        }
        // After the transfers ran, so that one paused just now is woken in time.
        const int wait_ms = unpause_due(running);
        curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }

    // The engine ends with the program: whatever still runs fails, without waiting for it.
    for (Job* job : running) {
        curl_multi_remove_handle(multi_, job->easy);
        finish(*job, CURLE_ABORTED_BY_CALLBACK);
    }
    for (Job* job : parked_)
        finish(*job, CURLE_ABORTED_BY_CALLBACK);
    // Taken out under the lock and told outside it: a done that starts another request takes
    // the lock itself (and is refused at once, since the engine stops).
    {
        std::lock_guard lock(mutex_);
        arrived.swap(incoming_);
    }
    for (Job* job : arrived)
        finish(*job, CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace venquil::net
