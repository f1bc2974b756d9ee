/*
 * Checks each ISP_Command method against a scripted device that records every report sent and
 * fetched, with its arrival time. AllCommands pairs each command with the exact reports of a
 * healthy exchange, the least waits between them, and whether it reads and must acknowledge an
 * answer. One test replays that table on a fresh device, and another injects four kinds of fault
 * into each entry. A fixture on an 8-byte link then checks how answer bytes become outputs and how
 * polling and retries end. The 64-byte tests show that the output report keeps bytes written by
 * earlier commands.
 */
#include "isp/isp_command.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hid/hid_link.h"
#include "scripted_device.h"

namespace zisp {
namespace {

using test::AttachedDevice;
using test::Bytes;
using test::Clock;
using test::ScriptedDevice;
using test::WireEvent;

// One expected event on the wire: a report sent (with the least time that
// must pass before the next event) or an answer fetched.
struct Expect {
  bool isSet;
  Bytes payload;
  // Checked only when positive and another event follows it; Get entries always carry 0.
  int gapAfterMs;
};

// A sent report whose payload is compared byte for byte; the default gap of 0 skips the timing
// check.
Expect Set(Bytes payload, int gapAfterMs = 0) { return {true, std::move(payload), gapAfterMs}; }
Expect Get() { return {false, {}, 0}; }
// Pads a header with zeros to a full 64-byte payload, e.g. {0x01,0xAA,0x55,0} becomes those four
// bytes and 60 zeros. Each table case starts from a fresh ISP_Command, so bytes past the arguments
// are expected to be zero.
Bytes Set64Payload(Bytes head) {
  head.resize(64, 0);
  return head;
}
// The status poll report, command byte 0x2A. ScriptedDevice never stores a 0x2A report as
// lastCommand, so the answer to a poll echoes the command being polled.
const Bytes kStatusPoll = {0x2A, 0xAA, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00};

// Every command: its call, the wire traffic of a healthy exchange and how it
// judges the answer.
struct CommandCase {
  std::string name;
  // Payload length of the link, 8 or 64, passed on to AttachedDevice as its report length.
  int payloadBytes;
  std::function<int(ISP_Command&)> call;
  std::vector<Expect> wire;
  bool readsAnswer;        // fetches an answer at all
  bool needsAck;           // an answer without the acknowledge fails
  int leadMs = 0;          // least time between the call and the first event
  Bytes primeHeader = {};  // answer header for checks that send nothing first
};

// The wire of a polled command: the command, at least waitMs, the status poll, at least 10 ms,
// then one fetch. For example, Polled(cmd, 80) expects 80 ms or more between the command and its
// poll.
std::vector<Expect> Polled(Bytes command, int waitMs) {
  return {Set(std::move(command), waitMs), Set(kStatusPoll, 10), Get()};
}

// Appends b to the copy of a, for polled commands sent in two parts.
std::vector<Expect> Concat(std::vector<Expect> a, const std::vector<Expect>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<CommandCase> AllCommands() {
  // Password bytes go out in this order in bytes 4-7.
  const ISP_Command::Bytes4 pw = {0x12, 0x34, 0x56, 0x78};
  // The code option travels in two halves: C0-C3 with part 0 in byte 3, and C4-C7 with part 1.
  const ISP_Command::Bytes8 opt = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7};
  return {
      {"GetFirmwareVersion",
       8,
       [](ISP_Command& c) {
         ISP_Command::Bytes4 v{};
         return c.GetFirmwareVersion(v);
       },
       {Set({0x01, 0xAA, 0x55, 0, 0, 0, 0, 0}, 5), Get()},
       true,
       false},
      {"CompareISPPassword",
       8,
       [pw](ISP_Command& c) { return c.CompareISPPassword(pw); },
       {Set({0x02, 0xAA, 0x55, 0, 0x12, 0x34, 0x56, 0x78}, 5), Get()},
       true,
       true},
      {"SetEncryptionAlgorithm",
       8,
       [](ISP_Command& c) { return c.SetEncryptionAlgorithm(0x5A); },
       {Set({0x03, 0xAA, 0x55, 0, 0, 0, 0, 0x5A}, 5), Get()},
       true,
       true},
      {"EnableErase",
       8,
       [](ISP_Command& c) { return c.EnableErase(0x1234, 0x40); },
       {Set({0x04, 0xAA, 0x55, 0, 0x34, 0x12, 0x40, 0})},
       false,
       false},
      {"CheckEraseResult",
       8,
       [](ISP_Command& c) { return c.CheckEraseResult(); },
       {Get()},
       true,
       true,
       0,
       {0x04, 0xAA, 0x55, 0x00}},
      {"EnableProgram",
       8,
       [](ISP_Command& c) { return c.EnableProgram(0x1234, 0x07DE); },
       {Set({0x05, 0xAA, 0x55, 0, 0x34, 0x12, 0xDE, 0x07}, 5), Get()},
       true,
       true},
      {"GetCheckSum",
       8,
       [](ISP_Command& c) {
         uint16_t s = 0;
         // Address 0xABCD goes out little-endian in bytes 4-5 as CD AB, and at least 150 ms must
         // pass before the fetch.
         return c.GetCheckSum(0xABCD, s);
       },
       {Set({0x06, 0xAA, 0x55, 0, 0xCD, 0xAB, 0, 0}, 150), Get()},
       true,
       true},
      {"GetPageCheckSum",
       8,
       [](ISP_Command& c) {
         uint16_t s = 0;
         // The page variant puts 1 in byte 3 and sends page 0x0100 as 00 01.
         return c.GetPageCheckSum(0x0100, s);
       },
       {Set({0x06, 0xAA, 0x55, 0x01, 0x00, 0x01, 0, 0}, 150), Get()},
       true,
       true},
      {"ReturnUserMode",
       8,
       [](ISP_Command& c) { return c.ReturnUserMode(); },
       {Set({0x07, 0xAA, 0x55, 0, 0, 0, 0, 0})},
       false,
       false},
      {"SetCodeOption",
       8,
       [opt](ISP_Command& c) { return c.SetCodeOption(opt); },
       {Set({0x08, 0xAA, 0x55, 0, 0xC0, 0xC1, 0xC2, 0xC3}), Get(),
        Set({0x08, 0xAA, 0x55, 1, 0xC4, 0xC5, 0xC6, 0xC7}, 50), Get()},
       true,
       true},
      {"GetCodeOption",
       8,
       [](ISP_Command& c) {
         // Eight option bytes take two request/fetch pairs, with part 0 and part 1 in byte 3.
         ISP_Command::Bytes8 o{};
         return c.GetCodeOption(o);
       },
       {Set({0x09, 0xAA, 0x55, 0, 0, 0, 0, 0}), Get(), Set({0x09, 0xAA, 0x55, 1, 0, 0, 0, 0}), Get()},
       true,
       false},
      {"GetCodeOption16",
       8,
       [](ISP_Command& c) {
         // Sixteen option bytes take four pairs, parts 0 to 3.
         ISP_Command::Bytes16 o{};
         return c.GetCodeOption16(o);
       },
       {Set({0x09, 0xAA, 0x55, 0, 0, 0, 0, 0}), Get(), Set({0x09, 0xAA, 0x55, 1, 0, 0, 0, 0}), Get(),
        Set({0x09, 0xAA, 0x55, 2, 0, 0, 0, 0}), Get(), Set({0x09, 0xAA, 0x55, 3, 0, 0, 0, 0}), Get()},
       true,
       false},

      {"EnterISPMode", 8, [](ISP_Command& c) { return c.EnterISPMode(); },
       Polled({0x20, 0xAA, 0x55, 0, 0, 0, 0, 0}, 5), true, false},
      {"GetFirmwareVersionPolled", 8,
       [](ISP_Command& c) {
         // Polled command bytes run from 0x20 to 0x29; where a direct form exists they sit 0x20
         // above it, e.g. 0x01 here becomes 0x21.
         ISP_Command::Bytes4 v{};
         return c.GetFirmwareVersionPolled(v);
       },
       Polled({0x21, 0xAA, 0x55, 0, 0, 0, 0, 0}, 5), true, false},
      {"CompareISPPasswordPolled", 8, [pw](ISP_Command& c) { return c.CompareISPPasswordPolled(pw); },
       Polled({0x22, 0xAA, 0x55, 0, 0x12, 0x34, 0x56, 0x78}, 5), true, true},
      {"SetEncryptionAlgorithmPolled", 8, [](ISP_Command& c) { return c.SetEncryptionAlgorithmPolled(0xA5); },
       Polled({0x23, 0xAA, 0x55, 0, 0, 0, 0, 0xA5}, 5), true, true},
      {"EnableErasePolled",
       8,
       [](ISP_Command& c) { return c.EnableErasePolled(0x0200, 0x1F); },
       {Set({0x24, 0xAA, 0x55, 0, 0x00, 0x02, 0x1F, 0})},
       false,
       false},
      {"CheckEraseResultPolled",
       8,
       [](ISP_Command& c) { return c.CheckEraseResultPolled(); },
       {Set(kStatusPoll, 10), Get()},
       true,
       true,
       0,
       {0x24, 0xAA, 0x55, 0x00}},
      {"EnableProgramPolled", 8, [](ISP_Command& c) { return c.EnableProgramPolled(0x0010, 0x03BE); },
       Polled({0x25, 0xAA, 0x55, 0, 0x10, 0x00, 0xBE, 0x03}, 5), true, true},
      {"GetCheckSumPolled", 8,
       [](ISP_Command& c) {
         // The polled checksum waits at least 80 ms before its status poll, against 150 ms before
         // the direct form's fetch.
         uint16_t s = 0;
         return c.GetCheckSumPolled(0x27FC, s);
       },
       Polled({0x26, 0xAA, 0x55, 0, 0xFC, 0x27, 0, 0}, 80), true, true},
      {"ReturnUserModePolled",
       8,
       [](ISP_Command& c) { return c.ReturnUserModePolled(); },
       {Set({0x27, 0xAA, 0x55, 0, 0, 0, 0, 0})},
       false,
       false},
      {"SetCodeOptionPolled", 8, [opt](ISP_Command& c) { return c.SetCodeOptionPolled(opt); },
       Concat(Polled({0x28, 0xAA, 0x55, 0, 0xC0, 0xC1, 0xC2, 0xC3}, 5),
              Polled({0x28, 0xAA, 0x55, 1, 0xC4, 0xC5, 0xC6, 0xC7}, 50)),
       true, true},
      {"GetCodeOptionPolled", 8,
       [](ISP_Command& c) {
         ISP_Command::Bytes8 o{};
         return c.GetCodeOptionPolled(o);
       },
       Concat(Polled({0x29, 0xAA, 0x55, 0, 0, 0, 0, 0}, 5), Polled({0x29, 0xAA, 0x55, 1, 0, 0, 0, 0}, 5)),
       true, false},

      {"GetFirmwareVersion64",
       64,
       [](ISP_Command& c) {
         // A single 64-byte request, then at least 10 ms before its fetch; the arguments are
         // filled from the answer.
         ISP_Command::Bytes4 a{}, b{};
         return c.GetFirmwareVersion64(a, b);
       },
       {Set(Set64Payload({0x01, 0xAA, 0x55, 0}), 10), Get()},
       true,
       false},
      {"CompareISPPassword64",
       64,
       [](ISP_Command& c) { return c.CompareISPPassword64(); },
       {Set(Set64Payload({0x02, 0xAA, 0x55, 0}))},
       false,
       false,
       20},
      {"SetEncryptionAlgorithm64",
       64,
       [](ISP_Command& c) {
         // The four argument bytes fill bytes 4-7 as given, and no answer is fetched.
         return c.SetEncryptionAlgorithm64({0x11, 0x22, 0xA5, 0xA5});
       },
       {Set(Set64Payload({0x03, 0xAA, 0x55, 0, 0x11, 0x22, 0xA5, 0xA5}))},
       false,
       false,
       20},
      {"EnableErase64",
       64,
       [](ISP_Command& c) { return c.EnableErase64(0x1234, 0x40); },
       {Set(Set64Payload({0x04, 0xAA, 0x55, 0, 0x34, 0x12, 0, 0, 0x40, 0}))},
       false,
       false,
       10},
      {"EnableProgram64",
       64,
       [](ISP_Command& c) { return c.EnableProgram64(0x12345678, 0x0400); },
       {Set(Set64Payload({0x05, 0xAA, 0x55, 0, 0x78, 0x56, 0x34, 0x12, 0x00, 0x04}), 10), Get()},
       true,
       true},
  };
}

// Formats bytes as uppercase hex with a trailing space each, e.g. {0x0A,0xFF} gives "0A FF ", so a
// mismatch prints readable payloads. buf holds two digits, the space and the terminator.
std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t v : b) {
    std::snprintf(buf, sizeof buf, "%02X ", v);
    s += buf;
  }
  return s;
}

void ExpectWire(const std::vector<WireEvent>& got, const std::vector<Expect>& want,
                Clock::time_point callStart, int leadMs) {
  // ASSERT returns from this helper only, so a count mismatch skips the per-event checks that
  // would index past got.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(got[i].isSet, want[i].isSet);
    if (want[i].isSet) {
      EXPECT_EQ(Hex(got[i].payload), Hex(want[i].payload));
    }
    // A gap runs from event i to event i+1, so the last entry's gap is never checked.
    if (i + 1 < want.size() && want[i].gapAfterMs > 0) {
      EXPECT_GE(got[i + 1].at - got[i].at, std::chrono::milliseconds(want[i].gapAfterMs));
    }
  }
  // The lead is measured from a time taken just before the call to the first recorded event.
  if (leadMs > 0 && !got.empty()) {
    EXPECT_GE(got.front().at - callStart, std::chrono::milliseconds(leadMs));
  }
}

// Each case gets a fresh device and ISP_Command. With no queued answers the device echoes the last
// command's header plus FA FA FA FA, which every command accepts.
TEST(IspCommandWire, EveryCommandSendsItsBytesAndWaits) {
  for (const CommandCase& c : AllCommands()) {
    SCOPED_TRACE(c.name);
    AttachedDevice link(c.payloadBytes);
    ASSERT_TRUE(link.opened);
    // Only checks that send nothing depend on this, since any sent command replaces lastCommand.
    // For CheckEraseResult it gives the echo the 0x04 erase header.
    link.device->lastCommand = c.primeHeader;
    ISP_Command isp;
    const auto start = Clock::now();
    EXPECT_EQ(c.call(isp), RETURN_OK);
    ExpectWire(link.device->events(), c.wire, start, c.leadMs);
  }
}

// The four failures injected into every table entry; the trace prints each as its integer value.
enum class Fault { SendFails, ReadFails, HeaderByte3Differs, NoAcknowledge };

TEST(IspCommandWire, EveryCommandReportsEachFailure) {
  for (const CommandCase& c : AllCommands()) {
    for (Fault fault :
         {Fault::SendFails, Fault::ReadFails, Fault::HeaderByte3Differs, Fault::NoAcknowledge}) {
      SCOPED_TRACE(c.name + " fault " + std::to_string(static_cast<int>(fault)));
      // An entry whose wire starts with a fetch sends nothing before it reads.
      const bool sends = c.wire.front().isSet;
      int expected = RETURN_OK;
      AttachedDevice link(c.payloadBytes);
      ASSERT_TRUE(link.opened);
      ScriptedDevice& dev = *link.device;
      dev.lastCommand = c.primeHeader;
      switch (fault) {
        case Fault::SendFails:
          // Fails the first set, which is the first report of every sending entry.
          dev.failSetAt = 1;
          if (sends) expected = RETURN_OUT_FAILED;
          else expected = RETURN_OK;  // a check that sends nothing cannot fail to send
          break;
        case Fault::ReadFails:
          // Fails the first fetch; entries that never fetch keep RETURN_OK.
          dev.failGetAt = 1;
          if (c.readsAnswer) expected = RETURN_IN_FAILED;
          break;
        case Fault::HeaderByte3Differs:
          // Flips bit 0 of header byte 3 in an otherwise healthy echo, so part 0 is answered as
          // part 1. EnterISPMode's single retry receives the same wrong echo.
          dev.responder = [](const Bytes& cmd) {
            Bytes a = ScriptedDevice::EchoAck(cmd);
            a[3] ^= 0x01;
            return a;
          };
          if (c.readsAnswer) expected = RETURN_HEADER_FAILED;
          break;
        case Fault::NoAcknowledge:
          // Keeps the echoed header but clears acknowledge bytes 4-7. Entries with needsAck reject
          // this answer and the others accept it.
          dev.responder = [](const Bytes& cmd) {
            Bytes a = ScriptedDevice::EchoAck(cmd);
            std::fill(a.begin() + 4, a.begin() + 8, 0x00);
            return a;
          };
          if (c.needsAck) expected = RETURN_ACK_FAILED;
          break;
      }
      ISP_Command isp;
      EXPECT_EQ(c.call(isp), expected);
      // Whatever the fault, a command that reads no answer must leave the fetch count at zero.
      if (!c.readsAnswer) {
        EXPECT_EQ(dev.gets(), 0) << "a command without an answer read one";
      }
    }
  }
}

// --- answers and outputs ---------------------------------------------------

class IspCommand8 : public ::testing::Test {
 protected:
  // Declared first, so dev binds to a device that is already attached and isp is built after the
  // link is open.
  AttachedDevice link{8};
  ScriptedDevice& dev = *link.device;
  ISP_Command isp;
  void SetUp() override { ASSERT_TRUE(link.opened); }

  // Only the reports the host sent, in sending order.
  std::vector<WireEvent> sets() const {
    std::vector<WireEvent> out;
    for (const WireEvent& e : dev.events())
      if (e.isSet) out.push_back(e);
    return out;
  }
};

// The version is answer bytes 4-7 copied as they stand; neither form requires an acknowledge
// there.
TEST_F(IspCommand8, FirmwareVersionComesFromAnswerBytes4To7) {
  dev.queueAnswer({0x01, 0xAA, 0x55, 0x00, 0x00, 0x01, 0x00, 0x01});
  ISP_Command::Bytes4 version{};
  ASSERT_EQ(isp.GetFirmwareVersion(version), RETURN_OK);
  EXPECT_EQ(version, (ISP_Command::Bytes4{0x00, 0x01, 0x00, 0x01}));

  dev.queueAnswer({0x21, 0xAA, 0x55, 0x00, 0x00, 0x0A, 0x00, 0x00});
  ISP_Command::Bytes4 polled{};
  EXPECT_EQ(isp.GetFirmwareVersionPolled(polled), RETURN_OK);
  EXPECT_EQ(polled, (ISP_Command::Bytes4{0x00, 0x0A, 0x00, 0x00}));
}

// Bytes 4 and 5 must each be 0xFA, and bytes 6-7 give the sum little-endian, so 34 12 yields
// 0x1234.
TEST_F(IspCommand8, CheckSumNeedsBothAcknowledgeBytes) {
  uint16_t sum = 0;
  dev.queueAnswer({0x06, 0xAA, 0x55, 0x00, 0xFA, 0xFA, 0x34, 0x12});
  EXPECT_EQ(isp.GetCheckSum(0x0000, sum), RETURN_OK);
  EXPECT_EQ(sum, 0x1234);

  // A single wrong acknowledge byte, in either position, fails the command.
  dev.queueAnswer({0x06, 0xAA, 0x55, 0x00, 0xFA, 0xFB, 0x34, 0x12});
  EXPECT_EQ(isp.GetCheckSum(0x0000, sum), RETURN_ACK_FAILED);
  dev.queueAnswer({0x06, 0xAA, 0x55, 0x00, 0xFB, 0xFA, 0x34, 0x12});
  EXPECT_EQ(isp.GetCheckSum(0x0000, sum), RETURN_ACK_FAILED);

  dev.queueAnswer({0x26, 0xAA, 0x55, 0x00, 0xFA, 0xFA, 0xB0, 0xB0});
  EXPECT_EQ(isp.GetCheckSumPolled(0x0000, sum), RETURN_OK);
  EXPECT_EQ(sum, 0xB0B0);
}

TEST_F(IspCommand8, CodeOptionIsCollectedPartByPart) {
  dev.queueAnswer({0x09, 0xAA, 0x55, 0x00, 0xC0, 0xC1, 0xC2, 0xC3});
  dev.queueAnswer({0x09, 0xAA, 0x55, 0x01, 0xC4, 0xC5, 0xC6, 0xC7});
  ISP_Command::Bytes8 option{};
  ASSERT_EQ(isp.GetCodeOption(option), RETURN_OK);
  EXPECT_EQ(option, (ISP_Command::Bytes8{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7}));

  // Part p answers with values 4p to 4p+3, so the 16 collected bytes should read 0 to 15.
  for (uint8_t part = 0; part < 4; ++part)
    dev.queueAnswer({0x09, 0xAA, 0x55, part, uint8_t(part * 4), uint8_t(part * 4 + 1), uint8_t(part * 4 + 2),
                     uint8_t(part * 4 + 3)});
  ISP_Command::Bytes16 option16{};
  ASSERT_EQ(isp.GetCodeOption16(option16), RETURN_OK);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(option16[i], i);

  // A part whose header does not echo its own part number ends the command.
  dev.queueAnswer({0x09, 0xAA, 0x55, 0x00, 1, 2, 3, 4});
  // The second answer still says part 0 where part 1 is expected.
  dev.queueAnswer({0x09, 0xAA, 0x55, 0x00, 5, 6, 7, 8});
  EXPECT_EQ(isp.GetCodeOption(option), RETURN_HEADER_FAILED);
}

// A missing acknowledge on part 0 returns before part 1 is sent.
TEST_F(IspCommand8, SetCodeOptionStopsWhenPart0IsNotAcknowledged) {
  dev.queueAnswer({0x08, 0xAA, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(isp.SetCodeOption({1, 2, 3, 4, 5, 6, 7, 8}), RETURN_ACK_FAILED);
  ASSERT_EQ(sets().size(), 1u);
  EXPECT_EQ(sets()[0].payload[3], 0x00);
}

TEST_F(IspCommand8, SetCodeOptionPolledStopsWhenPart0IsNotAcknowledged) {
  // The answer carries no FA acknowledge, so only part 0 and its status poll go out and part 1
  // never does.
  dev.queueAnswer({0x28, 0xAA, 0x55, 0x00, 0xF0, 0xF0, 0xF0, 0x00});
  EXPECT_EQ(isp.SetCodeOptionPolled({1, 2, 3, 4, 5, 6, 7, 8}), RETURN_ACK_FAILED);
  ASSERT_EQ(sets().size(), 2u);  // part 0 and its status poll
  EXPECT_EQ(sets()[0].payload[0], 0x28);
  EXPECT_EQ(sets()[1].payload, kStatusPoll);
}

TEST_F(IspCommand8, CheckEraseResultWantsTheEraseHeader) {
  // Header byte 0x05 does not match the erase header 0x04 this check wants.
  dev.queueAnswer({0x05, 0xAA, 0x55, 0x00, 0xFA, 0xFA, 0xFA, 0xFA});
  EXPECT_EQ(isp.CheckEraseResult(), RETURN_HEADER_FAILED);
  dev.queueAnswer({0x04, 0xAA, 0x55, 0x00, 0xFA, 0xFA, 0xFA, 0xFA});
  EXPECT_EQ(isp.CheckEraseResult(), RETURN_OK);
  // The all-F0 answer counts as one busy poll before the acknowledge arrives.
  dev.queueAnswer({0x24, 0xAA, 0x55, 0x00, 0xF0, 0xF0, 0xF0, 0xF0});
  dev.queueAnswer({0x24, 0xAA, 0x55, 0x00, 0xFA, 0xFA, 0xFA, 0xFA});
  EXPECT_EQ(isp.CheckEraseResultPolled(), RETURN_OK);
  EXPECT_EQ(isp.pollCount(), 1);
  // The polled check sends only the status poll, never an erase command of its own.
  EXPECT_TRUE(sets().size() == 1u && sets()[0].payload == kStatusPoll);
}

// With 49 busy answers and then an acknowledge, there is one status poll report, 50 fetches, and
// 49 busy counts.
TEST_F(IspCommand8, EnableCheckDataAcceptsAnAcknowledgeAfter49BusyAnswers) {
  for (int i = 0; i < 49; ++i) dev.queueAnswer({0x2A, 0xAA, 0x55, 0, 0xF0, 0xF0, 0xF0, 0xF0});
  dev.queueAnswer({0x2A, 0xAA, 0x55, 0, 0xFA, 0xFA, 0xFA, 0xFA});
  ISP_Command::Bytes8 answer{};
  const auto start = Clock::now();
  EXPECT_EQ(isp.EnableCheckData(answer), RETURN_OK);
  EXPECT_EQ(answer, (ISP_Command::Bytes8{0x2A, 0xAA, 0x55, 0, 0xFA, 0xFA, 0xFA, 0xFA}));
  EXPECT_EQ(dev.gets(), 50);
  EXPECT_EQ(isp.pollCount(), 49);
  EXPECT_EQ(sets().size(), 1u);
  // Each read waits its 10 ms first.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50 * 10));
}

// After 50 busy answers polling stops and still returns RETURN_OK with the last busy answer, so
// the caller must inspect the answer itself.
TEST_F(IspCommand8, EnableCheckDataGivesUpAfter50BusyAnswers) {
  dev.responder = [](const Bytes&) { return Bytes{0x2A, 0xAA, 0x55, 0, 0xF0, 0xF0, 0xF0, 0xF0}; };
  ISP_Command::Bytes8 answer{};
  EXPECT_EQ(isp.EnableCheckData(answer), RETURN_OK);
  EXPECT_EQ(answer, (ISP_Command::Bytes8{0x2A, 0xAA, 0x55, 0, 0xF0, 0xF0, 0xF0, 0xF0}));
  EXPECT_EQ(dev.gets(), 50);
  EXPECT_EQ(isp.pollCount(), 50);

  // A command that needs the acknowledge then fails on the busy pattern.
  dev.responder = [](const Bytes& cmd) {
    Bytes a = ScriptedDevice::EchoAck(cmd);
    std::fill(a.begin() + 4, a.begin() + 8, 0xF0);
    return a;
  };
  // Fifty more fetches: the command polls through 50 busy answers, then rejects F0 F0 F0 F0 as
  // lacking an acknowledge.
  EXPECT_EQ(isp.CompareISPPasswordPolled({0, 0, 0, 0}), RETURN_ACK_FAILED);
  EXPECT_EQ(dev.gets(), 100);
}

TEST_F(IspCommand8, EnableCheckDataReportsAFailedReadWhilePolling) {
  dev.responder = [](const Bytes&) { return Bytes{0x2A, 0xAA, 0x55, 0, 0xF0, 0xF0, 0xF0, 0xF0}; };
  // The third fetch fails, so polling stops there with RETURN_IN_FAILED.
  dev.failGetAt = 3;
  ISP_Command::Bytes8 answer{};
  EXPECT_EQ(isp.EnableCheckData(answer), RETURN_IN_FAILED);
  EXPECT_EQ(dev.gets(), 3);
}

TEST_F(IspCommand8, PolledCommandPassesAPollFailureOnUnchanged) {
  dev.failSetAt = 2;  // the command goes out, its status poll does not
  EXPECT_EQ(isp.CompareISPPasswordPolled({1, 2, 3, 4}), RETURN_OUT_FAILED);
  // No fetch follows a failed status poll.
  EXPECT_EQ(dev.gets(), 0);
}

// A stale header causes one complete resend of command, poll and fetch, giving six events in all.
TEST_F(IspCommand8, EnterISPModeRetriesOnceAfterAHeaderMismatch) {
  dev.queueAnswer({0x21, 0xAA, 0x55, 0x00, 0xFA, 0xFA, 0xFA, 0xFA});  // stale answer
  dev.queueAnswer({0x20, 0xAA, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00});  // no ack needed
  EXPECT_EQ(isp.EnterISPMode(), RETURN_OK);
  const auto events = dev.events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[3].payload, (Bytes{0x20, 0xAA, 0x55, 0, 0, 0, 0, 0}));
  // The resent command again waits at least 5 ms before its status poll.
  EXPECT_GE(events[4].at - events[3].at, std::chrono::milliseconds(5));

  // Two mismatches: header failure after exactly two attempts.
  dev.responder = [](const Bytes&) { return Bytes{0x20, 0xAA, 0x55, 0x01}; };
  EXPECT_EQ(isp.EnterISPMode(), RETURN_HEADER_FAILED);
  // Both attempts fail on byte 3, adding six more events to the earlier six.
  EXPECT_EQ(dev.events().size(), 12u);

  // Any other failure is not retried.
  dev.responder = nullptr;
  // Fails the very next fetch with the default echo restored; a read failure ends after one
  // attempt of three events.
  dev.failGetAt = dev.gets() + 1;
  EXPECT_EQ(isp.EnterISPMode(), RETURN_IN_FAILED);
  EXPECT_EQ(dev.events().size(), 15u);
}

// The raw calls move bytes unchanged, with no header and no answer checks.
TEST_F(IspCommand8, RawReportsCarryTheCallersBytes) {
  const std::array<uint8_t, 8> data = {9, 8, 7, 6, 5, 4, 3, 2};
  EXPECT_TRUE(isp.WriteReport8(data));
  ASSERT_EQ(sets().size(), 1u);
  EXPECT_EQ(sets()[0].payload, Bytes(data.begin(), data.end()));

  dev.queueAnswer({1, 2, 3, 4, 5, 6, 7, 8});
  std::array<uint8_t, 8> in{};
  EXPECT_TRUE(isp.ReadReport8(in));
  EXPECT_EQ(in, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));

  // The second set and the second fetch fail, so each call returns false.
  dev.failSetAt = 2;
  dev.failGetAt = 2;
  EXPECT_FALSE(isp.WriteReport8(data));
  EXPECT_FALSE(isp.ReadReport8(in));
}

// A fresh object targets 0x0C45/0x7300 and starts with an all-zero output report.
TEST(IspCommandState, TargetIdsAreRecorded) {
  ISP_Command isp;
  EXPECT_EQ(isp.targetVid(), 0x0C45);
  EXPECT_EQ(isp.targetPid(), 0x7300);
  isp.SetTargetIds(0x1234, 0x5678);
  EXPECT_EQ(isp.targetVid(), 0x1234);
  EXPECT_EQ(isp.targetPid(), 0x5678);
  EXPECT_EQ(isp.outputReport(), ISP_Command::Report64{});
}

// Each command object talks over the link it was given: two of them on two
// links reach two devices, and the default link's device hears nothing.
TEST(IspCommandState, CommandsOnTwoLinksReachTheirOwnDevices) {
  AttachedDevice viaDefault(8);  // what ISP_Command() would address
  ASSERT_TRUE(viaDefault.opened);
  // Each link gets its own platform, so opening the same ids finds a different device through each
  // link.
  auto makeLink = [](const std::shared_ptr<ScriptedDevice>& dev) {
    auto platform = std::make_shared<hid::FakeHidPlatform>();
    hid::FakeDeviceSpec devSpec;
    devSpec.path = "/dev/fake-isp0";  // the same path on both: only the link tells them apart
    devSpec.vid = 0x0C45;
    devSpec.pid = 0x7300;
    devSpec.descriptor = hid::vendorFeatureDescriptor(8);
    devSpec.device = dev;
    platform->addDevice(std::move(devSpec));
    auto link = std::make_unique<hid::HidLink>(platform);
    link->setReportLength(8);
    EXPECT_EQ(link->open(0x0C45, 0x7300), 0);
    return link;
  };
  auto devA = std::make_shared<ScriptedDevice>(8), devB = std::make_shared<ScriptedDevice>(8);
  auto linkA = makeLink(devA), linkB = makeLink(devB);
  devA->queueAnswer({0x01, 0xAA, 0x55, 0x00, 0xA1, 0xA2, 0xA3, 0xA4});
  devB->queueAnswer({0x01, 0xAA, 0x55, 0x00, 0xB1, 0xB2, 0xB3, 0xB4});
  // Called in reverse order to show that each answer comes from the object's own link.
  ISP_Command a(*linkA), b(*linkB);
  ISP_Command::Bytes4 versionA{}, versionB{};
  ASSERT_EQ(b.GetFirmwareVersion(versionB), RETURN_OK);
  ASSERT_EQ(a.GetFirmwareVersion(versionA), RETURN_OK);
  EXPECT_EQ(versionA, (ISP_Command::Bytes4{0xA1, 0xA2, 0xA3, 0xA4}));
  EXPECT_EQ(versionB, (ISP_Command::Bytes4{0xB1, 0xB2, 0xB3, 0xB4}));
  EXPECT_EQ(&a.link(), linkA.get());
  // One set and one fetch per device, so no command reaches the other link.
  EXPECT_EQ(devA->events().size(), 2u);
  EXPECT_EQ(devB->events().size(), 2u);
  EXPECT_TRUE(viaDefault.device->events().empty());
  // A default-built object binds to the shared default link.
  EXPECT_EQ(&ISP_Command().link(), &hid::defaultLink());
}

// --- 64-byte commands ------------------------------------------------------

TEST(IspCommand64Test, FirmwareVersion64ReturnsBothAnswerWords) {
  AttachedDevice link(64);
  ASSERT_TRUE(link.opened);
  // The version is in bytes 8-11 and the option word in bytes 12-15.
  Bytes answer = {0x01, 0xAA, 0x55, 0x00, 0, 0, 0, 0, 0x20, 0x01, 0x00, 0x03, 0xAB, 0xCD, 0x5A, 0x5A};
  link.device->queueAnswer(answer);
  ISP_Command isp;
  ISP_Command::Bytes4 version{}, option{};
  ASSERT_EQ(isp.GetFirmwareVersion64(version, option), RETURN_OK);
  EXPECT_EQ(version, (ISP_Command::Bytes4{0x20, 0x01, 0x00, 0x03}));
  EXPECT_EQ(option, (ISP_Command::Bytes4{0xAB, 0xCD, 0x5A, 0x5A}));
  // inputReport is indexed by payload offset: index 11 is answer byte 11, 0x03.
  EXPECT_EQ(isp.inputReport()[11], 0x03);

  // The answer words travel in bytes 8-15; bytes 4-7 are not checked.
  answer[3] = 0x01;
  link.device->queueAnswer(answer);
  // Byte 3 of the answer now reads 1 while the command sent 0.
  EXPECT_EQ(isp.GetFirmwareVersion64(version, option), RETURN_HEADER_FAILED);
}

// One ISP_Command is reused across five 64-byte commands, and its output report is never cleared
// between them.
TEST(IspCommand64Test, OutputReportKeepsWhatEarlierCommandsWrote) {
  AttachedDevice link(64);
  ASSERT_TRUE(link.opened);
  ISP_Command isp;
  ASSERT_EQ(isp.SetEncryptionAlgorithm64({0x11, 0x22, 0x33, 0x44}), RETURN_OK);
  ASSERT_EQ(isp.EnableProgram64(0xA1B2C3D4, 0x0400), RETURN_OK);
  ASSERT_EQ(isp.EnableErase64(0x0010, 0x40), RETURN_OK);
  ASSERT_EQ(isp.CompareISPPassword64(), RETURN_OK);
  ISP_Command::Bytes4 v{}, o{};
  ASSERT_EQ(isp.GetFirmwareVersion64(v, o), RETURN_OK);

  std::vector<Bytes> sent;
  for (const WireEvent& e : link.device->events())
    if (e.isSet) sent.push_back(e.payload);
  ASSERT_EQ(sent.size(), 5u);
  // EnableProgram64 writes bytes 0-9 only.
  EXPECT_EQ(Hex(sent[1]), Hex(Set64Payload({0x05, 0xAA, 0x55, 0, 0xD4, 0xC3, 0xB2, 0xA1, 0x00, 0x04})));
  // EnableErase64 sends in bytes 10-63 whatever EnableProgram64 left there.
  EXPECT_TRUE(std::equal(sent[2].begin() + 10, sent[2].end(), sent[1].begin() + 10));
  // Bytes 4-5 become 10 00 and byte 8 becomes 0x40, while bytes 6-7 and 9 are zeroed, replacing B2
  // A1 and 0x04 from the program command.
  EXPECT_EQ(Hex(Bytes(sent[2].begin(), sent[2].begin() + 10)),
            Hex({0x04, 0xAA, 0x55, 0, 0x10, 0x00, 0, 0, 0x40, 0}));
  // The password command leaves bytes 4-5 as the erase left them.
  EXPECT_EQ(Hex(Bytes(sent[3].begin(), sent[3].begin() + 10)),
            Hex({0x02, 0xAA, 0x55, 0, 0x10, 0x00, 0, 0, 0, 0}));
  // The version command writes only its header.
  EXPECT_EQ(Hex(Bytes(sent[4].begin(), sent[4].begin() + 10)),
            Hex({0x01, 0xAA, 0x55, 0, 0x10, 0x00, 0, 0, 0, 0}));
  // outputReport still holds the last report sent, the version request.
  EXPECT_EQ(isp.outputReport()[0], 0x01);
}

TEST(IspCommand64Test, OutputReportCarriesStaleBytesPastTheArguments) {
  AttachedDevice link(64);
  ASSERT_TRUE(link.opened);
  ISP_Command isp;
  // Arguments of the encryption command reach bytes 4-7; EnableErase64 rewrites
  // them, but a later password command does not rewrite 4-5.
  ASSERT_EQ(isp.SetEncryptionAlgorithm64({0x11, 0x22, 0x33, 0x44}), RETURN_OK);
  ASSERT_EQ(isp.CompareISPPassword64(), RETURN_OK);
  const auto events = link.device->events();
  ASSERT_EQ(events.size(), 2u);
  // Bytes 6-7 come out zero although the encryption command left 33 44 there. The password command
  // therefore writes bytes 6-7 but leaves 4-5 as 11 22.
  EXPECT_EQ(Hex(Bytes(events[1].payload.begin(), events[1].payload.begin() + 10)),
            Hex({0x02, 0xAA, 0x55, 0, 0x11, 0x22, 0, 0, 0, 0}));
}

TEST(IspCommand64Test, RawReportsCarryTheCallersBytes) {
  AttachedDevice link(64);
  ASSERT_TRUE(link.opened);
  ISP_Command isp;
  std::array<uint8_t, 64> data{};
  // A descending pattern from 0xFF, so a shifted or dropped byte shows up.
  for (int i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(0xFF - i);
  EXPECT_TRUE(isp.WriteReport64(data));
  EXPECT_EQ(link.device->events().at(0).payload, Bytes(data.begin(), data.end()));
  Bytes answer(64);
  // Answer values 0 to 63 fill every payload position.
  for (int i = 0; i < 64; ++i) answer[i] = static_cast<uint8_t>(i);
  link.device->queueAnswer(answer);
  std::array<uint8_t, 64> in{};
  EXPECT_TRUE(isp.ReadReport64(in));
  EXPECT_EQ(Bytes(in.begin(), in.end()), answer);
}

}  // namespace
}  // namespace zisp
