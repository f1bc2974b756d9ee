#include <unistd.h>
#include <cerrno>
