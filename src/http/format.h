// Formats of the client's formatter (sugar_vsprintf, http/log.h) checked at
// compile time against their arguments.
//
// The formatter has a dialect of its own, which printf checking cannot read:
//   %d %c %x %X %r  an int (any integer of at most int's size)
//   %l %u           a 64-bit integer (%u is printed signed)
//   %p              any pointer
//   %s              a char text
//   %q              a char text, then an int length (-3: NUL-terminated)
//   %Q %T           a 16-bit text, then an int length
//   %S              a SUGARSTRING*
// A SugarFormat<Args...> can only be made from a constant format whose
// conversions take exactly Args, in order; anything else (a wrong type, an
// argument too many or too few, an unknown letter, "%%") does not compile.
// The functions the driver formats through (log_msg_checked,
// log_pkt_checked, post_sugar_error_checked) take one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

struct SUGARSTRING;

namespace sugar_format {

enum class Arg { Int, Int64, Pointer, Text, Bytes, Wide, String, Other };

template <typename T>
consteval Arg kind_of() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_pointer_v<U>) {
        using P = std::remove_cv_t<std::remove_pointer_t<U>>;
        if constexpr (std::is_same_v<P, char>) return Arg::Text;
        else if constexpr (std::is_same_v<P, unsigned char> || std::is_same_v<P, signed char>) return Arg::Bytes;
        else if constexpr (std::is_same_v<P, uint16_t> || std::is_same_v<P, char16_t>) return Arg::Wide;
        else if constexpr (std::is_same_v<P, SUGARSTRING>) return Arg::String;
        else return Arg::Pointer;
    } else if constexpr (std::is_integral_v<U> || (std::is_enum_v<U> && std::is_convertible_v<U, int>)) {
        if constexpr (sizeof(U) <= sizeof(int)) return Arg::Int;
        else if constexpr (sizeof(U) == sizeof(int64_t)) return Arg::Int64;
        else return Arg::Other;
    } else {
        return Arg::Other;
    }
}

// Never defined: a call reached while checking a format stops the
// compilation, and the name says why.
void format_argument_does_not_match_its_conversion();
void format_has_fewer_arguments_than_conversions();
void format_has_more_arguments_than_conversions();
void format_has_an_unknown_conversion();

}  // namespace sugar_format

template <typename... Args>
class SugarFormat {
public:
    consteval SugarFormat(const char* text) : text_(text) { check(text); }
    // No format: the empty text (post_sugar_error), no arguments.
    consteval SugarFormat(std::nullptr_t) : text_(nullptr) { check(""); }

    const char* text() const { return text_; }

private:
    static consteval void check(const char* f) {
        using sugar_format::Arg;
        constexpr size_t count = sizeof...(Args);
        // The last entry only keeps the array from being empty.
        constexpr Arg kinds[] = {sugar_format::kind_of<Args>()..., Arg::Other};
        size_t next = 0;
        auto take = [&](bool (*fits)(Arg)) {
            if (next >= count) sugar_format::format_has_fewer_arguments_than_conversions();
            else if (!fits(kinds[next])) sugar_format::format_argument_does_not_match_its_conversion();
            ++next;
        };
        for (; *f; ++f) {
            if (*f != '%') continue;
            switch (*++f) {
                case 'd': case 'c': case 'x': case 'X': case 'r':
                    take([](Arg a) { return a == Arg::Int; });
                    break;
                case 'l': case 'u':
                    take([](Arg a) { return a == Arg::Int64; });
                    break;
                case 'p':
                    take([](Arg a) { return a != Arg::Int && a != Arg::Int64 && a != Arg::Other; });
                    break;
                case 's':
                    take([](Arg a) { return a == Arg::Text; });
                    break;
                case 'q':
                    take([](Arg a) { return a == Arg::Text || a == Arg::Bytes; });
                    take([](Arg a) { return a == Arg::Int; });
                    break;
                case 'Q': case 'T':
                    take([](Arg a) { return a == Arg::Wide; });
                    take([](Arg a) { return a == Arg::Int; });
                    break;
                case 'S':
                    take([](Arg a) { return a == Arg::String; });
                    break;
                default:
                    sugar_format::format_has_an_unknown_conversion();
                    return;
            }
        }
        if (next != count) sugar_format::format_has_more_arguments_than_conversions();
    }

    const char* text_;
};

// The format parameter of a checked function: its Args are those of the
// call's arguments, so the check sees them.
template <typename... Args>
using SugarFormatFor = SugarFormat<std::type_identity_t<Args>...>;
