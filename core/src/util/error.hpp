#pragma once
// Errors are values: every fallible operation returns Result<T>.
// An Error is a message plus the chain of causes it wraps; the text a client sees
// joins them with ": ". The AuthFailed kind survives any amount of wrapping so the
// channel can answer "auth_failed" for an SSH sign-in failure deep in a chain.
//
// The texts are for people and may be reworded or translated at any time, so no code
// decides anything by them. A failure that a caller must tell apart carries a code beside
// its text: a system error (errno, compared with std::errc), an SFTP status, or one of
// quorl's own Errc below. The code, like the kind, survives wrapping.
#include <expected>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorl {

enum class ErrorKind { Plain, AuthFailed };

// The failures of quorl's own that a caller decides by.
enum class Errc {
  // A password, a registration word or a code that does not match what is kept: a guess,
  // which a guard counts (a store that fails to answer is not one).
  WrongSecret = 1,
  // An answer longer than its bound, cut off before its end.
  TooLarge,
};

inline const std::error_category& errc_category() {
  struct Category final : std::error_category {
    const char* name() const noexcept override { return "quorl"; }
    std::string message(int value) const override {
      switch (static_cast<Errc>(value)) {
        case Errc::WrongSecret: return "неверный пароль или код";
        case Errc::TooLarge: return "ответ длиннее допустимого";
      }
      return "ошибка";
    }
  };
  static const Category category;
  return category;
}
inline std::error_code make_error_code(Errc e) { return {static_cast<int>(e), errc_category()}; }

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Plain)
      : message_(std::move(message)), kind_(kind) {}
  Error(std::string message, std::error_code code) : message_(std::move(message)), code_(code) {}

  static Error auth_failed(std::string message) { return Error(std::move(message), ErrorKind::AuthFailed); }

  // A new error with `message` whose causes are this error's message and causes.
  Error wrap(std::string message) const& {
    Error e(std::move(message), kind_);
    e.code_ = code_;
    e.causes_.reserve(causes_.size() + 1);
    e.causes_.push_back(message_);
    e.causes_.insert(e.causes_.end(), causes_.begin(), causes_.end());
    return e;
  }

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }
  ErrorKind kind() const { return kind_; }
  bool is_auth_failed() const { return kind_ == ErrorKind::AuthFailed; }
  // What went wrong, for a caller that decides by it: `error.code() == std::errc::...`
  // or `== Errc::...`; empty when the failure has no code.
  const std::error_code& code() const { return code_; }

  // message: cause: cause ...
  std::string text() const {
    std::string out = message_;
    for (const auto& c : causes_) {
      out += ": ";
      out += c;
    }
    return out;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
  ErrorKind kind_ = ErrorKind::Plain;
  std::error_code code_;
};

// A result nobody looks at is a failure nobody hears of: Result and Status are
// [[nodiscard]], and the build makes ignoring one an error. (An alias of std::expected
// cannot carry the attribute, so Result is std::expected under a name of its own; it
// converts to and from it both ways.) Where a failure truly changes nothing, say so with
// `(void)` and a comment why.
//
// The copies and moves are written out, each only for a T that has it: left implicit,
// they would be declared with the class, and for Result<std::any> clang then finds that
// std::expected's converting constructors depend on themselves.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;
  static constexpr bool kCopies = std::is_void_v<T> || std::is_copy_constructible_v<T>;
  static constexpr bool kCopyAssigns = std::is_void_v<T> || std::is_copy_assignable_v<T>;
  static constexpr bool kMoves = std::is_void_v<T> || std::is_move_constructible_v<T>;
  static constexpr bool kMoveAssigns = std::is_void_v<T> || std::is_move_assignable_v<T>;
  static constexpr bool kMovesQuietly = std::is_void_v<T> || std::is_nothrow_move_constructible_v<T>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other)
    requires kCopies
      : Base(other) {}
  Result(Base&& other)
    requires kMoves
      : Base(std::move(other)) {}
  Result(const Result& other)
    requires kCopies
      : Base(static_cast<const Base&>(other)) {}
  Result(Result&& other) noexcept(kMovesQuietly)
    requires kMoves
      : Base(static_cast<Base&&>(other)) {}
  Result& operator=(const Result& other)
    requires(kCopies && kCopyAssigns)
  {
    Base::operator=(static_cast<const Base&>(other));
    return *this;
  }
  Result& operator=(Result&& other) noexcept(kMovesQuietly)
    requires(kMoves && kMoveAssigns)
  {
    Base::operator=(static_cast<Base&&>(other));
    return *this;
  }
};
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace quorl

template <>
struct std::is_error_code_enum<quorl::Errc> : std::true_type {};

// QTRY(expr): evaluates a Result; on error returns it from the enclosing function,
// otherwise yields the value. QTRY_CTX(expr, "msg") wraps the error first.
// (GNU statement expressions holding a plain `return`, so not usable inside coroutines;
// there QCO_CHECK below passes a failed Result on.)
#define QTRY(expr)                                                      \
  ({                                                                    \
    auto&& quorl_try_r_ = (expr);                                       \
    if (!quorl_try_r_) return ::std::unexpected(std::move(quorl_try_r_).error()); \
    std::move(quorl_try_r_).value();                                    \
  })
#define QTRY_CTX(expr, msg)                                             \
  ({                                                                    \
    auto&& quorl_try_r_ = (expr);                                       \
    if (!quorl_try_r_) return ::std::unexpected(quorl_try_r_.error().wrap(msg)); \
    std::move(quorl_try_r_).value();                                    \
  })

// QCO_CHECK(r): inside a coroutine, a failed Result `r` ends it with r's error; otherwise
// nothing happens and `*r` may be used. The one spelling of the hand-made check, since a
// statement expression may not hold a co_return.
#define QCO_CHECK(r)                                                      \
  do {                                                                    \
    if (!(r)) co_return ::std::unexpected(::std::move(r).error());        \
  } while (0)
