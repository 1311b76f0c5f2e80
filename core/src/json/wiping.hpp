#pragma once
// Memory for JSON values and trees that may hold secrets (passwords, pass phrases,
// tokens, unsealed records). Every block is overwritten with zeros before it goes back
// to the allocator, so a freed value, a string that grew, or a parser's scratch space
// leaves no copy of a secret behind in the heap.
//
// json::parse and parse_tree allocate here, and so does every value a record reader
// makes; a boost::json value built elsewhere is on this memory when it is made with
// wiping_storage() (its members then follow it).
#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <boost/json/memory_resource.hpp>
#include <boost/json/storage_ptr.hpp>

namespace quorl::json {

class WipingResource final : public boost::json::memory_resource {
 public:
  // `upstream` hands out the blocks and takes them back; null means operator new/delete.
  explicit WipingResource(boost::json::memory_resource* upstream = nullptr) noexcept : upstream_(upstream) {}

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override;
  void do_deallocate(void* block, std::size_t bytes, std::size_t align) override;
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override;

  boost::json::memory_resource* upstream_;
};

// The process's instance, over operator new/delete. It is never destroyed, so a value
// held in a static may still be freed during exit.
boost::json::memory_resource* wiping_resource() noexcept;
// boost::json storage on wiping_resource() (not reference-counted; copies of a value
// made on it stay on it).
boost::json::storage_ptr wiping_storage() noexcept;

// A standard allocator over wiping_resource(), for the strings and lists of trees.
template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(wiping_resource()->allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept { wiping_resource()->deallocate(block, n * sizeof(T), alignof(T)); }

  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

// A string whose buffers are wiped when freed, including the ones it leaves behind as
// it grows.
using Text = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
template <class T>
using List = std::vector<T, WipingAllocator<T>>;

}  // namespace quorl::json
