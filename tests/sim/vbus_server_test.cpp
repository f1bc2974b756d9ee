// The virtual HID bus server with several programs at once and with devices
// plugged in and out while it runs: raw protocol connections against a
// server thread, and the simulator program's control channel and script.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/bus_control.h"
#include "sim/feature_store_device.h"
#include "sim/vbus_device_spec.h"
#include "sim/vbus_server.h"
#include "support/bus_devices.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"

using namespace zisp::sim;
using zisp::test::StoreDevice;

namespace {

// The paths the server gives the StoreDevice units with serials sim-0 and sim-1; the tests open
// them and look for them in LIST answers.
const std::string kPath0 = "vhid#VID_0C45&PID_7300#sim-0#hid";
const std::string kPath1 = "vhid#VID_0C45&PID_7300#sim-1#hid";

// One program's connection: a request line out, the whole answer back.
class Client {
 public:
  // On a failed connect the socket is closed and fd_ stays -1, so connected() is false and every
  // ask() answers "".
  explicit Client(const std::string& socketPath) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Client() { hangUp(); }
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Closing the socket is how a test ends a program. The server sees the connection go. A second
  // call does nothing because fd_ is already -1.
  void hangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // The answer lines up to and including the last one ("END" for LIST), each
  // with its "\n"; "" when the server does not answer within 5 s.
  std::string ask(const std::string& request) {
    const std::string line = request + "\n";
    if (fd_ < 0 || send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      return "";
    }
    // Only LIST answers with several lines, ending in "END". Any other request is done at its
    // first complete line.
    const bool list = request == "LIST";
    std::string answer;
    while (true) {
      // The last complete line is the text between the last two newlines. For example, "DEV p
      // ...\nEND\n" gives "END". With a single line the text starts at 0. The check repeats after
      // each recv because an answer may arrive in pieces.
      const size_t nl = answer.rfind('\n');
      if (nl != std::string::npos) {
        const size_t start = answer.rfind('\n', nl - 1);
        const std::string last = answer.substr(start == std::string::npos ? 0 : start + 1,
                                               nl - (start == std::string::npos ? 0 : start + 1));
        if (!list || last == "END") return answer;
      }
      pollfd p{fd_, POLLIN, 0};
      char buf[4096];
      // A timeout (poll returns 0) or a poll error ends the wait with "", which the tests then see
      // as a wrong answer.
      if (poll(&p, 1, 5000) != 1) return "";
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return "";
      answer.append(buf, static_cast<size_t>(n));
    }
  }

  // The number of "OK <n>".
  std::string openHandle(const std::string& path) {
    const std::string a = ask("OPEN " + path + " rw");
    // For "OK 7\n", substr(3, 5 - 4) drops "OK " and the newline, leaving "7". An ERR answer or no
    // answer gives "".
    return a.rfind("OK ", 0) == 0 ? a.substr(3, a.size() - 4) : "";
  }

 private:
  int fd_ = -1;
};

bool IsErr(const std::string& answer) { return answer.rfind("ERR ", 0) == 0; }

class VbusServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // dir_ must name a real folder before the socket path dir_/bus is built. The server is only
    // made here; tests add devices before calling start().
    ASSERT_FALSE(dir_.empty());
    server_ = std::make_unique<VirtualHidBusServer>(dir_ + "/bus");
  }
  void TearDown() override { server_.reset(); }
  void start() {
    std::string error;
    // A failed ASSERT returns only from this helper. The calling test goes on, and its later
    // checks fail on clients that did not connect.
    ASSERT_TRUE(server_->start(&error)) << error;
  }
  std::string socketPath() const { return dir_ + "/bus"; }

  zisp::test::TempFolder folder_;
  // Declared after folder_ so that folder_ exists when str() is called. server_ is reset in
  // TearDown, before the folder goes away.
  const std::string dir_ = folder_.str();
  std::unique_ptr<VirtualHidBusServer> server_;
};

TEST_F(VbusServerTest, TwoProgramsShareOneDeviceEachWithItsOwnHandles) {
  server_->addDevice(StoreDevice("sim-0"));
  start();
  Client a(socketPath()), b(socketPath());
  ASSERT_TRUE(a.connected() && b.connected());
  EXPECT_EQ(a.ask("LIST"), b.ask("LIST"));

  const std::string ha = a.openHandle(kPath0), hb = b.openHandle(kPath0);
  ASSERT_FALSE(ha.empty());
  ASSERT_FALSE(hb.empty()) << "two programs may hold one device open";
  EXPECT_NE(ha, hb);

  // Interleaved whole requests: each sees the device as the other left it.
  EXPECT_EQ(a.ask("SETF " + ha + " 00A1"), "OK\n");
  // A length of 9 gives 18 hex digits: the two bytes A's SETF stored, then seven zero bytes. B
  // reads what A wrote.
  EXPECT_EQ(b.ask("GETF " + hb + " 9 0"), "OK 00A100000000000000\n");
  EXPECT_EQ(b.ask("SETF " + hb + " 00B2"), "OK\n");
  EXPECT_EQ(a.ask("GETF " + ha + " 3 0"), "OK 00B200\n");

  // A handle belongs to the connection that opened it.
  for (const std::string& request : {"SETF " + ha + " 00C3", "GETF " + ha + " 9 0", "CLOSE " + ha}) {
    EXPECT_TRUE(IsErr(b.ask(request))) << request;
  }
  // A still reads 00B2, so neither B's SETF nor B's CLOSE with A's handle changed anything.
  EXPECT_EQ(a.ask("GETF " + ha + " 3 0"), "OK 00B200\n") << "B's refused SETF took no effect";

  // A program that ends takes its handles along; the other goes on, and a
  // new one starts afresh.
  a.hangUp();
  EXPECT_EQ(b.ask("SETF " + hb + " 00D4"), "OK\n");
  Client c(socketPath());
  // C has just connected, so A's old number means nothing on C's connection.
  EXPECT_TRUE(IsErr(c.ask("GETF " + ha + " 3 0"))) << "the ended connection's handle is gone";
  const std::string hc = c.openHandle(kPath0);
  // The device keeps the value B set after A left. Its state outlives every connection.
  EXPECT_EQ(c.ask("GETF " + hc + " 3 0"), "OK 00D400\n");
  EXPECT_EQ(b.ask("CLOSE " + hb), "OK\n");
}

TEST_F(VbusServerTest, FaultsBelongToTheDeviceWhicheverProgramTransfers) {
  // The SET count belongs to the device. A's SETF is set 1 on sim-0 and B's is set 2, so B's
  // fails. B's SETF on sim-1 does not count, and A's next SETF on sim-0 succeeds.
  server_->addDevice(StoreDevice("sim-0", {.failSetAt = 2}));
  server_->addDevice(StoreDevice("sim-1"));
  start();
  Client a(socketPath()), b(socketPath());
  const std::string ha = a.openHandle(kPath0), hb = b.openHandle(kPath0), hb1 = b.openHandle(kPath1);
  EXPECT_EQ(a.ask("SETF " + ha + " 0001"), "OK\n");
  EXPECT_TRUE(IsErr(b.ask("SETF " + hb + " 0002"))) << "the device's second set fails, whoever sends it";
  EXPECT_EQ(b.ask("SETF " + hb1 + " 0003"), "OK\n") << "the other device has no fault";
  EXPECT_EQ(a.ask("SETF " + ha + " 0004"), "OK\n");
}

TEST_F(VbusServerTest, AConnectionInTheMiddleOfARequestDoesNotHoldUpTheOthers) {
  server_->addDevice(StoreDevice("sim-0"));
  start();
  Client quiet(socketPath()), partial(socketPath()), busy(socketPath());
  // One program has sent half a request, another nothing at all.
  ASSERT_EQ(send(partial.fd(), "OPEN vhid#VID", 13, MSG_NOSIGNAL), 13);
  const std::string h = busy.openHandle(kPath0);
  ASSERT_FALSE(h.empty());
  // Twenty full round trips on another connection must all be answered while the partial line
  // stays open.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(busy.ask("SETF " + h + " 0001"), "OK\n");
  // The rest of the half request arrives and is answered as one request.
  EXPECT_EQ(partial.ask("_0C45&PID_7300#sim-0#hid query").rfind("OK ", 0), 0u);
  EXPECT_EQ(quiet.ask("LIST").rfind("DEV " + kPath0, 0), 0u);
}

TEST_F(VbusServerTest, DevicesComeAndGoWhileProgramsAreConnected) {
  start();
  // Started with no devices, so LIST answers with "END" alone.
  BusControl control(*server_, builtinDeviceKinds());
  Client a(socketPath());
  EXPECT_EQ(a.ask("LIST"), "END\n");

  EXPECT_EQ(control.answer("ADD 0c45:7300:0100:8,serial=lane-1"), "OK vhid#VID_0C45&PID_7300#lane-1#hid\n");
  // lane-1 was the first device made, so this unnamed one is numbered sim-1 even though no sim-0
  // exists.
  EXPECT_EQ(control.answer("ADD 0c45:7300:0100:8"), "OK " + kPath1 + "\n")
      << "the second device made is sim-1";
  EXPECT_EQ(control.answer("LIST"), "DEV vhid#VID_0C45&PID_7300#lane-1#hid\nDEV " + kPath1 + "\nEND\n");
  const std::string listed = a.ask("LIST");
  // The bus LIST line carries more than the control's: after the path come VID, PID and version in
  // upper-case hex.
  EXPECT_NE(listed.find("DEV vhid#VID_0C45&PID_7300#lane-1#hid 0C45 7300 0100 "), std::string::npos)
      << listed;
  EXPECT_NE(listed.find("DEV " + kPath1 + " "), std::string::npos) << listed;

  const std::string lane = "vhid#VID_0C45&PID_7300#lane-1#hid";
  const std::string h = a.openHandle(lane);
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(a.ask("SETF " + h + " 00EE"), "OK\n");

  // Pulled out: gone from the list, its handle fails like an unplugged device.
  EXPECT_EQ(control.answer("REMOVE lane-1"), "OK\n");
  // After REMOVE, the handle opened earlier is refused, the device is gone from LIST, and a new
  // OPEN of its path is refused.
  EXPECT_TRUE(IsErr(a.ask("GETF " + h + " 9 0")));
  EXPECT_EQ(a.ask("LIST").find("lane-1"), std::string::npos);
  EXPECT_TRUE(IsErr(a.ask("OPEN " + lane + " rw")));

  // Same port, new unit: the old handle stays dead, the new unit starts blank.
  EXPECT_EQ(control.answer("ADD 0c45:7300:0100:8,serial=lane-1"), "OK " + lane + "\n");
  // Adding the same serial again gives the same path, yet the handle from before the removal stays
  // refused.
  EXPECT_TRUE(IsErr(a.ask("GETF " + h + " 9 0")));
  const std::string h2 = a.openHandle(lane);
  // The new unit reads zeros, not the 00EE written to the unit that was removed.
  EXPECT_EQ(a.ask("GETF " + h2 + " 3 0"), "OK 000000\n");

  // Removal by the whole path, and the requests the control refuses.
  EXPECT_EQ(control.answer("REMOVE " + kPath1), "OK\n");
  // Refused in order: sim-1 is already gone, REMOVE and ADD have no argument, a spec ending in 9,
  // a serial that is already present, an unknown kind, LIST with an argument, an unknown word, and
  // an empty line.
  for (const char* bad :
       {"REMOVE sim-1", "REMOVE", "ADD", "ADD 0c45:7300:0100:9", "ADD 0c45:7300:0100:8,serial=lane-1",
        "ADD 0c45:7300:0100:8,kind=nothing", "LIST all", "PLUG x", ""}) {
    const std::string answer = control.answer(bad);
    EXPECT_TRUE(IsErr(answer)) << bad << " -> " << answer;
    // Each refusal is a single line: its only newline is its last character.
    EXPECT_EQ(answer.find('\n'), answer.size() - 1) << bad;
  }
  EXPECT_EQ(control.answer("LIST"), "DEV " + lane + "\nEND\n");
}

TEST(BusScriptTest, ReadsStepsInTimeOrderAndRefusesBadLines) {
  std::string error;
  const auto steps = parseBusScript(
      "# bench\n"
      "at 300 remove sim-0\n"
      "\n"
      "at 0 add 0c45:7300:0100:8,serial=a\n"
      "at 300 add 0c45:7300:0100:8\r\n",
      &error);
  // Comment lines and blank lines give no step, and a trailing "\r" is dropped. Each step's line
  // is the control request with the verb upper-cased.
  ASSERT_TRUE(steps) << error;
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_EQ((*steps)[0].atMs, 0);
  EXPECT_EQ((*steps)[0].line, "ADD 0c45:7300:0100:8,serial=a");
  // Both steps at 300 keep their file order, so the sort by time is stable.
  EXPECT_EQ((*steps)[1].line, "REMOVE sim-0") << "same time: file order";
  EXPECT_EQ((*steps)[2].line, "ADD 0c45:7300:0100:8");

  for (const char* bad :
       {"at 10 plug x", "at x add 0c45:7300:0100:8", "at -1 remove a", "at 10 add 0c45:7300:0100:16",
        "at 10 remove", "at 10 remove a b", "after 10 remove a", "at  10 remove a"}) {
    EXPECT_FALSE(parseBusScript(std::string("# ok\n") + bad + "\n", &error)) << bad;
    EXPECT_NE(error.find("line 2"), std::string::npos) << bad << ": " << error;
  }
}

// Waits up to 5 s for the bus list to satisfy pred.
template <typename Pred>
bool ListBecomes(Client& client, Pred pred, std::string* last) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Each pass calls ask(), which can itself wait up to 5 s, so the whole wait may run past the
  // deadline. last keeps the final list for the failure message.
  do {
    *last = client.ask("LIST");
    if (pred(*last)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

TEST(SimulatorHotPlug, ControlSocketAndScriptPlugDevicesInAndOut) {
  // Two devices at start (the unnamed one gets sim-0), a control socket in the sim's folder, and a
  // script that adds "scripted" at 0 ms and removes port-2 at 200 ms.
  SimProcess sim({"0c45:7300:0100:8", "0c45:7300:0100:8,serial=port-2"}, {"--control", "@DIR/control"},
                 "at 0 add 0c45:7300:0100:8,serial=scripted\n"
                 "at 200 remove port-2\n");
  ASSERT_TRUE(sim.running());
  Client bus(sim.socketPath()), control(sim.dir() + "/control");
  ASSERT_TRUE(bus.connected());
  ASSERT_TRUE(control.connected());

  std::string list;
  // Waits until both script steps have run: the scripted device is present and port-2 is gone.
  EXPECT_TRUE(ListBecomes(
      bus,
      [](const std::string& l) {
        return l.find("#scripted#") != std::string::npos && l.find("#port-2#") == std::string::npos;
      },
      &list))
      << list;
  EXPECT_NE(list.find(kPath0), std::string::npos) << list;

  // The serial port-2 can be added again now that the script has removed it.
  EXPECT_EQ(control.ask("ADD 0c45:7300:0100:8,serial=port-2"), "OK vhid#VID_0C45&PID_7300#port-2#hid\n");
  EXPECT_EQ(control.ask("REMOVE " + kPath0), "OK\n");
  // The control lists only paths. sim-0 is gone after the REMOVE by its full path.
  EXPECT_EQ(control.ask("LIST"),
            "DEV vhid#VID_0C45&PID_7300#scripted#hid\nDEV vhid#VID_0C45&PID_7300#port-2#hid\nEND\n");
  list = bus.ask("LIST");
  EXPECT_EQ(list.find(kPath0), std::string::npos) << list;
  EXPECT_NE(list.find("#port-2#"), std::string::npos) << list;
}

}  // namespace
