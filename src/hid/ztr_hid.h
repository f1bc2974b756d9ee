#pragma once
// The device link: the only code that touches USB. A small table of the
// attached HID interfaces that match a VID/PID and a feature-report length,
// a current device, and one feature report at a time to or from it.
// The device is opened and closed around every single report as far as the
// link is concerned; the platform may keep it open for the session (hidraw),
// which ends at a new look-up, on selecting another device, at
// ZTR_End_Session and at ZTR_Close_HID.
//
// These functions work on the default link (hid_link.h); a run that needs a
// link of its own makes a zisp::hid::HidLink.
#include <cstdint>

// Result of ZTR_Open_HID / ZTR_Find_HID when nothing was recorded.
constexpr int32_t ZTR_E_FAIL = static_cast<int32_t>(0x80004005u);

constexpr int ZTR_MAX_DEVICES = 8;
constexpr int ZTR_TEXT_SIZE = 256;  // path and serial fields, NUL included

// What the link keeps of the HID capabilities of an interface.
struct ZTR_HID_CAPS {
  uint16_t Usage;
  uint16_t UsagePage;
  uint16_t InputReportByteLength;    // report ID byte included
  uint16_t OutputReportByteLength;   // report ID byte included
  uint16_t FeatureReportByteLength;  // report ID byte included
  uint16_t NumberFeatureValueCaps;
  uint16_t NumberFeatureButtonCaps;
};

struct ZTR_HID_ATTRIBUTES {
  uint32_t Size;
  uint16_t VendorID;
  uint16_t ProductID;
  uint16_t VersionNumber;
};

struct ZTR_HID_DEVICE {
  int32_t index;
  char path[ZTR_TEXT_SIZE];
  char serial[ZTR_TEXT_SIZE];
  ZTR_HID_CAPS caps;
  ZTR_HID_ATTRIBUTES attributes;
};

int32_t ZTR_Open_HID(uint16_t vid, uint16_t pid);
int32_t ZTR_Find_HID(uint16_t vid, uint16_t pid);
int ZTR_Close_HID();  // also ends the device session
// Ends the device session: the platform closes the device it kept open.
void ZTR_End_Session();
// errno of the link's last failed operation: the transfer that failed, or
// during a look-up the last open or permission check that failed; 0 after a
// success and for a failure without one (an answer shorter than the report,
// a platform that keeps no errno).
int ZTR_Get_Last_Errno();
bool ZTR_Register_Notification();
int ZTR_Set_Report_Length(int payloadLength);
void ZTR_Select_Device(int index);
int ZTR_Get_Device_Count();
bool ZTR_Get_Serial_Number(int index, char* dest /* at least ZTR_TEXT_SIZE bytes */);
bool ZTR_Set_Feature(const uint8_t* data, int length);
bool ZTR_Get_Feature(uint8_t* dest, int length);

// Why an enumeration found less than the user expects. Matching interfaces
// that exist but could not be opened at all (typically no permission on the
// device node) are not recorded in the table; the front ends ask for them to
// say "device found but access denied". Both refer to the last ZTR_Open_HID
// (all of its attempts) or ZTR_Find_HID.
int ZTR_Get_Inaccessible_Count();
bool ZTR_Get_Inaccessible_Path(int index, char* dest /* at least ZTR_TEXT_SIZE bytes */);
// Matching interfaces left out because the table was full or the path did not
// fit its field.
int ZTR_Get_Ignored_Count();
// A copy of record index (0 <= index < count) for the front ends' listings.
bool ZTR_Get_Device(int index, ZTR_HID_DEVICE* out);
