// The ZTR_ functions: the default device link under the names the window and
// the command set use.
#include "hid/ztr_hid.h"

#include "hid/hid_link.h"

using zisp::hid::defaultLink;

// Each ZTR_ function passes its arguments unchanged to the matching member of defaultLink() and
// returns its result. So all of them act on one link's device table, current device and session.
int32_t ZTR_Open_HID(uint16_t vid, uint16_t pid) { return defaultLink().open(vid, pid); }
int32_t ZTR_Find_HID(uint16_t vid, uint16_t pid) { return defaultLink().find(vid, pid); }
int ZTR_Close_HID() { return defaultLink().close(); }
void ZTR_End_Session() { defaultLink().endSession(); }
int ZTR_Get_Last_Errno() { return defaultLink().lastErrno(); }
bool ZTR_Register_Notification() { return defaultLink().registerNotification(); }
int ZTR_Set_Report_Length(int payloadLength) { return defaultLink().setReportLength(payloadLength); }
void ZTR_Select_Device(int index) { defaultLink().selectDevice(index); }
int ZTR_Get_Device_Count() { return defaultLink().deviceCount(); }
bool ZTR_Get_Serial_Number(int index, char* dest) { return defaultLink().serialNumber(index, dest); }
// The pointer and length are passed on here without any check.
bool ZTR_Set_Feature(const uint8_t* data, int length) { return defaultLink().setFeature(data, length); }
bool ZTR_Get_Feature(uint8_t* dest, int length) { return defaultLink().getFeature(dest, length); }
int ZTR_Get_Inaccessible_Count() { return defaultLink().inaccessibleCount(); }
bool ZTR_Get_Inaccessible_Path(int index, char* dest) { return defaultLink().inaccessiblePath(index, dest); }
int ZTR_Get_Ignored_Count() { return defaultLink().ignoredCount(); }
bool ZTR_Get_Device(int index, ZTR_HID_DEVICE* out) { return defaultLink().device(index, out); }
