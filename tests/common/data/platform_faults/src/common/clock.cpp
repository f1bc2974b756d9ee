#include <cstdio>
#include <sys/time.h>
