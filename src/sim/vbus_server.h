#pragma once
// The server side of the virtual HID bus (protocol 2): offers simulated
// devices on a Unix-domain stream socket to any number of client connections
// at once, as a kernel offers its hidraw nodes to several programs. Devices
// may come and go while it runs (hot-plug). Runs on its own thread (tests) or
// on the caller's thread (the simulator).
#include <atomic>
#include <cstdint>
#include <functional>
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
// more lines, each ended by "\n"). Holds the handles the client opened. The
// caller serialises answer() with every change of the device list.
class VbusSession {
 public:
  // handleCounter: where handle numbers come from; a server shares one among
  // its connections so that a handle number means one open on one connection
  // only. nullptr: the session numbers its own.
  explicit VbusSession(const std::vector<BusDevice>& devices, uint32_t* handleCounter = nullptr)
      : devices_(devices), handleCounter_(handleCounter ? handleCounter : &ownCounter_) {}
  std::string answer(std::string_view request);

 private:
  struct OpenHandle {
    // The handle keeps the link it opened, not a position in the list: a
    // device that was removed (and perhaps re-added under the same path)
    // leaves its old handles failing, as an unplugged device does.
    std::shared_ptr<FaultyTransport> link;
    bool readWrite;
  };
  std::string list() const;
  std::string open(std::string_view path, std::string_view mode);
  std::string setFeature(std::string_view handle, std::string_view bytes);
  std::string getFeature(std::string_view handle, std::string_view length, std::string_view reportId);
  std::string close(std::string_view handle);
  // The handle's device, or nullptr (unknown handle, or the device is gone).
  const OpenHandle* lookup(std::string_view handle);

  const std::vector<BusDevice>& devices_;
  std::map<uint32_t, OpenHandle> handles_;
  uint32_t ownCounter_ = 1;
  uint32_t* handleCounter_;
};

class VirtualHidBusServer {
 public:
  // Answers one line of the control channel; the result is one or more lines,
  // each ended by "\n".
  using ControlHandler = std::function<std::string(std::string_view line)>;

  explicit VirtualHidBusServer(std::string socketPath);
  ~VirtualHidBusServer();
  VirtualHidBusServer(const VirtualHidBusServer&) = delete;
  VirtualHidBusServer& operator=(const VirtualHidBusServer&) = delete;

  // Plugs a device in, before the server starts or while it runs. False when
  // a present device already has that path.
  bool addDevice(BusDevice device);
  // Unplugs the present device with that path or serial: it leaves LIST and
  // every handle to it fails from the next request on. False when none.
  bool removeDevice(std::string_view pathOrSerial);
  // The present devices, in plug-in order.
  std::vector<BusDevice> devices() const;

  // Every bus request goes to handler instead of to the devices (a recording
  // served back); the server still serialises the requests. Call before
  // listen().
  using RequestHandler = std::function<std::string(std::string_view line)>;
  void setRequestHandler(RequestHandler handler) { requestHandler_ = std::move(handler); }

  // A second socket on which each line goes to handler (ADD/REMOVE/LIST of
  // the simulator). Call before listen().
  void setControl(std::string socketPath, ControlHandler handler);

  // Creates the socket(s) (a stale socket file at the path is replaced; any
  // other file is left alone and the bind fails). False with a reason.
  bool listen(std::string* error);
  // Serves until stop(); listen() first.
  void serve();
  // listen() and serve() on a background thread.
  bool start(std::string* error);
  // Ends serve(), joins the thread start() made and removes the socket files.
  void stop();
  void requestStop();  // async-signal-safe: only wakes serve()

  const std::string& socketPath() const { return socketPath_; }

 private:
  struct Connection {
    int fd = -1;
    bool control = false;
    bool overlong = false;
    std::string inbox;
    std::unique_ptr<VbusSession> session;  // bus connections only
  };
  void accept(int listenFd, bool control);
  // Reads what arrived and answers every whole request; false when the
  // connection is over.
  bool serveConnection(Connection& c);
  std::string answer(Connection& c, std::string_view line);

  const std::string socketPath_;
  std::string controlPath_;
  ControlHandler controlHandler_;
  RequestHandler requestHandler_;
  mutable std::mutex lock_;  // the device list and every bus request
  std::vector<BusDevice> devices_;
  uint32_t nextHandle_ = 1;
  std::vector<std::unique_ptr<Connection>> connections_;
  int listenFd_ = -1;
  int controlFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zisp::sim
