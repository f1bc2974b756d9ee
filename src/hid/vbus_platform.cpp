// The virtual HID bus client: the platform used when ZISP_VIRTUAL_HID names the
// Unix socket of a simulator. One connection, one request at a time.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "hid/device_lane.h"
#include "hid/hid_platform.h"
#include "hid/report_descriptor.h"
#include "hid/vbus_codec.h"

namespace zisp::hid {
namespace {

// A server that stops answering must not hang the window or the worker.
constexpr int kTimeoutSeconds = 5;
// A LIST line carries a path and a descriptor of at most 4096 bytes.
constexpr size_t kMaxLine = 16384;

// The bus answers failures with text only; the errors known here are the
// client's own: a query handle that may not carry reports (EBADF) and a
// handle of a connection that is gone (ENODEV).
thread_local int t_lastError = 0;

// Keeps one stream connection, made when first needed, and under lock_ sends each request as one
// line and reads one answer line. Local handles map to the server's handle text. A listing cache,
// rebuilt by each listInterfaces, supplies attributes and descriptors.
class VirtualBusPlatform : public HidPlatform {
 public:
  explicit VirtualBusPlatform(std::string socketPath) : socketPath_(std::move(socketPath)) {}
  ~VirtualBusPlatform() override { disconnect(); }

  // A new instance with its own connection, lock and handle table on the same socket.
  std::shared_ptr<HidPlatform> openAnother() const override {
    return std::make_shared<VirtualBusPlatform>(socketPath_);
  }

  // Hid keeps every listed device. Any other class keeps only a device whose descriptor parses and
  // whose first top-level collection is Generic Desktop (page 0x01), with usage Mouse (0x02) for
  // Mouse and Keyboard (0x06) otherwise.
  std::vector<HidInterfaceEntry> listInterfaces(HidInterfaceClass cls) override {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<HidInterfaceEntry> out;
    if (!refreshListLocked()) return out;
    for (const std::string& path : order_) {
      const Listed& dev = listed_[path];
      if (cls != HidInterfaceClass::Hid) {
        const auto info = parseReportDescriptor(dev.descriptor);
        if (!info || info->usagePage != 0x01 ||
            info->usage != (cls == HidInterfaceClass::Mouse ? 0x02 : 0x06)) {
          continue;
        }
      }
      out.push_back({path, true, dev.attrs.vid, dev.attrs.pid});
    }
    return out;
  }

  HidHandle open(const std::string& path, OpenMode mode) override {
    std::lock_guard<std::mutex> lock(lock_);
    // open never reports an errno; it clears the thread's value and fails with kInvalidHandle.
    t_lastError = 0;
    if (!vbus::validPath(path)) return kInvalidHandle;
    std::string answer;
    if (!requestLocked("OPEN " + path + (mode == OpenMode::ReadWrite ? " rw" : " query"), answer)) {
      return kInvalidHandle;
    }
    const auto fields = vbus::splitFields(answer);
    // Only an answer of exactly "OK" and an unsigned decimal that fits 32 bits is taken. The
    // number is kept as text and sent back verbatim in later requests.
    if (fields.size() != 2 || fields[0] != "OK" || !vbus::parseDecimal(fields[1], 0xFFFFFFFFu)) {
      return kInvalidHandle;
    }
    const HidHandle h = nextHandle_++;
    // generation_ is read after requestLocked, which may have just connected, so the handle
    // belongs to the connection that answered.
    handles_[h] = {std::string(fields[1]), path, mode, generation_};
    return h;
  }

  // Answers from the listing cache, refreshing it when the handle's path is not in it; a stale
  // handle gives false.
  bool attributes(HidHandle handle, HidAttributes& out) override {
    std::lock_guard<std::mutex> lock(lock_);
    const Listed* dev = listedForHandleLocked(handle);
    if (!dev) return false;
    out = dev->attrs;
    return true;
  }

  bool reportDescriptor(HidHandle handle, std::vector<uint8_t>& out) override {
    std::lock_guard<std::mutex> lock(lock_);
    const Listed* dev = listedForHandleLocked(handle);
    if (!dev) return false;
    out = dev->descriptor;
    return true;
  }

  // t_lastError is thread-local, so this gives the last code set by the calling thread on any
  // instance.
  int lastError() const override { return t_lastError; }

  bool setFeature(HidHandle handle, std::span<const uint8_t> report) override {
    std::lock_guard<std::mutex> lock(lock_);
    const Open* h = handleLocked(handle);
    std::string answer;
    // The code is set before the other checks. An empty report, or a failed or non-OK exchange,
    // returns false with the code at 0.
    t_lastError = !h ? ENODEV : h->mode != OpenMode::ReadWrite ? EBADF : 0;
    return h && h->mode == OpenMode::ReadWrite && !report.empty() &&
           requestLocked("SETF " + h->serverHandle + " " + vbus::encodeBytes(report), answer) &&
           answer == "OK";
  }

  // Asks for at most out.size() bytes of reportId. The answer is "OK" and hex bytes, and "-" makes
  // the return 0. More bytes than out holds is a failure; fewer are copied and counted.
  int getFeature(HidHandle handle, uint8_t reportId, std::span<uint8_t> out) override {
    std::lock_guard<std::mutex> lock(lock_);
    const Open* h = handleLocked(handle);
    std::string answer;
    t_lastError = !h ? ENODEV : h->mode != OpenMode::ReadWrite ? EBADF : 0;
    if (!h || h->mode != OpenMode::ReadWrite || out.empty() ||
        !requestLocked(
            "GETF " + h->serverHandle + " " + std::to_string(out.size()) + " " + std::to_string(reportId),
            answer)) {
      return -1;
    }
    const auto fields = vbus::splitFields(answer);
    if (fields.size() != 2 || fields[0] != "OK") return -1;
    const auto bytes = vbus::decodeBytes(fields[1]);
    if (!bytes || bytes->size() > out.size()) return -1;
    std::memcpy(out.data(), bytes->data(), bytes->size());
    return static_cast<int>(bytes->size());
  }

  // Two simulators may both offer a "sim-0": the socket tells them apart.
  std::string location(const std::string& path) const override {
    return "vbus:" + socketPath_ + "#" + DeviceLane(path);
  }

  // CLOSE is sent only for a live handle, and its answer is ignored. The local entry is erased in
  // every case, stale or not.
  void close(HidHandle handle) override {
    std::lock_guard<std::mutex> lock(lock_);
    const Open* h = handleLocked(handle);
    if (h) {
      std::string answer;
      requestLocked("CLOSE " + h->serverHandle, answer);
    }
    handles_.erase(handle);
  }

 private:
  struct Listed {
    HidAttributes attrs;
    std::vector<uint8_t> descriptor;
  };
  struct Open {
    std::string serverHandle;
    std::string path;
    OpenMode mode;
    int generation;  // handles die with the connection that made them
  };

  // nullptr for an unknown handle, for a handle from an earlier connection, or for any handle
  // while disconnected.
  const Open* handleLocked(HidHandle handle) const {
    auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.generation != generation_ || fd_ < 0) return nullptr;
    return &it->second;
  }

  // The pointer aims into listed_ and holds only until the next refresh, so callers copy from it
  // before releasing lock_.
  const Listed* listedForHandleLocked(HidHandle handle) {
    const Open* h = handleLocked(handle);
    if (!h) return nullptr;
    auto it = listed_.find(h->path);
    if (it == listed_.end()) {
      // Opened without a listing first: learn the device from a fresh one.
      const std::string path = h->path;
      if (!refreshListLocked()) return nullptr;
      it = listed_.find(path);
      if (it == listed_.end()) return nullptr;
    }
    return &it->second;
  }

  // Reads lines until "END". A DEV line with the wrong field count or an unreadable field is
  // skipped, and a repeated path keeps its first entry.
  bool refreshListLocked() {
    listed_.clear();
    order_.clear();
    if (!sendLocked("LIST")) return false;
    for (std::string line; readLineLocked(line);) {
      if (line == "END") return true;
      const auto f = vbus::splitFields(line);
      if (f.size() != 6 || f[0] != "DEV" || !vbus::validPath(f[1])) continue;
      const auto vid = vbus::parseHex16(f[2]), pid = vbus::parseHex16(f[3]), ver = vbus::parseHex16(f[4]);
      auto desc = vbus::decodeBytes(f[5]);
      if (!vid || !pid || !ver || !desc) continue;  // a line we cannot read lists nothing
      const std::string path(f[1]);
      if (listed_.count(path)) continue;
      listed_[path] = {{*vid, *pid, *ver}, std::move(*desc)};
      order_.push_back(path);
    }
    // Reached only when readLineLocked has failed and dropped the connection. A listing cut short
    // is discarded and reported as a failure.
    listed_.clear();
    order_.clear();
    return false;
  }

  bool requestLocked(const std::string& request, std::string& answer) {
    return sendLocked(request) && readLineLocked(answer);
  }

  bool connectLocked() {
    if (fd_ >= 0) return true;
    sockaddr_un addr{};
    // sun_path must hold the path and its NUL, hence >=.
    if (socketPath_.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // With these timeouts, a silent server makes send or recv fail after 5 s, and that failure
    // then disconnects.
    timeval tv{kTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    // Bumping the generation makes every handle of an earlier connection stale. Clearing inbox_
    // keeps old bytes from being read as answers.
    ++generation_;
    inbox_.clear();
    return true;
  }

  // Leaves the generation as it is. handleLocked refuses all handles while fd_ < 0, and the next
  // connect makes them stale for good.
  void disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    inbox_.clear();
  }

  bool sendLocked(const std::string& request) {
    if (!connectLocked()) return false;
    const std::string line = request + "\n";
    size_t sent = 0;
    while (sent < line.size()) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. Any failure,
      // even after a partial line, drops the connection so the stream is not left out of step.
      const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        disconnect();
        return false;
      }
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Bytes after the first newline stay in inbox_ for the next call, so one recv may serve several
  // answers, as in a LIST reply.
  bool readLineLocked(std::string& line) {
    while (true) {
      const size_t nl = inbox_.find('\n');
      if (nl != std::string::npos) {
        line = inbox_.substr(0, nl);
        inbox_.erase(0, nl + 1);
        return true;
      }
      // More than kMaxLine bytes without a newline ends the stream rather than growing inbox_
      // further.
      if (fd_ < 0 || inbox_.size() > kMaxLine) break;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // 0 is an orderly close by the server; a negative value is an error or a timeout.
      if (n <= 0) break;
      inbox_.append(buf, static_cast<size_t>(n));
    }
    // Gone, silent or talking nonsense: the answer stream is lost.
    disconnect();
    return false;
  }

  const std::string socketPath_;
  std::mutex lock_;
  int fd_ = -1;
  int generation_ = 0;
  std::string inbox_;
  std::map<std::string, Listed> listed_;
  std::vector<std::string> order_;
  std::map<HidHandle, Open> handles_;
  // Local handles count up from 1 and are not reused by this instance.
  HidHandle nextHandle_ = 1;
};

}  // namespace

std::shared_ptr<HidPlatform> makeVirtualBusPlatform(const std::string& socketPath) {
  return std::make_shared<VirtualBusPlatform>(socketPath);
}

}  // namespace zisp::hid
