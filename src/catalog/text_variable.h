#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace venquil::catalog {

// A text value with write observers. Every write runs every observer, in the order they were
// added, before the write returns, also when the value written equals the one held; the
// selectors' guard flag relies on exactly one observer run per write.
class TextVariable {
public:
    using observer = std::function<void()>;

    const std::string& get() const { return value_; }

    void set(std::string value)
    {
        value_ = std::move(value);
        // Observers may write other variables, never add observers to this one while running.
        for (const observer& o : observers_)
            o();
    }

    void add_observer(observer o) { observers_.push_back(std::move(o)); }

private:
    std::string value_;
    std::vector<observer> observers_;
};

}  // namespace venquil::catalog
