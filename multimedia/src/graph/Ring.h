// A FIFO over one vector that grows by doubling when full and never shrinks, so that a steady
// flow allocates nothing after warm-up.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace vorn {

template <class T>
class Ring {
public:
    explicit Ring(std::size_t capacity = 8) : items_(capacity ? capacity : 1) {}

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    void push(T value)
    {
        if (count_ == items_.size())
            grow();
        items_[(head_ + count_) % items_.size()] = std::move(value);
        ++count_;
    }
    T pop()
    {
        T value = std::move(items_[head_]);
        items_[head_] = T();
        head_ = (head_ + 1) % items_.size();
        --count_;
        return value;
    }
    // Moves every item into out (kept in order), leaving the ring empty.
    void drainInto(std::vector<T>& out)
    {
        while (!empty())
            out.push_back(pop());
    }

private:
    void grow()
    {
        std::vector<T> bigger(items_.size() * 2);
        for (std::size_t i = 0; i < count_; ++i)
            bigger[i] = std::move(items_[(head_ + i) % items_.size()]);
        items_.swap(bigger);
        head_ = 0;
    }

    std::vector<T> items_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

} // namespace vorn
