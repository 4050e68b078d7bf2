// The call trace of the exported ODBC functions (TVCRM_TRACE). Every exported
// function is one traced_call, the outer layer of its call frame:
//
//   SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* text, SQLINTEGER length) {
//       return traced_call("SQLPrepare", h, trace_text(text, length))([&] {
//           return call_frame<STMT>(h, ...);
//       });
//   }
//
// writes "SQLPrepare( 0x55..., "SELECT ..." )" before the work and
// "SQLPrepare() returns SQL_SUCCESS(0)" after it, each prefixed with the time,
// the process and the exported function's source line. With tracing off a
// call costs one relaxed load on the way in and one on the way out.
//
// Arguments print by type: handles and other pointers as addresses, numbers
// in decimal. Texts the application passes in are printed when wrapped in
// trace_text (cut after kTraceTextMax bytes, the values of secret keys of a
// connection string masked); a password argument is trace_secret (printed as
// ****). Results written through pointers are printed on the return line when
// the call succeeded and they are wrapped in a trace_out_... (label and
// pointer). An exception escaping the work becomes SQL_ERROR.
// Included by callframe.h; do not include directly.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include "support/trace.h"

namespace trace_detail {

inline constexpr size_t kTraceTextMax = 4096;

// A text argument: narrow (bytes) or wide (UTF-16 units), with its length or
// SQL_NTS; printed quoted and masked.
struct Text {
    const void* text;
    int64_t length;
    bool wide;
};
struct Secret {
    const void* text;
    int64_t length;
    bool wide;
};
// Results shown on the return line.
struct OutHandle {
    const char* label;
    const SQLHANDLE* at;
};
struct OutNumber {
    const char* label;
    const void* at;
    int size;  // bytes of the signed integer at at (2, 4 or 8)
};
// A text the driver wrote into a buffer of the given size (bytes, or units
// when wide): printed up to its NUL within the buffer.
struct OutText {
    const char* label;
    const void* buffer;
    int64_t size;
    bool wide;
};

// SQLColAttribute's answer: a text in the buffer (bytes long, UTF-16 when
// wide) when the body set *is_text, else the number.
struct OutAttribute {
    const void* text;
    int64_t bytes;
    bool wide;
    const SQLLEN* numeric;
    const int* is_text;
};

void put(std::string& out, const void* pointer);
void put(std::string& out, int64_t value);
void put(std::string& out, uint64_t value);
void put(std::string& out, const Text& text);
void put(std::string& out, const Secret& secret);
inline void put(std::string& out, const OutHandle& o) { put(out, static_cast<const void*>(o.at)); }
inline void put(std::string& out, const OutNumber& o) { put(out, o.at); }
inline void put(std::string& out, const OutText& o) { put(out, o.buffer); }
inline void put(std::string& out, const OutAttribute& o) { put(out, static_cast<const void*>(o.numeric)); }
template <class T>
void put(std::string& out, T value) {
    if constexpr (std::is_pointer_v<T>) {
        put(out, reinterpret_cast<const void*>(value));
    } else if constexpr (std::is_signed_v<T>) {
        put(out, static_cast<int64_t>(value));
    } else {
        put(out, static_cast<uint64_t>(value));
    }
}

void put_result(std::string& out, const OutHandle& o);
void put_result(std::string& out, const OutNumber& o);
void put_result(std::string& out, const OutText& o);
void put_result(std::string& out, const OutAttribute& o);
template <class T>
void put_result(std::string&, const T&) {}

// "SQLRETURN name(value)".
void put_return(std::string& out, SQLRETURN rc);

}  // namespace trace_detail

inline trace_detail::Text trace_text(const SQLCHAR* text, int64_t length) { return {text, length, false}; }
inline trace_detail::Text trace_text(const SQLWCHAR* text, int64_t length) { return {text, length, true}; }
inline trace_detail::Secret trace_secret(const SQLCHAR* text, int64_t length) { return {text, length, false}; }
inline trace_detail::Secret trace_secret(const SQLWCHAR* text, int64_t length) { return {text, length, true}; }
inline trace_detail::OutHandle trace_out_handle(const char* label, const SQLHANDLE* at) { return {label, at}; }
template <class T>
trace_detail::OutNumber trace_out_number(const char* label, const T* at) {
    static_assert(std::is_integral_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
    return {label, at, static_cast<int>(sizeof(T))};
}
inline trace_detail::OutText trace_out_text(const char* label, const SQLCHAR* buffer, int64_t size) {
    return {label, buffer, size, false};
}
inline trace_detail::OutText trace_out_text(const char* label, const SQLWCHAR* buffer, int64_t size) {
    return {label, buffer, size, true};
}

inline trace_detail::OutAttribute trace_out_attribute(const void* text, int64_t bytes, bool wide,
                                                      const SQLLEN* numeric, const int* is_text) {
    return {text, bytes, wide, numeric, is_text};
}

// The exported function's name and where it is (the source line in the trace).
// (__builtin_FILE/__builtin_LINE rather than std::source_location, which
// clang before 15 does not give with this standard library.)
struct TracedName {
    const char* name;
    const char* file;
    int line;
    TracedName(const char* n, const char* f = __builtin_FILE(), int l = __builtin_LINE())
        : name(n), file(f), line(l) {}
};

template <class... A>
class TracedCall {
public:
    explicit TracedCall(const TracedName& name, const A&... args) : name_(name), args_(args...) {}

    template <class Work>
    SQLRETURN operator()(Work&& work) noexcept {
        if (trace_enabled(TRACE_ENTRY)) entry_line();
        SQLRETURN rc;
        try {
            rc = work();
        } catch (...) {
            rc = SQL_ERROR;
        }
        const int level = rc == SQL_ERROR || rc == SQL_INVALID_HANDLE ? TRACE_FAILURE : TRACE_ENTRY;
        if (trace_enabled(level)) return_line(rc);
        return rc;
    }

private:
    void entry_line() const noexcept {
        try {
            std::string out = name_.name;
            out += "(";
            std::apply([&](const A&... a) {
                const char* separator = " ";
                ((out += separator, trace_detail::put(out, a), separator = ", "), ...);
            }, args_);
            out += sizeof...(A) ? " )" : ")";
            trace_write(name_.file, name_.line, out);
        } catch (...) {
            // the trace goes without this line
        }
    }
    void return_line(SQLRETURN rc) const noexcept {
        try {
            std::string out = name_.name;
            out += "() returns ";
            trace_detail::put_return(out, rc);
            if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
                std::apply([&](const A&... a) { (trace_detail::put_result(out, a), ...); }, args_);
            trace_write(name_.file, name_.line, out);
        } catch (...) {
            // the trace goes without this line
        }
    }

    TracedName name_;
    std::tuple<A...> args_;
};

template <class... A>
TracedCall<std::decay_t<A>...> traced_call(const TracedName& name, const A&... args) {
    return TracedCall<std::decay_t<A>...>(name, args...);
}
