/*
 * Builds the advice shown when a matching device cannot be opened: a hint about the simulator when
 * ZISP_VIRTUAL_HID is set, otherwise a udev rule for the device's ids.
 */
#include "hid/access_advice.h"

#include <cstdio>
#include <cstdlib>

namespace zisp::hid {

std::string accessDeniedAdvice(uint16_t vid, uint16_t pid) {
  const char* bus = std::getenv("ZISP_VIRTUAL_HID");
  if (bus && *bus) {
    return std::string("The virtual HID bus at ") + bus +
           " refused to open the device: check the simulator's device options.\n";
  }
  char rule[160];
  // Ids are written as four lowercase hex digits, as the rule matches them.
  std::snprintf(
      rule, sizeof rule,
      "  SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
      vid, pid);
  return std::string(
             "Your user may not open the hidraw device node. Install the device access rules\n"
             "(60-zantrel-isp.rules, installed to /usr/lib/udev/rules.d by the package) or add\n"
             "a rule of your own in /etc/udev/rules.d:\n") +
         rule +
         "then run\n"
         "  sudo udevadm control --reload-rules && sudo udevadm trigger\n"
         "and plug the device in again.\n";
}

}  // namespace zisp::hid
