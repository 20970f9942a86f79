#pragma once
// The system calls beneath the UDP transport: what each system offers for batching and offload.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <asio/ip/udp.hpp>

#include "core/quic/types.h"

namespace sk::quic::system {

// Buffer sizes and, where the system has them, receive offload and receive times.
void tune(asio::ip::udp::socket& s);

// Sends `data` to `to` as datagrams of `segment` bytes, the last maybe shorter, without blocking.
// `offload` allows segmentation offload; cleared for good once the system refuses it.
void send(asio::ip::udp::socket& s, const Addr& to, std::span<const std::uint8_t> data, std::size_t segment,
          bool& offload);

struct Received {
  std::size_t size = 0;
  std::size_t segment = 0;  // same-sized packets the read holds; 0: none to use
  Addr from;
};

// Reads what waits, without blocking: slot k of `out` describes the bytes at k * slot_size in
// `bufs`. The number of slots filled; 0 when nothing came or an error is to be retried later.
std::size_t receive(asio::ip::udp::socket& s, std::span<std::uint8_t> bufs, std::size_t slot_size,
                    std::span<Received> out);

// The addresses of the interfaces that are up, loopback ones left out, in the system's order;
// none when the system cannot list them.
std::vector<asio::ip::address> interface_addresses();

}  // namespace sk::quic::system
