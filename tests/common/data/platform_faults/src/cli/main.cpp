#include <cerrno>
#include <unistd.h>
