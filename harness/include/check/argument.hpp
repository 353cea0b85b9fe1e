// A value handed to a failure report, captured as one of a few printable kinds.
#pragma once

#include <concepts>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/core.h>

namespace check {

// What printf-style formatting needs to know of a value: integers keep their sign
// and width-free magnitude, texts stay texts, and anything else is kept as its
// default text form (its fmt formatter or, failing that, its operator<<).
class argument {
 public:
  enum class kind { boolean, signedInt, unsignedInt, floating, text, other };

  template <typename T>
  argument(const T& v) {  // NOLINT(google-explicit-constructor): converts report values
    using plain = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<plain, bool>) {
      kind_ = kind::boolean;
      unsigned_ = v ? 1 : 0;
    } else if constexpr (std::is_same_v<plain, char>) {
      kind_ = kind::text;
      text_.assign(1, v);
    } else if constexpr (std::is_enum_v<plain>) {
      *this = argument(static_cast<std::underlying_type_t<plain>>(v));
    } else if constexpr (std::signed_integral<plain>) {
      kind_ = kind::signedInt;
      signed_ = static_cast<std::int64_t>(v);
    } else if constexpr (std::unsigned_integral<plain>) {
      kind_ = kind::unsignedInt;
      unsigned_ = static_cast<std::uint64_t>(v);
    } else if constexpr (std::floating_point<plain>) {
      kind_ = kind::floating;
      floating_ = static_cast<double>(v);
    } else if constexpr (std::is_convertible_v<const T&, const char*>) {
      kind_ = kind::text;
      const char* p = v;
      text_ = p != nullptr ? p : "<null>";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      kind_ = kind::text;
      text_ = std::string_view(v);
    } else if constexpr (fmt::is_formattable<plain>::value) {
      kind_ = kind::other;
      text_ = fmt::format("{}", v);
    } else {
      static_assert(
          requires(std::ostream & o) { o << v; },
          "a report value needs a fmt formatter or an operator<<");
      std::ostringstream o;
      o << v;
      kind_ = kind::other;
      text_ = std::move(o).str();
    }
  }

  [[nodiscard]] kind type() const { return kind_; }
  [[nodiscard]] std::int64_t asSigned() const { return signed_; }
  [[nodiscard]] std::uint64_t asUnsigned() const { return unsigned_; }
  [[nodiscard]] double asFloating() const { return floating_; }
  // The text of a text or the text form of any other value.
  [[nodiscard]] const std::string& asText() const { return text_; }

  // The value's default text form, what "%v" prints.
  [[nodiscard]] std::string defaultText() const;
  // Short type word for the markers of a misused placeholder, as in "%!d(string=hi)".
  [[nodiscard]] std::string_view typeName() const;

 private:
  kind kind_ = kind::other;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  double floating_ = 0;
  std::string text_;
};

}  // namespace check
