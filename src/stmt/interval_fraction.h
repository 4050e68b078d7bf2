// The fraction of a second in an application's interval structure
// (SQL_INTERVAL_STRUCT): it counts units of 10^-p seconds, p being the
// interval seconds precision of the application's descriptor record
// (SQL_DESC_PRECISION of the ARD or APD; 6 unless the application sets
// another). With 6, a fraction of 500000 is half a second; with 3, 500 is.
// Values inside the driver keep the fraction in nanoseconds.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

enum { DEFAULT_SECONDS_PRECISION = 6 };

// Whether an interval code (SQL_IS_...) has a seconds field.
inline bool interval_code_has_seconds(int code) {
    return code == SQL_IS_SECOND || code == SQL_IS_DAY_TO_SECOND || code == SQL_IS_HOUR_TO_SECOND ||
           code == SQL_IS_MINUTE_TO_SECOND;
}

// Nanoseconds in one unit of a fraction of that precision; precisions
// outside 0 to 9 are taken as the nearest of those.
inline uint32_t nanos_per_fraction_unit(int precision) {
    if (precision < 0) precision = 0;
    if (precision > 9) precision = 9;
    uint32_t unit = 1;
    for (int i = precision; i < 9; ++i) unit *= 10;
    return unit;
}

// The nanoseconds of an application's fraction; false when it is a second
// or more.
inline bool fraction_to_nanos(uint64_t fraction, int precision, uint32_t* nanos) {
    const uint64_t unit = nanos_per_fraction_unit(precision);
    if (fraction >= 1000000000u / unit) return false;
    *nanos = static_cast<uint32_t>(fraction * unit);
    return true;
}

// Nanoseconds (below a second) as an application's fraction; *cut tells
// whether digits finer than the precision were dropped.
inline uint32_t nanos_to_fraction(uint32_t nanos, int precision, bool* cut) {
    const uint32_t unit = nanos_per_fraction_unit(precision);
    nanos %= 1000000000u;
    *cut = nanos % unit != 0;
    return nanos / unit;
}
