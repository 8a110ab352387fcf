// SPDX-License-Identifier: Apache-2.0
#include "rail_trend.h"

#include <algorithm>

namespace {
RailTrend::Bucket Merged(const RailTrend::Bucket &a, const RailTrend::Bucket &b) {
    if (a.frames == 0)
        return b;
    if (b.frames == 0)
        return a;
    return {std::min(a.min, b.min), std::max(a.max, b.max), a.frames + b.frames};
}
} // namespace

void RailTrend::Start(Moment origin) {
    *this = RailTrend{};
    origin_ = origin;
}

// Only while the buckets still reach back to the start: they sit in slots 0 to newest_.
void RailTrend::Widen() {
    for (std::size_t i = 0; i < kBuckets / 2; ++i)
        buckets_[i] = Merged(buckets_[2 * i], buckets_[2 * i + 1]);
    std::fill(buckets_.begin() + kBuckets / 2, buckets_.end(), Bucket{});
    if (newest_ >= 0)
        newest_ /= 2;
    width_ *= 2;
}

void RailTrend::Add(int millivolts, Moment at) {
    const auto since = std::max(at - origin_, Moment::duration::zero());
    long long n = since / width_;
    while (width_ < kWidest && n >= static_cast<long long>(kBuckets)) {
        Widen();
        n = since / width_;
    }
    if (n > newest_) {
        // Buckets no frame came in are kept, empty: the plot shows the silence.
        const long long first = std::max(newest_ + 1, n - static_cast<long long>(kBuckets) + 1);
        for (long long k = first; k <= n; ++k)
            buckets_[static_cast<std::size_t>(k) % kBuckets] = Bucket{};
        newest_ = n;
    } else if (n < Oldest()) {
        return; // older than anything kept: the clock cannot go back, but be safe
    }
    Bucket &b = buckets_[static_cast<std::size_t>(n) % kBuckets];
    b = Merged(b, Bucket{millivolts, millivolts, 1});
}

std::size_t RailTrend::Size() const {
    return newest_ < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(newest_) + 1, kBuckets);
}

const RailTrend::Bucket &RailTrend::At(std::size_t i) const {
    return buckets_[static_cast<std::size_t>(Oldest() + static_cast<long long>(i)) % kBuckets];
}

Moment RailTrend::BucketStart(std::size_t i) const {
    return origin_ + width_ * (Oldest() + static_cast<long long>(i));
}
