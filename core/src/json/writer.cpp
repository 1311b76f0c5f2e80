// The one JSON writer: compact or indented, object keys sorted by bytes or in
// insertion order, strings escaped with the short escapes only where JSON needs
// them, invalid UTF-8 replaced by U+FFFD.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "json/json.hpp"
#include "json/tree.hpp"
#include "json/wiping.hpp"

namespace quorl::json {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there do not
// start one. On 0, `bad` is the length of the maximal ill-formed prefix (at least 1),
// which is replaced by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) need = 2, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) need = 2, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) need = 3, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) need = 3, hi = 0x8F;
  else return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char d = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return 0;
    bad = k + 1;
  }
  return need + 1;
}

// Bytes written as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

template <class Out>
void put_string(Out& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // A run of plain bytes goes in one append (base64 terminal output is all one run).
    std::size_t j = i;
    while (j < s.size() && kPlain[static_cast<unsigned char>(s[j])]) ++j;
    if (j > i) {
      out.append(s.substr(i, j - i));
      i = j;
      if (i == s.size()) break;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    std::size_t bad = 1;
    const std::size_t n = utf8_sequence(s, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out.push_back('"');
}

// Where prewritten texts live: the storage of a string value is what marks it as text to be
// written as it is. Nothing else allocates here (parsed values live on wiping memory and
// built ones on the default storage), so no value from outside can pass for one.
class PrewrittenResource final : public boost::json::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    return ::operator new(bytes, std::align_val_t(align));
  }
  void do_deallocate(void* block, std::size_t, std::size_t align) override {
    ::operator delete(block, std::align_val_t(align));
  }
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }
};

boost::json::memory_resource* prewritten_resource() {
  static auto* resource = new PrewrittenResource;  // never destroyed: values may outlive statics
  return resource;
}

// Shared prewritten texts, found by the storage that holds each: the library keeps the
// resource a counted storage pointer owns out of reach, so its text is looked up here. An
// entry lives exactly as long as its storage.
struct SharedTexts {
  std::mutex mu;
  std::unordered_map<const boost::json::memory_resource*, std::string_view> by_storage;
};

SharedTexts& shared_texts() {
  static auto* texts = new SharedTexts;  // never destroyed: values may outlive statics
  return *texts;
}

// The storage of a shared prewritten value: it holds the text, and the value (an empty
// string) holds it through its counted storage pointer, as every copy of the value does.
class SharedPrewritten final : public boost::json::memory_resource {
 public:
  SharedPrewritten(std::shared_ptr<const std::string> text, std::shared_ptr<const void*> key)
      : text_(std::move(text)), key_(std::move(key)) {}
  SharedPrewritten(const SharedPrewritten&) = delete;
  SharedPrewritten& operator=(const SharedPrewritten&) = delete;
  ~SharedPrewritten() override {
    auto& texts = shared_texts();
    std::lock_guard lock(texts.mu);
    texts.by_storage.erase(static_cast<const boost::json::memory_resource*>(*key_));
  }

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    return ::operator new(bytes, std::align_val_t(align));
  }
  void do_deallocate(void* block, std::size_t, std::size_t align) override {
    ::operator delete(block, std::align_val_t(align));
  }
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }

  std::shared_ptr<const std::string> text_;
  std::shared_ptr<const void*> key_;  // the storage's address, known once it is made
};

using Member = boost::json::key_value_pair;

std::string_view key_of(const Member& kv) { return {kv.key().data(), kv.key().size()}; }

// Puts the members in ascending byte order of their keys (char_traits<char> compares as
// unsigned bytes). The objects of one list usually have the same keys in the same order
// (a list of records), so the order found for the last object of that shape is reused.
void sort_members(const Member** m, std::size_t n) {
  auto less = [](const Member* a, const Member* b) { return key_of(*a) < key_of(*b); };
  if (std::is_sorted(m, m + n, less)) return;
  struct Shape {
    std::vector<std::string> keys;  // in the order they were met
    std::vector<std::uint32_t> order;  // the position each written member had among them
    std::vector<const Member*> scratch;
  };
  thread_local Shape last;
  bool same = last.keys.size() == n;
  for (std::size_t i = 0; same && i < n; ++i) same = key_of(*m[i]) == last.keys[i];
  if (!same) {
    last.keys.assign(n, std::string());
    for (std::size_t i = 0; i < n; ++i) last.keys[i] = key_of(*m[i]);
    last.order.resize(n);
    for (std::size_t i = 0; i < n; ++i) last.order[i] = static_cast<std::uint32_t>(i);
    std::sort(last.order.begin(), last.order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return last.keys[a] < last.keys[b]; });
  }
  last.scratch.assign(m, m + n);
  for (std::size_t i = 0; i < n; ++i) m[i] = last.scratch[last.order[i]];
}

template <class Out>
void put_uint(Out& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

template <class Out>
void put_int(Out& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

template <class Out>
void newline(Out& out, int indent, int level) {
  if (indent < 0) return;
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent * level), ' ');
}

template <class Out>
void put_value(Out& out, const Value& v, Order order, int indent, int level) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return;
    case boost::json::kind::int64: put_int(out, v.get_int64()); return;
    case boost::json::kind::uint64: put_uint(out, v.get_uint64()); return;
    case boost::json::kind::double_: out += format_double(v.get_double()); return;
    case boost::json::kind::string: {
      if (auto text = prewritten_text(v)) {
        out.append(*text);
        return;
      }
      const auto& s = v.get_string();
      put_string(out, std::string_view(s.data(), s.size()));
      return;
    }
    case boost::json::kind::array: {
      const auto& a = v.get_array();
      out.push_back('[');
      bool first = true;
      for (const Value& e : a) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, indent, level + 1);
        put_value(out, e, order, indent, level + 1);
      }
      if (!a.empty()) newline(out, indent, level);
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: {
      const auto& o = v.get_object();
      // Members are gathered on the stack: a list of records writes thousands of objects.
      std::array<const Member*, 32> small;
      std::vector<const Member*> large;
      const Member** members = small.data();
      if (o.size() > small.size()) {
        large.resize(o.size());
        members = large.data();
      }
      std::size_t count = 0;
      for (const auto& kv : o) members[count++] = &kv;
      if (order == Order::Sorted) sort_members(members, count);
      out.push_back('{');
      bool first = true;
      for (std::size_t m = 0; m < count; ++m) {
        const Member* kv = members[m];
        if (!first) out.push_back(',');
        first = false;
        newline(out, indent, level + 1);
        put_string(out, std::string_view(kv->key().data(), kv->key().size()));
        out += indent < 0 ? ":" : ": ";
        put_value(out, kv->value(), order, indent, level + 1);
      }
      if (count != 0) newline(out, indent, level);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void append_string(std::string& out, std::string_view text) { put_string(out, text); }
void append_string(boost::json::string& out, std::string_view text) { put_string(out, text); }

Value prewritten(std::string_view text) { return Value(text, boost::json::storage_ptr(prewritten_resource())); }

Value prewritten(std::size_t capacity) {
  boost::json::string text{boost::json::storage_ptr(prewritten_resource())};
  text.reserve(capacity);
  return Value(std::move(text));
}

Value prewritten_shared(std::shared_ptr<const std::string> text) {
  const std::string_view view = *text;
  auto key = std::make_shared<const void*>(nullptr);
  auto storage = boost::json::make_shared_resource<SharedPrewritten>(std::move(text), key);
  auto& texts = shared_texts();
  {
    std::lock_guard lock(texts.mu);
    *key = storage.get();
    texts.by_storage.emplace(storage.get(), view);
  }
  return Value(boost::json::string_kind, std::move(storage));
}

std::optional<std::string_view> prewritten_text(const Value& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& s = value.get_string();
  if (value.storage().get() == prewritten_resource()) return std::string_view(s.data(), s.size());
  // Only an empty string on counted storage can be a shared one; the look-up is kept off
  // every other string.
  if (!s.empty() || !value.storage().is_shared()) return std::nullopt;
  auto& texts = shared_texts();
  std::lock_guard lock(texts.mu);
  auto it = texts.by_storage.find(value.storage().get());
  if (it == texts.by_storage.end()) return std::nullopt;
  return it->second;
}

std::string write(const Value& value, Order order) {
  std::string out;
  put_value(out, value, order, -1, 0);
  return out;
}

std::string write_pretty(const Value& value, Order order) {
  std::string out;
  put_value(out, value, order, 2, 0);
  return out;
}

Secret write_secret(const Value& value, Order order) {
  // Grown on wiping memory; the Secret takes one exact copy.
  Text out;
  put_value(out, value, order, -1, 0);
  return Secret(std::string_view(out));
}

std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::string_view e = sci.substr(epos + 1);
  if (!e.empty() && e.front() == '+') e.remove_prefix(1);
  std::from_chars(e.data(), e.data() + e.size(), exp10);

  // value = digits x 10^k; 10^(kk-1) <= value < 10^kk
  const int length = static_cast<int>(digits.size());
  const int k = exp10 - (length - 1);
  const int kk = length + k;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace quorl::json
