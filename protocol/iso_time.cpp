// SPDX-License-Identifier: Apache-2.0
#include "iso_time.h"

#include <time.h>

#include <cstdio>

std::string IsoTime(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const long long ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0));
    const int milli = static_cast<int>(((ms % 1000) + 1000) % 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    // ISO 8601 has no seconds in an offset: the local time of a zone whose offset has some
    // (local mean time before a zone's standard, a made-up TZ) would name another instant.
    if (local.tm_gmtoff % 60 != 0) {
        tm utc{};
        gmtime_r(&seconds, &utc);
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, milli);
        return text;
    }
    const long offset = local.tm_gmtoff / 60;
    const long absOffset = offset < 0 ? -offset : offset;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, milli, offset < 0 ? '-' : '+', absOffset / 60,
                  absOffset % 60);
    return text;
}
