#pragma once
// Host lists that exchange.parse read and exchange.import takes from, kept on the channel
// by batch id until the channel goes.
#include <optional>
#include <string>
#include <vector>

#include "engine/conn.hpp"
#include "engine/registry.hpp"

namespace quorl::engine::exchange {

class Batches {
 public:
  void put(std::string batch_id, std::vector<model::HostInput> hosts) {
    auto replaced = batches_.insert(std::move(batch_id), std::move(hosts));
  }
  std::optional<std::vector<model::HostInput>> get(const std::string& batch_id) const {
    return batches_.get(batch_id);
  }

 private:
  Registry<std::string, std::vector<model::HostInput>> batches_;
};

inline Batches& batches(const Conn& conn) { return conn.part<Batches>(); }

}  // namespace quorl::engine::exchange
