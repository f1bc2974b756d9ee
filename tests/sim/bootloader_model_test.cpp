// The simulated boot loader driven directly through feature reports, the way
// the host frames them.
#include "sim/bootloader_model.h"
#include "image/firmware_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "image/chip_catalogue.h"

namespace zisp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// The acknowledge byte. Acked needs it in all four answer bytes 4 to 7.
constexpr uint8_t kFa = 0xFA;

// The host side of one device: frames payloads into reports and back.
class Host {
 public:
  // Holds a reference, so the model must outlive the Host.
  explicit Host(BootloaderModel& m) : m_(m) {}

  bool send(const Bytes& payload) {
    // Byte 0 of the report stays 0 and the payload starts at byte 1. Longer payloads are cut to
    // reportByteLength - 1, and shorter ones are zero-padded.
    Bytes report(m_.reportByteLength(), 0);
    std::copy_n(payload.begin(), std::min(payload.size(), report.size() - 1), report.begin() + 1);
    return m_.setFeature(report);
  }
  // Payload of one read; empty when the read failed.
  Bytes read() {
    // Prefilled with 0xEE so bytes the model does not write stay visible. The payload returned is
    // bytes 1 to n - 1 of the report.
    Bytes report(m_.reportByteLength(), 0xEE);
    const int n = m_.getFeature(0, report);
    if (n < 1) return {};
    return Bytes(report.begin() + 1, report.begin() + n);
  }
  Bytes command(uint8_t code, uint8_t part = 0, Bytes args = {0, 0, 0, 0}) {
    send(frame(code, part, args));
    return read();
  }
  // Polled generation: the command, the fetch command, then reads while busy.
  Bytes polled(uint8_t code, uint8_t part = 0, Bytes args = {0, 0, 0, 0}, int* busyReads = nullptr) {
    send(frame(code, part, args));
    send(frame(0x2A, 0, {0, 0, 0, 0}));
    // As the host does: at most 50 reads, the last answer whatever it is.
    Bytes a = read();
    int busy = 0;
    // An answer counts as busy when bytes 4 to 7 are all 0xF0. With busyPolls 3, reads 1 to 3 are
    // busy and read 4 is the answer, so busy = 3. After 50 busy reads the loop stops and returns
    // the 50th busy answer.
    while (a.size() >= 8 && std::all_of(a.begin() + 4, a.begin() + 8, [](uint8_t b) { return b == 0xF0; })) {
      if (++busy == 50) break;
      a = read();
    }
    if (busyReads) *busyReads = busy;
    return a;
  }
  // Layout: code, the two header bytes 0xAA and 0x55, the part number, then the arguments.
  static Bytes frame(uint8_t code, uint8_t part, const Bytes& args) {
    Bytes p = {code, 0xAA, 0x55, part};
    p.insert(p.end(), args.begin(), args.end());
    return p;
  }

 private:
  BootloaderModel& m_;
};

bool Acked(const Bytes& a) {
  return a.size() >= 8 && std::all_of(a.begin() + 4, a.begin() + 8, [](uint8_t b) { return b == kFa; });
}
// Little-endian 16-bit value at byte at, for example {0x00, 0xFE} at 0 gives 0xFE00. The caller
// must make sure at + 1 is in range.
uint16_t Le16(const Bytes& a, size_t at) { return static_cast<uint16_t>(a[at] | (a[at + 1] << 8)); }

// The image checksums over the first n bytes.
uint16_t ByteSum(const Bytes& b, size_t n) { return zisp::ByteSum16({b.data(), n}); }
uint16_t WordSum(const Bytes& b, size_t n) { return zisp::WordSum16({b.data(), n}); }

// A linear congruential sequence that keeps bits 16 to 23 of each state. The same seed always
// gives the same bytes, so failures can be reproduced.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (auto& x : b) {
    seed = seed * 1103515245u + 12345u;
    x = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// Starts the model already in boot-loader mode, so the tests skip the user-firmware switch.
BootloaderConfig InBootLoader(int family, uint8_t variant = 0) {
  BootloaderConfig c;
  c.familyCode = family;
  c.variant = variant;
  c.startMode = DeviceMode::BootLoader;
  return c;
}

// What the host's sequences do with a device, per command generation.
class Driver {
 public:
  explicit Driver(BootloaderModel& m) : m_(m), host_(m) {}

  bool unlock(Bytes password = {0x40, 0x91, 0x72, 0x63}) {
    // The 32-bit unlock is only a send with zero arguments, so its result says only whether the
    // report went through. Other families need the password acknowledged.
    if (m_.is32Bit()) return host_.send(Host::frame(0x02, 0, {0, 0, 0, 0}));
    return Acked(op(0x02, 0, password));
  }
  // Erase as the sequences announce it, then the blank-check checksum.
  std::optional<uint16_t> eraseAndBlankCheck() {
    const ChipParameters& b = m_.parameters();
    const auto start = static_cast<uint16_t>(b.eraseStartAddr);
    // Only the low byte of the page count fits the erase argument.
    const auto count = static_cast<uint8_t>(b.erasePageCount & 0xFF);
    if (m_.is32Bit()) {
      // 32-bit erase payload: the start goes in bytes 4-5 and the page count in byte 8. The answer
      // carries the blank checksum in bytes 8-9, and the test reads it without checking the
      // acknowledge.
      Bytes p = {0x04, 0xAA, 0x55, 0x00, uint8_t(start), uint8_t(start >> 8), 0, 0, count, 0};
      host_.send(p);
      const Bytes a = host_.read();
      return Le16(a, 8);
    }
    // 8-byte families erase first and then ask for the checksum with a separate command, so a
    // refused erase gives nullopt.
    if (!erase(start, count)) return std::nullopt;
    return checksum();
  }
  bool erase(uint16_t startWord, uint8_t count) {
    const Bytes args = {uint8_t(startWord), uint8_t(startWord >> 8), count, 0};
    // Family 6 uses the polled erase, 0x24, which is 0x04 + 0x20. The direct answer must also echo
    // code 0x04 in byte 0.
    if (m_.familyCode() == 6) return Acked(host_.polled(0x24, 0, args));
    host_.send(Host::frame(0x04, 0, args));
    const Bytes a = host_.read();
    return a.size() >= 4 && a[0] == 0x04 && Acked(a);
  }
  std::optional<uint16_t> checksum(uint16_t addr = 0, uint8_t part = 0) {
    const Bytes a = op(0x06, part, {uint8_t(addr), uint8_t(addr >> 8), 0, 0});
    // A checksum answer carries 0xFA only in bytes 4-5. The sum itself is little-endian in bytes
    // 6-7.
    if (a.size() < 8 || a[4] != kFa || a[5] != kFa) return std::nullopt;
    return Le16(a, 6);
  }
  // Programs n data reports from the image, starting where the host does.
  // 32-bit: returns the checksum the device answers after the last report.
  std::optional<uint16_t> program(const Bytes& image, size_t startByte, int reports) {
    const size_t size = m_.payloadLength();
    if (m_.is32Bit()) {
      // The 32-bit announce is a 10-byte payload with the start byte address in bytes 4-5 and the
      // report count in bytes 8-9. Host::command rebuilds the header from p[0], so only bytes 4
      // onward are passed as arguments.
      Bytes p = {0x05,
                 0xAA,
                 0x55,
                 0x00,
                 uint8_t(startByte),
                 uint8_t(startByte >> 8),
                 0,
                 0,
                 uint8_t(reports),
                 uint8_t(reports >> 8)};
      if (!Acked(host_.command(p[0], 0, Bytes(p.begin() + 4, p.end())))) return std::nullopt;
    } else {
      // 8-byte families take a word address. Byte 16 becomes word 8, and byte 0x1FF8 becomes
      // 0xFFC.
      const auto word = static_cast<uint16_t>(startByte / 2);
      if (!Acked(op(0x05, 0, {uint8_t(word), uint8_t(word >> 8), uint8_t(reports), uint8_t(reports >> 8)})))
        return std::nullopt;
    }
    for (int k = 0; k < reports; ++k) {
      // Report k covers bytes startByte + size*k to startByte + size*(k+1) of the image. The image
      // must be that long.
      const auto from = image.begin() + static_cast<std::ptrdiff_t>(startByte + size * k);
      if (!host_.send(Bytes(from, from + static_cast<std::ptrdiff_t>(size)))) return std::nullopt;
      if (m_.familyCode() == 6) {
        Bytes ack;
        // Family 6 acknowledges each data report, and up to three reads may pass before 0xFA
        // appears in byte 4.
        for (int r = 0; r < 3 && (ack.size() < 5 || ack[4] != kFa); ++r) ack = host_.read();
        if (ack.size() < 5 || ack[4] != kFa) return std::nullopt;
      }
    }
    // For 8-byte families the 0 only signals that every report went out. Callers check the result
    // with checksum().
    if (!m_.is32Bit()) return uint16_t{0};
    return Le16(host_.read(), 8);
  }
  // Direct or polled form of an 8-byte operation, by family.
  Bytes op(uint8_t code, uint8_t part, const Bytes& args) {
    // Family 6 uses the polled form at code + 0x20, so 0x02 becomes 0x22 and 0x06 becomes 0x26.
    if (m_.familyCode() == 6) return host_.polled(uint8_t(code + 0x20), part, args);
    return host_.command(code, part, args);
  }
  Host& host() { return host_; }

 private:
  BootloaderModel& m_;
  Host host_;
};

// The byte where the host's program sequence starts: 0 for 32-bit families and family 12, 8 for
// family 6 and 16 otherwise. These match the word starts 4 and 8 used in the link test.
size_t HostProgramStart(int family) {
  if (IsFamily32(family) || family == 12) return 0;
  return family == 6 ? 8 : 16;
}

// ---------------------------------------------------------------------------

struct RowCase {
  int family;
  uint8_t variant;
  // The parameter row the model is expected to select for this family and variant.
  int row;
};

// Families 0, 1 and 8 appear with two variants each. That gives 18 cases that map onto rows 0 to
// 17 in order.
const RowCase kRows[] = {
    {0, 0, 0},  {0, 1, 1},   {1, 0, 2},   {1, 1, 3},   {2, 0, 4},   {3, 0, 5},
    {4, 0, 6},  {5, 0, 7},   {6, 0, 8},   {7, 0, 9},   {8, 0, 10},  {8, 1, 11},
    {9, 0, 12}, {10, 0, 13}, {11, 0, 14}, {12, 0, 15}, {13, 0, 16}, {14, 0, 17},
};

class EveryParameterRow : public ::testing::TestWithParam<RowCase> {};

// Erase, blank check, program, verify and erase again, on every row: the
// blank checksum is the row's, the verify checksum is the host's sum of the
// image, and the memory holds exactly the image.
TEST_P(EveryParameterRow, EraseBlankCheckProgramAndVerify) {
  const RowCase c = GetParam();
  BootloaderModel m(InBootLoader(c.family, c.variant));
  ASSERT_EQ(m.parameterRow(), c.row);
  const ChipParameters& b = m.parameters();
  Driver d(m);

  if (!m.is32Bit()) {
    const auto before = d.checksum();
    ASSERT_TRUE(before);
    // A pass of the blank check therefore shows that the erase really happened, not that the
    // memory was already blank.
    EXPECT_NE(*before, b.blankCheckSum) << "the chip must not look erased before the erase";
  }
  ASSERT_TRUE(d.unlock());
  EXPECT_EQ(d.eraseAndBlankCheck(), std::optional<uint16_t>(b.blankCheckSum));

  // The seed differs per row, so no two rows program the same bytes.
  Bytes image = Pattern(m.memorySize(), 77u + c.row);
  m.prepareImage(image);
  const size_t start = HostProgramStart(c.family);
  // The report count passed is the low 16 bits of programBlockCount.
  const auto answered = d.program(image, start, static_cast<int>(b.programBlockCount & 0xFFFF));
  ASSERT_TRUE(answered);
  const Bytes mem = m.memory();
  const size_t covered = m.is32Bit() ? b.imageSize : b.userCodeBytes;
  ASSERT_GE(mem.size(), covered);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + covered, mem.begin()));
  if (m.is32Bit()) {
    EXPECT_EQ(*answered, WordSum(image, b.imageSize));
  } else {
    EXPECT_EQ(d.checksum(), std::optional<uint16_t>(ByteSum(image, b.userCodeBytes)));
    // A second run on the same chip must find it blank again.
    EXPECT_EQ(d.eraseAndBlankCheck(), std::optional<uint16_t>(b.blankCheckSum));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryParameterRow, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return "row" + std::to_string(info.param.row); });

// ---------------------------------------------------------------------------

TEST(BootloaderUserFirmware, AnswersDeviceInformationAndSwitchesOnItsOwnCommand) {
  struct Case {
    int family;
    // When set, this replaces the boot-mode command. switches must enter the boot loader, and
    // ignored must leave the device in user firmware.
    std::optional<std::array<uint8_t, 8>> replacement;
    std::array<uint8_t, 8> switches;
    std::array<uint8_t, 8> ignored;
  };
  const std::array<uint8_t, 8> custom = {1, 2, 3, 4, 5, 6, 7, 8};
  // Family 3 uses the standard command, and family 6 its own. Family 9 with a custom command makes
  // the standard one ineffective.
  const Case cases[] = {
      {3, std::nullopt, kBootModeCommand, kBootModeCommandFamily6},
      {6, std::nullopt, kBootModeCommandFamily6, kBootModeCommand},
      {9, custom, custom, kBootModeCommand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    BootloaderConfig config;
    config.familyCode = c.family;
    config.revision = 0x0A;
    config.bootModeCommand = c.replacement;
    BootloaderModel m(config);
    Host h(m);
    EXPECT_EQ(m.vid(), 0x0C45);
    EXPECT_EQ(m.pid(), FamilyProfileTable[c.family].bootPid);

    Bytes info(kDeviceInfoCommand.begin(), kDeviceInfoCommand.end());
    // Padded to the payload length, since the answer is expected to be exactly that long.
    info.resize(m.payloadLength(), 0);
    ASSERT_TRUE(h.send(info));
    const Bytes a = h.read();
    ASSERT_EQ(a.size(), static_cast<size_t>(m.payloadLength()));
    EXPECT_EQ(a[0], 0x0A);

    // The user firmware knows no ISP command.
    EXPECT_NE(h.command(0x01)[0], 0x01);
    ASSERT_TRUE(h.send(Bytes(c.ignored.begin(), c.ignored.end())));
    EXPECT_EQ(m.mode(), DeviceMode::UserFirmware);
    ASSERT_TRUE(h.send(Bytes(c.switches.begin(), c.switches.end())));
    EXPECT_EQ(m.mode(), DeviceMode::BootLoader);
    // The boot loader was entered once, by the switch command.
    EXPECT_EQ(m.bootEntries(), 1);
  }
}

TEST(BootloaderDirect, AnswersEachCommand) {
  BootloaderModel m(InBootLoader(0, 1));
  Host h(m);
  // The version answer of family 0 variant 1, read before any password.
  EXPECT_EQ(h.command(0x01), (Bytes{0x01, 0xAA, 0x55, 0x00, 0x00, 0x01, 0x00, 0x01}));

  // Nothing that changes the chip is taken before the password.
  EXPECT_FALSE(Acked(h.command(0x04, 0, {0, 0, 1, 0})));
  EXPECT_FALSE(Acked(h.command(0x02, 0, {0x40, 0x91, 0x72, 0x64})));
  EXPECT_FALSE(m.passwordAccepted());
  EXPECT_TRUE(Acked(h.command(0x02, 0, {0x40, 0x91, 0x72, 0x63})));
  EXPECT_TRUE(m.passwordAccepted());

  // Acknowledged with all-zero arguments, refused when the last argument is 1.
  EXPECT_TRUE(Acked(h.command(0x03, 0, {0, 0, 0, 0})));
  EXPECT_FALSE(Acked(h.command(0x03, 0, {0, 0, 0, 1})));

  // The erase is only sent; its answer is read later and echoes it.
  ASSERT_TRUE(h.send(Host::frame(0x04, 0, {0, 0, 0x3F, 0})));
  EXPECT_EQ(h.read(), (Bytes{0x04, 0xAA, 0x55, 0x00, kFa, kFa, kFa, kFa}));

  // Code option: two parts out, two parts back; the part number is echoed.
  EXPECT_TRUE(Acked(h.command(0x08, 0, {0x11, 0x22, 0x33, 0x44})));
  EXPECT_TRUE(Acked(h.command(0x08, 1, {0x55, 0x66, 0x42, 0x88})));
  EXPECT_EQ(h.command(0x09, 0), (Bytes{0x09, 0xAA, 0x55, 0x00, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(h.command(0x09, 1), (Bytes{0x09, 0xAA, 0x55, 0x01, 0x55, 0x66, 0x42, 0x88}));
  // The second half (part number 1) without the first is refused.
  EXPECT_FALSE(Acked(h.command(0x08, 1, {0, 0, 0, 0})));

  // Polled codes belong to another generation.
  EXPECT_FALSE(Acked(h.command(0x22, 0, {0x40, 0x91, 0x72, 0x63})));

  // Return to user mode is only sent, and no answer is read.
  ASSERT_TRUE(h.send(Host::frame(0x07, 0, {0, 0, 0, 0})));
  EXPECT_EQ(m.mode(), DeviceMode::UserFirmware);
  EXPECT_EQ(m.userModeReturns(), 1);
  // The log holds every command code the model took, including the refused ones and the polled
  // 0x22, in the order they were sent.
  EXPECT_EQ(m.commandLog(),
            (Bytes{0x01, 0x04, 0x02, 0x02, 0x03, 0x03, 0x04, 0x08, 0x08, 0x09, 0x09, 0x08, 0x22, 0x07}));
}

TEST(BootloaderDirect, SecuredCodeOptionStaysAndSurvivesTheErase) {
  BootloaderConfig c = InBootLoader(0);
  // Byte 6 carries a value that makes the model keep the code option. Part 0 is still
  // acknowledged, part 1 is refused, and the option is unchanged after the erase.
  c.codeOption = {1, 2, 3, 4, 5, 6, 0x40, 8};  // security mask 42: one bit clear
  BootloaderModel m(c);
  Driver d(m);
  ASSERT_TRUE(d.unlock());
  ASSERT_TRUE(d.eraseAndBlankCheck());
  EXPECT_TRUE(Acked(d.op(0x08, 0, {9, 9, 9, 9})));
  EXPECT_FALSE(Acked(d.op(0x08, 1, {9, 9, 0x42, 9})));
  EXPECT_EQ(m.codeOption(), c.codeOption);
}

TEST(BootloaderDirect, OptionPageErasesAlone) {
  // Family 8, second variant: the last 512 bytes are the option page.
  BootloaderModel m(InBootLoader(8, 1));
  Driver d(m);
  ASSERT_TRUE(d.unlock());
  const Bytes before = m.memory();
  // Four parts of four bytes, 16 bytes in all, which must equal the last 16 bytes of memory.
  const auto view = [&] {
    Bytes v;
    for (uint8_t part = 0; part < 4; ++part) {
      const Bytes a = d.op(0x09, part, {0, 0, 0, 0});
      v.insert(v.end(), a.begin() + 4, a.begin() + 8);
    }
    return v;
  };
  const Bytes options = view();
  EXPECT_EQ(options, Bytes(before.end() - 16, before.end()));

  // The main erase leaves the option page (and its code option) alone.
  ASSERT_TRUE(d.eraseAndBlankCheck());
  EXPECT_EQ(view(), options);

  // Word 0xF00 is byte 0x1E00, the start of the last 512 bytes. 512 bytes of 0xFF add up to
  // 0x1FE00, which is 0xFE00 in 16 bits, the blank value of that page.
  EXPECT_NE(d.checksum(0xF00, 1), std::optional<uint16_t>(0xFE00));
  ASSERT_TRUE(d.erase(0xF00, 1));
  EXPECT_EQ(d.checksum(0xF00, 1), std::optional<uint16_t>(0xFE00));
  const Bytes after = m.memory();
  EXPECT_TRUE(std::all_of(after.end() - 512, after.end(), [](uint8_t b) { return b == 0xFF; }));
  // Everything from byte 0x1A00 up to the option page must be unchanged by the page erase.
  EXPECT_TRUE(std::equal(after.begin() + 0x1A00, after.end() - 512, before.begin() + 0x1A00))
      << "the boot loader's own area is never erased";

  // The page is written by two program commands, as the host does it.
  const Bytes page = Pattern(512, 5);
  Bytes image(m.memorySize(), 0);
  std::copy(page.begin(), page.end(), image.end() - 512);
  // The first call writes the last 8 bytes at 0x1FF8. The second writes 63 reports of 8 bytes, 504
  // bytes, from 0x1E00 to 0x1FF7, which completes the page.
  ASSERT_TRUE(d.program(image, 0x1FF8, 1));
  ASSERT_TRUE(d.program(image, 0x1E00, 63));
  EXPECT_EQ(d.checksum(0xF00, 1), std::optional<uint16_t>(ByteSum(page, 512)));
}

TEST(BootloaderPolled, DeliversAnswersOnlyThroughTheFetchCommand) {
  BootloaderConfig c = InBootLoader(6);
  // Three busy answers come before the real one, and h.polled reports them as busy = 3.
  c.busyPolls = 3;
  BootloaderModel m(c);
  Host h(m);
  int busy = -1;
  EXPECT_EQ(h.polled(0x20, 0, {0, 0, 0, 0}, &busy), (Bytes{0x20, 0xAA, 0x55, 0x00, kFa, kFa, kFa, kFa}));
  EXPECT_EQ(busy, 3);
  EXPECT_EQ(h.polled(0x21), (Bytes{0x21, 0xAA, 0x55, 0x00, 0x00, 0x07, 0x00, 0x00}));

  // Without the fetch the previous answer stays.
  ASSERT_TRUE(h.send(Host::frame(0x22, 0, {0x40, 0x91, 0x72, 0x63})));
  EXPECT_EQ(h.read()[0], 0x21);

  // The direct codes are not this boot loader's.
  EXPECT_FALSE(Acked(h.polled(0x02, 0, {0x40, 0x91, 0x72, 0x63})));
  EXPECT_TRUE(Acked(h.polled(0x22, 0, {0x40, 0x91, 0x72, 0x63})));
  EXPECT_TRUE(Acked(h.polled(0x23)));

  // Return to user mode in the polled code set, 0x07 + 0x20.
  ASSERT_TRUE(h.send(Host::frame(0x27, 0, {0, 0, 0, 0})));
  EXPECT_EQ(m.mode(), DeviceMode::UserFirmware);
}

TEST(Bootloader64, VersionOptionWordAndSecurity) {
  BootloaderModel m(InBootLoader(9));
  Host h(m);
  const Bytes a = h.command(0x01);
  // 32-bit devices answer with full 64-byte payloads.
  ASSERT_EQ(a.size(), 64u);
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 16), (Bytes{0x01, 0xAA, 0x55, 0x00, kFa, kFa, kFa, kFa, 0x20, 0x01,
                                                     0x00, 0x03, 0x01, 0x02, 0xFF, 0xFF}));

  // A new option word shows at once but locks the chip only from the next
  // start of the boot loader on.
  ASSERT_TRUE(h.send({0x03, 0xAA, 0x55, 0x00, 0x01, 0x02, 0x55, 0xAA}));
  EXPECT_EQ(m.optionWord(), (std::array<uint8_t, 4>{0x01, 0x02, 0x55, 0xAA}));
  // Before the boot loader restarts, the program announce is still acknowledged.
  EXPECT_TRUE(Acked(h.command(0x05, 0, {0, 0, 0, 0})));
  // Return to user mode, then the boot-mode command restarts the boot loader. After that, both the
  // program announce and the erase are refused.
  ASSERT_TRUE(h.send({0x07, 0xAA, 0x55, 0x00}));
  ASSERT_TRUE(h.send(Bytes(kBootModeCommand.begin(), kBootModeCommand.end())));
  EXPECT_FALSE(Acked(h.command(0x05, 0, {0, 0, 0, 0, 1, 0})));
  ASSERT_TRUE(h.send({0x04, 0xAA, 0x55, 0x00, 0, 0, 0, 0, 1, 0}));
  EXPECT_FALSE(Acked(h.read()));

  // 8-byte-only commands are not part of the 32-bit boot loader.
  EXPECT_FALSE(Acked(h.command(0x06)));
}

// ---------------------------------------------------------------------------
// Faults

TEST(BootloaderFaults, WrongHeaderAndMissingAcknowledge) {
  BootloaderConfig c = InBootLoader(6);
  // The first answer to 0x20 has a bad header and the second is normal. With missingAck count 0,
  // the test expects both erase attempts to go unacknowledged.
  c.faults.wrongHeader = {0x20, 1};
  c.faults.missingAck = {0x24, 0};
  BootloaderModel m(c);
  Driver d(m);
  const Bytes first = d.host().polled(0x20);
  EXPECT_NE(Bytes(first.begin(), first.begin() + 4), (Bytes{0x20, 0xAA, 0x55, 0x00}));
  EXPECT_EQ(d.host().polled(0x20), (Bytes{0x20, 0xAA, 0x55, 0x00, kFa, kFa, kFa, kFa}));

  ASSERT_TRUE(d.unlock());
  const Bytes before = m.memory();
  EXPECT_FALSE(d.erase(0, 0x74));
  EXPECT_FALSE(d.erase(0, 0x74));
  EXPECT_EQ(m.memory(), before) << "a refused erase erases nothing";
}

TEST(BootloaderFaults, BusyAnswersForOneCommand) {
  BootloaderConfig c = InBootLoader(6);
  c.faults.busy = {0x22, 1};
  // 50 busy answers use up all of Host::polled's reads, so it returns a busy answer. The real
  // acknowledge comes on the next read, and a second 0x22 is not busy.
  c.faults.busyPolls = 50;
  BootloaderModel m(c);
  Host h(m);
  int busy = 0;
  const Bytes a = h.polled(0x22, 0, {0x40, 0x91, 0x72, 0x63}, &busy);
  EXPECT_EQ(busy, 50);
  EXPECT_EQ(Bytes(a.begin() + 4, a.end()), (Bytes{0xF0, 0xF0, 0xF0, 0xF0}));
  EXPECT_TRUE(Acked(h.read())) << "the answer follows the busy ones";
  EXPECT_TRUE(Acked(h.polled(0x22, 0, {0x40, 0x91, 0x72, 0x63}, &busy)));
  EXPECT_EQ(busy, 0);
}

TEST(BootloaderFaults, DataReports) {
  const BootloaderConfig base = InBootLoader(6);
  // Row 8 is family 6 variant 0 in kRows. Report 5 is the one the fault hits.
  const ChipParameters& row = ChipParametersTable[8];
  const int n = static_cast<int>(row.programBlockCount);
  struct Case {
    const char* name;
    int drop, unacked, late, lateReads;
    bool programs, verifies;
  };
  const Case cases[] = {
      {"dropped", 5, 0, 0, 2, true, false},
      {"unacknowledged", 0, 5, 0, 2, false, false},
      {"acknowledged at the second read", 0, 0, 5, 2, true, true},
      {"acknowledged too late", 0, 0, 5, 4, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BootloaderConfig c = base;
    c.faults.dropDataReport = k.drop;
    c.faults.unackedDataReport = k.unacked;
    c.faults.lateAckDataReport = k.late;
    c.faults.lateAckReads = k.lateReads;
    BootloaderModel m(c);
    Driver d(m);
    ASSERT_TRUE(d.unlock());
    ASSERT_TRUE(d.eraseAndBlankCheck());
    Bytes image = Pattern(m.memorySize(), 3);
    m.prepareImage(image);
    EXPECT_EQ(d.program(image, 8, n).has_value(), k.programs);
    EXPECT_EQ(d.checksum() == ByteSum(image, row.userCodeBytes), k.verifies);
  }
}

TEST(BootloaderFaults, WrongChecksums) {
  for (const bool blank : {true, false}) {
    SCOPED_TRACE(blank ? "blank" : "verify");
    // The blank fault is tried on family 0 and the verify fault on family 9. Each checksum matches
    // only when its own fault is off.
    BootloaderConfig c = InBootLoader(blank ? 0 : 9);
    c.faults.wrongBlankCheckSum = blank;
    c.faults.wrongVerifyCheckSum = !blank;
    BootloaderModel m(c);
    Driver d(m);
    ASSERT_TRUE(d.unlock());
    const auto blankSum = d.eraseAndBlankCheck();
    EXPECT_EQ(blankSum == m.parameters().blankCheckSum, !blank);
    Bytes image = Pattern(m.memorySize(), 9);
    m.prepareImage(image);
    const auto answered =
        d.program(image, HostProgramStart(c.familyCode), static_cast<int>(m.parameters().programBlockCount));
    // A 32-bit device answers its verify sum at the end of programming. 8-byte devices are asked
    // again.
    const auto verify = m.is32Bit() ? answered : d.checksum();
    const uint16_t expected =
        m.is32Bit() ? WordSum(image, m.parameters().imageSize) : ByteSum(image, m.parameters().userCodeBytes);
    EXPECT_EQ(verify == expected, blank);
  }
}

TEST(BootloaderFaults, FailedTransfersAndVanishing) {
  BootloaderConfig c = InBootLoader(0);
  // The second set and the second get fail. The failed set is not taken, so the third read still
  // returns the answer to 0x02.
  c.faults.failSetAt = 2;
  c.faults.failGetAt = 2;
  BootloaderModel m(c);
  Host h(m);
  EXPECT_TRUE(Acked(h.command(0x02, 0, {0x40, 0x91, 0x72, 0x63})));
  EXPECT_FALSE(h.send(Host::frame(0x01, 0, {0, 0, 0, 0})));
  EXPECT_TRUE(h.read().empty());
  EXPECT_EQ(h.read()[0], 0x02) << "the failed set was not taken";
  EXPECT_EQ(h.command(0x01)[0], 0x01);
  EXPECT_EQ(m.commandLog(), (Bytes{0x02, 0x01})) << "a failed set is not taken";

  c.faults = {};
  // The first three transfers succeed: set, get and set. From the fourth on, reads come back empty
  // and sends fail.
  c.faults.vanishAfter = 3;
  BootloaderModel gone(c);
  Host g(gone);
  EXPECT_TRUE(g.send(Host::frame(0x01, 0, {0, 0, 0, 0})));
  EXPECT_FALSE(g.read().empty());
  EXPECT_TRUE(g.send(Host::frame(0x01, 0, {0, 0, 0, 0})));
  EXPECT_TRUE(g.read().empty());
  EXPECT_FALSE(g.send(Host::frame(0x01, 0, {0, 0, 0, 0})));
}

TEST(BootloaderFaults, LockedAndProtected32BitDevices) {
  struct Case {
    bool locked;
    int level;
    uint8_t w2, w3;
  };
  // Family 13 with each fault. The expected values are answer bytes 14 and 15 of the version
  // reply.
  for (const Case k : {Case{true, 0, 0x55, 0xAA}, Case{false, 1, 0x5A, 0x5A}, Case{false, 2, 0xA5, 0xA5}}) {
    BootloaderConfig c = InBootLoader(13);
    c.faults.locked32 = k.locked;
    c.faults.protected32 = k.level;
    BootloaderModel m(c);
    Host h(m);
    const Bytes a = h.command(0x01);
    EXPECT_EQ(a[14], k.w2);
    EXPECT_EQ(a[15], k.w3);
    // Only the lock refuses programming; a protected chip takes its image.
    EXPECT_EQ(Acked(h.command(0x05, 0, {0, 0, 0, 0, 1, 0})), !k.locked);
  }
}

}  // namespace
}  // namespace zisp::sim
