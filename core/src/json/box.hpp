#pragma once
// A JSON value held through a pointer, for records that carry an arbitrary value (the
// configuration of a saved network setting): their headers then need no Boost.JSON. It
// reads as the value it holds (conversion, * and ->) and is made from one. Copies keep
// the value's memory resource, so a value on wiping memory stays there.
#include <cstddef>
#include <memory>

#include <boost/json/fwd.hpp>

namespace quorl::json {

class Box {
 public:
  Box();  // null
  Box(std::nullptr_t);
  Box(const boost::json::value& value);
  Box(boost::json::value&& value);
  Box(const Box& other);
  Box(Box&& other) noexcept;
  Box& operator=(const Box& other);
  Box& operator=(Box&& other) noexcept;
  ~Box();

  const boost::json::value& get() const;
  boost::json::value& get();
  operator const boost::json::value&() const { return get(); }
  const boost::json::value& operator*() const { return get(); }
  boost::json::value& operator*() { return get(); }
  const boost::json::value* operator->() const { return &get(); }
  boost::json::value* operator->() { return &get(); }
  bool is_null() const;

 private:
  std::unique_ptr<boost::json::value> value_;  // none only once moved from (reads as null)
};

}  // namespace quorl::json
