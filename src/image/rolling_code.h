#pragma once
// The rolling code: a value written at a fixed place of the image before each
// run and counted up in the settings file after each successful run. The
// settings file lies beside the firmware file (RollingCodeIniPath), section
// "Rolling Code", keys "Address" (in 16-bit units), "Word_Length", "Count" and
// "Step" (hexadecimal digits, most significant first).
//
// One word width per family, used by the dialog, the patch and the advance
// alike: a word is 4 hexadecimal digits (16 bits) for the 8-bit families,
// 12 included, and 8 digits (32 bits) for the 32-bit families. The code holds
// n = digits-per-word x Word_Length digits, at most 16: Word_Length 1 to 4 for
// the 8-bit families, 1 or 2 for the 32-bit ones.
//
// A Count or Step text is read as a number: its leading hexadecimal digits up
// to the first other character; fewer than n digits are zero-extended on the
// left, more than n keep their last n.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zisp {

struct CodeImage;

inline constexpr const char* kRollingSection = "Rolling Code";
inline constexpr int kRollingMaxDigits = 16;

struct RollingCodeSettings {
  int32_t address = 0;     // "Address": byte offset 2 x address in the image buffer
  int32_t wordLength = 0;  // "Word_Length"
  std::string value;       // "Count"
  std::string step;        // "Step"
};

// Hexadecimal digits per word of a family (its row of the family rule table):
// 8 for the 32-bit families, 4 for the others, 12 included.
int RollingDigitsPerWord(int familyCode);
// The largest Word_Length of a family (16 digits): 2 or 4.
int RollingMaxWordLength(int familyCode);

// Reads the four keys (missing ones give 0 and empty texts; texts keep at most
// 259 characters).
RollingCodeSettings ReadRollingCode(const std::filesystem::path& iniPath);

// Writes the value into the family's buffer of `code`: the n digits in groups of
// four, the rightmost group at byte offset 2 x address, each group a
// little-endian 16-bit value, the next group two bytes higher. Word_Length 0
// writes nothing and succeeds. Returns false, writing nothing, when
// Word_Length is negative or above the family's maximum, or the code would not
// lie wholly inside the buffer.
bool PatchRollingCode(CodeImage& code, int familyCode, const RollingCodeSettings& settings);

// Adds "Step" to "Count" in the settings file and writes "Count" back as n
// lower-case digits; a sum that needs more than n digits becomes n zeros.
// Returns false, changing nothing, when Word_Length is outside 1 to the
// family's maximum or the file cannot be written.
bool AdvanceRollingCode(const std::filesystem::path& iniPath, int familyCode);

// Serialises every read-modify-write of a settings file in this process (the
// advance, RollingCodeLedger): two lanes that finish at the same instant
// must not both read the old "Count".
std::mutex& RollingCodeFileLock();

// The "Count" text that follows the settings' value: value + step as n
// lower-case digits, n zeros when the sum needs more; nullopt when
// Word_Length is outside 1 to the family's maximum.
std::optional<std::string> NextRollingCount(const RollingCodeSettings& settings, int familyCode);

// A Count/Step text read as a number (RollingDigits of n digits).
uint64_t RollingNumber(std::string_view text, int digits);

// The digits that a Count/Step text stands for, as exactly n upper- or
// lower-case digits (the case of the text is kept).
std::string RollingDigits(std::string_view text, int digits);

// --- Rolling Code dialog -------------------------------------------------

// Digits per word the dialog works with: 1 means 8 digits, 0 means 4; always
// the family's RollingDigitsPerWord, so the dialog, the patch and the advance
// agree.
int RollingAlignmentForFamily(int familyCode);

// The dialog's four fields as texts.
struct RollingCodeFields {
  std::string startAddress;  // "0x%X"
  std::string wordLength;    // "%d"
  std::string rollingValue;  // display form "0000 0000 0000 0ABC"
  std::string stepValue;
};

// Display form of a Count/Step text: padded on the left with "0" to 16
// characters, then spaces inserted at positions 4, 9 and 14 (each only while
// the text reaches that far). The fields force upper case, so letters are
// shown in upper case.
std::string RollingDisplayForm(std::string_view text);

// The reverse of the display form as the dialog's OK does it: deletes the
// characters at positions 14, 9 and 4 (where present), then keeps the last
// `digits` characters.
std::string RollingFieldDigits(std::string_view field, int digits);

// The fields as the dialog shows them when it opens.
RollingCodeFields ReadRollingCodeDialog(const std::filesystem::path& iniPath);

// The dialog's OK: writes "Address" and "Word_Length" as the fields stand and
// the rolling value and step cut to digits-per-word x Word_Length digits.
// Returns false when a write failed.
bool WriteRollingCodeDialog(const std::filesystem::path& iniPath, int alignment,
                            const RollingCodeFields& fields);

}  // namespace zisp
