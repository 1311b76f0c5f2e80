/*
 * Keeps a JSON value on the heap and lets a moved-from box still be used: const access then reads
 * one shared static null, while mutable access first allocates a null of its own.
 */
#include "json/box.hpp"

#include <boost/json/value.hpp>

namespace quorl::json {

namespace {
const boost::json::value& null_value() {
  static const boost::json::value null;
  return null;
}
}  // namespace

Box::Box() : value_(std::make_unique<boost::json::value>()) {}
Box::Box(std::nullptr_t) : Box() {}
// A plain Boost.JSON copy would use the default storage, so the source's is passed explicitly.
Box::Box(const boost::json::value& value) : value_(std::make_unique<boost::json::value>(value, value.storage())) {}
Box::Box(boost::json::value&& value) : value_(std::make_unique<boost::json::value>(std::move(value))) {}
Box::Box(const Box& other) : Box(other.get()) {}
Box::Box(Box&& other) noexcept = default;
Box::~Box() = default;

Box& Box::operator=(const Box& other) {
  // Builds a new value, since assigning into the old one would keep its storage.
  if (this != &other) value_ = std::make_unique<boost::json::value>(other.get(), other.get().storage());
  return *this;
}

Box& Box::operator=(Box&& other) noexcept = default;

const boost::json::value& Box::get() const { return value_ ? *value_ : null_value(); }

bool Box::is_null() const { return get().is_null(); }

boost::json::value& Box::get() {
  if (!value_) value_ = std::make_unique<boost::json::value>();
  return *value_;
}

}  // namespace quorl::json
