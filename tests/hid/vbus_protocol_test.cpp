// The virtual HID bus: the server's answers to each request, the codec, and
// the client platform against a server with injected faults.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hid/hid_platform.h"
#include "hid/vbus_codec.h"
#include "hid/ztr_hid.h"
#include "sim/feature_store_device.h"
#include "sim/vbus_device_spec.h"
#include "sim/vbus_server.h"
#include "support/bus_devices.h"
#include "support/temp_folder.h"

using namespace zisp::sim;
using zisp::test::StoreDevice;
namespace vbus = zisp::hid::vbus;

namespace {

// Drives the session directly, with no socket. Requests carry no newline and every answer ends in
// one. A null expectation means any one-line answer that starts with ERR. After SETF stores 9
// bytes, GETF 1 3 0 returns their first 3. A zero length, report ID 256, empty data, an odd digit
// count or non-hex text are refused. Handle 1 stays invalid after its CLOSE. The held device opens
// only in query mode, gets handle 2 rather than reusing 1, and refuses transfers.
TEST(VbusSessionTest, AnswersEachRequestAsTheContractSays) {
  std::vector<BusDevice> devices = {StoreDevice("sim-0"), StoreDevice("held", {.refuseReadWrite = true})};
  VbusSession s(devices);
  const std::pair<const char*, const char*> exchange[] = {
      {"LIST",
       "DEV vhid#VID_0C45&PID_7300#sim-0#hid 0C45 7300 0100 0600FF0901A101150026FF00750895080901B102C0\n"
       "DEV vhid#VID_0C45&PID_7300#held#hid 0C45 7300 0100 0600FF0901A101150026FF00750895080901B102C0\n"
       "END\n"},
      {"OPEN vhid#VID_0C45&PID_7300#sim-0#hid rw", "OK 1\n"},
      {"SETF 1 003d91b7e4062c8f5b", "OK\n"},
      {"GETF 1 9 0", "OK 003D91B7E4062C8F5B\n"},
      {"GETF 1 3 0", "OK 003D91\n"},
      {"GETF 1 0 0", nullptr},
      {"GETF 1 9 256", nullptr},
      {"SETF 1 -", nullptr},
      {"SETF 1 0", nullptr},
      {"SETF 1 zz", nullptr},
      {"CLOSE 1", "OK\n"},
      {"CLOSE 1", nullptr},
      {"SETF 1 00", nullptr},
      {"OPEN vhid#VID_0C45&PID_7300#held#hid rw", nullptr},
      {"OPEN vhid#VID_0C45&PID_7300#held#hid query", "OK 2\n"},
      {"SETF 2 0001", nullptr},
      {"GETF 2 9 0", nullptr},
      {"OPEN vhid#VID_0C45&PID_7300#absent#hid rw", nullptr},
      {"OPEN vhid#VID_0C45&PID_7300#sim-0#hid write", nullptr},
      {"LIST extra", nullptr},
      {"list", nullptr},
      {"SETF  1 00", nullptr},
      {"", nullptr},
  };
  for (const auto& [request, expected] : exchange) {
    const std::string answer = s.answer(request);
    if (expected) {
      EXPECT_EQ(answer, expected) << request;
    } else {
      // rfind with position 0 only checks whether the answer begins with ERR and a space.
      EXPECT_EQ(answer.rfind("ERR ", 0), 0u) << request << " -> " << answer;
      EXPECT_EQ(answer.back(), '\n');
      // The only newline must be the final character, so an error never spans two lines.
      EXPECT_EQ(answer.find('\n'), answer.size() - 1) << "one line only";
    }
  }
}

TEST(VbusSessionTest, UnpluggedDeviceLeavesTheListAndTakesItsHandles) {
  // With disappearAfter = 2 the device serves two transfers, then leaves the list, invalidates its
  // handle and can no longer be opened.
  std::vector<BusDevice> devices = {StoreDevice("sim-0", {.disappearAfter = 2})};
  VbusSession s(devices);
  ASSERT_EQ(s.answer("OPEN vhid#VID_0C45&PID_7300#sim-0#hid rw"), "OK 1\n");
  EXPECT_EQ(s.answer("SETF 1 0001"), "OK\n");
  // The 2 stored bytes come back padded with zeros to the 9 bytes asked for.
  EXPECT_EQ(s.answer("GETF 1 9 0"), "OK 000100000000000000\n");
  EXPECT_EQ(s.answer("SETF 1 0001").rfind("ERR", 0), 0u);
  EXPECT_EQ(s.answer("LIST"), "END\n");
  EXPECT_EQ(s.answer("OPEN vhid#VID_0C45&PID_7300#sim-0#hid rw").rfind("ERR", 0), 0u);
}

TEST(VbusCodecTest, BytesRoundTripAndBadTextIsRefused) {
  const std::vector<uint8_t> bytes = {0x00, 0xAB, 0xff, 0x10};
  // Encoding is upper case and decoding accepts either case. An empty byte list is written as a
  // dash. An empty string, an odd digit count, non-hex characters, a double dash and surrounding
  // spaces are refused.
  EXPECT_EQ(vbus::encodeBytes(bytes), "00ABFF10");
  EXPECT_EQ(vbus::decodeBytes("00abFF10"), bytes);
  EXPECT_EQ(vbus::encodeBytes({}), "-");
  EXPECT_EQ(vbus::decodeBytes("-"), std::vector<uint8_t>{});
  for (const char* bad : {"", "0", "0g", "--", " 00", "00 "}) EXPECT_FALSE(vbus::decodeBytes(bad)) << bad;
  EXPECT_EQ(vbus::parseHex16("0c45"), 0x0C45);
  // parseHex16 needs all four digits, so c45 is refused here even though the device option below
  // accepts it.
  EXPECT_FALSE(vbus::parseHex16("c45"));
  // The second argument is an inclusive maximum: 4294967295 passes at that maximum and one more
  // fails. A sign is refused.
  EXPECT_EQ(vbus::parseDecimal("4294967295", 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_FALSE(vbus::parseDecimal("4294967296", 0xFFFFFFFFu));
  EXPECT_FALSE(vbus::parseDecimal("-1", 10));
  // A path of 255 characters is accepted and one of 256 is not. A space is refused.
  EXPECT_TRUE(vbus::validPath(std::string(255, 'p')));
  EXPECT_FALSE(vbus::validPath(std::string(256, 'p')));
  EXPECT_FALSE(vbus::validPath("a b"));
}

TEST(SimDeviceOptionTest, ParsesTheCommandLineForm) {
  std::string error;
  // The form is vid:pid:version:size followed by comma-separated options. The hex fields may be
  // short, so c45 reads as 0x0C45. Unknown key=value pairs are kept in extra.
  auto o = parseDeviceOption(
      "c45:7300:100:64,serial=left,refuse-rw,fail-set=3,fail-get=4,disappear-after=9,"
      "report-id=1,kind=store,mode=x",
      &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->vid, 0x0C45);
  EXPECT_EQ(o->version, 0x0100);
  EXPECT_EQ(o->reportSize, 64);
  EXPECT_EQ(o->serial, "left");
  EXPECT_TRUE(o->faults.refuseReadWrite);
  EXPECT_EQ(o->faults.failSetAt, 3);
  EXPECT_EQ(o->faults.failGetAt, 4);
  EXPECT_EQ(o->faults.disappearAfter, 9);
  EXPECT_EQ(o->reportId, 1);
  EXPECT_EQ(o->extra.at("mode"), "x");  // left for the device model
  // The store model takes no options of its own.
  EXPECT_FALSE(builtinDeviceKinds().create(*o, &error));

  // Refused in order: no size, a size of 16, a VID over 16 bits, a '#' in the serial (serials sit
  // between '#' marks in device paths), an empty serial, a non-numeric fail-set, a report ID over
  // 255, and an empty option.
  for (const char* bad :
       {"0c45:7300:0100", "0c45:7300:0100:16", "10000:7300:0100:8", "0c45:7300:0100:8,serial=a#b",
        "0c45:7300:0100:8,serial=", "0c45:7300:0100:8,fail-set=x", "0c45:7300:0100:8,report-id=256",
        "0c45:7300:0100:8,,"}) {
    EXPECT_FALSE(parseDeviceOption(bad, &error)) << bad;
  }
}

// The device link over the bus client, against a server on its own thread.
class VbusClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    // The report length is global state of the default link behind the ZTR_ functions; 8 matches
    // the 8-byte store devices served here.
    ZTR_Set_Report_Length(8);
  }
  void TearDown() override { server_.reset(); }

  // Devices must be added before start(). The platform that the ZTR_ calls use is switched to the
  // bus client only after the server is listening.
  void serve(std::vector<BusDevice> devices) {
    server_ = std::make_unique<VirtualHidBusServer>(dir_ + "/bus");
    for (auto& d : devices) server_->addDevice(std::move(d));
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
    scope_ = std::make_unique<zisp::hid::ScopedPlatform>(zisp::hid::makeVirtualBusPlatform(dir_ + "/bus"));
  }

  zisp::test::TempFolder folder_;
  // Built from folder_, which is declared earlier and so constructed first; reordering these
  // members would read an unbuilt folder.
  const std::string dir_ = folder_.str();
  std::unique_ptr<VirtualHidBusServer> server_;
  std::unique_ptr<zisp::hid::ScopedPlatform> scope_;
};

TEST_F(VbusClientTest, InjectedTransferFaultsReachTheLink) {
  // failSetAt counts set transfers and failGetAt counts get transfers. disappearAfter counts every
  // transfer, failed ones included, so the device goes after the fifth call.
  serve({StoreDevice("flaky", {.failSetAt = 2, .failGetAt = 1, .disappearAfter = 5})});
  ASSERT_EQ(ZTR_Open_HID(0x0C45, 0x7300), 0);
  uint8_t data[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  uint8_t in[8] = {};
  EXPECT_TRUE(ZTR_Set_Feature(data, 8));   // transfer 1
  EXPECT_FALSE(ZTR_Set_Feature(data, 8));  // 2: the second set fails
  EXPECT_FALSE(ZTR_Get_Feature(in, 8));    // 3: the first get fails
  EXPECT_TRUE(ZTR_Get_Feature(in, 8));     // 4
  // The value comes from the first set; the failed second set stored nothing.
  EXPECT_EQ(in[0], 7);
  EXPECT_TRUE(ZTR_Set_Feature(data, 8));  // 5, then the device is gone
  EXPECT_FALSE(ZTR_Set_Feature(data, 8));
  // Once the device is gone, a fresh enumeration finds no match.
  EXPECT_EQ(ZTR_Open_HID(0x0C45, 0x7300), ZTR_E_FAIL);
}

TEST_F(VbusClientTest, HeldDeviceIsRecordedButRefusesTransfers) {
  serve({StoreDevice("held", {.refuseReadWrite = true})});
  ASSERT_EQ(ZTR_Open_HID(0x0C45, 0x7300), 0);  // attributes through a query open
  uint8_t data[8] = {};
  EXPECT_FALSE(ZTR_Set_Feature(data, 8));
  EXPECT_FALSE(ZTR_Get_Feature(data, 8));
}

// A server that breaks the contract must not crash or hang the client.
TEST(VbusClientRobustnessTest, ContractBreachesFailTheOperation) {
  // A hand-written server stands in for the simulator, so the client meets answers the real server
  // never gives.
  const zisp::test::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder.str() + "/bus";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // strcpy does no length check; the temporary folder path plus /bus has to fit sun_path.
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // Answers each request line with the next scripted answer, then hangs up.
  std::thread server([listener] {
    // One answer per request, in the order the client below sends them: LIST, OPEN, GETF, CLOSE,
    // OPEN, GETF. The bad DEV lines are dropped, including one whose version has only two digits.
    const char* answers[] = {
        "DEV bad-line\nDEV p#q#ok#hid 0C45 7300 0100 0600FF0901A101150026FF00750895080901B102C0\n"
        "DEV p#q#bad#hid 0C45 7300 01 0600\nEND\n",  // LIST: one good line among bad ones
        "OK 1\n",                                    // OPEN
        "OK 00112233445566778899AABBCCDD\n",         // GETF: longer than asked for
        "OK\n",                                      // CLOSE
        "OK 2\n",                                    // OPEN
        "OK 0G\n",                                   // GETF: not hex
    };
    const int c = accept(listener, nullptr, nullptr);
    char ch;
    for (const char* a : answers) {
      // Discards one request line byte by byte up to its newline; end of input or an error also
      // ends the wait.
      while (read(c, &ch, 1) == 1 && ch != '\n') {
      }
      if (write(c, a, std::strlen(a)) < 0) break;
    }
    close(c);
  });
  auto platform = zisp::hid::makeVirtualBusPlatform(path);
  auto list = platform->listInterfaces(zisp::hid::HidInterfaceClass::Hid);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, "p#q#ok#hid");
  // Asks for 9 bytes, so the 15-byte answer is longer than asked for and the call gives -1.
  std::vector<uint8_t> buf(9);
  auto h = platform->open(list[0].path, zisp::hid::OpenMode::ReadWrite);
  ASSERT_NE(h, zisp::hid::kInvalidHandle);
  EXPECT_EQ(platform->getFeature(h, 0, buf), -1);
  platform->close(h);
  h = platform->open(list[0].path, zisp::hid::OpenMode::ReadWrite);
  EXPECT_EQ(platform->getFeature(h, 0, buf), -1);
  // After the sixth answer the server has closed the connection. Each call below then meets end of
  // input instead of waiting.
  server.join();
  // The server hung up: everything fails, nothing blocks.
  EXPECT_FALSE(platform->setFeature(h, buf));
  EXPECT_TRUE(platform->listInterfaces(zisp::hid::HidInterfaceClass::Hid).empty());
  close(listener);
}

}  // namespace
