#include "sim/vbus_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/trace.h"
#include "hid/vbus_codec.h"

namespace zisp::sim {
namespace {

namespace vbus = zisp::hid::vbus;

// Longest request: SETF with a report of 4096 bytes, with room to spare.
constexpr size_t kMaxRequest = 16384;
constexpr uint32_t kMaxGetLength = 4096;

std::string hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

bool sendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string VbusSession::answer(std::string_view request) {
  const auto f = vbus::splitFields(request);
  if (f[0] == "LIST" && f.size() == 1) return list();
  if (f[0] == "OPEN" && f.size() == 3) return open(f[1], f[2]);
  if (f[0] == "CLOSE" && f.size() == 2) return close(f[1]);
  if (f[0] == "SETF" && f.size() == 3) return setFeature(f[1], f[2]);
  if (f[0] == "GETF" && f.size() == 4) return getFeature(f[1], f[2], f[3]);
  return "ERR malformed request\n";
}

std::string VbusSession::list() const {
  std::string out;
  for (const BusDevice& d : devices_) {
    if (!d.link->present()) continue;
    out += "DEV " + d.path + " " + hex4(d.vid) + " " + hex4(d.pid) + " " + hex4(d.version) + " " +
           vbus::encodeBytes(d.descriptor) + "\n";
  }
  return out + "END\n";
}

std::string VbusSession::open(std::string_view path, std::string_view mode) {
  if (mode != "rw" && mode != "query") return "ERR bad mode\n";
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].path != path || !devices_[i].link->present()) continue;
    const bool rw = mode == "rw";
    if (!devices_[i].link->mayOpen(rw)) return "ERR permission denied\n";
    const uint32_t h = nextHandle_++;
    handles_[h] = {i, rw};
    return "OK " + std::to_string(h) + "\n";
  }
  return "ERR no such device\n";
}

const VbusSession::OpenHandle* VbusSession::lookup(std::string_view handle, uint32_t* number) {
  const auto n = vbus::parseDecimal(handle, 0xFFFFFFFFu);
  if (!n) return nullptr;
  auto it = handles_.find(*n);
  if (it == handles_.end()) return nullptr;
  if (!devices_[it->second.device].link->present()) {
    handles_.erase(it);  // an unplugged device takes its handles with it
    return nullptr;
  }
  if (number) *number = *n;
  return &it->second;
}

std::string VbusSession::setFeature(std::string_view handle, std::string_view bytes) {
  const OpenHandle* h = lookup(handle, nullptr);
  if (!h) return "ERR bad handle\n";
  if (!h->readWrite) return "ERR opened for query only\n";
  const auto report = vbus::decodeBytes(bytes);
  if (!report || report->empty()) return "ERR bad report\n";
  return devices_[h->device].link->setFeature(*report) ? "OK\n" : "ERR transfer failed\n";
}

std::string VbusSession::getFeature(std::string_view handle, std::string_view length,
                                    std::string_view reportId) {
  const OpenHandle* h = lookup(handle, nullptr);
  if (!h) return "ERR bad handle\n";
  if (!h->readWrite) return "ERR opened for query only\n";
  const auto len = vbus::parseDecimal(length, kMaxGetLength);
  const auto id = vbus::parseDecimal(reportId, 255);
  if (!len || *len == 0 || !id) return "ERR bad length or report ID\n";
  std::vector<uint8_t> buf(*len);
  const int n = devices_[h->device].link->getFeature(static_cast<uint8_t>(*id), buf);
  if (n < 0) return "ERR transfer failed\n";
  buf.resize(std::min<size_t>(static_cast<size_t>(n), buf.size()));
  return "OK " + vbus::encodeBytes(buf) + "\n";
}

std::string VbusSession::close(std::string_view handle) {
  const auto n = vbus::parseDecimal(handle, 0xFFFFFFFFu);
  if (!n || !handles_.erase(*n)) return "ERR bad handle\n";
  return "OK\n";
}

VirtualHidBusServer::VirtualHidBusServer(std::string socketPath) : socketPath_(std::move(socketPath)) {}

VirtualHidBusServer::~VirtualHidBusServer() { stop(); }

void VirtualHidBusServer::addDevice(BusDevice device) { devices_.push_back(std::move(device)); }

bool VirtualHidBusServer::listen(std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
  };
  sockaddr_un addr{};
  if (socketPath_.empty() || socketPath_.size() >= sizeof addr.sun_path) {
    if (error) *error = "socket path empty or too long";
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  struct stat st {};
  if (::lstat(socketPath_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socketPath_.c_str());
  if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) < 0) return fail("pipe");
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail("socket");
  // Only the user who runs the simulator may talk to its devices.
  const mode_t old = ::umask(0077);
  const int rc = ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc < 0) return fail("bind " + socketPath_);
  if (::listen(listenFd_, 4) < 0) return fail("listen");
  trace(TraceArea::Sim, "virtual HID bus on %s with %zu devices\n", socketPath_.c_str(), devices_.size());
  return true;
}

void VirtualHidBusServer::serve() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) serveClient(client);
  }
}

void VirtualHidBusServer::serveClient(int client) {
  VbusSession session(devices_);
  std::string inbox;
  bool overlong = false;
  while (!stopping_) {
    pollfd fds[3] = {{client, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (fds[2].revents & POLLIN) {
      // One client at a time: a second one is told so and let go.
      const int other = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (other >= 0) {
        sendAll(other, "ERR busy: one client at a time\n");
        ::close(other);
      }
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    inbox.append(buf, static_cast<size_t>(n));
    bool ok = true;
    for (size_t nl; ok && (nl = inbox.find('\n')) != std::string::npos;) {
      std::string line = inbox.substr(0, nl);
      inbox.erase(0, nl + 1);
      if (overlong) {  // the tail of a request that was too long: answered already
        overlong = false;
        continue;
      }
      trace(TraceArea::Sim, "> %s\n", line.c_str());
      const std::string reply = session.answer(line);
      trace(TraceArea::Sim, "< %s", reply.c_str());
      ok = sendAll(client, reply);
    }
    if (ok && inbox.size() > kMaxRequest) {
      overlong = true;
      inbox.clear();
      ok = sendAll(client, "ERR request too long\n");
    }
    if (!ok) break;
  }
  ::close(client);
}

bool VirtualHidBusServer::start(std::string* error) {
  if (!listen(error)) return false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

void VirtualHidBusServer::requestStop() {
  stopping_ = true;
  if (wakePipe_[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &c, 1);
  }
}

void VirtualHidBusServer::stop() {
  requestStop();
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
    listenFd_ = -1;
  }
  for (int& fd : wakePipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace zisp::sim
