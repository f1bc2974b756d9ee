/*
 * Lists each control of the main window as an id, a kind, a caption and a rectangle in dialog
 * units, and converts those units to pixels. Each of the 35 ids in the enum appears in exactly one
 * entry of kMainControls. MapDialogRect turns an entry's four numbers into a pixel rectangle
 * through DuToPixelX and DuToPixelY.
 */
#pragma once
// The main window's template: its size and its 35 controls in template
// order, with their positions in dialog units of the template font.
#include <QRect>
#include <array>

namespace zisp::ui {

enum class CtlKind {
  Static,
  StaticCentered,
  PushButton,
  Radio,
  Edit,
  PasswordEdit,
  ReadOnlyEdit,
  Progress,
  ListBox,
  CheckBox,
  GroupBox
};

// One row of the template; text is a string literal, and an empty string means the control has no
// caption.
struct ControlTemplate {
  int id;
  CtlKind kind;
  const char* text;
  int x, y, cx, cy;  // dialog units
};

// Control ids.
enum : int {
  IDOK = 1,
  IDC_BTN_LOADFILE = 1000,
  IDC_BTN_START = 1002,
  IDC_BTN_TEST = 1003,
  IDC_RADIO_ISP_DEVICE = 1004,
  IDC_RADIO_CUSTOMER_DEVICE = 1005,
  IDC_EDIT_VID = 1006,
  IDC_EDIT_PID = 1007,
  IDC_PROGRESS = 1008,
  IDC_LIST_LOG = 1009,
  IDC_STATIC_STATUS = 1010,
  IDC_BTN_DEVICE = 1011,
  IDC_EDIT_PASSWORD = 1017,
  IDC_CHECK_ENCRYPTION = 1021,
  IDC_STATIC_VERSION = 1023,
  IDC_STATIC_PASSWORD = 1024,
  IDC_STATIC_VID = 1025,
  IDC_STATIC_PID = 1026,
  IDC_STATIC_CHIPNAME = 1027,
  IDC_STATIC_CHECKSUM = 1028,
  IDC_STATIC_BUILDTIME = 1029,
  IDC_CHECK_ROLLING = 1039,
  IDC_BTN_SET_ROLLING = 1040,
  IDC_RADIO_CS0 = 1042,
  IDC_RADIO_CS1 = 1043,
  IDC_RADIO_CS2 = 1044,
  IDC_RADIO_CS3 = 1045,
  IDC_GROUP_CS = 1046,
  IDC_EDIT_DEV_VID = 1047,
  IDC_EDIT_DEV_PID = 1048,
  IDC_EDIT_DEV_REV = 1049,
  IDC_LABEL_DEV_VID = 1050,
  IDC_LABEL_DEV_PID = 1051,
  IDC_LABEL_DEV_REV = 1052,
  IDC_LABEL_TITLE = 1053,
};

// Through DuToPixelX/Y the window is 600 by 408 pixels: (400*6+2)/4 = 600 and (251*13+4)/8 = 408.
inline constexpr int kTemplateWidthDu = 400;
inline constexpr int kTemplateHeightDu = 251;

// The array size must change along with the entries: fewer initialisers would still compile,
// leaving trailing entries with id 0 and a null text.
inline constexpr std::array<ControlTemplate, 35> kMainControls = {{
    {1023, CtlKind::StaticCentered, "Ver", 189, 23, 90, 15},
    {1000, CtlKind::PushButton, "Load File", 150, 0, 90, 36},
    {1002, CtlKind::PushButton, "Start", 27, 4, 90, 36},
    {1003, CtlKind::PushButton, "Test Button", 320, 89, 12, 12},
    {1004, CtlKind::Radio, "Zantrel ISP Device", 353, 65, 16, 10},
    {1005, CtlKind::Radio, "Customer Device", 351, 55, 20, 10},
    {1006, CtlKind::Edit, "", 170, 104, 40, 16},
    {1007, CtlKind::Edit, "", 170, 128, 40, 15},
    {1008, CtlKind::Progress, "Progress1", 18, 119, 362, 14},
    {1026, CtlKind::StaticCentered, "PID", 109, 128, 55, 12},
    {1010, CtlKind::StaticCentered, "Chip Erasing", 2, 49, 70, 19},
    {1025, CtlKind::StaticCentered, "VID", 313, 78, 55, 12},
    {1009, CtlKind::ListBox, "", 20, 140, 359, 97},
    {1017, CtlKind::PasswordEdit, "", 318, 32, 76, 16},
    {1021, CtlKind::CheckBox, "Enable Encryption", 313, 76, 14, 10},
    {1024, CtlKind::StaticCentered, "Password", 327, 16, 55, 12},
    {1027, CtlKind::Static, "Chip Name :", 301, 56, 43, 12},
    {1028, CtlKind::Static, "KX6 Check Sum :", 330, 143, 43, 12},
    {1029, CtlKind::Static, "Build Time :", 215, 136, 43, 12},
    {1039, CtlKind::CheckBox, "Enable Rolling Code", 9, 167, 117, 18},
    {1040, CtlKind::PushButton, "Set Rolling Code", 10, 190, 120, 36},
    {1046, CtlKind::GroupBox, "Code Security", 143, 153, 139, 89},
    {1042, CtlKind::Radio, "CS0", 184, 168, 50, 10},
    {1043, CtlKind::Radio, "CS1", 184, 186, 50, 10},
    {1044, CtlKind::Radio, "CS2", 184, 204, 50, 10},
    {1045, CtlKind::Radio, "CS3", 184, 222, 50, 10},
    {1011, CtlKind::PushButton, "", 26, 64, 90, 36},
    {1, CtlKind::PushButton, "", 378, 1, 22, 14},
    {1050, CtlKind::Static, "VID:", 128, 71, 40, 8},
    {1051, CtlKind::Static, "PID:", 128, 89, 40, 8},
    {1047, CtlKind::ReadOnlyEdit, "", 151, 68, 44, 14},
    {1048, CtlKind::ReadOnlyEdit, "", 151, 86, 44, 14},
    {1052, CtlKind::Static, "REV:", 213, 71, 26, 8},
    {1049, CtlKind::ReadOnlyEdit, "", 241, 68, 44, 14},
    {1053, CtlKind::Static, "Static", 5, 4, 368, 13},
}};

// Dialog units of the template font ("MS Sans Serif" 8 pt) to pixels at
// 96 dpi: 6 pixels per 4 horizontal units, 13 per 8 vertical units, rounded.
constexpr int DuToPixelX(int du) { return (du * 6 + 2) / 4; }
// Adding half the divisor rounds halves up: 12 units give (156+4)/8 = 20 pixels for 19.5.
constexpr int DuToPixelY(int du) { return (du * 13 + 4) / 8; }
// Converts both corners and subtracts, so controls that share an edge in dialog units also share
// it in pixels. For the Code Security group (143, 139 wide) the left edge is 215 and the right
// edge 423, so the width is 208, where DuToPixelX(139) alone would give 209.
inline QRect MapDialogRect(int x, int y, int cx, int cy) {
  const int left = DuToPixelX(x), top = DuToPixelY(y);
  return QRect(left, top, DuToPixelX(x + cx) - left, DuToPixelY(y + cy) - top);
}

}  // namespace zisp::ui
