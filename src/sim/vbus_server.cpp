/*
 * Runs the socket side of the virtual HID bus. serve() polls a wake pipe, the bus listener, an
 * optional control listener and each accepted connection, then reads ready connections into their
 * inboxes and answers each complete newline-ended line in turn. Bus lines go to the connection's
 * VbusSession, or to the request handler when one is set, while lock_ is held; the same lock
 * guards the device list, so addDevice and removeDevice from another thread never run in the
 * middle of a request. Every session refers to the server's devices_ vector and shares
 * nextHandle_, so handle numbers are unique across connections. listen() must come before serve();
 * start() does both with serve() on its own thread, and stop() joins that thread and closes and
 * unlinks everything.
 */
#include "sim/vbus_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/trace.h"
#include "hid/device_lane.h"
#include "hid/vbus_codec.h"

namespace zisp::sim {
namespace {

namespace vbus = zisp::hid::vbus;

// Longest request: SETF with a report of 4096 bytes, with room to spare.
constexpr size_t kMaxRequest = 16384;
// Upper bound for a GETF length; the answer buffer is allocated at the requested length, so this
// caps what one request can allocate.
constexpr uint32_t kMaxGetLength = 4096;
// Far more programs than a bench has lanes; a limit keeps a runaway client
// from taking every descriptor of the process.
constexpr size_t kMaxConnections = 64;
// A client that sends requests but never reads its answers must not stall the
// others: its answer is given up after this long and the connection ends.
constexpr int kSendTimeoutSeconds = 5;

// Four upper-case hex digits, e.g. 0x5a0 gives "05A0".
std::string hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// Loops because send may write only part of the text. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE, and the send timeout set on accepted sockets also shows up as a
// failed send, after which the caller drops the connection.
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
  // A verb matches only with its exact field count, so "LIST x" is answered as malformed.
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
    // Devices whose link is no longer present are left out. END closes the list even when no
    // device is shown.
    if (!d.link->present()) continue;
    out += "DEV " + d.path + " " + hex4(d.vid) + " " + hex4(d.pid) + " " + hex4(d.version) + " " +
           vbus::encodeBytes(d.descriptor) + "\n";
  }
  return out + "END\n";
}

std::string VbusSession::open(std::string_view path, std::string_view mode) {
  // The mode is checked before the device search, so a bad mode is reported even for a path that
  // does not exist.
  if (mode != "rw" && mode != "query") return "ERR bad mode\n";
  for (const BusDevice& d : devices_) {
    if (d.path != path || !d.link->present()) continue;
    const bool rw = mode == "rw";
    // The link can refuse the open for the requested mode; that refusal is reported as permission
    // denied.
    if (!d.link->mayOpen(rw)) return "ERR permission denied\n";
    // Post-increment through the counter shared by all sessions: the first open on a server gets
    // handle 1 and the next, on any connection, gets 2.
    const uint32_t h = (*handleCounter_)++;
    handles_[h] = {d.link, rw};
    return "OK " + std::to_string(h) + "\n";
  }
  return "ERR no such device\n";
}

// The handle text is accepted as decimal up to 0xFFFFFFFF. A handle whose device is no longer
// present is erased on first use, so a later CLOSE of it answers bad handle.
const VbusSession::OpenHandle* VbusSession::lookup(std::string_view handle) {
  const auto n = vbus::parseDecimal(handle, 0xFFFFFFFFu);
  if (!n) return nullptr;
  auto it = handles_.find(*n);
  if (it == handles_.end()) return nullptr;
  if (!it->second.link->present()) {
    handles_.erase(it);  // an unplugged device takes its handles with it
    return nullptr;
  }
  return &it->second;
}

std::string VbusSession::setFeature(std::string_view handle, std::string_view bytes) {
  const OpenHandle* h = lookup(handle);
  if (!h) return "ERR bad handle\n";
  // Query-only handles may not transfer reports in either direction.
  if (!h->readWrite) return "ERR opened for query only\n";
  const auto report = vbus::decodeBytes(bytes);
  // An empty decoded report is refused because a whole report starts with at least its ID byte.
  if (!report || report->empty()) return "ERR bad report\n";
  return h->link->setFeature(*report) ? "OK\n" : "ERR transfer failed\n";
}

std::string VbusSession::getFeature(std::string_view handle, std::string_view length,
                                    std::string_view reportId) {
  const OpenHandle* h = lookup(handle);
  if (!h) return "ERR bad handle\n";
  if (!h->readWrite) return "ERR opened for query only\n";
  const auto len = vbus::parseDecimal(length, kMaxGetLength);
  // The ID is bounded by 255, so the cast to uint8_t below keeps its value.
  const auto id = vbus::parseDecimal(reportId, 255);
  if (!len || *len == 0 || !id) return "ERR bad length or report ID\n";
  std::vector<uint8_t> buf(*len);
  const int n = h->link->getFeature(static_cast<uint8_t>(*id), buf);
  if (n < 0) return "ERR transfer failed\n";
  // The link returns the count it wrote; the min keeps the resize within the buffer, e.g. 65 bytes
  // requested and 9 returned sends 9 bytes.
  buf.resize(std::min<size_t>(static_cast<size_t>(n), buf.size()));
  return "OK " + vbus::encodeBytes(buf) + "\n";
}

std::string VbusSession::close(std::string_view handle) {
  const auto n = vbus::parseDecimal(handle, 0xFFFFFFFFu);
  // Unlike lookup, this does not check presence: closing an unused handle of an unplugged device
  // still answers OK.
  if (!n || !handles_.erase(*n)) return "ERR bad handle\n";
  return "OK\n";
}

VirtualHidBusServer::VirtualHidBusServer(std::string socketPath) : socketPath_(std::move(socketPath)) {}

VirtualHidBusServer::~VirtualHidBusServer() { stop(); }

// Runs under lock_ because sessions read devices_ while answering. An entry with the same path
// that is still present refuses the new device, while a vanished one with that path is erased
// first, so a device can be plugged back in under its old path.
bool VirtualHidBusServer::addDevice(BusDevice device) {
  std::lock_guard<std::mutex> lock(lock_);
  for (auto it = devices_.begin(); it != devices_.end();) {
    if (it->path != device.path) {
      ++it;
    } else if (it->link->present()) {
      return false;
    } else {
      it = devices_.erase(it);  // a device that vanished by itself frees its path
    }
  }
  trace(TraceArea::Sim, "plugged in %s\n", device.path.c_str());
  devices_.push_back(std::move(device));
  return true;
}

// Matches either the full path or only its serial field; the first present match is unplugged
// before erasure, so handles holding its link fail from then on. Erasing inside the loop is fine
// because the function returns at once.
bool VirtualHidBusServer::removeDevice(std::string_view pathOrSerial) {
  std::lock_guard<std::mutex> lock(lock_);
  for (auto it = devices_.begin(); it != devices_.end(); ++it) {
    if (!it->link->present() || (it->path != pathOrSerial && hid::PathSerial(it->path) != pathOrSerial))
      continue;
    trace(TraceArea::Sim, "unplugged %s\n", it->path.c_str());
    it->link->unplug();
    devices_.erase(it);
    return true;
  }
  return false;
}

// Returns copies, but the links are shared pointers, so the copies reach the same live transports.
std::vector<BusDevice> VirtualHidBusServer::devices() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<BusDevice> out;
  for (const BusDevice& d : devices_) {
    if (d.link->present()) out.push_back(d);
  }
  return out;
}

void VirtualHidBusServer::setControl(std::string socketPath, ControlHandler handler) {
  controlPath_ = std::move(socketPath);
  controlHandler_ = std::move(handler);
}

namespace {

// A listening Unix socket at path, reachable by its owner only.
int listenAt(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return -1;
  };
  sockaddr_un addr{};
  // sun_path must also hold the terminating zero, hence a path of exactly its size is refused.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    if (error) *error = "socket path empty or too long";
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  struct stat st {};
  // Only an existing socket file is removed; lstat does not follow symbolic links, so any other
  // file at the path stays and bind then fails.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  // Only the user who runs the simulator may talk to its devices.
  const mode_t old = ::umask(0077);
  // With umask 0077 during bind, the socket file is created without group or other permissions.
  const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc < 0 || ::listen(fd, 16) < 0) {
    // close may change errno, so it is saved for the strerror text that fail adds.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return fail((rc < 0 ? "bind " : "listen ") + path);
  }
  return fd;
}

}  // namespace

bool VirtualHidBusServer::listen(std::string* error) {
  // When a later step fails, descriptors already opened stay set; stop(), which the destructor
  // also calls, closes them.
  if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) < 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  listenFd_ = listenAt(socketPath_, error);
  if (listenFd_ < 0) return false;
  if (!controlPath_.empty()) {
    controlFd_ = listenAt(controlPath_, error);
    if (controlFd_ < 0) return false;
  }
  trace(TraceArea::Sim, "virtual HID bus on %s with %zu devices\n", socketPath_.c_str(), devices().size());
  return true;
}

void VirtualHidBusServer::accept(int listenFd, bool control) {
  const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Bus and control connections share the limit. The client gets one ERR line before the close, so
  // it learns the reason.
  if (connections_.size() >= kMaxConnections) {
    sendAll(fd, "ERR too many connections\n");
    ::close(fd);
    return;
  }
  timeval tv{kSendTimeoutSeconds, 0};
  // The timeout bounds how long one client that never reads can hold the single serving thread in
  // sendAll.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->control = control;
  // Only bus connections get a session. It refers to devices_ itself, not a copy, so it sees
  // devices plugged in later.
  if (!control) c->session = std::make_unique<VbusSession>(devices_, &nextHandle_);
  connections_.push_back(std::move(c));
}

void VirtualHidBusServer::serve() {
  std::vector<pollfd> fds;
  while (!stopping_) {
    fds.clear();
    fds.push_back({wakePipe_[0], POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    // The control slot is always added so that connection i sits at index 3+i; without a control
    // socket its descriptor is -1 and poll ignores it.
    fds.push_back({controlFd_, static_cast<short>(controlFd_ >= 0 ? POLLIN : 0), 0});
    for (const auto& c : connections_) fds.push_back({c->fd, POLLIN, 0});
    // A timeout of -1 blocks until a descriptor is ready or a signal interrupts; EINTR just
    // rebuilds the list and waits again.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event on the wake pipe ends serving.
    if (fds[0].revents) break;
    // Each connection is served whole request by whole request, so requests
    // of different connections interleave only between requests.
    const size_t served = connections_.size();
    // Walking backwards keeps the indexes of unvisited connections valid when one is erased.
    for (size_t i = served; i-- > 0;) {
      // Hang-up and error events also lead to a recv, which then returns 0 or fails and ends the
      // connection.
      if (!(fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (!serveConnection(*connections_[i])) {
        // Its session, and with it every handle it held, ends here; the
        // other connections go on.
        ::close(connections_[i]->fd);
        connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (fds[1].revents & POLLIN) accept(listenFd_, false);
    if (fds[2].revents & POLLIN) accept(controlFd_, true);
  }
}

std::string VirtualHidBusServer::answer(Connection& c, std::string_view line) {
  // Control lines run without lock_; a set request handler takes every bus line, so the sessions
  // and their handles go unused.
  if (c.control) return controlHandler_ ? controlHandler_(line) : "ERR no control\n";
  std::lock_guard<std::mutex> lock(lock_);
  if (requestHandler_) return requestHandler_(line);
  return c.session->answer(line);
}

bool VirtualHidBusServer::serveConnection(Connection& c) {
  char buf[4096];
  // One recv per readiness: the bytes may hold several requests, which are answered in order, or
  // part of one, which waits in inbox.
  const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
  if (n < 0 && errno == EINTR) return true;
  // A return of 0 means the peer closed its side.
  if (n <= 0) return false;
  c.inbox.append(buf, static_cast<size_t>(n));
  for (size_t nl; (nl = c.inbox.find('\n')) != std::string::npos;) {
    const std::string line = c.inbox.substr(0, nl);
    c.inbox.erase(0, nl + 1);
    // After an over-long request the inbox was cleared mid-line, so the next newline ends that
    // request's tail, which is dropped unanswered.
    if (c.overlong) {  // the tail of a request that was too long: answered already
      c.overlong = false;
      continue;
    }
    trace(TraceArea::Sim, "%s> %s\n", c.control ? "control " : "", line.c_str());
    const std::string reply = answer(c, line);
    trace(TraceArea::Sim, "< %s", reply.c_str());
    if (!sendAll(c.fd, reply)) return false;
  }
  // Checked after the complete lines are answered, so only an unfinished line longer than
  // kMaxRequest trips it.
  if (c.inbox.size() > kMaxRequest) {
    c.overlong = true;
    c.inbox.clear();
    return sendAll(c.fd, "ERR request too long\n");
  }
  return true;
}

bool VirtualHidBusServer::start(std::string* error) {
  if (!listen(error)) return false;
  // The thread captures this, so the server must outlive it; stop() joins it.
  thread_ = std::thread([this] { serve(); });
  return true;
}

void VirtualHidBusServer::requestStop() {
  // Only an atomic store and a write, both usable in a signal handler. The pipe is non-blocking,
  // so a full pipe never blocks the caller, and the write result is ignored.
  stopping_ = true;
  if (wakePipe_[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &c, 1);
  }
}

void VirtualHidBusServer::stop() {
  requestStop();
  // Joining before any close keeps serve() from polling freed descriptors. When serve() runs on
  // the caller's thread, thread_ is not joinable and nothing here waits for it.
  if (thread_.joinable()) thread_.join();
  for (const auto& c : connections_) ::close(c->fd);
  connections_.clear();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
    listenFd_ = -1;
  }
  if (controlFd_ >= 0) {
    ::close(controlFd_);
    ::unlink(controlPath_.c_str());
    controlFd_ = -1;
  }
  // Every descriptor is reset to -1, so a second stop, such as the destructor's after an explicit
  // stop, closes nothing twice.
  for (int& fd : wakePipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace zisp::sim
