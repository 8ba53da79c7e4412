// The parts of a pooled lane of the HTTP client that stand apart from libcurl's transfers: the
// buffer of a request's header lines, and the table of the sockets of the lane's connections.
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.h"

namespace tabulon::http::detail {

// The header lines of a lane's request in one buffer, wiped (they may carry credentials) when
// the request ends, and the list libcurl reads them through, whose nodes are ours: no line is
// copied again. libcurl's own internal copies of the values cannot be wiped. The buffer and the
// nodes of a usual request stay with the lane from one request to the next; more lines than
// that take their nodes from the heap.
class HeaderLines {
 public:
  HeaderLines() = default;
  HeaderLines(const HeaderLines&) = delete;
  HeaderLines& operator=(const HeaderLines&) = delete;

  // Starts the lines of a request of about `bytes`.
  void start(std::size_t bytes) {
    wipe();
    text_.reserve(bytes);
  }
  void wipe() noexcept {
    text_.clear();
    lines_ = 0;
  }

  void add(std::string_view name, std::string_view value) {
    ++lines_;
    text_.append(name);
    // "Name;" is libcurl's way to send a header with an empty value; "Name:" would remove it.
    text_.append(value.empty() ? ";" : ": ");
    text_.append(value);
    text_.push_back('\0');
  }
  // "Name:" asks libcurl not to send a header it would add by itself.
  void suppress(std::string_view line) {
    ++lines_;
    text_.append(line);
    text_.push_back('\0');
  }
  // The list of the lines added (each ends at its NUL, the only one it holds); no line may be
  // added after.
  curl_slist* list() {
    if (lines_ == 0) return nullptr;
    if (lines_ > kInlineLines) more_nodes_.resize(lines_);
    curl_slist* nodes = lines_ > kInlineLines ? more_nodes_.data() : inline_nodes_.data();
    char* line = text_.data();
    for (std::size_t i = 0; i < lines_; ++i) {
      nodes[i].data = line;
      nodes[i].next = i + 1 < lines_ ? &nodes[i + 1] : nullptr;
      line += std::char_traits<char>::length(line) + 1;
    }
    return nodes;
  }

 private:
  static constexpr std::size_t kInlineLines = 16;
  SecretBytes text_;
  std::size_t lines_ = 0;
  std::array<curl_slist, kInlineLines> inline_nodes_;
  std::vector<curl_slist> more_nodes_;
};

// An address and port of a connection's end, as the kernel tells it, or as libcurl's text
// names it to the pre-request callback.
struct Endpoint {
  int family = AF_UNSPEC;
  std::array<unsigned char, 16> address{};
  int port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;

  static Endpoint of(const sockaddr_storage& address) noexcept {
    Endpoint end;
    if (address.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
      end.family = AF_INET;
      std::memcpy(end.address.data(), &v4.sin_addr, sizeof v4.sin_addr);
      end.port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
      end.family = AF_INET6;
      std::memcpy(end.address.data(), &v6.sin6_addr, sizeof v6.sin6_addr);
      end.port = ntohs(v6.sin6_port);
    }
    return end;
  }
  // Nothing when `text` is no IPv4 or IPv6 address (a zone after '%' is left out: the kernel's
  // address of the socket carries none either).
  static std::optional<Endpoint> of(const char* text, int port) noexcept {
    if (text == nullptr) return std::nullopt;
    std::array<char, INET6_ADDRSTRLEN> plain{};
    const std::string_view whole(text);
    const std::string_view address = whole.substr(0, whole.find('%'));
    if (address.size() >= plain.size()) return std::nullopt;
    std::memcpy(plain.data(), address.data(), address.size());
    Endpoint end;
    end.port = port;
    if (::inet_pton(AF_INET, plain.data(), end.address.data()) == 1) {
      end.family = AF_INET;
    } else if (::inet_pton(AF_INET6, plain.data(), end.address.data()) == 1) {
      end.family = AF_INET6;
    } else {
      return std::nullopt;
    }
    return end;
  }
};

// The sockets of a lane's connections. libcurl opens and closes them through the lane, so that
// the connection it picks for a request, which the pre-request callback names by its local and
// peer addresses and ports, can be looked at there, and told apart as one the transfer under
// way opened. Ports alone would not do: the kernel keeps only the whole pair of ends unique, so
// connections to different addresses may share a local port.
class LaneSockets {
 public:
  explicit LaneSockets(std::size_t connections) { entries_.reserve(connections * 2); }

  // From now on, the sockets opened belong to another transfer.
  void start_transfer() noexcept { ++transfer_; }
  // A socket libcurl opened. A number seen before was closed behind the lane's back (libcurl
  // closes a socket itself when no connection holds it yet): its entry goes.
  void opened(curl_socket_t socket) {
    closed(socket);
    entries_.push_back(Entry{socket, transfer_, Endpoint(), Endpoint()});
  }
  void closed(curl_socket_t socket) noexcept {
    std::erase_if(entries_, [socket](const Entry& entry) { return entry.socket == socket; });
  }

  struct Found {
    curl_socket_t socket;
    bool opened_now;  // by the transfer under way: a new connection
  };
  // The socket connected from `local` to `peer`, if the lane has it.
  std::optional<Found> find(const Endpoint& local, const Endpoint& peer) noexcept {
    for (Entry& entry : entries_) {
      if (entry.local.family == AF_UNSPEC) read_ends(entry);
      if (entry.local == local && entry.peer == peer) {
        return Found{entry.socket, entry.transfer == transfer_};
      }
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    curl_socket_t socket = CURL_SOCKET_BAD;
    std::uint64_t transfer = 0;  // the transfer that opened it
    Endpoint local;              // unspecified until the socket is connected and read
    Endpoint peer;
  };

  static void read_ends(Entry& entry) noexcept {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    if (::getsockname(entry.socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(entry.socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      return;
    }
    entry.local = Endpoint::of(local);
    entry.peer = Endpoint::of(peer);
  }

  std::vector<Entry> entries_;
  std::uint64_t transfer_ = 0;
};

}  // namespace tabulon::http::detail
