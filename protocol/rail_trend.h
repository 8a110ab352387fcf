// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "rails.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

// A rail's readings since the test started, at most its last ten minutes, as the lowest and
// highest of each time bucket: one frame out of limits stays visible as a spike however long
// the test has run. The buckets are narrow while the test is young and widen, two merged into
// one, until they are wide enough to hold ten minutes; from then on the oldest is dropped for
// each new one. Fixed size: adding a reading allocates nothing and costs one division.
class RailTrend {
public:
    static constexpr std::size_t kBuckets = 120;
    static constexpr std::chrono::milliseconds kNarrowest{625};
    static constexpr std::chrono::milliseconds kWidest{5000};

    struct Bucket {
        int min = 0, max = 0;     // millivolts, meaningful when frames > 0
        std::uint32_t frames = 0; // readings in the bucket; 0: no frame came in its time
    };

    void Start(Moment origin);
    void Add(int millivolts, Moment at);

    // The buckets kept, oldest first; bucket i covers [BucketStart(i), BucketStart(i) + Width()).
    std::size_t Size() const;
    const Bucket &At(std::size_t i) const;
    Moment BucketStart(std::size_t i) const;
    std::chrono::milliseconds Width() const { return width_; }

private:
    void Widen();
    long long Oldest() const { return newest_ + 1 - static_cast<long long>(Size()); }

    std::array<Bucket, kBuckets> buckets_{};
    Moment origin_{};
    std::chrono::milliseconds width_ = kNarrowest;
    long long newest_ = -1; // the number of the newest bucket counted from origin_; -1: none
};
