#include "files/transfer_plan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "files/entries.hpp"
#include "util/system_text.hpp"
#include "util/utf8.hpp"

namespace quorl::files::transfer {

namespace asio = boost::asio;

namespace {

Error sys(int err) { return Error(util::errno_text(err)); }

std::string shown(std::string_view name) {
  std::string out = "«";
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f)
      out += fmt::format("\\x{:02x}", b);
    else
      out += c;
  }
  out += "»";
  return util::decode_utf8_lossy(std::string_view(out));
}

std::string child_of(const std::string& rel, std::string_view name) {
  return rel.empty() ? std::string(name) : rel + "/" + std::string(name);
}

}  // namespace

Status check_name(std::string_view name, std::string_view folder) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return fail(fmt::format("недопустимое имя {} в каталоге {}", shown(name), util::decode_utf8_lossy(folder)));
  return {};
}

std::string local_path(std::string_view base, std::string_view rel) {
  std::string out(base);
  std::size_t pos = 0;
  while (pos <= rel.size()) {
    auto slash = rel.find('/', pos);
    if (slash == std::string_view::npos) slash = rel.size();
    auto part = rel.substr(pos, slash - pos);
    if (!part.empty()) {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    pos = slash + 1;
  }
  return out;
}

std::string display_name(std::string_view source, std::string_view rel) {
  if (!rel.empty()) return std::string(rel);
  std::string_view last;
  std::size_t pos = 0;
  while (pos <= source.size()) {
    auto cut = source.find_first_of("/\\", pos);
    if (cut == std::string_view::npos) cut = source.size();
    if (cut > pos) last = source.substr(pos, cut - pos);
    pos = cut + 1;
  }
  return std::string(last.empty() ? source : last);
}

Result<Plan> plan_local(const std::string& path) {
  Plan plan;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail(sys(errno).wrap(fmt::format("не найдено {}", path)));
  if (!S_ISDIR(st.st_mode)) {
    plan.files.emplace_back();
    plan.total = static_cast<std::uint64_t>(st.st_size);
    return plan;
  }
  plan.is_dir = true;
  std::vector<std::string> queue{""};
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const std::string rel = queue[i];  // a copy: the queue grows below
    const std::string full = local_path(path, rel);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(full.c_str()), &::closedir);
    if (!dir) return fail(sys(errno).wrap(fmt::format("не читается каталог {}", full)));
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(dir.get());
      if (e == nullptr) {
        if (errno != 0) return fail(sys(errno));
        break;
      }
      std::string_view raw(e->d_name);
      if (raw == "." || raw == "..") continue;
      struct stat est{};
      if (::lstat(local_path(full, raw).c_str(), &est) != 0) continue;  // gone meanwhile
      // Names are planned as text: bytes that are no UTF-8 become U+FFFD (and then fail
      // to open, rather than open something else).
      std::string child = child_of(rel, util::decode_utf8_lossy(raw));
      if (S_ISDIR(est.st_mode)) {
        plan.dirs.push_back(child);
        queue.push_back(std::move(child));
      } else {
        plan.total += static_cast<std::uint64_t>(est.st_size);
        plan.files.push_back(std::move(child));
      }
    }
  }
  return plan;
}

asio::awaitable<Result<Plan>> plan_remote(sftp::Session& s, std::string path, sftp::StopPtr stop) {
  Plan plan;
  auto root = co_await sftp::lstat(s, path, stop);
  if (!root) co_return fail(root.error().wrap(fmt::format("не найдено {}", path)));
  if (!root->permissions || !is_dir_mode(*root->permissions)) {
    plan.files.emplace_back();
    plan.total = root->size.value_or(0);
    co_return plan;
  }
  plan.is_dir = true;
  std::vector<std::string> queue{""};
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const std::string rel = queue[i];
    const std::string full = join_rel(path, rel);
    auto names = co_await sftp::read_dir(s, full, stop);
    if (!names) co_return fail(names.error().wrap(fmt::format("не читается каталог {}", full)));
    for (const auto& e : *names) {
      if (e.name == "." || e.name == "..") continue;
      if (auto ok = check_name(e.name, full); !ok) co_return std::unexpected(ok.error());
      std::string child = child_of(rel, e.name);
      const auto perm = e.attrs.permissions;
      const bool folder = perm && (*perm & 0x4000u) != 0 && (*perm & 0xA000u) != 0xA000u;
      if (folder) {
        plan.dirs.push_back(child);
        queue.push_back(std::move(child));
      } else {
        plan.total += e.attrs.size.value_or(0);
        plan.files.push_back(std::move(child));
      }
    }
  }
  co_return plan;
}

}  // namespace quorl::files::transfer
