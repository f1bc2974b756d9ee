#include <linux/hidraw.h>
#include <sys/ioctl.h>
