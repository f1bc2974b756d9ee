#pragma once
// The server side of the virtual HID bus (protocol 1): offers simulated
// devices on a Unix-domain stream socket, one client connection at a time.
// Runs on its own thread (tests) or on the caller's thread (the simulator).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/faulty_transport.h"

namespace zisp::sim {

struct BusDevice {
  std::string path;  // 1 to 255 printable characters, no spaces
  uint16_t vid = 0, pid = 0, version = 0;
  std::vector<uint8_t> descriptor;
  std::shared_ptr<FaultyTransport> link;
};

// The protocol of one connection: request line in, answer text out (one or
// more lines, each ended by "\n"). Holds the handles the client opened.
class VbusSession {
 public:
  explicit VbusSession(const std::vector<BusDevice>& devices) : devices_(devices) {}
  std::string answer(std::string_view request);

 private:
  struct OpenHandle {
    size_t device;
    bool readWrite;
  };
  std::string list() const;
  std::string open(std::string_view path, std::string_view mode);
  std::string setFeature(std::string_view handle, std::string_view bytes);
  std::string getFeature(std::string_view handle, std::string_view length, std::string_view reportId);
  std::string close(std::string_view handle);
  // The handle's device, or nullptr (unknown handle, or the device is gone).
  const OpenHandle* lookup(std::string_view handle, uint32_t* number);

  const std::vector<BusDevice>& devices_;
  std::map<uint32_t, OpenHandle> handles_;
  uint32_t nextHandle_ = 1;
};

class VirtualHidBusServer {
 public:
  explicit VirtualHidBusServer(std::string socketPath);
  ~VirtualHidBusServer();
  VirtualHidBusServer(const VirtualHidBusServer&) = delete;
  VirtualHidBusServer& operator=(const VirtualHidBusServer&) = delete;

  // Devices are added before the server starts.
  void addDevice(BusDevice device);
  const std::vector<BusDevice>& devices() const { return devices_; }

  // Creates the socket (a stale socket file at the path is replaced; any other
  // file is left alone and the bind fails). False with a reason on failure.
  bool listen(std::string* error);
  // Serves until stop(); listen() first.
  void serve();
  // listen() and serve() on a background thread.
  bool start(std::string* error);
  // Ends serve(), joins the thread start() made and removes the socket file.
  void stop();
  void requestStop();  // async-signal-safe: only wakes serve()

  const std::string& socketPath() const { return socketPath_; }

 private:
  void serveClient(int client);

  const std::string socketPath_;
  std::vector<BusDevice> devices_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zisp::sim
